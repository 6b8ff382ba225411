#pragma once
// What turns the processor into a running program: it owns the processor, the audio and MIDI
// devices and the player that runs the processor in the device callback, keeps the device
// choice and the instrument state in the standalone settings file, and is the engine's raw MIDI
// output to the default MIDI output device. An audio device that goes away while the app runs is
// told in the editor and opened again once it is back; the stored choice stays meanwhile.

#include "processor/synth_ui_protocol.h"
#include "standalone/audio_device_watch.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace juce
{
class StandaloneVelmoraHolder : public AudioIODeviceCallback,
                                private Value::Listener,
                                public velmora::StandaloneMIDIProtocol
{
public:
    // Input and output channel counts of one configuration.
    using ChannelConfiguration = std::pair<int16_t, int16_t>;
    static constexpr double kInitialSampleRate = 44100.0;
    static constexpr int kInitialBlockSize = 256;
    // The engine sends channel messages: status and at most two data bytes.
    static constexpr size_t kMaxMidiMessageBytes = 3;

    StandaloneVelmoraHolder(PropertySet* settings, const String& preferredDefaultDeviceName,
                            const Array<ChannelConfiguration>& channelConfigurations);
    ~StandaloneVelmoraHolder() override;

    virtual void createPlugin();
    virtual void deletePlugin();
    void init(bool enableAudioInput, const String& preferredDefaultDeviceName);
    void savePluginState();
    // The player stops running the processor; the device callback then produces silence.
    void stopPlaying();

    AudioProcessor* getProcessor() const { return processor.get(); }
    AudioDeviceManager& getDeviceManager() { return deviceManager; }
    AudioProcessorPlayer& getPlayer() { return player; }
    velmora::AudioDeviceWatch& getDeviceWatch() { return deviceWatch; }
    bool isInputMuted() const { return muteFlag.load(); }

    // ---- AudioIODeviceCallback ----
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(AudioIODevice* device) override;
    void audioDeviceStopped() override;

    // ---- StandaloneMIDIProtocol ----
    // One message to the default MIDI output; nothing without one. Empty or longer than a
    // channel message: refused.
    void sendMidiBytes(uint64_t timestamp, const std::vector<uint8_t>& bytes) override;
    int getRefusedMidiMessages() const { return refusedMidiMessages.load(); }

private:
    void valueChanged(Value& value) override;
    void openDevices(bool enableAudioInput, const String& preferredDefaultDeviceName);
    int inputChannelCount() const;
    int outputChannelCount() const;
    void audioDeviceGone(const velmora::AudioDeviceWatch::Device& gone);
    void audioDeviceBack(const velmora::AudioDeviceWatch::Device& device);

    PropertySet* settings;
    std::unique_ptr<AudioProcessor> processor;
    AudioDeviceManager deviceManager;
    AudioProcessorPlayer player;
    Array<ChannelConfiguration> channelConfigurations;
    std::atomic<bool> muteFlag { true };
    Value shouldMuteInput;
    AudioBuffer<float> silentInput;
    std::atomic<int> refusedMidiMessages { 0 };
    // After the device manager and the player: it is let go before them.
    velmora::AudioDeviceWatch deviceWatch { deviceManager };

    JUCE_DECLARE_NON_COPYABLE(StandaloneVelmoraHolder)
};
} // namespace juce
