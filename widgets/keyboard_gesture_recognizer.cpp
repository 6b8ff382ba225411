/*
 * Tracks touches in a fixed table of slots and reports each one twice: as key-slot messages to the
 * engine's graph and, when enabled, as MIDI output. beginTouch claims a slot for a source,
 * moveTouch and endTouch find it again by touch id, and a lift under Hold leaves the slot latched
 * instead of freeing it. KeyboardKeyState is updated alongside so that drawn keys follow the
 * slots; a key stays down while another slot still has it. Member channels come from a linked
 * ring, taken in beginTouch and given back in endTouch. Until setKeyboard has supplied a keyboard,
 * beginTouch and moveTouch do nothing.
 */
#include "widgets/keyboard_gesture_recognizer.h"

#include "engine/graph.h"
#include "engine/graph_message.h"
#include "engine/sugar.h"
#include "platform/clock.h"
#include "widgets/keyboard_widget.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
// Status bytes with the channel bits left at zero: sendMidi packs the channel into the data word
// instead.
constexpr int statusNoteOff = 0x80;
constexpr int statusNoteOn = 0x90;
constexpr int statusPolyPressure = 0xA0;
constexpr int statusController = 0xB0;
constexpr int statusChannelPressure = 0xD0;
constexpr int statusPitchBend = 0xE0;
// Portamento control: carries the note a slide comes from, ahead of the slide's note-on.
constexpr int portamentoController = 84;
// A pen reaches full pressure at a third of its range.
constexpr float penPressureGain = 3.030303f;
// MPE member channels bend over +-48 semitones.
constexpr float mpeBendRange = 48.0f;
// Stands in for both note-on and note-off velocity when the host does not send velocity.
constexpr int fixedVelocity = 100;

// Truncates rather than rounds, then limits: 0.5 gives 63, 1.0 gives 127, and 1.2 is cut to 127.
int clamp7(float x)
{
    return std::clamp(static_cast<int>(x * 127.0f), 0, 127);
}

// One source of a mouse event as a touch at a point in keyboard coordinates.
KeyboardTouch touchOf(const juce::MouseInputSource& source, juce::Point<float> position)
{
    KeyboardTouch touch;
    touch.sourceIndex = source.getIndex();
    touch.position = position;
    touch.kind = source.isPen() ? KeyboardTouch::Kind::pen
               : source.isTouch() ? KeyboardTouch::Kind::finger
                                  : KeyboardTouch::Kind::mouse;
    // Pressure and tilt are copied for every kind of source, but touchPressure and penValue use
    // them for pens only.
    touch.penPressure = source.getCurrentPressure();
    touch.tiltX = source.getCurrentTilt(true);
    touch.tiltY = source.getCurrentTilt(false);
    return touch;
}
} // namespace

// ---------------------------------------------------------------- key state

void KeyboardKeyState::setDown(int key, bool on)
{
    if (hasEntry(key))
    {
        down[static_cast<size_t>(key)] = on;
        // Moves on even when the flag already had this value; a key without an entry leaves the
        // revision alone.
        ++revision;
    }
}

void KeyboardKeyState::setAmount(int key, float value)
{
    if (hasEntry(key))
    {
        amount[static_cast<size_t>(key)] = value;
        ++revision;
    }
}

// Callers pass as the last argument whether another slot still has the key, so lifting one of two
// touches on a key leaves it drawn as pressed with its amount intact.
void KeyboardKeyState::setKeyDown(int key, int, bool on)
{
    if (!hasEntry(key))
        return;
    ++revision;
    down[static_cast<size_t>(key)] = on;
    if (!on)
    {
        amount[static_cast<size_t>(key)] = 0.0f;
        showKeyUp(key);
    }
}

void KeyboardKeyState::showKeyUp(int key)
{
    if (keyboard != nullptr)
        if (ZNKeyWidget* widget = keyboard->getKey(key))
            widget->setValue(0.0, juce::dontSendNotification);
}

// ---------------------------------------------------------------- recognizer

ZNKeyboardGestureRecognizer::ZNKeyboardGestureRecognizer(Sugar* host_, KeyboardKeyState* keyState_)
    : host(host_), keyState(keyState_)
{
    // Each slot number is in this list exactly once. touchSlotAged relies on that: it erases what
    // std::find returns without checking for a miss.
    for (int i = 0; i < numSlots; ++i)
        ageOrder.push_back(i);
    // Links channels 1 to 15 into a closed ring, 15 leading back to 1; index 0 stays outside it,
    // so array index and channel index are the same number.
    for (int c = 1; c <= 15; ++c)
    {
        next[static_cast<size_t>(c)] = c == 15 ? 1 : c + 1;
        prev[static_cast<size_t>(c)] = c == 1 ? 15 : c - 1;
    }
}

juce::Point<float> ZNKeyboardGestureRecognizer::keyboardPosition(const juce::MouseEvent& event) const
{
    return keyboard != nullptr ? event.getEventRelativeTo(keyboard).position : event.position;
}

void ZNKeyboardGestureRecognizer::touchesBegan(const juce::Array<juce::MouseInputSource>& sources,
                                               const juce::MouseEvent& event)
{
    for (const juce::MouseInputSource& source : sources)
        beginTouch(touchOf(source, keyboardPosition(event)));
}

void ZNKeyboardGestureRecognizer::touchesMoved(const juce::Array<juce::MouseInputSource>& sources,
                                               const juce::MouseEvent& event)
{
    for (const juce::MouseInputSource& source : sources)
        moveTouch(touchOf(source, keyboardPosition(event)));
}

void ZNKeyboardGestureRecognizer::touchesEnded(const juce::Array<juce::MouseInputSource>& sources)
{
    for (const juce::MouseInputSource& source : sources)
    {
        // There is no mouse event here, so the point comes from the source in screen coordinates;
        // getLocalPoint with a null component converts from the screen.
        const juce::Point<float> screen = source.getScreenPosition();
        endTouch(touchOf(source, keyboard != nullptr ? keyboard->getLocalPoint(nullptr, screen) : screen));
    }
}

int ZNKeyboardGestureRecognizer::findSlot(int touchId) const
{
    // Id 0 marks a slot without a touch, so searching for it would return a free slot as if it
    // belonged to someone. Real ids start at 1001, for source index 0.
    if (touchId == 0)
        return -1;
    return firstSlotWhere([touchId](const KeyboardTouchSlot& slot) { return slot.touchId == touchId; });
}

bool ZNKeyboardGestureRecognizer::anySlotHasKey(int key, int except) const
{
    // Latched slots count too, since they keep their key. The default of -1 for the excluded slot
    // leaves none out.
    for (int s = 0; s < numSlots; ++s)
        if (s != except && slots[static_cast<size_t>(s)].key == key)
            return true;
    return false;
}

void ZNKeyboardGestureRecognizer::touchSlotAged(int slot)
{
    ageOrder.erase(std::find(ageOrder.begin(), ageOrder.end(), slot));
    ageOrder.push_back(slot);
}

// Tries four choices in order: the slot this source already has, a slot already on this key, the
// lowest free slot, and the least recently allocated latched one. A second finger on a key
// therefore takes over the first finger's slot, and the first finger's lift then finds nothing to
// end. The result is -1 only when all 18 slots have a touch.
int ZNKeyboardGestureRecognizer::allocateTouchSlot(int sourceIndex, int key)
{
    const int touchId = sourceIndex + touchIdBase;
    int chosen = findSlot(touchId);
    if (chosen < 0)
        chosen = firstSlotWhere([key](const KeyboardTouchSlot& slot) { return slot.key == key; });
    if (chosen < 0)
        chosen = firstSlotWhere([](const KeyboardTouchSlot& slot) { return slot.touchId == 0 && !slot.latched; });
    if (chosen < 0)
    {
        // Steal the oldest latched note.
        for (int s : ageOrder)
        {
            KeyboardTouchSlot& slot = slots[static_cast<size_t>(s)];
            if (!slot.latched || slot.touchId != 0)
                continue;
            // The old key has to go up and the old voice be told to end before slot.key is
            // overwritten below; afterwards nothing would remember which key it was.
            keyState->setKeyDown(slot.key, s, false);
            post(msg::keySlotOff, s, -1.0f, -1.0f);
            // The slot now carries a new note: it is no longer the latched one it was.
            slot.latched = false;
            slot.retouched = false;
            chosen = s;
            break;
        }
    }
    if (chosen < 0)
        return -1;
    KeyboardTouchSlot& slot = slots[static_cast<size_t>(chosen)];
    slot.touchId = touchId;
    slot.key = key;
    // Touching a latched note again also makes it the most recent, so it is the last to be stolen.
    touchSlotAged(chosen);
    return chosen;
}

float ZNKeyboardGestureRecognizer::touchPressure(const KeyboardTouch& touch, int slot, int key)
{
    float pressure = keyboard != nullptr ? keyboard->velocityAtPosition(touch.position, key) : 0.0f;
    // A pen uses the larger of its scaled pressure and the value from its position on the key:
    // pressure 0.2 becomes about 0.61, and from 0.33 up it is 1.
    if (touch.kind == KeyboardTouch::Kind::pen)
        pressure = std::max(std::min(std::max(touch.penPressure * penPressureGain, 0.0f), 1.0f), pressure);
    // Kept in the slot because sendPressure takes channel pressure from there; this method must
    // run before it, or the previous value would be sent.
    slots[static_cast<size_t>(slot)].pressure = pressure;
    keyState->setAmount(key, pressure);
    return pressure;
}

float ZNKeyboardGestureRecognizer::penValue(const KeyboardTouch& touch)
{
    if (touch.kind != KeyboardTouch::Kind::pen)
        return 0.0f;
    // Gives 1 up to a tilt of 0.8, then falls: 0.9 gives 0.8 and full tilt gives 0.6. The larger
    // of the two axes decides.
    return 1.0f - std::clamp(std::max(touch.tiltX, touch.tiltY) * 2.0f - 1.6f, 0.0f, 1.0f);
}

void ZNKeyboardGestureRecognizer::post(int32_t status, int32_t data, float value1, float value2)
{
    if (host != nullptr && host->getGraph() != nullptr)
        host->getGraph()->postMessage(0, status, data, value1, value2);
}

bool ZNKeyboardGestureRecognizer::midiOutputEnabled() const
{
    return host != nullptr && host->getGraph() != nullptr && host->isMidiOutputEnabled();
}

bool ZNKeyboardGestureRecognizer::mpeOutput() const
{
    return host != nullptr && host->isMpeOutput();
}

bool ZNKeyboardGestureRecognizer::graphSendsVelocity() const
{
    // Without a graph the velocity counts as sent.
    return host == nullptr || host->getGraph() == nullptr || host->getSendVelocity();
}

int ZNKeyboardGestureRecognizer::noteOnVelocity(float v) const
{
    // The lower limit is 1 because MIDI reads a note-on with velocity 0 as a note-off: 0.003
    // truncates to 0 and is sent as 1. noteOffVelocity may go down to 0.
    return graphSendsVelocity() ? std::clamp(static_cast<int>(v * 127.0f), 1, 127) : fixedVelocity;
}

int ZNKeyboardGestureRecognizer::noteOffVelocity(float v) const
{
    return graphSendsVelocity() ? std::clamp(static_cast<int>(v * 127.0f), 0, 127) : fixedVelocity;
}

void ZNKeyboardGestureRecognizer::sendMidi(int slot, int status, int data1, int data2)
{
    if (host == nullptr || host->getGraph() == nullptr)
        return;
    int channel = host->getMidiOutputChannel();
    // In MPE mode a message goes out on the slot's member channel, so bend and pressure affect
    // that touch's note. Poly pressure names its key itself and stays on the host's channel, as
    // does a slot without a member channel.
    if (mpeOutput() && status != statusPolyPressure)
    {
        const int member = slots[static_cast<size_t>(slot)].channel;
        if (member != 0)
            channel = member;
    }
    // Seven bits each for channel from zero, first data byte and second data byte. Channel 2, note
    // 60, velocity 100 gives 16384 + 7680 + 100 = 24164.
    const int32_t data = (((channel - 1) & 0x7f) << 14) | ((data1 & 0x7f) << 7) | (data2 & 0x7f);
    host->getGraph()->postMessage(platform::monotonicNanos(), status, data, 0.0f, 0.0f);
}

void ZNKeyboardGestureRecognizer::sendPressure(float x, int key, int slot)
{
    if (host == nullptr || host->getGraph() == nullptr)
        return;
    if (host->getSendPolyPressure() && key >= 0 && key <= 127)
    {
        const int v = clamp7(x);
        // Only changes are sent. The table starts at zero, so a zero for a key that has had no
        // pressure yet sends nothing.
        if (v != polyPressure[static_cast<size_t>(key)])
        {
            polyPressure[static_cast<size_t>(key)] = v;
            sendMidi(slot, statusPolyPressure, key, v);
        }
    }
    if (host->getSendChannelPressure())
    {
        KeyboardTouchSlot& s = slots[static_cast<size_t>(slot)];
        // Both branches ignore x. With MPE the slot's own pressure is sent and compared with the
        // slot's last value; otherwise the touches share one channel, so the strongest touched,
        // unlatched slot sets it.
        if (mpeOutput())
        {
            const int v = clamp7(s.pressure);
            if (v != s.lastChannelPressure)
            {
                s.lastChannelPressure = v;
                sendMidi(slot, statusChannelPressure, 0, v);
            }
        }
        else
        {
            float strongest = 0.0f;
            for (const KeyboardTouchSlot& other : slots)
                if (other.touchId != 0 && !other.latched)
                    strongest = std::max(strongest, other.pressure);
            const int v = clamp7(strongest);
            if (v != channelPressure)
            {
                channelPressure = v;
                sendMidi(slot, statusChannelPressure, 0, v);
            }
        }
    }
}

void ZNKeyboardGestureRecognizer::beginTouch(const KeyboardTouch& touch)
{
    if (keyboard == nullptr)
        return;
    const int px = static_cast<int>(touch.position.x);
    const int py = static_cast<int>(touch.position.y);
    if (px < 0 || px >= keyboard->getWidth() || py < 0 || py >= keyboard->getHeight())
        return;
    const ZNKeyboardWidget::KeyHit hit = keyboard->keyAtPosition(touch.position);
    const int k = hit.key;
    if (k < 0)
        return;
    const int s = allocateTouchSlot(touch.sourceIndex, k);
    if (s < 0)
        return;
    KeyboardTouchSlot& slot = slots[static_cast<size_t>(s)];
    // Done in either output mode. A slot taken over from another finger already has a channel and
    // keeps it, so that the use count goes up once per slot.
    if (slot.channel == 0)
        takeChannel(slot);

    const float pressure = touchPressure(touch, s, k);
    // Pressure and pen value are posted ahead of the note-on below, so they come first in the
    // order of messages for this slot.
    post(msg::keySlotPressure, s, static_cast<float>(s), pressure);
    post(msg::keySlotValue, s, static_cast<float>(s), penValue(touch));

    // A key that is already down, because it is latched or under another finger, gets no second
    // note-on, only new pressure and pen values.
    if (!keyState->isDown(k))
    {
        keyState->setDown(k, true);
        // Governs the engine's notes only; the key is drawn as pressed and MIDI output goes out
        // regardless.
        if (host != nullptr && host->isKeyboardEnabled())
        {
            post(msg::keySlotBend, s, static_cast<float>(k), 0.0f);
            post(msg::keySlotOn, s, static_cast<float>(k), hit.velocity);
        }
        if (midiOutputEnabled())
        {
            if (mpeOutput())
            {
                sendPressure(0.0f, k, s);
                // Data 0 and 64 make 8192, the centre of the bend range. It precedes the note-on
                // because a member channel keeps the bend of its previous note, which would put
                // the new one out of tune.
                sendMidi(s, statusPitchBend, 0, 64);
            }
            sendMidi(s, statusNoteOn, k, noteOnVelocity(hit.velocity));
        }
    }
    else if (hold && slot.latched)
    {
        // Remembered for the lift: endTouch then ends the note instead of latching it again, so a
        // tap on a held key releases it.
        slot.retouched = true;
    }
    if (midiOutputEnabled())
        sendPressure(pressure, k, s);
}

void ZNKeyboardGestureRecognizer::moveTouch(const KeyboardTouch& touch)
{
    if (keyboard == nullptr)
        return;
    const ZNKeyboardWidget::KeyHit hit = keyboard->keyAtPosition(touch.position);
    const int k = hit.key;
    const int s = findSlot(touch.sourceIndex + touchIdBase);
    if (s < 0)
        return;
    KeyboardTouchSlot& slot = slots[static_cast<size_t>(s)];
    const int old = slot.key;
    // May become -1 between or beyond the keys. The slot keeps its touch id, so the same touch can
    // slide back onto a key.
    slot.key = k;

    const float pressure = touchPressure(touch, s, k);
    const float pen = penValue(touch);

    if (k != old)
    {
        // slot.key already has the new key, so this search finds the old key only in other slots.
        // Run before that assignment it would find this slot and leave the old key down.
        if (old >= 0)
            keyState->setKeyDown(old, s, anySlotHasKey(old));
        keyState->setDown(k, true);
        // A slide from or to a point with no key has no note on one side: nothing to glide.
        if (midiOutputEnabled() && k >= 0 && old >= 0)
        {
            // The new note starts before the old one stops, so a receiver can glide between
            // overlapping notes. Sliding from 60 to 62 sends controller 84 with value 60, note-on
            // 62, then note-off 60.
            sendMidi(s, statusController, portamentoController, old);
            sendMidi(s, statusNoteOn, k, noteOnVelocity(hit.velocity));
            sendMidi(s, statusNoteOff, old, noteOffVelocity(hit.velocity));
        }
    }
    if (k >= 0)
    {
        // The pitch is the key plus the bend as one fractional note number: key 60 with bend 0.25
        // is 60.25. It is posted on every move over a key, even within the same one.
        post(msg::keySlotNewNote, s, -1.0f, static_cast<float>(k) + hit.bend);
        post(msg::keySlotPressure, s, static_cast<float>(s), pressure);
        post(msg::keySlotValue, s, static_cast<float>(s), pen);
        if (midiOutputEnabled())
        {
            if (mpeOutput())
            {
                // Scales semitones to 14 bits around 8192: a bend of 1 gives 171 + 8192 = 8363,
                // sent as low byte 43 and high byte 65. A cleared slot's lastBend matches no such
                // value, so its first move over a key sends one.
                const int bend14 =
                    static_cast<uint16_t>(static_cast<int>(hit.bend * 8192.0f * (1.0f / mpeBendRange) + 0.5f) + 8192);
                if (bend14 != slot.lastBend)
                {
                    slot.lastBend = bend14;
                    sendMidi(s, statusPitchBend, bend14 & 0x7f, bend14 >> 7);
                }
            }
            sendPressure(pressure, k, s);
        }
    }
}

void ZNKeyboardGestureRecognizer::endTouch(const KeyboardTouch& touch)
{
    const int touchId = touch.sourceIndex + touchIdBase;
    const int s = findSlot(touchId);
    if (s < 0)
        return;
    KeyboardTouchSlot& slot = slots[static_cast<size_t>(s)];
    const int k = slot.key;
    const float v = keyboard != nullptr ? keyboard->velocityAtPosition(touch.position, k) : 0.0f;

    // Also when Hold keeps the note: the MIDI output mirrors the finger.
    if (midiOutputEnabled() && k >= 0)
        sendMidi(s, statusNoteOff, k, noteOffVelocity(v));
    // Must follow the note-off, which still needs the slot's member channel. It comes before the
    // Hold check, so latched notes do not tie up channels.
    releaseChannel(slot);
    slot.channel = 0;

    // Hold counts as it stands at the lift, not at the press: turning it on while a finger is down
    // latches that note.
    if (hold)
    {
        if (!slot.latched)
        {
            for (KeyboardTouchSlot& other : slots)
                if (other.touchId == touchId)
                {
                    // Dropping the id lets the source start a note in another slot and makes this
                    // one eligible for stealing. The key stays down and no slot-off is posted, so
                    // the note goes on.
                    other.touchId = 0;
                    other.latched = true;
                    other.retouched = false;
                }
        }
        else if (slot.retouched)
        {
            // Looks the slot up again by its source, so the touch id must still be in place here.
            touchEnded(touch);
        }
        else
        {
            // Marked while touched: the engine took the voice. Release it now rather than
            // leave a slot that only its own source could free.
            slot.clear();
            if (k >= 0)
                keyState->setKeyDown(k, s, anySlotHasKey(k, s));
            post(msg::keySlotOff, s, -1.0f, -1.0f);
        }
        return;
    }
    for (KeyboardTouchSlot& other : slots)
        if (other.touchId == touchId)
            other.clear();
    if (k >= 0)
        keyState->setKeyDown(k, s, anySlotHasKey(k, s));
    // Also posted when the touch is lifted off the keys: sliding off a key sends the engine
    // nothing, so its voice would otherwise keep sounding.
    post(msg::keySlotOff, s, -1.0f, -1.0f);
}

void ZNKeyboardGestureRecognizer::touchEnded(const KeyboardTouch& touch)
{
    const int s = findSlot(touch.sourceIndex + touchIdBase);
    if (s < 0)
        return;
    KeyboardTouchSlot& slot = slots[static_cast<size_t>(s)];
    // Only a latched note that was pressed again gets past this point.
    if (!slot.retouched)
        return;
    const int key = slot.key;
    const float v = keyboard != nullptr ? keyboard->velocityAtPosition(touch.position, key) : 0.0f;
    if (midiOutputEnabled() && key >= 0)
        sendMidi(s, statusNoteOff, key, noteOffVelocity(v));
    slot.clear();
    keyState->setKeyDown(key, s, false);
    post(msg::keySlotOff, s, -1.0f, -1.0f);
}

void ZNKeyboardGestureRecognizer::setHold(bool on)
{
    if (on == hold)
        return;
    hold = on;
    if (!on)
        releaseHeldKeys();
}

void ZNKeyboardGestureRecognizer::releaseHeldKeys()
{
    for (int s = 0; s < numSlots; ++s)
    {
        KeyboardTouchSlot& slot = slots[static_cast<size_t>(s)];
        // Slots that are not latched are left alone: notes under a finger end with their own lift.
        if (slot.key < 0 || !slot.latched)
            continue;
        keyState->setKeyDown(slot.key, s, false);
        slot.clear();
        post(msg::keySlotOff, s, -1.0f, -1.0f);
    }
}

void ZNKeyboardGestureRecognizer::resetAllKeys()
{
    for (int key = 0; key <= 127; ++key)
    {
        keyState->setDown(key, false);
        keyState->setAmount(key, 0.0f);
        keyState->showKeyUp(key);
    }
    // Touches still in progress lose their slots as well; their later moves and lifts find none
    // and do nothing.
    for (KeyboardTouchSlot& slot : slots)
        slot.clear();
    post(msg::panic, -1, 0.0f, 0.0f);
}

void ZNKeyboardGestureRecognizer::voiceTakenOver(int s)
{
    if (s < 0 || s >= numSlots)
        return;
    KeyboardTouchSlot& slot = slots[static_cast<size_t>(s)];
    // A report for a slot that has ended meanwhile has nothing left to end; marking it would
    // keep a free slot from being handed out.
    if (slot.key < 0 && slot.touchId == 0)
        return;
    // A slot still under a finger is only marked. On its lift with Hold on, endTouch sees it
    // latched but not retouched, and clears it instead of holding the note.
    if (!slot.latched)
    {
        slot.latched = true;
        return;
    }
    const int key = slot.key;
    slot.clear();
    if (KeyboardKeyState::hasEntry(key))
        keyState->setKeyDown(key, s, anySlotHasKey(key, s));
}

// ---------------------------------------------------------------- MPE member channels

void ZNKeyboardGestureRecognizer::takeChannel(KeyboardTouchSlot& slot)
{
    // The ring's head is the channel to use next, and taking it just moves the head on. Fifteen
    // takes from the start use indices 1 to 15 and bring the head back to 1; a sixteenth shares
    // index 1, which is MIDI channel 2.
    if (head == -1)
        return;
    const int c = head;
    head = next[static_cast<size_t>(c)];
    ++useCount[static_cast<size_t>(c)];
    // The last free channel is gone; from here on takes share busy channels, the one taken longest
    // ago first.
    if (c == tail)
        tail = -1;
    slot.channel = static_cast<uint8_t>(c + 1);
}

// Puts c at the end of the reuse order, since the place before the head closes the ring. If c is
// the head itself, the links end up as they were. The head is not changed here; both callers set
// it afterwards.
void ZNKeyboardGestureRecognizer::moveChannelBeforeHead(int c)
{
    const size_t cc = static_cast<size_t>(c);
    int h = head;
    if (h == c)
        h = next[cc];
    if (h == c)
        return; // the only channel of the ring
    next[static_cast<size_t>(prev[cc])] = next[cc];
    prev[static_cast<size_t>(next[cc])] = prev[cc];
    // Read only after c is unlinked: if c already stood before h, this would otherwise be c, and c
    // would be linked to itself.
    const int last = prev[static_cast<size_t>(h)];
    next[static_cast<size_t>(last)] = c;
    prev[cc] = last;
    next[cc] = h;
    prev[static_cast<size_t>(h)] = c;
}

void ZNKeyboardGestureRecognizer::releaseChannel(KeyboardTouchSlot& slot)
{
    const int n = slot.channel;
    if (n < 2 || n > 16 || head == -1)
        return;
    const int c = n - 1;
    const size_t cc = static_cast<size_t>(c);
    if (useCount[cc] == 0)
        return;
    --useCount[cc];
    if (useCount[cc] == 0)
    {
        if (tail == -1)
        {
            // No other channel is free, so c goes to the front as the whole free list. With the
            // head at 1, releasing 7 makes head and tail 7, and the next take gets 7 and returns
            // the head to 1.
            moveChannelBeforeHead(c);
            head = c;
            tail = c;
        }
        else
        {
            // Joins the end of the free channels, so the one that has rested longest is reused
            // first. If c already follows the tail, moving the tail is enough.
            if (next[static_cast<size_t>(tail)] != c)
            {
                next[static_cast<size_t>(prev[cc])] = next[cc];
                prev[static_cast<size_t>(next[cc])] = prev[cc];
                const int after = next[static_cast<size_t>(tail)];
                next[static_cast<size_t>(tail)] = c;
                prev[cc] = tail;
                next[cc] = after;
                prev[static_cast<size_t>(after)] = c;
            }
            tail = c;
        }
        return;
    }
    // Another touch still uses this channel, so it becomes the last choice for sharing. next[cc]
    // is then the old head or, if c was the head, the channel after it.
    moveChannelBeforeHead(c);
    head = next[cc];
}
} // namespace velmora
