#pragma once

#include "engine/engine_host.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora
{
class Graph;
class MidiClient;
class Param;
class SoundDevice;
struct EngineTiming;

// Four base folders. Every path is the plain concatenation of a base and a name, so empty
// bases give paths relative to the working directory.
class PathSet
{
public:
    PathSet(std::string path0, std::string path1, std::string path2, std::string path3);

    // name with "/" put in front unless it is empty or already starts with "/".
    static std::string withLeadingSlash(const std::string& name);

    std::string appPath(const std::string& name) const;
    std::string presetsPath(const std::string& name) const;
    std::string basePath(const std::string& name) const;
    std::string patchPath(const std::string& name) const;

    static bool fileExists(const std::string& path);
    static bool isRegularFile(const std::string& path);
    // 0 on success, -1 on failure; "." and ".." are refused.
    static int removeFile(const std::string& path);

    const std::string& getPath(int i) const { return paths[i & 3]; }

private:
    std::string paths[4];
};

// The engine host: the one object through which the processor, the editor and the widgets reach
// the graph. It allocates the graph's arrays, owns the MIDI input, starts the signal-path build,
// posts note, expression and panic records and sends MIDI out through the message ring.
// Key-slot, panic, channel and settings calls come from the message thread; handleMidiEvent and
// sendMidi from the audio thread.
class Sugar : public EngineHost
{
public:
    Sugar(SoundDevice* device, Graph* graph, std::string settingsName, std::string patchName, std::string productName,
          bool isPlugin, bool ignorePatchFile, std::string path0, std::string path1, std::string path2,
          std::string path3);
    ~Sugar() override;

    Sugar(const Sugar&) = delete;
    Sugar& operator=(const Sugar&) = delete;

    // ---- lifecycle ----
    bool start();
    bool loadPatch(const std::string& path, std::string& name, std::string& bank, std::string& preset, bool option);
    bool loadPatch(const std::string& path, std::string& name, std::string& bank, std::string& preset);
    bool isRunning() const override;
    bool isReady() const { return device != nullptr && graph != nullptr; }

    // ---- accessors ----
    Graph* getGraph() const { return graph; }
    EngineTiming& getTiming() const;
    PathSet& getPaths() const { return *paths; }
    std::string getProductName() const override { return productName; }
    bool isPlugin() const { return plugin; }
    bool ignoresPatchFile() const { return ignorePatchFile; }
    SoundDevice* getDevice() const { return device; }
    MidiClient& getMidiClient() const { return *midiClient; }
    const std::string& getSettingsName() const { return settingsName; }
    const std::string& getPatchName() const { return patchName; }
    const std::string& getCurrentPatchName() const { return currentPatchName; }
    const std::string& getCurrentBankName() const { return currentBankName; }
    const std::string& getCurrentPresetName() const { return currentPresetName; }

    // ---- key slots and wheels (records with timestamp 0) ----
    void pressKeySlot(int slot, float note, float velocity);
    void releaseKeySlot(int slot);
    void holdKeySlot(int slot);
    void retargetKeySlot(int slot, float note);
    void setKeySlotPressure(int slot, float value);
    void setKeySlotTimbre(int slot, float value);
    void setKeySlotValue(int slot, float value);
    void resetModWheel();
    void resetPitchWheel();
    void releaseHeldNotes();
    void panic();
    // Forgets every key the MIDI input holds. Only on the audio thread or while nothing renders;
    // a panic from another thread asks the audio thread to do it before its next MIDI event.
    void releaseAllKeys();

    // ---- MIDI in and out ----
    // Audio thread: one host event at a sample offset within the current host block.
    void handleMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint32_t sampleOffset);
    // Engine time of a sample offset within the current host block, in nanoseconds.
    uint64_t eventTimeNanos(uint32_t sampleOffset) const;
    // Posts a MIDI message to send on the output channel; the status byte carries no channel.
    void sendMidi(uint8_t status, uint8_t data1, uint8_t data2);
    // Posts a MIDI message to send on a 0-based channel.
    void postMidi(uint64_t time, uint8_t status, int channel, int data1, int data2);
    void sendMidiBytes(uint64_t timestamp, const uint8_t* bytes, int length);
    // A program change that asked the device for a preset is over (also when no preset came).
    void endProgramChange();

    // ---- MIDI channels: input 0 all, 1..16 one, 17 MPE lower zone; output 1..16 or 17 ----
    void setMidiInputChannel(int channel);
    int getMidiInputChannel() const;
    void setMidiOutputChannel(int channel);
    int getMidiOutputChannel() const;
    bool isMpeOutput() const;
    bool isMpeInput() const;
    void notifyMidiConfiguration();

    // ---- pitch bend and tempo ----
    void setPitchBendRange(int semitones);
    int getPitchBendRange() const;
    void setTempo(float bpm);
    float getTempo() const;

    // ---- MIDI output flags (graph members) ----
    void setSendNotes(bool on);
    bool getSendNotes() const;
    void setSendPolyPressure(bool on);
    bool getSendPolyPressure() const;
    void setSendChannelPressure(bool on);
    bool getSendChannelPressure() const;
    void setSendVelocity(bool on);
    bool getSendVelocity() const;
    void setSendControls(bool on);
    bool getSendControls() const;
    void setSendArpeggiatorNotes(bool on);
    bool getSendArpeggiatorNotes() const;
    bool isMidiOutputEnabled() const;
    bool isArpeggiatorOutputEnabled() const;

    // ---- host settings ----
    void setLoadPitchBendFromPreset(bool on);
    bool getLoadPitchBendFromPreset() const { return loadPitchBendFromPreset.load(); }
    void setLoadMappingFromPreset(bool on);
    bool getLoadMappingFromPreset() const { return loadMappingFromPreset.load(); }
    void setSilentPresetChanges(bool on);
    bool getSilentPresetChanges() const { return silentPresetChanges.load(); }
    void setPatchLoadOption(bool on) { patchLoadOption = on; }
    bool getPatchLoadOption() const { return patchLoadOption; }
    void setScaleLocked(bool on) { scaleLocked.store(on); }
    bool isScaleLocked() const { return scaleLocked.load(); }
    void setKeyboardEnabled(bool on) { keyboardEnabled.store(on); }
    bool isKeyboardEnabled() const { return keyboardEnabled.load(); }

    // ---- MIDI learn and controller access ----
    Param* getParamByIndex(int index) const;
    void setMidiLearn(bool on);
    Param* setLearnTarget(int paramIndex);
    bool isCcMapActive() const;
    void setCcMapActive(bool on);
    int getParamController(int paramIndex) const;
    void setParamController(int paramIndex, int cc);
    bool isParamController14Bit(int paramIndex) const;
    void setParamController14Bit(int paramIndex, bool on);

    // ---- graph queries ----
    bool toggleHold();
    bool isHoldOn() const;
    bool isMonoPolyOn() const;
    int getNodePortIndex(const std::string& nodeName) const;

    // ---- device forwarders ----
    void requestParameter(const std::string& name, float value) override;
    void readRecorderData(int file, int offsetFrames, void* buffer, int frames);
    void writeRecorderData(int file, int offsetFrames, const void* buffer, int frames);
    void recorderHook(int value);
    void recorderPlaying(int on);
    void recorderStateChanged(int a, int b);
    void recorderLoopFull(int full);

    // ---- EngineHost ----
    std::string getPresetsPath(const std::string& name) const override;
    void notifyDevice(int kind) override;
    Sugar* asSugar() override { return this; }

private:
    std::atomic<bool> loadPitchBendFromPreset { false };
    std::atomic<bool> loadMappingFromPreset { false };
    bool patchLoadOption = true;
    std::atomic<bool> silentPresetChanges { true };
    SoundDevice* device = nullptr;
    std::string settingsName;
    std::string patchName;
    std::string productName;
    bool plugin = false;
    bool ignorePatchFile = false;
    PathSet* paths = nullptr;
    Graph* graph = nullptr;
    MidiClient* midiClient = nullptr;
    std::atomic<bool> keyReleaseRequested { false };
    std::atomic<bool> started { false };
    std::string currentPatchName;
    std::string currentBankName;
    std::string currentPresetName;
    std::atomic<bool> scaleLocked { false };
    std::atomic<bool> keyboardEnabled { true };
};
} // namespace velmora
