#pragma once
// The engine's device as the processor and the standalone application use it: it forwards
// parameter reports, program changes and MIDI-configuration notices to the processor, and raw
// MIDI to the standalone application's output. Everything else is the plain device's behaviour
// (the recorder file operations stay no-ops: this product builds no recorder).

#include "engine/sound_device.h"
#include "processor/synth_ui_protocol.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{
class EngineSoundDevice : public SoundDevice
{
public:
    EngineSoundDevice();
    ~EngineSoundDevice() override;

    // The targets may be attached while the audio thread already forwards through them, so they
    // are published atomically.
    void setUIProtocol(SynthUIProtocol* target) { uiProtocol.store(target, std::memory_order_release); }
    SynthUIProtocol* getUIProtocol() const { return uiProtocol.load(std::memory_order_acquire); }
    void setMidiProtocol(StandaloneMIDIProtocol* target) { midiProtocol.store(target, std::memory_order_release); }
    StandaloneMIDIProtocol* getMidiProtocol() const { return midiProtocol.load(std::memory_order_acquire); }

    // Called once the engine host has started; nothing to do in this product.
    void engineStarted() {}
    // The voices were reset for a preset change; nothing to do in this product.
    void voicesReset() {}

    // The instance number: 1 for the first device of the process, never reused.
    int getId() const { return instanceNumber; }

    void setName(const std::string& newName);
    std::string getName() const { return name; }

    bool isReady() override { return true; }
    void requestParameter(const std::string& parameterId, float value) override;
    bool requestPreset(int program) override;
    void notifyHost(int kind, int argument) override;
    void sendMidi(uint64_t timestamp, const uint8_t* bytes, int length) override;

private:
    const int instanceNumber;
    std::atomic<SynthUIProtocol*> uiProtocol { nullptr };
    std::atomic<StandaloneMIDIProtocol*> midiProtocol { nullptr };
    std::string name;
    // Reused for every outgoing message (audio thread only), so sending never allocates.
    std::vector<uint8_t> midiBytes;
};
} // namespace velmora
