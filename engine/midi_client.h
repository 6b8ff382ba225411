#pragma once

#include "engine/midi_event_gate.h"
#include "engine/midi_map.h"
#include "engine/note_slots.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora
{
class Graph;
class Param;
class SoundDevice;
class Sugar;

// The MIDI input: turns incoming MIDI into the graph's timestamped control records, keeps the
// channel and MPE-zone settings, controller tables, per-channel and per-note expression and the
// MIDI-learn state, maps notes to the 18 key slots, applies learned controllers to their
// parameters, interprets RPNs, follows program and bank changes and derives a tempo from MIDI
// clock. handleMidi runs on the audio thread and takes only the note-slot allocator's lock; the
// channel and learn setters run on the message thread.
class MidiClient
{
public:
    static constexpr int numChannels = 16;
    static constexpr int numControllers = 128;
    static constexpr int clockHistorySize = 48;
    static constexpr int inputChannelMpe = 17;
    // After a program change the ring waits for the preset change at most this long (engine
    // time) before draining resumes on its own.
    static constexpr uint64_t programChangeTimeoutNanos = 2000000000ull;

    // host may be null (tests of the input alone): then the graph's own host is asked.
    explicit MidiClient(Graph* graph, Sugar* host = nullptr);
    ~MidiClient() = default;

    MidiClient(const MidiClient&) = delete;
    MidiClient& operator=(const MidiClient&) = delete;

    // ---- input (audio thread) ----
    void handleMidi(uint64_t time, uint8_t status, uint8_t data1, uint8_t data2);
    void handleRpn(int channel);
    int updateMidiMode();
    // Draining resumes after a program change whose preset change will not come.
    void endProgramChange();
    // Whether and when each message can change the sound, asked before it is handled.
    MidiEventGate& eventGate() { return gate; }
    // The input channel or MPE zone lets the message through (the clock always passes).
    bool passesChannelFilter(uint8_t status) const;
    bool isProgramChangePending() const { return programChangePending.load(); }

    // ---- channels and zones (message thread) ----
    void setMidiInputChannel(int channel);
    int getMidiInputChannel() const { return inputChannel.load(std::memory_order_relaxed); }
    void setMidiOutputChannel(int channel);
    int getMidiOutputChannel() const;
    bool isMpeInput() const;
    bool isMpeOutput() const;
    int getInputZoneMaster() const { return inputZoneMaster.load(std::memory_order_relaxed); }
    int getInputZoneMembers() const { return inputZoneMembers.load(std::memory_order_relaxed); }
    int getOutputZoneMaster() const { return outputZoneMaster.load(std::memory_order_relaxed); }
    int getOutputZoneMembers() const { return outputZoneMembers.load(std::memory_order_relaxed); }
    int getMidiMode() const { return midiMode; }

    // ---- MIDI output on the host's behalf ----
    void sendRpn(int channel, int rpn, int value);
    void sendMpeConfiguration();
    void sendChannelMessage(uint8_t status, uint8_t data1, uint8_t data2);
    void sendTwoByteMessage(uint8_t status, uint8_t data1);
    void sendMidiBytes(const uint8_t* bytes, int length);

    // ---- MIDI learn and controller map ----
    void setLearnTarget(Param* param);
    Param* getLearnTarget() const { return learnTarget.load(); }
    void setLearning(bool on);
    bool isLearning() const { return learning.load(); }
    void setCcMapActive(bool on) { ccMapActive.store(on); }
    bool isCcMapActive() const { return ccMapActive.load(); }
    int getLastController() const { return lastController.load(std::memory_order_relaxed); }

    // Message thread: moves param to controller cc (0..119), or removes its controller (-1 and
    // 120..127). Any other number is refused with a diagnostic and changes nothing.
    void assignLearnedController(int cc, bool is14Bit, Param* param);
    // Message thread: removes every assignment and forgets the learn target.
    void clearLearnedControllers();
    // Map reading: replaces every assignment at once (message thread or a state-restore thread).
    // Entries are (parameter, controller, 14-bit); controllers must be -1..127.
    using MapEntry = MidiMapEntry;
    void replaceLearnedControllers(const MapEntry* entries, int count);
    // Message thread: the parameter's 14-bit flag, without moving it between lists.
    void setController14Bit(Param* param, bool on);

    // The parameter's controller fields, safe to read while the audio thread learns.
    static int controllerOf(const Param* param);
    static bool is14BitController(const Param* param);

    LearnedControllers& getControllerLists() { return controllerLists; }
    NoteSlotAllocator& getNoteSlots() { return noteSlots; }

    // ---- state readable by tests and the editor ----
    uint8_t getControllerValue(int cc) const { return controllerValue[cc & 0x7f]; }
    float getChannelBend(int ch) const { return channelBend[ch & 15]; }
    float getChannelPressure(int ch) const { return channelPressure[ch & 15]; }
    float getPolyPressure(int ch, int note) const { return polyPressure[ch & 15][note & 0x7f]; }
    float getChannelTimbre(int ch) const { return channelTimbre[ch & 15]; }
    int getPortamentoNote() const { return portamentoNote; }
    int getBankMsb() const { return bankMsb; }
    int getBankLsb() const { return bankLsb; }
    int getClockCount() const { return clockCount; }
    double getClockTime(int newestFirstIndex) const;

    const std::string& getClientName() const { return clientName; }
    const std::string& getInputPortName() const { return inputPortName; }
    const std::string& getOutputPortName() const { return outputPortName; }

private:
    Sugar* getHost() const;
    SoundDevice* getDevice() const;
    void post(uint64_t time, int32_t status, int32_t data, float value1, float value2);

    void noteOn(uint64_t time, int ch, int note, int velocity);
    void noteOff(uint64_t time, int ch, int note, int velocity);
    void polyPressureChange(uint64_t time, int ch, int note, int value);
    void channelPressureChange(uint64_t time, int ch, int value);
    void pitchBend(uint64_t time, int ch, int lsb, int msb);
    void programChange(uint64_t time, int program);
    void controlChange(uint64_t time, int ch, int cc, int value);
    void applyLearnedControllers(int cc, int value);
    void midiClock(uint64_t time);
    void checkProgramChange(uint64_t time);

    // MIDI learn on the audio thread: publishes at once, or keeps the assignment until the
    // next message when another writer holds the lists.
    void learnOnAudioThread(int cc, bool is14Bit, Param* param);
    void flushPendingLearns();
    static void assignInTable(ControllerTable& table, int cc, bool is14Bit, Param* param);

    std::atomic<int> inputZoneMaster { -1 };
    std::atomic<int> inputZoneMembers { 0 };
    std::atomic<int> inputChannel { 0 };
    std::atomic<int> outputZoneMaster { -1 };
    std::atomic<int> outputZoneMembers { 15 };
    std::atomic<int> outputChannel { 1 };
    int omni = 0;
    int poly = 1;
    int midiMode = 3;
    Graph* graph = nullptr;
    Sugar* host = nullptr;
    NoteSlotAllocator noteSlots;
    LearnedControllers controllerLists;
    uint8_t previousControllerValue[numControllers] = {};
    uint8_t controllerValue[numControllers] = {};
    std::atomic<int> lastController { -1 };
    float channelBend[numChannels] = {};
    float channelPressure[numChannels] = {};
    float polyPressure[numChannels][numControllers] = {};
    float channelTimbre[numChannels] = {};
    std::atomic<bool> learning { false };
    std::atomic<bool> ccMapActive { true };
    std::atomic<Param*> learnTarget { nullptr };
    int16_t rpnMsb = 127;
    int16_t rpnLsb = 127;
    int16_t dataEntryMsb = 0;
    int16_t dataEntryLsb = 0;
    int16_t bankMsb = 0;
    int16_t bankLsb = 0;
    int portamentoNote = -1;

    // Arrival times (s) of the latest clock ticks: a fixed ring, newest at clockHead.
    double clockTimes[clockHistorySize] = {};
    int clockHead = 0;
    int clockCount = 0;

    std::atomic<bool> programChangePending { false };
    uint64_t programChangeTime = 0;

    // Learn results that found the lists busy; audio thread only.
    struct PendingLearn
    {
        Param* param;
        int cc;
        bool is14Bit;
    };
    static constexpr int maxPendingLearns = 4;
    PendingLearn pendingLearns[maxPendingLearns] = {};
    int pendingLearnCount = 0;

    MidiEventGate gate { *this };

    std::string clientName = "ZNMidiClient";
    std::string inputPortName = "ZNMIDIIn";
    std::string outputPortName = "ZNMIDIOut";
};
} // namespace velmora
