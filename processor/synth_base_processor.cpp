#include "processor/synth_base_processor.h"

#include "engine/graph.h"
#include "engine/instrument_graph.h"
#include "engine/midi_client.h"
#include "platform/clock.h"
#include "processor/factory_presets.h"

#include <algorithm>
#include <cstdio>

namespace velmora
{
namespace
{
constexpr int kUndoUnits = 30000;
constexpr int kUndoTransactions = 30;
constexpr int kMidiChannelsChanged = 4;

std::string& cvSegmentBaseName()
{
    static std::string name = CVLink::kSegmentBaseName;
    return name;
}
} // namespace

void SynthBaseProcessor::setCvSegmentBaseName(const std::string& baseName)
{
    cvSegmentBaseName() = baseName;
}

SynthBaseProcessor::SynthBaseProcessor(const juce::String& code, const juce::String& presetExtension)
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      pluginCode(code),
      settings("Velmora", ".prefs", "Zarn"),
      presetManager(*this, presetExtension),
      lifetime(std::make_shared<Lifetime>())
{
    lifetime->owner = this;
    undoManager = std::make_unique<juce::UndoManager>(kUndoUnits, kUndoTransactions);
}

SynthBaseProcessor::~SynthBaseProcessor()
{
    detachPostedCalls();
    stopTimer(kCvPublishTimer);
    stopTimer(kCvRoutingTimer);
    soundDevice.setUIProtocol(nullptr);
}

void SynthBaseProcessor::detachPostedCalls()
{
    const std::lock_guard<std::mutex> guard(lifetime->mutex);
    lifetime->owner = nullptr;
}

bool SynthBaseProcessor::isStandalone()
{
    return juce::JUCEApplicationBase::createInstance != nullptr;
}

// ---------------------------------------------------------------- set-up

void SynthBaseProcessor::setupEngine(InstrumentGraph& instrument, const juce::String& settingsName,
                                     const juce::String& patchName, const juce::String& applicationName)
{
    graph = &instrument;
    engine = std::make_unique<Sugar>(&soundDevice, graph, settingsName.toStdString(), patchName.toStdString(),
                                     applicationName.toStdString(), !isStandalone(), false, std::string(),
                                     std::string(), std::string(), std::string());
    engine->start("initial bank", "initial preset");
    soundDevice.engineStarted();
    // Instances in one host program share a segment named after the host.
    cvLink = std::make_unique<CVLink>(pluginCode.toStdString(),
                                      juce::PluginHostType().getHostDescription(), cvSegmentBaseName());
    cvLink->attachGraph(graph);
    modMatrix = std::make_unique<ModMatrix>(graph, "Mod Processor");
    startTimer(kCvPublishTimer, kCvPublishPeriodMs);
    startTimer(kCvRoutingTimer, kCvRoutingPeriodMs);
    soundDevice.setUIProtocol(this);
}

void SynthBaseProcessor::createValueTreeState(juce::AudioProcessorValueTreeState::ParameterLayout layout)
{
    valueTreeState = std::make_unique<juce::AudioProcessorValueTreeState>(*this, undoManager.get(),
                                                                          juce::Identifier(pluginCode), std::move(layout));
    polledParams.clear();
    if (graph == nullptr)
        return;
    const auto& descriptors = graph->getDescriptors();
    const auto& params = graph->getDescriptorParams();
    const size_t count = std::min(descriptors.size(), params.size());
    polledParams.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        const juce::String id = juce::String::fromUTF8(descriptors[i]->id.c_str());
        std::atomic<float>* raw = valueTreeState->getRawParameterValue(id);
        if (params[i] == nullptr || raw == nullptr)
        {
            std::printf("SynthBaseProcessor: descriptor %s has no graph or host parameter\n", descriptors[i]->id.c_str());
            continue;
        }
        polledParams.push_back({ params[i], raw, juce::Identifier(id) });
    }
}

void SynthBaseProcessor::loadDefaultState()
{
    if (auto xml = getFactoryPresetXml(kInitProgram))
    {
        defaultState = juce::ValueTree::fromXml(*xml).createCopy();
        defaultState.setProperty("version", presetManager.getFormatVersion(), nullptr);
    }
}

// ---------------------------------------------------------------- audio

void SynthBaseProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (graph == nullptr)
        return;
    EngineTiming& t = graph->getTiming();
    t.sampleRate = static_cast<float>(sampleRate);
    t.hostBlockSize = maximumExpectedSamplesPerBlock;
    t.rateChanged = 1;
    t.update();
}

void SynthBaseProcessor::readPlayHead()
{
    juce::AudioPlayHead* head = getPlayHead();
    if (head == nullptr)
        return;
    const juce::Optional<juce::AudioPlayHead::PositionInfo> position = head->getPosition();
    if (!position.hasValue())
        return;
    const auto bpm = position->getBpm();
    const auto ppq = position->getPpqPosition();
    const auto samples = position->getTimeInSamples();
    transport.bpm = bpm.hasValue() ? static_cast<float>(*bpm) : tempo.load();
    transport.ppqPosition = ppq.hasValue() ? static_cast<float>(*ppq) : -1.0f;
    transport.timeInSamples = samples.hasValue() ? *samples : -1;
    hostGavePosition = samples.hasValue();
    transport.isPlaying = position->getIsPlaying();
}

void SynthBaseProcessor::mixRenderIntoChannel(const float* source, float* destination, const float* addend, int count)
{
    for (int i = 0; i < count; ++i)
        destination[i] = source[2 * i] + addend[i];
}

void SynthBaseProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const uint64_t blockStartNanos = platform::monotonicNanos();
    readPlayHead();

    const int channels = std::min(buffer.getNumChannels(), getTotalNumOutputChannels());
    if (buffer.getNumChannels() <= 0 || channels <= 0)
        return;
    const int n = buffer.getNumSamples();
    float* left = buffer.getWritePointer(0);
    float* right = channels >= 2 ? buffer.getWritePointer(1) : nullptr;

    if (engine == nullptr || graph == nullptr || !engine->isRunning())
    {
        // A stopped engine renders nothing; the host must not hear whatever its buffer held.
        buffer.clear(0, n);
        return;
    }

    EngineTiming& t = graph->getTiming();
    t.hostBlockSize = n;
    t.rateChanged = 1;
    t.update();
    const float sampleRate = t.sampleRate;

    double ppqStart = 0.0;
    double ppqEnd = 0.0;
    if (transport.bpm > 0.0f)
    {
        if (transport.bpm != previousTransport.bpm || transport.bpm != graph->tempo)
        {
            engine->setTempo(transport.bpm);
            soundDevice.tempoChanged();
        }
        if (transport.isPlaying)
        {
            ppqStart = transport.ppqPosition;
            ppqEnd = ppqStart + static_cast<double>(n) / (static_cast<double>(sampleRate) * 60.0 / transport.bpm);
        }
    }

    if (transport.isPlaying && !previousTransport.isPlaying)
        transportStarted(transport.ppqPosition);
    if (transport.isPlaying)
        transportMoved(transport.ppqPosition);

    const float durationNanos = static_cast<float>(n) / sampleRate * 1.0e9f;
    const uint64_t blockEndNanos =
        blockStartNanos + (durationNanos > 0.0f && durationNanos < 1.0e18f ? static_cast<uint64_t>(durationNanos) : 0);
    // Without a host position the processor counts its own samples, so that positions derived
    // from it (tempo-synced modulators, the arpeggiator) keep moving.
    const double position = transport.timeInSamples >= 0 && hostGavePosition
                                ? static_cast<double>(transport.timeInSamples)
                                : static_cast<double>(renderedSamples);
    graph->setBlockTiming(static_cast<uint32_t>(std::max(n, 0)), blockStartNanos, position, blockEndNanos, ppqStart,
                          ppqEnd);

    if (previewActive.load())
        midi.clear();

    int offset = 0;
    int index = 0;
    bool first = true;
    while (offset < n)
    {
        t.hostBlockSize = n - offset;
        t.rateChanged = 1;
        t.update();
        const int frames = t.hostFrames;
        if (frames <= 0)
            break;

        if (!graph->isSuspended())
            applyParametersToGraph();

        for (const juce::MidiMessageMetadata event : midi)
        {
            const int p = event.samplePosition;
            if (p < offset || p >= offset + frames)
                continue;
            const juce::uint8* bytes = event.data;
            if (event.numBytes == 3)
                engine->handleMidiEvent(bytes[0], bytes[1], bytes[2], static_cast<uint32_t>(p));
            else if (event.numBytes == 2)
                engine->handleMidiEvent(bytes[0], bytes[1], 0, static_cast<uint32_t>(p));
        }

        cvLink->beginSubBlock(index); // peer inputs in, output names published when due
        modMatrix->process();
        graph->render(first, graph->getOutputPortIndex(), renderBuffer);
        first = false;

        if (left != nullptr)
        {
            juce::FloatVectorOperations::clear(left + offset, frames);
            mixRenderIntoChannel(renderBuffer, left + offset, left + offset, frames);
        }
        if (right != nullptr)
        {
            juce::FloatVectorOperations::clear(right + offset, frames);
            mixRenderIntoChannel(renderBuffer + 1, right + offset, right + offset, frames);
        }

        cvLink->endSubBlock(index); // this instance's outputs, while its entry is of our type

        ++index;
        offset += frames;
        previousTransport = transport;
    }
    renderedSamples += n;
}

void SynthBaseProcessor::applyParametersToGraph()
{
    const bool preview = previewActive.load();
    for (const PolledParam& p : polledParams)
    {
        const float v = preview ? static_cast<float>(previewValues.getProperty(p.id, 0.0))
                                : p.hostValue->load(std::memory_order_relaxed);
        if (v != p.param->getValue())
            p.param->setValue(v);
    }
}

// ---------------------------------------------------------------- engine to message thread

void SynthBaseProcessor::setParameter(const char* parameterId, float value)
{
    if (valueTreeState == nullptr || parameterId == nullptr)
        return;
    juce::RangedAudioParameter* parameter = valueTreeState->getParameter(juce::StringRef(parameterId));
    if (parameter == nullptr)
        return;
    const float normalised = parameter->convertTo0to1(value); // snapped to a legal value first
    // The call holds the processor's lifetime record, not the processor: once the processor
    // has detached, the parameter may be gone and the call does nothing.
    juce::MessageManager::callAsync([life = lifetime, parameter, normalised] {
        const std::lock_guard<std::mutex> guard(life->mutex);
        if (life->owner != nullptr)
            parameter->setValueNotifyingHost(normalised);
    });
}

void SynthBaseProcessor::selectPreset(int index)
{
    const bool posted = juce::MessageManager::callAsync([life = lifetime, index] {
        const std::lock_guard<std::mutex> guard(life->mutex);
        SynthBaseProcessor* owner = life->owner;
        if (owner == nullptr)
            return;
        owner->presetManager.selectPreset(index);
        // Whether or not a preset was applied, the engine listens to MIDI again.
        if (owner->engine != nullptr)
            owner->engine->endProgramChange();
    });
    if (!posted && engine != nullptr)
        engine->endProgramChange();
}

void SynthBaseProcessor::notify(int code)
{
    if (!isStandalone() || code != kMidiChannelsChanged || engine == nullptr)
        return;
    const MidiClient& client = engine->getMidiClient();
    const int in = client.getMidiInputChannel();
    const int out = client.isMpeOutput() ? 17 : client.getMidiOutputChannel();
    juce::MessageManager::callAsync([in, out] { saveMidiChannels(in, out); });
}

void SynthBaseProcessor::saveMidiChannels(int inputChannel, int outputChannel)
{
    ProcessorSettings temporary("Velmora", ".prefs", "Zarn");
    temporary.setValue("midiInChannel", juce::String(inputChannel));
    temporary.setValue("midiOutChannel", juce::String(outputChannel));
}

// ---------------------------------------------------------------- accessors

void SynthBaseProcessor::setTempo(float beatsPerMinute)
{
    tempo.exchange(beatsPerMinute);
    if (engine != nullptr)
        engine->setTempo(beatsPerMinute);
}

float SynthBaseProcessor::getParameterValue(const juce::String& parameterId) const
{
    juce::RangedAudioParameter* p = valueTreeState->getParameter(parameterId);
    return p->convertTo0to1(p->convertFrom0to1(p->getValue()));
}

void SynthBaseProcessor::setParameterNow(const juce::String& parameterId, float plainValue)
{
    juce::RangedAudioParameter* p = valueTreeState->getParameter(parameterId);
    p->setValueNotifyingHost(p->convertTo0to1(plainValue)); // convertTo0to1 snaps first
}

float SynthBaseProcessor::getRawParameterValue(const juce::String& parameterId) const
{
    return valueTreeState->getRawParameterValue(parameterId)->load();
}

// ---------------------------------------------------------------- kept listener

void SynthBaseProcessor::setKeptListener(juce::AudioProcessorListener* listener)
{
    if (keptListener != nullptr)
        removeListener(keptListener);
    keptListener = listener;
    if (keptListener != nullptr)
        addListener(keptListener);
}

void SynthBaseProcessor::clearKeptListener()
{
    if (keptListener != nullptr)
        removeListener(keptListener);
    keptListener = nullptr;
}

void SynthBaseProcessor::callWithListenerDetached(std::function<void()> function)
{
    if (keptListener != nullptr)
        removeListener(keptListener);
    if (function)
        function();
    if (keptListener != nullptr)
        addListener(keptListener);
}

// ---------------------------------------------------------------- programs and state

int SynthBaseProcessor::getNumPrograms()
{
    return std::max(1, static_cast<int>(factoryPresets.size()));
}

std::unique_ptr<juce::XmlElement> SynthBaseProcessor::getFactoryPresetXml(int index) const
{
    if (index < 0 || index >= static_cast<int>(factoryPresets.size()) || factoryPresets[static_cast<size_t>(index)] == nullptr)
        return nullptr;
    return juce::parseXML(juce::String::fromUTF8(factoryPresets[static_cast<size_t>(index)]));
}

void SynthBaseProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= static_cast<int>(factoryPresets.size()))
        return;
    const std::unique_ptr<juce::XmlElement> document = getFactoryPresetXml(index);
    presetManager.loadPresetXml(document.get());
}

const juce::String SynthBaseProcessor::getProgramName(int index)
{
    if (index < 0 || index >= static_cast<int>(factoryPresets.size()))
        return {};
    if (const std::unique_ptr<juce::XmlElement> document = getFactoryPresetXml(index))
        if (document->hasAttribute("name"))
            return document->getStringAttribute("name");
    return "Factory Preset " + juce::String(index);
}

void SynthBaseProcessor::applyStateTree(const juce::ValueTree& tree)
{
    if (!tree.isValid() || valueTreeState == nullptr)
        return;
    {
        const PresetChangeScope change(graph);
        if (engine != nullptr && engine->getSilentPresetChanges())
            engine->panic();

        juce::ValueTree state = valueTreeState->state;
        for (juce::AudioProcessorParameter* p : getParameters())
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(p);
            if (parameter == nullptr)
                continue;
            const juce::ValueTree source = tree.getChildWithProperty("id", parameter->paramID);
            const float value = source.isValid() && source.hasProperty("value")
                                    ? static_cast<float>(source.getProperty("value"))
                                    : parameter->convertFrom0to1(parameter->getDefaultValue());
            juce::ValueTree target = state.getChildWithProperty("id", parameter->paramID);
            if (target.isValid())
                target.setProperty("value", value, nullptr);
            else
                parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
        }
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const juce::Identifier name = tree.getPropertyName(i);
            state.setProperty(name, tree.getProperty(name), nullptr);
        }
        // Writes the snapped values back now, inside this change, not later from a timer.
        valueTreeState->copyState();
    }
    lastAppliedState = tree.createCopy();
}

void SynthBaseProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    if (valueTreeState == nullptr)
        return;
    if (const std::unique_ptr<juce::XmlElement> xml = valueTreeState->copyState().createXml())
        copyXmlToBinary(*xml, destination);
}

void SynthBaseProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (const std::unique_ptr<juce::XmlElement> xml = getXmlFromBinary(data, sizeInBytes))
        presetManager.loadPresetXml(xml.get());
    else
        std::printf("SynthBaseProcessor: the host state is not a state document\n");
}

bool SynthBaseProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const juce::AudioChannelSet main = layouts.getMainOutputChannelSet();
    return main == juce::AudioChannelSet::mono() || main == juce::AudioChannelSet::stereo();
}

void SynthBaseProcessor::timerCallback(int timerId)
{
    if (cvLink == nullptr)
        return;
    if (timerId == kCvPublishTimer)
        cvLink->setPublishFlag();
    else if (timerId == kCvRoutingTimer)
        cvLink->timerUpdate();
}
} // namespace velmora
