#pragma once

#include <cstdint>
#include <string>

namespace velmora
{
class Sugar;

// The engine's device interface: engine-side code reaches the processor and the standalone
// application's MIDI output only through it. Every operation here is the plain device's
// behaviour (mostly nothing); the processor derives from it to forward to the message thread.
// Note, pressure and MIDI-out calls arrive on the audio thread, so overrides must not block.
class SoundDevice
{
public:
    SoundDevice() = default;
    virtual ~SoundDevice();

    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    // The engine host calls this once, at the end of its constructor.
    virtual void setOwner(Sugar* host) { owner = host; }
    Sugar* getOwner() const { return owner; }

    virtual bool isReady() { return true; }

    // A parameter changed by the engine (a learned controller); the host-visible one follows.
    virtual void requestParameter(const std::string& parameterId, float value) {}

    // One raw MIDI message of 2 or 3 bytes for the standalone application's MIDI output.
    // The timestamp is passed on and not read.
    virtual void sendMidi(uint64_t timestamp, const uint8_t* bytes, int length) {}

    // A MIDI program change asks for preset `program`. Returns true only when a preset change
    // will follow (it resumes the graph's message drain when it ends) or the device promises to
    // call Sugar::endProgramChange; false makes the engine resume draining at once.
    virtual bool requestPreset(int program) { return false; }

    // Kind 3: a bend range changed (no effect). Kind 4: the MIDI channels changed (the
    // standalone application saves them).
    virtual void notifyHost(int kind, int argument) {}

    virtual void bankSelected(int bank) {}
    virtual void patchNamesChanged(std::string name, std::string bank, std::string preset) {}
    virtual void patchChanged() {}
    virtual void tempoChanged() {}

    virtual void noteEvent(float velocity, int keySlot, int note, bool on) {}
    virtual void pressureEvent(float pressure, int keySlot, int note) {}
    virtual void legatoEvent(int note, int fromNote) {}
    virtual void heldNoteEvent(int note) {}

    // Recorder file service: this product has no recorder node, so the plain device keeps
    // no files.
    virtual void openRecorderFile(int file) {}
    virtual void readRecorderData(int file, int offsetFrames, void* buffer, int frames) {}
    virtual void writeRecorderData(int file, int offsetFrames, const void* buffer, int frames) {}
    virtual void renderRecorder() {}
    virtual void recorderHook(int value) {}
    virtual void recorderPlaying(int on) {}
    virtual void recorderStateChanged(int a, int b) {}
    virtual void recorderLoopFull(int full) {}

private:
    Sugar* owner = nullptr;
};
} // namespace velmora
