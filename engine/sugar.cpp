/*
 * Joins the device side to the graph and the MIDI client. Key, wheel and panic calls become
 * messages posted to the graph, incoming MIDI gets a time and goes to the client, and requests
 * from the engine are passed on to the device. The constructor wires the parts together, and start
 * must then succeed before isRunning can report true. Either the graph or the device may be null,
 * and most calls then do nothing or return a neutral value. The send flags live as atomics in the
 * graph, so they can be read and set across threads.
 */
#include "engine/sugar.h"

#include "engine/graph.h"
#include "engine/midi_client.h"
#include "engine/sound_device.h"
#include "platform/clock.h"
#include "platform/random_seed.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace velmora
{
namespace
{
constexpr int numKeySlots = 18;
constexpr int notifyMidiChannels = 4;
// Learning and direct assignment stop below the channel-mode controllers.
constexpr int lastLearnableController = 119;

// Guards the key-slot calls below: 17 passes, while 18 and -1 are printed with the caller's name
// and the call is dropped.
bool isKeySlot(int slot, const char* operation)
{
    if (slot >= 0 && slot < numKeySlots)
        return true;
    std::printf("%s: key slot %d is not 0..17\n", operation, slot);
    return false;
}
} // namespace

// ---------------------------------------------------------------- PathSet

PathSet::PathSet(std::string path0, std::string path1, std::string path2, std::string path3)
    : paths { std::move(path0), std::move(path1), std::move(path2), std::move(path3) }
{
}

// "lead" becomes "/lead" and "/lead" stays as it is. An empty name stays empty, so appPath and
// presetsPath then give the folder itself without a trailing slash.
std::string PathSet::withLeadingSlash(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return name;
    return "/" + name;
}

std::string PathSet::appPath(const std::string& name) const
{
    // Nothing is put between paths[2] and "app", so paths[2] has to bring its own separator:
    // "/data/" and "x" give "/data/app/x".
    return paths[2] + "app" + withLeadingSlash(name);
}

std::string PathSet::presetsPath(const std::string& name) const
{
    return paths[2] + "presets" + withLeadingSlash(name);
}

// Plain joining, unlike appPath: no slash is added, so "x" and "/x" give different paths.
// patchPath does the same with paths[3].
std::string PathSet::basePath(const std::string& name) const
{
    return paths[2] + name;
}

std::string PathSet::patchPath(const std::string& name) const
{
    return paths[3] + name;
}

bool PathSet::fileExists(const std::string& path)
{
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing, so an
    // unreadable path counts as absent.
    return !path.empty() && std::filesystem::exists(path, ec);
}

bool PathSet::isRegularFile(const std::string& path)
{
    std::error_code ec;
    // Whatever exists and is not a directory passes, which includes special files such as pipes.
    return fileExists(path) && !std::filesystem::is_directory(path, ec);
}

// Returns 0 only when something was deleted; a missing file gives -1, as a failure does. The last
// path component is checked as well as the whole path, so "bank/.." is refused just like "..".
int PathSet::removeFile(const std::string& path)
{
    const std::string leaf = std::filesystem::path(path).filename().string();
    if (path.empty() || leaf == "." || leaf == ".." || path == "." || path == "..")
        return -1;
    std::error_code ec;
    return std::filesystem::remove(path, ec) ? 0 : -1;
}

// ---------------------------------------------------------------- lifecycle

Sugar::Sugar(SoundDevice* device_, Graph* graph_, std::string settingsName_, std::string patchName_,
             std::string productName_, bool isPlugin_, bool ignorePatchFile_, std::string path0, std::string path1,
             std::string path2, std::string path3)
    : device(device_),
      settingsName(std::move(settingsName_)),
      patchName(std::move(patchName_)),
      productName(std::move(productName_)),
      plugin(isPlugin_),
      ignorePatchFile(ignorePatchFile_)
{
    paths = new PathSet(std::move(path0), std::move(path1), std::move(path2), std::move(path3));
    graph = graph_;
    if (graph == nullptr)
        std::printf("Sugar: no graph; the engine host stays idle\n");
    // Made even without a graph, so the calls that go straight to the client, such as the channel
    // getters, have an object to work on.
    midiClient = new MidiClient(graph, this);
    // The graph owns the arrays it allocates here and frees them itself.
    if (graph != nullptr)
        graph->allocateArrays(this);
    // Last, so that a device which calls back from setOwner finds the paths, the graph and the
    // MIDI client in place.
    if (device != nullptr)
        device->setOwner(this);
}

// Frees only what the constructor made with new. The device and the graph were passed in and are
// not deleted here, so their lifetime is the caller's concern.
Sugar::~Sugar()
{
    delete paths;
    delete midiClient;
}

// An early return leaves started false, so isRunning goes on reporting false after a failed start.
bool Sugar::start()
{
    if (graph == nullptr)
        return false;
    // Before any node is built: the nodes draw their seeds from the graph's generator.
    graph->getTiming().seeds.seed(platform::engineRandomSeed());
    if (!graph->initialise())
        return false;
    graph->buildSignalPath();
    currentBankName.clear();
    currentPresetName.clear();
    graph->onSignalPathBuilt();

    if (plugin)
    {
        const int in = midiClient->getMidiInputChannel();
        // The value 0 and the MPE setting are kept; a plug-in left on any other input channel goes
        // back to 0.
        if (in != 0 && in != MidiClient::inputChannelMpe)
            midiClient->setMidiInputChannel(0);
        // Runs after the signal path is built, so these values replace whatever the build left in
        // the flags. They are stored directly, without the onMidiConfigChanged call that the
        // public setters make.
        graph->idleSkipEnabled = 1;
        graph->sendNotes.store(1, std::memory_order_relaxed);
        graph->sendPolyPressure.store(1, std::memory_order_relaxed);
        graph->sendChannelPressure.store(0, std::memory_order_relaxed);
        graph->sendVelocity.store(1, std::memory_order_relaxed);
        graph->sendControls.store(0, std::memory_order_relaxed);
        graph->sendArpeggiatorNotes.store(0, std::memory_order_relaxed);
    }

    // Set after all the work above: a thread that sees true here also sees the finished graph and
    // flags.
    started.store(true);
    return true;
}

// The three names go both ways. A name the caller fills in wins over the one in the patch, and an
// empty one is replaced by it: with name "Lead" and a patch that says "Init", both the caller and
// currentPatchName end with "Lead". The result reports the graph's load alone.
bool Sugar::loadPatch(const std::string& path, std::string& name, std::string& bank, std::string& preset, bool option)
{
    std::string outName;
    std::string outBank;
    std::string outPreset;
    const bool result = graph != nullptr && graph->loadPatch(path, outName, outBank, outPreset, option, false);
    currentPatchName = name.empty() ? outName : name;
    currentBankName = bank.empty() ? outBank : bank;
    currentPresetName = preset.empty() ? outPreset : preset;
    name = currentPatchName;
    bank = currentBankName;
    preset = currentPresetName;
    if (device != nullptr)
        device->patchChanged();
    // Comes after the load, so the defaults are taken from the parameters as they stand then.
    if (graph != nullptr)
        graph->storeParamDefaults();
    return result;
}

bool Sugar::loadPatch(const std::string& path, std::string& name, std::string& bank, std::string& preset)
{
    return loadPatch(path, name, bank, preset, patchLoadOption);
}

bool Sugar::isRunning() const
{
    // Without a device, started alone decides.
    return started.load() && (device == nullptr || device->isReady());
}

// Call this only with a graph: it returns a reference into the graph and has no value to give in
// its place.
EngineTiming& Sugar::getTiming() const
{
    return graph->getTiming();
}

// ---------------------------------------------------------------- key slots and wheels

void Sugar::pressKeySlot(int slot, float note, float velocity)
{
    if (graph == nullptr || !isKeySlot(slot, "pressKeySlot"))
        return;
    // Posted ahead of the note-on so that the new note does not begin with a bend left by the
    // slot's previous note.
    graph->postMessage(0, msg::keySlotBend, slot, note, 0.0f);
    graph->postMessage(0, msg::keySlotOn, slot, note, velocity);
}

void Sugar::releaseKeySlot(int slot)
{
    if (graph != nullptr && isKeySlot(slot, "releaseKeySlot"))
        graph->postMessage(0, msg::keySlotOff, slot, -1.0f, -1.0f);
}

void Sugar::holdKeySlot(int slot)
{
    if (graph != nullptr && isKeySlot(slot, "holdKeySlot"))
        graph->postMessage(0, msg::keySlotHeldOff, slot, -1.0f, -1.0f);
}

// The new note travels in the last argument, where pressKeySlot puts the velocity; the usual note
// argument is -1.
void Sugar::retargetKeySlot(int slot, float note)
{
    if (graph != nullptr && isKeySlot(slot, "retargetKeySlot"))
        graph->postMessage(0, msg::keySlotNewNote, slot, -1.0f, note);
}

// The slot is sent twice, as the integer and as a float: slot 3 gives 3 and 3.0f. The timbre and
// value setters below use the same layout.
void Sugar::setKeySlotPressure(int slot, float value)
{
    if (graph != nullptr && isKeySlot(slot, "setKeySlotPressure"))
        graph->postMessage(0, msg::keySlotPressure, slot, static_cast<float>(slot), value);
}

void Sugar::setKeySlotTimbre(int slot, float value)
{
    if (graph != nullptr && isKeySlot(slot, "setKeySlotTimbre"))
        graph->postMessage(0, msg::keySlotTimbre, slot, static_cast<float>(slot), value);
}

void Sugar::setKeySlotValue(int slot, float value)
{
    if (graph != nullptr && isKeySlot(slot, "setKeySlotValue"))
        graph->postMessage(0, msg::keySlotValue, slot, static_cast<float>(slot), value);
}

void Sugar::resetModWheel()
{
    // Controller 1 is the MIDI modulation wheel, here set to 0. The slot argument is -1, which
    // lies outside 0..17, because the message is not for one key.
    if (graph != nullptr)
        graph->postMessage(0, msg::controller, -1, 1.0f, 0.0f);
}

void Sugar::resetPitchWheel()
{
    if (graph != nullptr)
        graph->postMessage(0, msg::pitchWheel, -1, -1.0f, 0.0f);
}

void Sugar::releaseHeldNotes()
{
    if (graph != nullptr)
        graph->postMessage(0, msg::releaseHeldNotes, -1, 0.0f, 0.0f);
}

void Sugar::panic()
{
    // Whoever changes this must keep the release, or the request for it, ahead of the post at the
    // end.
    if (graph == nullptr)
        return;
    // The reset silences every voice, so no key may stay held in the MIDI input either: a key
    // whose note-off never comes (a host sends all-sound-off instead) would otherwise keep its
    // slot, and pressing it again would only update that silent slot. The slots belong to the
    // audio thread, so they are freed only there (all-sound-off from MIDI) or while nothing
    // renders; before the record is posted, so a later note-on is never forgotten.
    if (graph->changesInPlace())
        releaseAllKeys();
    else
        keyReleaseRequested.store(true, std::memory_order_release); // the next MIDI event frees them
    graph->postMessage(0, msg::panic, -1, 0.0f, 0.0f);
}

// Runs from panic while changes are made in place, and otherwise from handleMidiEvent once it
// picks up the request. Calling it with no key held changes nothing.
void Sugar::releaseAllKeys()
{
    if (midiClient == nullptr)
        return;
    NoteSlotAllocator& slots = midiClient->getNoteSlots();
    for (int slot = 0; slot < NoteSlotAllocator::numSlots; ++slot)
    {
        // A negative note marks a free slot. Keys are released by channel and note rather than by
        // slot number, so both are read back from the slot first.
        const int note = slots.getNote(slot);
        if (note >= 0)
            slots.release(slots.getChannel(slot), note);
    }
}

// ---------------------------------------------------------------- MIDI in and out

uint64_t Sugar::eventTimeNanos(uint32_t sampleOffset) const
{
    const uint64_t blockStart = graph->blockStartNanos;
    // Samples times seconds per sample times 1e9: offset 480 at 48000 Hz is about 10,000,000 ns,
    // or 10 ms after the block start. The range test below is written negated because NaN fails
    // both comparisons and so takes the early return.
    const double offsetNanos =
        static_cast<double>(sampleOffset) * static_cast<double>(graph->timing.sampleRateInverse) * 1e9;
    // A rate of 0 gives an infinite or NaN offset, which must not reach the integer conversion.
    if (!(offsetNanos >= 0.0 && offsetNanos < 1.0e18))
        return blockStart;
    // The bound of 1e18 lies well within 64 bits, so this conversion is defined; the fraction of a
    // nanosecond is dropped.
    return blockStart + static_cast<uint64_t>(offsetNanos);
}

// The relaxed load keeps the usual event to one cheap read. Only when it sees a request does the
// exchange clear the flag, so several panics between two events free the keys once.
void Sugar::handleMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint32_t sampleOffset)
{
    if (graph == nullptr)
        return;
    // A panic from another thread: its reset was posted before this event, so the keys it
    // silenced are free before this event is read.
    if (keyReleaseRequested.load(std::memory_order_relaxed) && keyReleaseRequested.exchange(false, std::memory_order_acq_rel))
        releaseAllKeys();
    midiClient->handleMidi(eventTimeNanos(sampleOffset), status, data1, data2);
}

void Sugar::sendMidi(uint8_t status, uint8_t data1, uint8_t data2)
{
    if (graph == nullptr)
        return;
    const int channel = getMidiOutputChannel();
    // Packs three 7-bit fields: the zero-based channel from bit 14, data1 from bit 7, data2 from
    // bit 0. Channel 3 with 60 and 100 gives 32768 + 7680 + 100 = 40548. The masks stop a byte
    // above 127 from spilling into its neighbour.
    const int32_t data = (((channel - 1) & 0x7f) << 14) | ((data1 & 0x7f) << 7) | (data2 & 0x7f);
    // Stamped with the current clock time, whereas the key-slot messages above are posted with
    // time 0.
    graph->postMessage(platform::monotonicNanos(), status, data, 0.0f, 0.0f);
}

// Unlike sendMidi, this takes both the time and the channel from the caller, so an event can keep
// the time it was given earlier.
void Sugar::postMidi(uint64_t time, uint8_t status, int channel, int data1, int data2)
{
    if (graph != nullptr)
        graph->postMessage(time, status, packMidiData(channel, data1, data2), 0.0f, 0.0f);
}

void Sugar::sendMidiBytes(uint64_t timestamp, const uint8_t* bytes, int length)
{
    if (device != nullptr)
        device->sendMidi(timestamp, bytes, length);
}

void Sugar::endProgramChange()
{
    if (graph != nullptr)
        midiClient->endProgramChange();
}

// ---------------------------------------------------------------- channels

void Sugar::setMidiInputChannel(int channel)
{
    if (graph != nullptr)
        midiClient->setMidiInputChannel(channel);
}

// The channel setters do nothing without a graph, but this getter and the three below ask the MIDI
// client directly, since it is made in either case.
int Sugar::getMidiInputChannel() const
{
    return midiClient->getMidiInputChannel();
}

void Sugar::setMidiOutputChannel(int channel)
{
    if (graph != nullptr)
        midiClient->setMidiOutputChannel(channel);
}

int Sugar::getMidiOutputChannel() const
{
    return midiClient->getMidiOutputChannel();
}

bool Sugar::isMpeOutput() const
{
    return midiClient->isMpeOutput();
}

bool Sugar::isMpeInput() const
{
    return midiClient->isMpeInput();
}

void Sugar::notifyMidiConfiguration()
{
    if (device != nullptr)
        device->notifyHost(notifyMidiChannels, 0);
}

// ---------------------------------------------------------------- pitch bend, tempo, flags

void Sugar::setPitchBendRange(int semitones)
{
    if (graph == nullptr)
        return;
    // Stored before the notification, so that anything it triggers already reads the new range.
    graph->pitchBendRange.store(semitones, std::memory_order_relaxed);
    graph->onMidiConfigChanged();
}

int Sugar::getPitchBendRange() const
{
    // 2 semitones stands in when there is no graph, as 120 bpm does in getTempo.
    return graph != nullptr ? graph->pitchBendRange.load(std::memory_order_relaxed) : 2;
}

void Sugar::setTempo(float bpm)
{
    if (graph != nullptr)
        graph->setTempo(bpm);
}

float Sugar::getTempo() const
{
    return graph != nullptr ? graph->getTempo() : 120.0f;
}

namespace
{
// The pointer to member lets one helper serve all six send flags: setSendNotes(true) stores 1 in
// graph->sendNotes. The configuration notice follows even if the flag already had that value.
void setGraphFlag(Graph* graph, std::atomic<uint8_t> Graph::*flag, bool on)
{
    if (graph == nullptr)
        return;
    (graph->*flag).store(on ? 1 : 0, std::memory_order_relaxed);
    graph->onMidiConfigChanged();
}

// A null graph reads as off. The two output queries below rely on this before they use the graph.
bool getGraphFlag(const Graph* graph, std::atomic<uint8_t> Graph::*flag)
{
    return graph != nullptr && (graph->*flag).load(std::memory_order_relaxed) != 0;
}
} // namespace

void Sugar::setSendNotes(bool on) { setGraphFlag(graph, &Graph::sendNotes, on); }
bool Sugar::getSendNotes() const { return getGraphFlag(graph, &Graph::sendNotes); }
void Sugar::setSendPolyPressure(bool on) { setGraphFlag(graph, &Graph::sendPolyPressure, on); }
bool Sugar::getSendPolyPressure() const { return getGraphFlag(graph, &Graph::sendPolyPressure); }
void Sugar::setSendChannelPressure(bool on) { setGraphFlag(graph, &Graph::sendChannelPressure, on); }
bool Sugar::getSendChannelPressure() const { return getGraphFlag(graph, &Graph::sendChannelPressure); }
void Sugar::setSendVelocity(bool on) { setGraphFlag(graph, &Graph::sendVelocity, on); }
bool Sugar::getSendVelocity() const { return getGraphFlag(graph, &Graph::sendVelocity); }
void Sugar::setSendControls(bool on) { setGraphFlag(graph, &Graph::sendControls, on); }
bool Sugar::getSendControls() const { return getGraphFlag(graph, &Graph::sendControls); }
void Sugar::setSendArpeggiatorNotes(bool on) { setGraphFlag(graph, &Graph::sendArpeggiatorNotes, on); }
bool Sugar::getSendArpeggiatorNotes() const { return getGraphFlag(graph, &Graph::sendArpeggiatorNotes); }

// While notes are sent, exactly one of this and isArpeggiatorOutputEnabled holds for a given
// state: the arpeggiator one when its notes are sent and it is running, this one otherwise.
// getSendNotes must stay first, because it is false without a graph and so keeps graph from being
// dereferenced.
bool Sugar::isMidiOutputEnabled() const
{
    return getSendNotes() && !(getSendArpeggiatorNotes() && graph->isArpeggiatorOn());
}

bool Sugar::isArpeggiatorOutputEnabled() const
{
    return getSendNotes() && getSendArpeggiatorNotes() && graph->isArpeggiatorOn();
}

// This flag and the next two belong to this object rather than the graph, so they are kept even
// without one; the graph is only told that the configuration changed.
void Sugar::setLoadPitchBendFromPreset(bool on)
{
    loadPitchBendFromPreset.store(on);
    if (graph != nullptr)
        graph->onMidiConfigChanged();
}

void Sugar::setLoadMappingFromPreset(bool on)
{
    loadMappingFromPreset.store(on);
    if (graph != nullptr)
        graph->onMidiConfigChanged();
}

void Sugar::setSilentPresetChanges(bool on)
{
    silentPresetChanges.store(on);
    if (graph != nullptr)
        graph->onMidiConfigChanged();
}

// ---------------------------------------------------------------- MIDI learn

Param* Sugar::getParamByIndex(int index) const
{
    if (graph == nullptr)
        return nullptr;
    // Checked before the table is touched, because the parameters can be looked up only once the
    // signal path is ready.
    if (!graph->isReady())
    {
        std::printf("Can't get param with index '%d' since signal path is not ready.", index);
        return nullptr;
    }
    // The sign is tested before the cast: -1 as unsigned would be 4294967295.
    if (index < 0 || static_cast<uint32_t>(index) >= graph->getParamCount() || graph->params == nullptr)
        return nullptr;
    return graph->params[index];
}

void Sugar::setMidiLearn(bool on)
{
    midiClient->setLearning(on);
}

// An index with no parameter hands null to the MIDI client as the target and returns null, so the
// caller can tell that nothing was picked.
Param* Sugar::setLearnTarget(int paramIndex)
{
    Param* param = getParamByIndex(paramIndex);
    midiClient->setLearnTarget(param);
    return param;
}

bool Sugar::isCcMapActive() const
{
    return midiClient->isCcMapActive();
}

void Sugar::setCcMapActive(bool on)
{
    midiClient->setCcMapActive(on);
}

// -1 is also the answer for an index that has no parameter, so it cannot be used to tell whether
// the index is valid.
int Sugar::getParamController(int paramIndex) const
{
    const Param* param = getParamByIndex(paramIndex);
    return param != nullptr ? MidiClient::controllerOf(param) : -1;
}

void Sugar::setParamController(int paramIndex, int cc)
{
    Param* param = getParamByIndex(paramIndex);
    if (param == nullptr)
        return;
    // 0 and 119 are kept; 120 and -5 both become -1.
    const int number = cc >= 0 && cc <= lastLearnableController ? cc : -1;
    // The parameter's present 14-bit setting is read and passed back in, so that a new controller
    // number does not change it.
    midiClient->assignLearnedController(number, MidiClient::is14BitController(param), param);
}

bool Sugar::isParamController14Bit(int paramIndex) const
{
    const Param* param = getParamByIndex(paramIndex);
    return param != nullptr && MidiClient::is14BitController(param);
}

void Sugar::setParamController14Bit(int paramIndex, bool on)
{
    midiClient->setController14Bit(getParamByIndex(paramIndex), on);
}

// ---------------------------------------------------------------- graph queries

bool Sugar::toggleHold()
{
    return graph != nullptr && graph->toggleHold();
}

bool Sugar::isHoldOn() const
{
    return graph != nullptr && graph->isHoldOn();
}

bool Sugar::isMonoPolyOn() const
{
    return graph != nullptr && graph->isMonoPolyOn();
}

// Returns -1 for an unknown name and also for a node that owns no port.
int Sugar::getNodePortIndex(const std::string& nodeName) const
{
    if (graph == nullptr)
        return -1;
    const Node* node = graph->findNode(nodeName);
    if (node == nullptr)
        return -1;
    // A node owns a run of consecutive ports; the first one it owns is its first port.
    const int count = graph->getPortIndexMax();
    // Searches upwards from port 0, so the first match is the lowest index. The cost grows with
    // the number of ports, on top of the lookup by name.
    for (int i = 0; i < count; ++i)
        if (graph->getPort(i)->getOwner() == node)
            return i;
    return -1;
}

// ---------------------------------------------------------------- device forwarders

void Sugar::requestParameter(const std::string& name, float value)
{
    // Without a device the request is dropped silently; the recorder calls below follow the same
    // rule, so a read then leaves the caller's buffer untouched.
    if (device != nullptr)
        device->requestParameter(name, value);
}

void Sugar::readRecorderData(int file, int offsetFrames, void* buffer, int frames)
{
    if (device != nullptr)
        device->readRecorderData(file, offsetFrames, buffer, frames);
}

void Sugar::writeRecorderData(int file, int offsetFrames, const void* buffer, int frames)
{
    if (device != nullptr)
        device->writeRecorderData(file, offsetFrames, buffer, frames);
}

void Sugar::recorderHook(int value)
{
    if (device != nullptr)
        device->recorderHook(value);
}

void Sugar::recorderPlaying(int on)
{
    if (device != nullptr)
        device->recorderPlaying(on);
}

void Sugar::recorderStateChanged(int a, int b)
{
    if (device != nullptr)
        device->recorderStateChanged(a, b);
}

void Sugar::recorderLoopFull(int full)
{
    if (device != nullptr)
        device->recorderLoopFull(full);
}

// ---------------------------------------------------------------- EngineHost

std::string Sugar::getPresetsPath(const std::string& name) const
{
    // "lead" and "/lead" give the same path here, because presetsPath adds the slash only where it
    // is lacking.
    return paths->presetsPath(name);
}

// The argument sent along is fixed at 0, so the kind is all the device learns from this call.
void Sugar::notifyDevice(int kind)
{
    if (device != nullptr)
        device->notifyHost(kind, 0);
}
} // namespace velmora
