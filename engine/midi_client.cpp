/*
 * Turns incoming MIDI bytes into graph messages and sends the MPE setup out as MIDI. handleMidi is
 * the way in: it retries pending learns, checks an outstanding program change, filters by channel
 * and dispatches. Notes pass through noteSlots, which ties a channel and note to a key slot, and
 * the resulting slot messages go out through post. controlChange also feeds RPN handling, MIDI
 * learn and the learned controller lists, which the audio path changes with tryEdit and the other
 * setters with edit.
 */
#include "engine/midi_client.h"

#include "engine/graph.h"
#include "engine/param.h"
#include "engine/sound_device.h"
#include "engine/sugar.h"
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora
{
namespace
{
constexpr float inverse127 = 1.0f / 127.0f;
// 1/8191 as a float: -8192 gives -1.000122, 16383 gives 1.0.
constexpr float pitchBendScale = 0.00012208521f;
// 1/16383, the full scale of a 14-bit pair.
constexpr float fourteenBitScale = 0.00006103888f;

constexpr int rpnNone = 127;
constexpr int rpnPitchBendSensitivity = 0;
constexpr int rpnMpeConfiguration = 6;
// Controllers below this number can be learned; 120..127 are channel-mode messages.
constexpr int firstModeController = 120;

constexpr int notifyBendRange = 3;
constexpr int notifyMidiChannels = 4;
} // namespace

// Starts with empty controller lists and also resets the controller fields of parameters the graph
// already has.
MidiClient::MidiClient(Graph* g, Sugar* h) : graph(g), host(h)
{
    clearLearnedControllers();
}

Sugar* MidiClient::getHost() const
{
    // An explicitly given host wins over the graph's own; with neither host nor graph the result
    // is null, and getDevice then returns null too.
    return host != nullptr ? host : (graph != nullptr ? graph->getSugar() : nullptr);
}

SoundDevice* MidiClient::getDevice() const
{
    Sugar* h = getHost();
    return h != nullptr ? h->getDevice() : nullptr;
}

void MidiClient::post(uint64_t time, int32_t status, int32_t data, float value1, float value2)
{
    graph->postMessage(time, status, data, value1, value2);
}

// ---------------------------------------------------------------- controller fields

// The parameter's controller fields are read by the message thread while the audio thread may
// be learning; every access from this side goes through atomic_ref.
int MidiClient::controllerOf(const Param* param)
{
    if (param == nullptr)
        return -1;
    // atomic_ref needs a non-const object, hence the const_cast; the field is only loaded.
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(param->controller)).load(std::memory_order_relaxed);
}

bool MidiClient::is14BitController(const Param* param)
{
    if (param == nullptr)
        return false;
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(param->controller14Bit)).load(std::memory_order_relaxed) != 0;
}

namespace
{
void setControllerFields(Param* param, int cc, bool is14Bit)
{
    std::atomic_ref<int32_t>(param->controller).store(cc, std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(param->controller14Bit).store(is14Bit ? 1 : 0, std::memory_order_relaxed);
}

template <typename Fn>
void forEachGraphParam(Graph* graph, Fn fn)
{
    if (graph == nullptr || graph->params == nullptr)
        return;
    for (uint32_t i = 0; i < graph->getParamCount(); ++i)
        if (graph->params[i] != nullptr)
            fn(graph->params[i]);
}
} // namespace

// ---------------------------------------------------------------- channels

bool MidiClient::isMpeInput() const
{
    // The MPE setting alone is not enough: the zone needs master 0 or 15 and at least one member.
    // The -1 and 0 stored for a plain channel fail both tests.
    const int master = inputZoneMaster.load(std::memory_order_relaxed);
    return inputChannel.load(std::memory_order_relaxed) == inputChannelMpe && (master == 0 || master == 15)
           && inputZoneMembers.load(std::memory_order_relaxed) > 0;
}

bool MidiClient::isMpeOutput() const
{
    const int master = outputZoneMaster.load(std::memory_order_relaxed);
    return outputChannel.load(std::memory_order_relaxed) == inputChannelMpe && (master == 0 || master == 15)
           && outputZoneMembers.load(std::memory_order_relaxed) > 0;
}

int MidiClient::getMidiOutputChannel() const
{
    // Channel settings count from 1 and zone masters from 0, so master 15 is reported as channel
    // 16.
    if (isMpeOutput())
        return outputZoneMaster.load(std::memory_order_relaxed) + 1;
    return outputChannel.load(std::memory_order_relaxed);
}

void MidiClient::setMidiInputChannel(int channel)
{
    // 0 means every channel, 1 to 16 a single one. The output setting below starts at 1 because
    // sending needs a definite channel.
    channel = std::clamp(channel, 0, inputChannelMpe);
    inputChannel.store(channel, std::memory_order_relaxed);
    if (channel == inputChannelMpe)
    {
        // Choosing MPE by hand sets up the full lower zone: master channel 0, members 1 to 15 and
        // a note bend range of 48 semitones.
        inputZoneMaster.store(0, std::memory_order_relaxed);
        inputZoneMembers.store(15, std::memory_order_relaxed);
        graph->noteBendRange.store(48.0f, std::memory_order_relaxed);
    }
    else
    {
        inputZoneMaster.store(-1, std::memory_order_relaxed);
        inputZoneMembers.store(0, std::memory_order_relaxed);
        graph->noteBendRange.store(0.0f, std::memory_order_relaxed);
    }
    if (SoundDevice* device = getDevice())
        device->notifyHost(notifyBendRange, 0);
    graph->onMidiConfigChanged();
}

void MidiClient::setMidiOutputChannel(int channel)
{
    channel = std::clamp(channel, 1, inputChannelMpe);
    // Stored before either call of sendMpeConfiguration, which asks isMpeOutput. With a plain
    // channel the answer is already no, so zero-member configurations go out.
    outputChannel.store(channel, std::memory_order_relaxed);
    if (channel == inputChannelMpe)
    {
        outputZoneMaster.store(0, std::memory_order_relaxed);
        outputZoneMembers.store(15, std::memory_order_relaxed);
        sendMpeConfiguration();
    }
    else
    {
        // Sent while the zone still exists: the receiver is told to switch MPE off.
        sendMpeConfiguration();
        outputZoneMaster.store(-1, std::memory_order_relaxed);
        outputZoneMembers.store(0, std::memory_order_relaxed);
    }
    graph->onMidiConfigChanged();
}

// ---------------------------------------------------------------- MIDI output

void MidiClient::sendRpn(int channel, int rpn, int value)
{
    const uint64_t now = platform::monotonicNanos();
    const int ch = channel & 0x7f;
    // Selects the RPN, sends the value's two 7-bit halves, then deselects with 127/127 so that a
    // later data entry changes nothing. RPN 6 with value 1920 (15 << 7) becomes 101/0, 100/6,
    // 6/15, 38/0, 101/127, 100/127. The order matters, and all six share one timestamp.
    const int sequence[6][2] = {
        { 101, (rpn >> 7) & 0x7f }, { 100, rpn & 0x7f }, { 6, (value >> 7) & 0x7f },
        { 38, value & 0x7f },       { 101, 127 },        { 100, 127 },
    };
    for (const auto& cc : sequence)
        post(now, msg::midiControl, packMidiData(ch, cc[0], cc[1]), 0.0f, 0.0f);
}

void MidiClient::sendMpeConfiguration()
{
    if (!isMpeOutput())
    {
        // Zero members removes a zone; both possible masters are told, whichever one was in use.
        sendRpn(0, rpnMpeConfiguration, 0);
        sendRpn(15, rpnMpeConfiguration, 0);
        return;
    }
    const int master = outputZoneMaster.load(std::memory_order_relaxed);
    const int members = outputZoneMembers.load(std::memory_order_relaxed);
    // Always announces 15 member channels (data entry 15/0), whatever the member count.
    sendRpn(master, rpnMpeConfiguration, 15 << 7);
    const float masterRange = graph->masterBendRange.load(std::memory_order_relaxed);
    // Truncation of a float bend range; anything unrepresentable falls back to the integer range.
    int semitones = graph->pitchBendRange.load(std::memory_order_relaxed);
    // A master range of 0 means none was set, so the integer range stands. The checks come before
    // the cast because converting a float that does not fit an int is undefined; 2.5 becomes 2.
    if (masterRange != 0.0f && std::isfinite(masterRange) && std::fabs(masterRange) < 128.0f)
        semitones = static_cast<int>(masterRange);
    // Whole semitones go into the upper data byte: 2 << 7 is sent as 6/2 and 38/0.
    sendRpn(master, rpnPitchBendSensitivity, semitones << 7);
    for (int i = 0; i < members; ++i)
        sendRpn(master == 0 ? i + 1 : 14 - i, rpnPitchBendSensitivity, 48 << 7);
}

void MidiClient::sendChannelMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    const uint8_t bytes[3] = { status, data1, data2 };
    sendMidiBytes(bytes, 3);
}

void MidiClient::sendTwoByteMessage(uint8_t status, uint8_t data1)
{
    const uint8_t bytes[2] = { status, data1 };
    sendMidiBytes(bytes, 2);
}

void MidiClient::sendMidiBytes(const uint8_t* bytes, int length)
{
    // Activity is marked even when nothing is sent, as happens without a device or when the host
    // runs as a plugin.
    graph->markMidiOutActivity();
    Sugar* h = getHost();
    SoundDevice* device = getDevice();
    if (device == nullptr || (h != nullptr && h->isPlugin()))
        return;
    device->sendMidi(platform::monotonicNanos(), bytes, length);
}

// ---------------------------------------------------------------- input

bool MidiClient::passesChannelFilter(uint8_t status) const
{
    // Clock, start and stop carry no channel: their low nibble is part of the message type, so
    // comparing it with the setting would be meaningless.
    if (status == 0xF8 || status == 0xFA || status == 0xFC)
        return true;
    const int c = status & 0x0F;
    const int channel = inputChannel.load(std::memory_order_relaxed);
    if (channel == 0)
        return true;
    if (isMpeInput())
    {
        const int master = inputZoneMaster.load(std::memory_order_relaxed);
        const int members = inputZoneMembers.load(std::memory_order_relaxed);
        // With 5 members, master 0 lets channels 0 to 5 through and master 15 lets 10 to 15
        // through; the master channel itself belongs to the zone.
        return !((master == 0 && c > members) || (master == 15 && c < 15 - members));
    }
    return channel == c + 1;
}

void MidiClient::handleMidi(uint64_t time, uint8_t status, uint8_t data1, uint8_t data2)
{
    graph->markMidiInActivity();
    // Tried before this message is dispatched, so learns that had to wait are applied in order
    // ahead of it if the lists are free now.
    if (pendingLearnCount > 0)
        flushPendingLearns();
    checkProgramChange(time);

    const int ch = status & 0x0F;
    // Data bytes are 7-bit; a stray high bit must never reach a table index.
    const int d1 = data1 & 0x7f;
    const int d2 = data2 & 0x7f;
    if (!passesChannelFilter(status))
    {
        // A key taken before the channel setting changed still gets its note-off, or it
        // would sound until the next panic.
        const int type = status & 0xF0;
        const bool isNoteOff = type == 0x80 || (type == 0x90 && d2 == 0);
        if (isNoteOff && noteSlots.find(ch, d1) >= 0)
            noteOff(time, ch, d1, d2);
        return;
    }
    switch (status & 0xF0)
    {
    case 0x90:
        if (d2 > 0)
            noteOn(time, ch, d1, d2);
        else
            noteOff(time, ch, d1, d2);
        break;
    case 0x80:
        noteOff(time, ch, d1, d2);
        break;
    case 0xA0:
        polyPressureChange(time, ch, d1, d2);
        break;
    case 0xB0:
        // Tests the raw byte, not the masked one, so a number at or above numControllers is
        // dropped instead of being masked down to a different controller.
        if (data1 < numControllers)
            controlChange(time, ch, d1, d2);
        break;
    case 0xC0:
        programChange(time, d1);
        break;
    case 0xD0:
        channelPressureChange(time, ch, d1);
        break;
    case 0xE0:
        pitchBend(time, ch, d1, d2);
        break;
    case 0xF0:
        // Start, continue and stop empty the clock history, so intervals from before a pause do
        // not enter the next tempo estimate.
        if (status == 0xF8)
            midiClock(time);
        else if (status == 0xFA || status == 0xFB || status == 0xFC)
            clockCount = 0;
        break;
    default:
        break;
    }
}

void MidiClient::noteOn(uint64_t time, int ch, int note, int velocity)
{
    SoundDevice* device = getDevice();
    int slot = -1;
    // A note that already holds a slot is never retargeted onto from another slot: two slots
    // with one note would leave one of them without a note-off.
    const bool alreadyHeld = noteSlots.find(ch, note) >= 0;
    // Controller 84 names the note to glide from. If that note holds a slot on this channel, the
    // slot takes the new note and keySlotOn is not sent: with 60 held, controller 84 at 60 and
    // then a note-on for 64 moves the slot from 60 to 64. If no slot matches, the note continues
    // as an ordinary one.
    if (portamentoNote >= 0 && (!alreadyHeld || portamentoNote == note))
    {
        slot = noteSlots.retarget(ch, portamentoNote, note);
        if (slot >= 0)
        {
            post(time, msg::keySlotNewNote, slot, -1.0f, static_cast<float>(note));
            if (device != nullptr)
                device->legatoEvent(note, portamentoNote);
            portamentoNote = -1;
            return;
        }
    }
    // Mode 4 is omni off and poly off (see controllers 124 and 126). The channel's sounding slot
    // moves to the new note; unlike the glide above, it still gets the channel's bend, timbre and
    // pressure below.
    if (midiMode == 4 && !alreadyHeld)
    {
        slot = noteSlots.retargetChannel(ch, note);
        if (slot >= 0)
            post(time, msg::keySlotNewNote, slot, -1.0f, static_cast<float>(note));
    }
    bool isNew = false;
    if (slot < 0)
    {
        slot = noteSlots.allocate(ch, note, isNew);
        // No slot could be had, so the note is dropped. The glide source is cleared on this path
        // too, since it applies to one note event only.
        if (slot < 0)
        {
            portamentoNote = -1;
            return;
        }
    }
    const bool mpe = isMpeInput();
    const float noteValue = static_cast<float>(note);
    // Expression goes out before keySlotOn so that the note starts with the right values; an MPE
    // sender may set them on the channel before the note-on. Outside MPE the bend is 0 here
    // because the wheel travels separately as pitchWheel.
    post(time, msg::keySlotBend, slot, -1.0f, mpe ? channelBend[ch] : 0.0f);
    post(time, msg::keySlotTimbre, slot, noteValue, mpe ? channelTimbre[ch] : 0.0f);
    post(time, msg::keySlotPressure, slot, noteValue, std::max(channelPressure[ch], polyPressure[ch][note]));
    // A retargeted or already held slot has been started before, so it gets no second keySlotOn.
    if (isNew)
    {
        const float v = static_cast<float>(velocity) * inverse127;
        post(time, msg::keySlotOn, slot, noteValue, v);
        if (device != nullptr)
            device->noteEvent(v, slot, note, true);
    }
    portamentoNote = -1;
}

void MidiClient::noteOff(uint64_t time, int ch, int note, int velocity)
{
    const int slot = noteSlots.release(ch, note);
    // Nothing holds this note, for example because its slot was moved to another note; there is
    // nothing to release.
    if (slot < 0)
    {
        portamentoNote = -1;
        return;
    }
    // noteOn reads this value, so a leftover would give the key's next note a starting pressure.
    polyPressure[ch][note] = 0.0f;
    SoundDevice* device = getDevice();
    const float v = static_cast<float>(velocity) * inverse127;
    // The slot is already released in noteSlots in both cases; hold only changes which message the
    // graph receives. The matching release comes later through releaseHeldNotes.
    if (graph->isHoldOn())
    {
        post(time, msg::keySlotHeldOff, slot, static_cast<float>(note), v);
        if (device != nullptr)
            device->heldNoteEvent(note);
    }
    else
    {
        post(time, msg::keySlotOff, slot, static_cast<float>(note), v);
        if (device != nullptr)
            device->noteEvent(v, slot, note, false);
    }
    portamentoNote = -1;
}

void MidiClient::polyPressureChange(uint64_t time, int ch, int note, int value)
{
    const float pressure = static_cast<float>(value) * inverse127;
    // Stored even when the note holds no slot, because the next noteOn for this key picks it up.
    polyPressure[ch][note] = pressure;
    const int slot = noteSlots.find(ch, note);
    if (slot < 0)
        return;
    post(time, msg::keySlotPressure, slot, static_cast<float>(note), pressure);
    const int slotNote = noteSlots.getNote(slot);
    if (slotNote >= 0)
        if (SoundDevice* device = getDevice())
            device->pressureEvent(pressure, slot, slotNote);
}

void MidiClient::channelPressureChange(uint64_t time, int ch, int value)
{
    const float pressure = static_cast<float>(value) * inverse127;
    channelPressure[ch] = pressure;
    SoundDevice* device = getDevice();
    // Each slot on the channel takes this pressure as it is, replacing an earlier polyphonic
    // value; the greater of the two is taken only in noteOn.
    noteSlots.forEachSlotOnChannel(ch, [&](int slot) {
        post(time, msg::keySlotPressure, slot, -1.0f, pressure);
        const int note = noteSlots.getNote(slot);
        if (note >= 0 && device != nullptr)
            device->pressureEvent(pressure, slot, note);
    });
}

void MidiClient::pitchBend(uint64_t time, int ch, int lsb, int msb)
{
    // Joins the two 7-bit halves and moves the centre to zero: msb 64, lsb 0 gives 8192 - 8192 =
    // 0, and msb 96, lsb 0 gives 4096, about 0.5.
    const float value = static_cast<float>((((msb & 0x7f) << 7) | (lsb & 0x7f)) - 8192) * pitchBendScale;
    // Outside MPE, or on the zone's master channel, the wheel bends the whole instrument. A member
    // channel bends only its own slots and keeps the value for its next note.
    if (!isMpeInput() || ch == inputZoneMaster.load(std::memory_order_relaxed))
    {
        post(time, msg::pitchWheel, -1, -1.0f, value);
        return;
    }
    channelBend[ch] = value;
    noteSlots.forEachSlotOnChannel(ch, [&](int slot) { post(time, msg::keySlotBend, slot, -1.0f, value); });
}

void MidiClient::programChange(uint64_t time, int program)
{
    // The preset change that follows resumes draining when it ends; until then notes wait in
    // the ring so that they play with the new preset.
    graph->disableMessageDrain();
    // Set before requestPreset, so that a refusal can resume through endProgramChange and a change
    // that never arrives can time out, counted from this message's time.
    programChangeTime = time;
    programChangePending.store(true);
    SoundDevice* device = getDevice();
    const bool presetChangeFollows = device != nullptr && device->requestPreset(program);
    if (!presetChangeFollows)
        endProgramChange();
}

void MidiClient::endProgramChange()
{
    // The exchange lets a single caller see the pending flag, so the drain is resumed once per
    // program change even if two threads get here.
    if (programChangePending.exchange(false))
        graph->enableMessageDrain();
}

void MidiClient::checkProgramChange(uint64_t time)
{
    // handleMidi calls this with the time of each incoming message, so the timeout is judged when
    // MIDI arrives rather than by a timer.
    if (!programChangePending.load())
        return;
    if (graph->isMessageDrainEnabled())
    {
        // The preset change came and went.
        programChangePending.store(false);
        return;
    }
    if (time < programChangeTime)
    {
        programChangeTime = time; // the host's clock restarted
        return;
    }
    // The unsigned difference cannot wrap, as the earlier-time case has returned above. While the
    // graph is suspended the wait goes on, however long it lasts.
    if (time - programChangeTime < programChangeTimeoutNanos || graph->isSuspended())
        return;
    // No preset change came (bad program number, missing file): never stay deaf to MIDI.
    std::printf("MIDI program change: no preset change followed, resuming message drain\n");
    endProgramChange();
}

void MidiClient::controlChange(uint64_t time, int ch, int cc, int value)
{
    // Saved before the overwrite: the pair shows whether the value really changed, which the mod
    // wheel and the 14-bit handling below depend on.
    previousControllerValue[cc] = controllerValue[cc];
    controllerValue[cc] = static_cast<uint8_t>(value);

    switch (cc)
    {
    case 1:
        // A repeated coarse value is not posted, since it would replace the finer value that
        // controller 33 may have set.
        if (value != previousControllerValue[1])
            post(time, msg::controller, -1, 1.0f, static_cast<float>(value) * inverse127);
        break;
    case 33:
        // Coarse 64 with fine 0 gives 8192 / 16383, just over 0.5.
        post(time, msg::controller, -1, 1.0f,
             static_cast<float>(((controllerValue[1] & 0x7f) << 7) | value) * fourteenBitScale);
        break;
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    {
        // Maps 0..127 to -1..1, then to -5..5 when posted: 0 gives -5, 127 gives 5 and 64 about
        // 0.04. Controllers 16 to 21 become parameter indices 0 to 5.
        const float v = std::clamp(static_cast<float>(value) * inverse127 * 2.0f - 1.0f, -1.0f, 1.0f);
        post(time, msg::controllerParam, cc - 16, v * 5.0f, 0.0f);
        break;
    }
    case 74:
        // Outside MPE nothing happens here, and the controller stays available for learned
        // parameters further down.
        if (isMpeInput())
        {
            const float timbre = static_cast<float>(value) * inverse127;
            channelTimbre[ch] = timbre;
            noteSlots.forEachSlotOnChannel(ch, [&](int slot) { post(time, msg::keySlotTimbre, slot, -1.0f, timbre); });
        }
        break;
    case 84:
        // Used by the next note-on and cleared by the next note event, whether on or off.
        portamentoNote = value;
        break;
    case 100:
        rpnLsb = static_cast<int16_t>(value);
        break;
    case 101:
        rpnMsb = static_cast<int16_t>(value);
        break;
    case 98:
    case 99:
        // Selecting a non-registered parameter deselects the RPN: its data entry must not
        // change a bend range or the zone.
        rpnMsb = rpnNone;
        rpnLsb = rpnNone;
        break;
    case 120:
        if (Sugar* h = getHost())
            h->panic();
        else
            post(0, msg::panic, -1, 0.0f, 0.0f);
        break;
    // The omni and poly flags together give the mode: 1 is omni and poly, 2 omni and mono, 3 poly
    // without omni, 4 mono without omni. Each controller changes one flag and keeps the other, so
    // 124 followed by 126 gives mode 4.
    case 124:
        omni = 0;
        midiMode = poly ? 3 : 4;
        break;
    case 125:
        omni = 1;
        midiMode = poly ? 1 : 2;
        break;
    case 126:
        poly = 0;
        midiMode = omni ? 2 : 4;
        break;
    case 127:
        poly = 1;
        midiMode = omni ? 1 : 3;
        break;
    default:
        break;
    }

    // MIDI learn: the controller that follows another one is learned for the target; a pair 32
    // apart is learned as a 14-bit pair on the lower number.
    Param* target = learnTarget.load();
    // The first controller after learning starts is only remembered, because lastController is -1;
    // the next one assigns. 7 followed by 7 learns 7, and 1 followed by 33 learns 1 as a pair. The
    // early return keeps learning gestures away from bank, RPN and parameter handling.
    if (learning.load() && target != nullptr)
    {
        const int last = lastController.load(std::memory_order_relaxed);
        if (last >= 0 && last < firstModeController)
        {
            int number = cc;
            bool is14Bit = false;
            // A channel-mode controller is never the fine part of a pair: it removes.
            if (std::abs(cc - last) == 32 && cc < firstModeController)
            {
                number = std::min(cc, last);
                is14Bit = true;
            }
            learnOnAudioThread(number, is14Bit, target);
        }
        lastController.store(cc, std::memory_order_relaxed);
        return;
    }

    // 127 in both halves means no RPN is selected. Data entry then falls through to the learned
    // parameters instead of being consumed.
    const bool rpnSelected = rpnMsb != rpnNone || rpnLsb != rpnNone;
    bool consumed = false;
    switch (cc)
    {
    case 0:
    {
        // Bank select gives way when someone has learned controller 0: it then moves the parameter
        // and leaves the bank unchanged.
        LearnedControllers::ReadSection table(controllerLists);
        if (!table->isListedController(0))
        {
            bankMsb = static_cast<int16_t>(value);
            consumed = true;
        }
        break;
    }
    case 6:
        if (rpnSelected)
        {
            // A coarse entry clears the fine part and takes effect at once; controller 38 may
            // refine it afterwards. For a bend range, 6/2 gives 2.0 and a following 38/50 gives
            // 2.5.
            dataEntryMsb = static_cast<int16_t>(value);
            dataEntryLsb = 0;
            handleRpn(ch);
            consumed = true;
        }
        break;
    case 32:
    {
        bool listed = false;
        {
            // The inner scope ends the read section before bankSelected is called on the device.
            LearnedControllers::ReadSection table(controllerLists);
            listed = table->isListedController(32);
            // Controller 32 is also the fine part of a 14-bit pair learned on controller 0.
            for (const ControllerEntry* e = table->begin(0); e != table->end(0) && !listed; ++e)
                listed = e->is14Bit != 0 && e->controller == 0;
        }
        if (!listed)
        {
            bankLsb = static_cast<int16_t>(value);
            // The fine bank byte completes the selection: coarse 1 and fine 2 report bank 130.
            if (SoundDevice* device = getDevice())
                device->bankSelected(bankMsb * 128 + value);
            consumed = true;
        }
        break;
    }
    case 38:
        if (rpnSelected)
        {
            dataEntryLsb = static_cast<int16_t>(value);
            handleRpn(ch);
            consumed = true;
        }
        break;
    case 74:
        consumed = isMpeInput();
        break;
    default:
        break;
    }
    // Controllers already used as bank, RPN data or MPE timbre must not move a learned parameter
    // as well.
    if (!consumed && ccMapActive.load())
        applyLearnedControllers(cc, value);
    lastController.store(cc, std::memory_order_relaxed);
}

void MidiClient::applyLearnedControllers(int cc, int value)
{
    // Two passes under one read section: the first treats cc as a list's own controller, the
    // second as the fine part of the list 32 below.
    LearnedControllers::ReadSection table(controllerLists);
    for (const ControllerEntry* e = table->begin(cc); e != table->end(cc); ++e)
    {
        // A 14-bit pair moves with its fine part; a repeated coarse value leaves it alone.
        if (e->is14Bit && controllerValue[cc] == previousControllerValue[cc])
            continue;
        const ParamRange& r = e->param->getRange();
        // Scales into the parameter's range: for -1..1, value 127 gives 1 and value 0 gives -1.
        messageNode(e->param, 0, 1, r.min + (r.max - r.min) * static_cast<float>(value) * inverse127);
    }
    // Controllers below 32 have no coarse partner, and cc - 32 would be a negative index.
    if (cc < 32)
        return;
    // The coarse part is the list's own controller: a parameter a map named on several lines
    // sits in lists other than its current controller's.
    const int coarse = controllerValue[cc - 32] & 0x7f;
    for (const ControllerEntry* e = table->begin(cc - 32); e != table->end(cc - 32); ++e)
    {
        if (!e->is14Bit || e->controller < 0)
            continue;
        const float v = static_cast<float>((coarse << 7) | value) * fourteenBitScale;
        const ParamRange& r = e->param->getRange();
        messageNode(e->param, 0, 1, r.min + (r.max - r.min) * v);
    }
}

void MidiClient::handleRpn(int channel)
{
    const int rpn = rpnMsb * 128 + rpnLsb;
    SoundDevice* device = getDevice();
    if (rpn == rpnPitchBendSensitivity)
    {
        // The fine byte counts hundredths of a semitone: 48 and 50 give 48.5.
        const float range = static_cast<float>(dataEntryMsb) + static_cast<float>(dataEntryLsb) * 0.01f;
        // Within an MPE zone a member channel sets the range of per-note bends; the master
        // channel, or any channel outside MPE, sets the range of the wheel.
        if (isMpeInput() && channel != inputZoneMaster.load(std::memory_order_relaxed))
            graph->setNoteBendRange(range);
        else
            graph->setMasterBendRange(range);
        return;
    }
    if (rpn != rpnMpeConfiguration)
        return;

    // Notes are stopped before the zone changes, because they were started under the old channel
    // layout.
    if (Sugar* h = getHost())
        h->panic();
    else
        post(0, msg::panic, -1, 0.0f, 0.0f);
    // A zone has at most 15 member channels.
    const int members = std::min<int>(dataEntryMsb, 15);
    // Only channels 0 and 15 can be masters. A configuration on another channel, or one with zero
    // members, ends MPE and returns the input to all channels.
    if ((channel == 0 || channel == 15) && members > 0)
    {
        inputZoneMaster.store(channel, std::memory_order_relaxed);
        inputZoneMembers.store(members, std::memory_order_relaxed);
        inputChannel.store(inputChannelMpe, std::memory_order_relaxed);
        // A new zone starts with 2 semitones for the master and 48 for notes, replacing earlier
        // ranges. The 0 stored when a zone ends makes sendMpeConfiguration fall back to
        // pitchBendRange.
        graph->setMasterBendRange(2.0f);
        graph->noteBendRange.store(48.0f, std::memory_order_relaxed);
    }
    else
    {
        inputZoneMaster.store(-1, std::memory_order_relaxed);
        inputZoneMembers.store(0, std::memory_order_relaxed);
        inputChannel.store(0, std::memory_order_relaxed);
        graph->setMasterBendRange(0.0f);
        graph->noteBendRange.store(0.0f, std::memory_order_relaxed);
    }
    if (device != nullptr)
        device->notifyHost(notifyBendRange, 0);
    graph->onMidiConfigChanged();
    if (device != nullptr)
        device->notifyHost(notifyMidiChannels, 0);
}

int MidiClient::updateMidiMode()
{
    // Derives the mode from the flags by the same table as controllers 124 to 127, for use after
    // the flags were changed directly.
    if (omni)
        midiMode = poly ? 1 : 2;
    else
        midiMode = poly ? 3 : 4;
    return omni;
}

// ---------------------------------------------------------------- MIDI clock

double MidiClient::getClockTime(int newestFirstIndex) const
{
    // Index 0 is the newest clock; an index beyond the recorded history gives 0.0.
    if (newestFirstIndex < 0 || newestFirstIndex >= clockCount)
        return 0.0;
    return clockTimes[(clockHead + newestFirstIndex) % clockHistorySize];
}

void MidiClient::midiClock(uint64_t time)
{
    // The head walks backwards so that the newest time sits at clockHead and older ones follow it.
    // Adding the size first keeps the modulo operand from going negative.
    clockHead = (clockHead + clockHistorySize - 1) % clockHistorySize;
    clockTimes[clockHead] = static_cast<double>(time) * graph->nanosToSecondsFactor;
    clockCount = std::min(clockCount + 1, clockHistorySize);

    double sum = 0.0;
    for (int i = 0; i < clockCount; ++i)
        sum += getClockTime(i);
    const double mean = sum / clockCount;

    // The band is relative to the time value itself, as the tempo follower always had it.
    double kept[clockHistorySize];
    int keptCount = 0;
    for (int i = 0; i < clockCount; ++i)
    {
        const double t = getClockTime(i);
        // At a mean time of 100 s this keeps clocks within 1 s on either side.
        if (std::fabs(t - mean) < mean * 0.01)
            kept[keptCount++] = t;
    }
    if (keptCount < 5)
        return;
    double span = 0.0;
    for (int i = 0; i + 1 < keptCount; ++i)
        span += std::fabs(kept[i] - kept[i + 1]);
    // n clocks enclose n - 1 intervals: 25 clocks over 0.5 s give 0.0208 s each, and 60 / 0.0208 /
    // 24 is 120 bpm.
    const double interval = span / (keptCount - 1);
    // Written as a negated comparison so that NaN is turned away along with zero, which would
    // otherwise be divided by below.
    if (!(interval > 0.0))
        return;
    // 24 clocks per beat; halves round away from zero.
    const double bpm = std::clamp(std::round(60.0 / interval / 24.0), 20.0, 360.0);
    // The tempo is touched only with at least 25 kept clocks, one full beat of 24 intervals, and
    // only when the rounded value differs.
    if (keptCount > 24 && static_cast<float>(bpm) != graph->getTempo())
    {
        graph->setTempo(static_cast<float>(bpm));
        if (SoundDevice* device = getDevice())
            device->tempoChanged();
    }
}

// ---------------------------------------------------------------- MIDI learn

void MidiClient::setLearnTarget(Param* param)
{
    learnTarget.store(param);
    // Forgets controllers moved earlier, so that one of them cannot count as the first half of a
    // pair for the new target.
    lastController.store(-1, std::memory_order_relaxed);
}

void MidiClient::setLearning(bool on)
{
    learning.store(on);
    lastController.store(-1, std::memory_order_relaxed);
}

void MidiClient::assignInTable(ControllerTable& table, int cc, bool is14Bit, Param* param)
{
    // Every list, not only the current controller's: a map may have named the parameter on
    // several lines, and a line the parameter no longer shows must not keep moving it.
    for (int n = 0; n < ControllerTable::numControllers; ++n)
        table.removeAll(n, param);
    // Unsigned: negative numbers and the channel-mode controllers remove the assignment.
    if (static_cast<unsigned>(cc) >= static_cast<unsigned>(firstModeController))
    {
        // The parameter has just been taken out of every list, so its fields must show it as
        // unassigned.
        setControllerFields(param, -1, false);
        return;
    }
    if (!table.append(cc, param))
    {
        std::printf("Warning: Couldn't add Midi learn for param %s\n", param->getName().c_str());
        // The old assignment is already gone at this point; a full list therefore leaves the
        // parameter with none.
        setControllerFields(param, -1, false);
        return;
    }
    setControllerFields(param, cc, is14Bit);
}

void MidiClient::assignLearnedController(int cc, bool is14Bit, Param* param)
{
    if (param == nullptr)
        return;
    // -1 is let through as a request to remove the assignment. Other invalid numbers are refused
    // and the existing assignment stays.
    if (cc != -1 && !isControllerNumber(cc))
    {
        std::printf("Warning: Couldn't add Midi learn for param %s: %d is not a MIDI controller\n",
                    param->getName().c_str(), cc);
        return;
    }
    controllerLists.edit([&](ControllerTable& table) { assignInTable(table, cc, is14Bit, param); });
    // Reads the field back instead of trusting cc, because the append may have failed.
    // Notification waits until the edit is over.
    if (controllerOf(param) >= 0)
        param->notifyChangedNow();
}

void MidiClient::learnOnAudioThread(int cc, bool is14Bit, Param* param)
{
    // The audio thread must not wait for another writer, so this attempt may fail and the result
    // is queued for flushPendingLearns.
    const bool published =
        controllerLists.tryEdit([&](ControllerTable& table) { assignInTable(table, cc, is14Bit, param); });
    if (published)
    {
        if (controllerOf(param) >= 0)
            param->notifyChangedNow();
        return;
    }
    // Another writer holds the lists for a moment: keep the latest result per parameter.
    for (int i = 0; i < pendingLearnCount; ++i)
        if (pendingLearns[i].param == param)
        {
            pendingLearns[i] = { param, cc, is14Bit };
            return;
        }
    // When the queue is full of other parameters, this learn is dropped.
    if (pendingLearnCount < maxPendingLearns)
        pendingLearns[pendingLearnCount++] = { param, cc, is14Bit };
}

void MidiClient::flushPendingLearns()
{
    // The whole queue goes into one edit, in order. If that fails the count stays as it is, and
    // the next handleMidi tries all of it again.
    const bool published = controllerLists.tryEdit([&](ControllerTable& table) {
        for (int i = 0; i < pendingLearnCount; ++i)
            assignInTable(table, pendingLearns[i].cc, pendingLearns[i].is14Bit, pendingLearns[i].param);
    });
    if (!published)
        return;
    for (int i = 0; i < pendingLearnCount; ++i)
        if (controllerOf(pendingLearns[i].param) >= 0)
            pendingLearns[i].param->notifyChangedNow();
    pendingLearnCount = 0;
}

void MidiClient::clearLearnedControllers()
{
    // Dropped first, so that a controller arriving later finds no target and cannot add an
    // assignment to the emptied lists.
    learnTarget.store(nullptr);
    controllerLists.edit([&](ControllerTable& table) {
        table.clear();
        forEachGraphParam(graph, [](Param* p) { setControllerFields(p, -1, false); });
    });
}

void MidiClient::replaceLearnedControllers(const MapEntry* entries, int count)
{
    learnTarget.store(nullptr);
    // Clearing and rebuilding happen in one edit, so no other writer's change can land between
    // them.
    controllerLists.edit([&](ControllerTable& table) {
        table.clear();
        forEachGraphParam(graph, [](Param* p) { setControllerFields(p, -1, false); });
        for (int i = 0; i < count; ++i)
        {
            const MapEntry& e = entries[i];
            // Entries without a parameter or with an invalid number are skipped; -1 is valid and
            // marks the parameter as unassigned.
            if (e.param == nullptr || (e.controller != -1 && !isControllerNumber(e.controller)))
                continue;
            // A map line never removes an earlier entry of its parameter and reports nothing.
            setControllerFields(e.param, e.controller < 0 ? -1 : e.controller, false);
            if (e.controller < 0)
                continue;
            // A line repeated in the file is one assignment, not another table entry.
            if (!table.contains(e.controller, e.param) && !table.append(e.controller, e.param))
            {
                std::printf("Warning: Couldn't add Midi learn for param %s\n", e.param->getName().c_str());
                setControllerFields(e.param, -1, false);
                continue;
            }
            // The fields show the last line that named the parameter: lines for 7 and then 10
            // leave it in both lists while its controller reads 10.
            setControllerFields(e.param, e.controller, e.is14Bit);
        }
    });
}

void MidiClient::setController14Bit(Param* param, bool on)
{
    if (param == nullptr)
        return;
    // The table itself is not touched; the edit makes this store take its turn with the other
    // writers of the controller fields.
    controllerLists.edit([&](ControllerTable&) {
        std::atomic_ref<uint8_t>(param->controller14Bit).store(on ? 1 : 0, std::memory_order_relaxed);
    });
}
} // namespace velmora
