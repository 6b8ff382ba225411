#pragma once
// The generic synthesizer processor: owns the engine host, the instrument graph's parameter
// tree, the undo history, the preset library, the settings file, the CV link and the engine's
// sound device; renders the host's blocks in control sub-blocks.

#include "cvlink/cv_link.h"
#include "engine/mod_matrix.h"
#include "engine/sugar.h"
#include "processor/builtin_preset_library.h"
#include "processor/engine_sound_device.h"
#include "processor/processor_settings.h"
#include "processor/synth_ui_protocol.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora
{
class InstrumentGraph;

// The host play head as one block saw it.
struct TransportInfo
{
    float bpm = 0.0f;
    float ppqPosition = 0.0f;    // -1 when the host gives none
    int64_t timeInSamples = 0;   // -1 when the host gives none
    bool isPlaying = false;
};

class SynthBaseProcessor : public SynthUIProtocol,
                           public juce::AudioProcessor,
                           public juce::ChangeListener,
                           public juce::ChangeBroadcaster,
                           public juce::MultiTimer
{
public:
    static constexpr int kCvPublishTimer = 0;
    static constexpr int kCvRoutingTimer = 1;
    static constexpr int kCvPublishPeriodMs = 4000;
    static constexpr int kCvRoutingPeriodMs = 33;
    static constexpr int kRenderFrames = 512;

    SynthBaseProcessor(const juce::String& pluginCode, const juce::String& presetExtension);
    ~SynthBaseProcessor() override;

    // ---- SynthUIProtocol (called on the audio thread; the work runs on the message thread) ----
    void setParameter(const char* parameterId, float value) override;
    void selectPreset(int index) override;
    void notify(int code) override;

    // ---- own hooks ----
    virtual void transportStarted(float ppqPosition) {}
    virtual void transportMoved(float ppqPosition) {}
    // The per-sub-block parameter poll: every descriptor parameter's host value into the graph.
    virtual void applyParametersToGraph();

    // ---- juce::AudioProcessor ----
    const juce::String getName() const override { return "Velmora"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void changeListenerCallback(juce::ChangeBroadcaster*) override {}
    void timerCallback(int timerId) override;

    // ---- accessors ----
    Sugar* getEngine() const { return engine.get(); }
    InstrumentGraph* getInstrumentGraph() const { return graph; }
    juce::AudioProcessorValueTreeState& getValueTreeState() const { return *valueTreeState; }
    ModMatrix* getModMatrix() const { return modMatrix.get(); }
    CVLink* getCVLink() const { return cvLink.get(); }
    BuiltInPresetLibrary& getPresetManager() { return presetManager; }
    ProcessorSettings& getSettings() { return settings; }
    juce::UndoManager* getUndoManager() const { return undoManager.get(); }
    EngineSoundDevice& getSoundDevice() { return soundDevice; }
    const TransportInfo& getTransport() const { return transport; }
    const juce::ValueTree& getDefaultState() const { return defaultState; }
    const juce::ValueTree& getLastAppliedState() const { return lastAppliedState; }
    // True exactly in the standalone application (a JUCE application object can be created).
    static bool isStandalone();

    void setTempo(float beatsPerMinute);
    float getTempo() const { return tempo.load(); }
    float getParameterValue(const juce::String& parameterId) const;
    void setParameterNow(const juce::String& parameterId, float plainValue);
    float getRawParameterValue(const juce::String& parameterId) const;

    // ---- kept listener (the editor's) ----
    void setKeptListener(juce::AudioProcessorListener* listener);
    void clearKeptListener();
    void callWithListenerDetached(std::function<void()> function);

    // ---- programs and state ----
    int getNumFactoryPresets() const { return static_cast<int>(factoryPresets.size()); }
    // Parsed factory document n (owned by the caller); null outside 0..count-1 or when absent.
    std::unique_ptr<juce::XmlElement> getFactoryPresetXml(int index) const;
    // Applies a whole state on the calling thread: the graph is held in a preset change while
    // the parameter values and the document's attributes are replaced.
    void applyStateTree(const juce::ValueTree& tree);

    // Writes the MIDI channels into the settings file through a second settings object.
    static void saveMidiChannels(int inputChannel, int outputChannel);

    // Base name of the shared CV segment for processors created from now on in this process
    // (tests keep their instances apart from each other and from real hosts).
    static void setCvSegmentBaseName(const std::string& baseName);

    // out[i] = source[2 i] + addend[i]: one channel of an interleaved stereo render.
    static void mixRenderIntoChannel(const float* source, float* destination, const float* addend, int count);

protected:
    // Builds the engine host on the instrument graph, starts it and wires the CV link, the
    // modulation matrix, the timers and the device's protocol target.
    void setupEngine(InstrumentGraph& instrument, const juce::String& settingsName, const juce::String& patchName,
                     const juce::String& applicationName);
    // Creates the parameter tree from the layout and caches what the audio thread reads.
    void createValueTreeState(juce::AudioProcessorValueTreeState::ParameterLayout layout);
    void loadDefaultState();
    void readPlayHead();
    // Stops posted calls from reaching this processor; the derived destructor calls it first.
    void detachPostedCalls();

    // Raw host value of a parameter as the audio thread reads it.
    static float hostValue(const std::atomic<float>* raw) { return raw != nullptr ? raw->load(std::memory_order_relaxed) : 0.0f; }

    // ---- members (destroyed in reverse order) ----
    std::atomic<float> tempo { 120.0f };
    std::unique_ptr<juce::UndoManager> undoManager;
    InstrumentGraph* graph = nullptr;
    juce::String pluginCode;
    juce::AudioProcessorListener* keptListener = nullptr;
    std::unique_ptr<juce::AudioProcessorValueTreeState> valueTreeState;
    std::unique_ptr<CVLink> cvLink;
    std::unique_ptr<ModMatrix> modMatrix;
    ProcessorSettings settings;
    juce::ValueTree defaultState;
    juce::ValueTree lastAppliedState;
    juce::ValueTree previewValues;
    std::vector<const char*> factoryPresets;
    BuiltInPresetLibrary presetManager;
    std::unique_ptr<Sugar> engine;
    EngineSoundDevice soundDevice;
    alignas(16) float renderBuffer[2 * kRenderFrames] {};
    TransportInfo transport;
    TransportInfo previousTransport;
    std::atomic<bool> previewActive { false };

private:
    // What a posted call needs to find its processor; cleared before the processor goes away.
    struct Lifetime
    {
        std::mutex mutex;
        SynthBaseProcessor* owner = nullptr;
    };

    // Descriptor parameters in descriptor order with the host values they poll.
    struct PolledParam
    {
        Param* param = nullptr;
        std::atomic<float>* hostValue = nullptr;
        juce::Identifier id;
    };

    std::shared_ptr<Lifetime> lifetime;
    std::vector<PolledParam> polledParams;
    // Samples rendered so far; the sample position when the host reports none.
    int64_t renderedSamples = 0;
    bool hostGavePosition = false;
};
} // namespace velmora
