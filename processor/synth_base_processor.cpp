#include "processor/synth_base_processor.h"

#include "platform/shared_while_held.h"
#include "common/xml_gate.h"
#include "engine/graph.h"
#include "engine/instrument_graph.h"
#include "engine/midi_client.h"
#include "nodes/keyboard.h"
#include "platform/clock.h"
#include "processor/factory_presets.h"
#include "processor/wrapper_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>

namespace velmora
{
namespace
{
constexpr int kUndoUnits = 30000;
constexpr int kUndoTransactions = 30;
constexpr int kMidiChannelsChanged = 4;

std::string& cvSegmentBaseName()
{
    static std::string name = CVLink::userSegmentBaseName();
    return name;
}

// x mod m in [0, m) for m > 0, also for negative x.
int64_t floorMod(int64_t x, int64_t m)
{
    const int64_t r = x % m;
    return r < 0 ? r + m : r;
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
      storeManager(*this),
      lifetime(std::make_shared<Lifetime>())
{
    lifetime->owner = this;
    undoManager = std::make_unique<juce::UndoManager>(kUndoUnits, kUndoTransactions);
    presetManager.addPresetChangeListener(&hostProgramDisplay);
}

SynthBaseProcessor::~SynthBaseProcessor()
{
    presetManager.removePresetChangeListener(&hostProgramDisplay);
    detachPostedCalls();
    stopTimer(kCvPublishTimer);
    soundDevice.setUIProtocol(nullptr);
}

void SynthBaseProcessor::detachPostedCalls()
{
    housekeepingLive = false;
    stopTimer(kHousekeepingTimer);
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
    engine->start();
    soundDevice.engineStarted();
    // Instances in one host program share a segment named after the host.
    cvLink = std::make_unique<CVLink>(pluginCode.toStdString(),
                                      juce::PluginHostType().getHostDescription(), cvSegmentBaseName());
    cvLink->attachGraph(graph);
    modMatrix = std::make_unique<ModMatrix>(graph, graph->getModEndpoints(), "Mod Processor");
    startTimer(kCvPublishTimer, kCvPublishPeriodMs);
    // The CV routing runs in the housekeeping tick, started once the parameters are built.
    soundDevice.setUIProtocol(this);
}

void SynthBaseProcessor::createValueTreeState(juce::AudioProcessorValueTreeState::ParameterLayout layout)
{
    // The tree records nothing in the undo history: it would record whatever reaches it, the
    // host's automation and the processor's own writes with the user's edits. The user's edits
    // are recorded as steps of their own (ParameterEdits).
    valueTreeState = std::make_unique<juce::AudioProcessorValueTreeState>(*this, nullptr, juce::Identifier(pluginCode),
                                                                          std::move(layout));
    parameterEdits = std::make_unique<ParameterEdits>(*this, *undoManager);
    polledParams.clear();
    hostParameters.clear();
    hostParameterIndex.clear();
    for (juce::AudioProcessorParameter* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
        {
            hostParameterIndex[ranged->paramID.toStdString()] = static_cast<int>(hostParameters.size());
            hostParameters.push_back(ranged);
        }
    const size_t parameterCount = static_cast<size_t>(getParameters().size());
    hostRawValues.clear();
    for (juce::RangedAudioParameter* p : hostParameters)
        hostRawValues.push_back(valueTreeState->getRawParameterValue(p->paramID));
    hostValueSeen.assign(hostParameters.size(), 0);
    hostValueOrder.clear();
    hostValueOrder.reserve(hostParameters.size());
    learnedLatest.assign(parameterCount, 0.0f);
    learnedSeen.assign(parameterCount, 0);
    learnedOrder.clear();
    learnedOrder.reserve(parameterCount);
    // Only now: in a plug-in whose message thread is not the constructing thread the timer could
    // otherwise run over the parameters and these lists while they are built.
    housekeepingLive = true;
    startTimer(kHousekeepingTimer, housekeepingDriver != nullptr ? kDriverWatchMs : kHousekeepingPeriodMs);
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
        valueTreeState->addParameterListener(id, &hostValueChanges);
    }
}

void SynthBaseProcessor::loadDefaultState()
{
    const auto make = [this] {
        juce::ValueTree state;
        if (auto xml = getFactoryPresetXml(kInitProgram))
        {
            state = juce::ValueTree::fromXml(*xml);
            state.setProperty("version", presetManager.getFormatVersion(), nullptr);
        }
        return state;
    };
    if (hasBuiltInFactoryPresets())
    {
        static SharedWhileHeld<juce::ValueTree> builtInInitState;
        defaultStateOwner = builtInInitState.get(make);
        defaultState = *defaultStateOwner;
    }
    else
    {
        defaultStateOwner = nullptr;
        defaultState = make();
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
    graph->prepare();
    previewPhrase.rebuild(sampleRate);
}

void SynthBaseProcessor::releaseResources()
{
    // No MIDI reaches us until the host prepares us again, so the note-offs of keys released
    // meanwhile are lost: the voices and the keys held by the MIDI input are reset now, while
    // nothing renders.
    if (engine == nullptr)
        return;
    engine->releaseAllKeys();
    engine->panic();
    engine->releaseHeldNotes();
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
    hostBeat = ppq.hasValue() ? *ppq : -1.0;
    transport.timeInSamples = samples.hasValue() ? *samples : -1;
    hostGavePosition = samples.hasValue();
    hostGaveBeat = ppq.hasValue() && std::isfinite(*ppq);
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
    int expected = engineFree;
    if (!engineTurn.compare_exchange_strong(expected, engineAudio, std::memory_order_acquire))
    {
        // The message thread is applying edits made while no audio ran: this one block is silent.
        buffer.clear();
        noteBlockEnded();
        return;
    }
    try
    {
        processBlockUnchecked(buffer, midi);
    }
    catch (...)
    {
        // Nothing may reach the host; the block is silent instead.
        std::printf("SynthBaseProcessor: processBlock failed; the block is silent\n");
        buffer.clear();
    }
    engineTurn.store(engineFree, std::memory_order_release);
    noteBlockEnded();
}

void SynthBaseProcessor::noteBlockEnded()
{
    lastBlockMs.store(std::max<uint64_t>(1, platform::monotonicNanos() / 1000000u), std::memory_order_relaxed);
    blocksEnded.fetch_add(1, std::memory_order_release);
}

bool SynthBaseProcessor::isAudioRunning() const
{
    const uint64_t blocks = blocksEnded.load(std::memory_order_acquire);
    if (blocks == 0)
        return false;
    // Blocks ended since the previous look: running, however long this thread was kept from
    // looking (a loaded machine stretches the wall clock for both threads alike).
    if (blocksSeen.exchange(blocks, std::memory_order_relaxed) != blocks)
        return true;
    return platform::monotonicNanos() / 1000000u < lastBlockMs.load(std::memory_order_relaxed) + kAudioIdleMs;
}

bool SynthBaseProcessor::applyEditsWithoutAudio()
{
    if (modMatrix == nullptr || !modMatrix->hasQueuedCommands() || isAudioRunning())
        return false;
    int expected = engineFree;
    if (!engineTurn.compare_exchange_strong(expected, engineMessage, std::memory_order_acquire))
        return false;
    // Between the idle test and the exchange a block may have started and ended: then audio
    // runs after all and its next block carries the commands out.
    const bool ran = !isAudioRunning();
    if (ran)
        modMatrix->applyCommands();
    engineTurn.store(engineFree, std::memory_order_release);
    return ran;
}

void SynthBaseProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlock(buffer, midi);
    buffer.clear();
}

void SynthBaseProcessor::processBlockUnchecked(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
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
    // An infinite tempo is no tempo: it would stop every beat-derived duration at zero.
    if (transport.bpm > 0.0f && std::isfinite(transport.bpm))
    {
        if (transport.bpm != previousTransport.bpm || transport.bpm != graph->tempo)
        {
            engine->setTempo(transport.bpm);
            soundDevice.tempoChanged();
        }
        // A host that plays without a musical position leaves the beat to the sample count.
        if (transport.isPlaying && hostGaveBeat)
        {
            ppqStart = transport.ppqPosition;
            ppqEnd = ppqStart + static_cast<double>(n) / (static_cast<double>(sampleRate) * 60.0 / transport.bpm);
        }
    }

    // Without a host position the processor counts its own samples, so that positions derived
    // from it (tempo-synced modulators, the arpeggiator) keep moving.
    const double position = transport.timeInSamples >= 0 && hostGavePosition
                                ? static_cast<double>(transport.timeInSamples)
                                : static_cast<double>(renderedSamples);

    // Without a musical position the synced modulators start from their beginning and then run
    // free: following the -1 that stands for "none" would pin their phase every block.
    const bool started = transport.isPlaying && !previousTransport.isPlaying;
    if (started)
        transportStarted(hostGaveBeat ? transport.ppqPosition : 0.0f);
    const bool following = transport.isPlaying && hostGaveBeat;
    const bool tempoKnown = transport.bpm > 0.0f && std::isfinite(transport.bpm);
    const double beatsPerFrame = following && tempoKnown ? static_cast<double>(transport.bpm) / (60.0 * sampleRate) : 0.0;
    if (following && (started || !(std::abs(hostBeat - expectedBeat) <= kBeatJump)))
        beatGridOrigin = static_cast<int64_t>(std::llround(position));
    expectedBeat = following ? hostBeat + beatsPerFrame * n : -1.0;

    const float durationNanos = static_cast<float>(n) / sampleRate * 1.0e9f;
    const uint64_t blockEndNanos =
        blockStartNanos + (durationNanos > 0.0f && durationNanos < 1.0e18f ? static_cast<uint64_t>(durationNanos) : 0);
    graph->setBlockTiming(static_cast<uint32_t>(std::max(n, 0)), blockStartNanos, position, blockEndNanos, ppqStart,
                          ppqEnd);

    // The flag first: a block published before the flag was raised is then always seen.
    const bool preview = previewActive.load();
    blockPreviewValues = previewExchange.acquire();
    PreviewPhrase::Window phrase;
    if (preview)
    {
        midi.clear();
        phrase = previewPhrase.takeWindow(n);
    }

    // The engine takes events only where a control block starts: a sub-block ends where the next
    // message that can change the sound takes effect (its own frame, or the controller grid's next
    // point), so that each takes effect there whatever the host's buffer. The synced modulators'
    // grid points and the arpeggiator's steps end sub-blocks as well, for the same reason.
    MidiEventGate& gate = engine->getMidiClient().eventGate();
    // The wheels and the keys' expression may have been reset behind the messages' back.
    if (preview != previewWasActive || graph->isSuspended())
        gate.forgetValues();
    previewWasActive = preview;
    eventSchedule.beginBlock(preview ? BlockEvents(phrase) : BlockEvents(midi, n), renderedSamples,
                             EventSchedule::gridFramesFor(sampleRate));
    int offset = 0;
    int index = 0;
    bool first = true;
    bool cut = false;
    while (offset < n)
    {
        const int64_t at = std::llround(position) + offset;
        int end = std::min(n, eventSchedule.nextCut(offset, gate));
        if (following)
        {
            const int64_t toGrid = kBeatGridFrames - floorMod(at - beatGridOrigin, kBeatGridFrames);
            end = std::min(end, offset + static_cast<int>(toGrid));
        }
        // The arpeggiator's steps are the engine's own events: they end a sub-block as well.
        if (KeyBoard* keys = graph->getKeyBoard())
            if (const int step = keys->framesToNextStep(); step > 0 && step < std::numeric_limits<int>::max())
                end = std::min(end, offset + (step + t.oversampling - 1) / t.oversampling);
        // The control block is sized for the frames up to the cut; readers of hostBlockSize still
        // see the frames left in the host block. Once a cut falls in the host block, its spans
        // render as one control block each, not as power-of-two pieces: every further piece is a
        // full pass over the graph, and the automation cuts every few milliseconds.
        cut = cut || end < n;
        t.hostBlockSize = end - offset;
        t.rateChanged = 1;
        t.exactBlock = cut ? 1 : 0;
        t.update();
        t.hostBlockSize = n - offset;
        const int frames = t.hostFrames;
        if (frames <= 0)
            break;

        // The synced modulators are set to the host's position where it starts or jumps, and
        // otherwise every kBeatGridFrames frames of the host's time line: at the same moments
        // whatever the size of its blocks. Set at the start of every block instead, they would
        // be moved by a little at moments that follow the block size, and with them the edges of
        // a stepped modulator and the phase of what it modulates.
        if (following && floorMod(at - beatGridOrigin, kBeatGridFrames) == 0)
            transportMoved(static_cast<float>(hostBeat + beatsPerFrame * offset));

        if (!graph->isSuspended())
            applyParametersToGraph();

        eventSchedule.deliverDue(offset, gate, [this, offset](const juce::uint8* bytes, int size) {
            engine->handleMidiEvent(bytes[0], bytes[1], size == 3 ? bytes[2] : 0, static_cast<uint32_t>(offset));
        });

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
    const PreviewValueBlock* preview = previewActive.load() ? blockPreviewValues : nullptr;
    if (preview != nullptr && preview->values.size() == polledParams.size())
    {
        for (size_t i = 0; i < polledParams.size(); ++i)
        {
            const float v = preview->values[i];
            if (v != polledParams[i].param->getValue())
                polledParams[i].param->setValue(v);
        }
        fullPollDue = true; // the host's values come back when the audition ends
        return;
    }
    // A host value moves only through its parameter, whose change is counted once the value is
    // stored; a graph parameter counts its own changes. With neither count moved since the last
    // poll, the poll would find every graph parameter as it left it: the pass over several
    // hundred parameters (a cache miss each after the thread slept) is skipped.
    const uint32_t hostChanges = hostValueChanges.count.load(std::memory_order_acquire);
    const uint32_t graphChanges = graph != nullptr ? graph->paramValueChanges() : 0u;
    if (!fullPollDue && hostChanges == polledHostChanges && graphChanges == polledGraphChanges)
        return;
    fullPollDue = false;
    for (const PolledParam& p : polledParams)
    {
        const float v = p.hostValue->load(std::memory_order_relaxed);
        if (v != p.param->getValue())
            p.param->setValue(v);
    }
    polledHostChanges = hostChanges;
    polledGraphChanges = graph != nullptr ? graph->paramValueChanges() : 0u;
}

// ---------------------------------------------------------------- engine to message thread

void SynthBaseProcessor::setParameter(const char* parameterId, float value)
{
    if (valueTreeState == nullptr || parameterId == nullptr)
        return;
    juce::RangedAudioParameter* parameter = valueTreeState->getParameter(juce::StringRef(parameterId));
    if (parameter == nullptr)
        return;
    // Snapped to a legal value first. The queue never allocates or locks; the processor's
    // timer hands the change to the host on the message thread, and stops with the processor.
    const float normalised = parameter->convertTo0to1(value);
    // The value the audio thread polls takes the controller's at once: left at the host's until the
    // timer passes the change on, the next poll would take the sound back to it meanwhile, for a
    // time that followed the wall clock.
    storePolledValue(*parameter, normalised);
    learnedChanges.push(parameter->getParameterIndex(), normalised);
}

void SynthBaseProcessor::storePolledValue(juce::RangedAudioParameter& parameter, float normalisedValue) noexcept
{
    const int index = parameter.getParameterIndex();
    if (index < 0 || static_cast<size_t>(index) >= hostParameters.size()
        || hostParameters[static_cast<size_t>(index)] != &parameter)
        return;
    // The parameter, then the raw value the audio thread's readers take, as the parameter tree
    // would set it; the count tells the next poll to look.
    parameter.setValue(normalisedValue);
    if (std::atomic<float>* raw = hostRawValues[static_cast<size_t>(index)])
        raw->store(parameter.convertFrom0to1(parameter.getValue()), std::memory_order_relaxed);
    hostValueChanges.count.fetch_add(1, std::memory_order_acq_rel);
}

void SynthBaseProcessor::drainLearnedParameters()
{
    LearnedParameterQueue::Change change;
    while (learnedChanges.pop(change))
    {
        const auto i = static_cast<size_t>(change.parameterIndex);
        if (change.parameterIndex < 0 || i >= learnedLatest.size() || !std::isfinite(change.normalisedValue))
            continue;
        if (learnedSeen[i] == 0)
        {
            learnedSeen[i] = 1;
            learnedOrder.push_back(change.parameterIndex);
        }
        learnedLatest[i] = change.normalisedValue;
    }
    // The parameter took each value on the audio thread already; the host and the listeners
    // learn of it here. A parameter that has moved on since (the host's automation, an edit)
    // keeps its newer value.
    const auto& parameters = getParameters();
    for (const int index : learnedOrder)
    {
        const auto i = static_cast<size_t>(index);
        learnedSeen[i] = 0;
        if (index < parameters.size() && parameters[index]->getValue() == learnedLatest[i])
            parameters[index]->sendValueChangedMessageToListeners(learnedLatest[i]);
    }
    learnedOrder.clear();
    if (const uint32_t dropped = learnedChanges.takeDroppedCount())
        std::printf("SynthBaseProcessor: %u learned controller changes were dropped (queue full)\n", dropped);
}

bool SynthBaseProcessor::takeHostValue(juce::AudioProcessorParameter& parameter, float normalisedValue) noexcept
{
    const int index = parameter.getParameterIndex();
    if (index < 0 || static_cast<size_t>(index) >= hostParameters.size()
        || hostParameters[static_cast<size_t>(index)] != &parameter)
        return false;
    if (!std::isfinite(normalisedValue) || parameter.getValue() == normalisedValue)
        return true;
    storePolledValue(*hostParameters[static_cast<size_t>(index)], normalisedValue);
    hostValueChangesToPass.push(index, normalisedValue);
    return true;
}

bool takeHostValueOnAudioThread(juce::AudioProcessor& processor, juce::AudioProcessorParameter& parameter,
                                float normalisedValue) noexcept
{
    auto* ours = dynamic_cast<SynthBaseProcessor*>(&processor);
    return ours != nullptr && ours->takeHostValue(parameter, normalisedValue);
}

bool isProgramChangeWaiting(const juce::AudioProcessor& processor) noexcept
{
    const auto* ours = dynamic_cast<const SynthBaseProcessor*>(&processor);
    return ours != nullptr && ours->isProgramChangeWaiting();
}

void SynthBaseProcessor::passOnHostValues()
{
    LearnedParameterQueue::Change change;
    while (hostValueChangesToPass.pop(change))
    {
        const auto i = static_cast<size_t>(change.parameterIndex);
        if (change.parameterIndex < 0 || i >= hostValueSeen.size() || hostValueSeen[i] != 0)
            continue;
        hostValueSeen[i] = 1;
        hostValueOrder.push_back(change.parameterIndex);
    }
    if (hostValueOrder.empty())
        return;
    const bool treeIsOurs = ownsParameterTree();
    const HostValuesScope passing;
    for (const int index : hostValueOrder)
    {
        const auto i = static_cast<size_t>(index);
        hostValueSeen[i] = 0;
        juce::RangedAudioParameter& parameter = *hostParameters[i];
        // The tree first. The parameter tree's own listener on the parameter then finds the value
        // it already holds and tells nobody again; the editor's controls follow the parameter.
        if (treeIsOurs && hostRawValues[i] != nullptr)
        {
            juce::ValueTree child = valueTreeState->state.getChildWithProperty("id", parameter.paramID);
            const float now = hostRawValues[i]->load(std::memory_order_relaxed);
            if (child.isValid() && static_cast<float>(static_cast<double>(child.getProperty("value"))) != now)
                child.setProperty("value", static_cast<double>(now), nullptr);
        }
        parameter.sendValueChangedMessageToListeners(parameter.getValue());
    }
    hostValueOrder.clear();
    if (const uint32_t dropped = hostValueChangesToPass.takeDroppedCount())
        std::printf("SynthBaseProcessor: %u host parameter changes were not passed on (queue full)\n", dropped);
}

void SynthBaseProcessor::selectPreset(int index)
{
    const uint64_t ticket = drawProgramTicket();
    pendingProgram.store((ticket << 32) | static_cast<uint32_t>(index), std::memory_order_release);
}

void SynthBaseProcessor::takePendingProgram()
{
    uint64_t pending = pendingProgram.load(std::memory_order_acquire);
    if (pending == kNoPendingProgram)
        return;
    const auto ticket = static_cast<uint32_t>(pending >> 32);
    const auto index = static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(pending)));
    // Applied in the place it arrived: a change that arrived later and was applied first, or is
    // applied while this one loads, wins.
    bool overtaken = false;
    {
        const std::lock_guard<std::recursive_mutex> whole(stateMutex);
        overtaken = !isLatestArrival(ticket);
    }
    if (!overtaken && presetManager.selectPreset(index, ticket))
        publishHostProgram();
    // Done with, unless a newer one came meanwhile: the next tick takes that one, and the engine
    // listens to MIDI again once it is done with too.
    const bool done = pendingProgram.compare_exchange_strong(pending, kNoPendingProgram, std::memory_order_acq_rel);
    if (done && engine != nullptr)
        engine->endProgramChange();
}

bool SynthBaseProcessor::isLatestArrival(uint32_t ticket) const
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    return static_cast<int32_t>(ticket - appliedProgramTicket) > 0;
}

bool SynthBaseProcessor::admitProgramChange(uint32_t ticket)
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    if (!isLatestArrival(ticket))
        return false;
    appliedProgramTicket = ticket;
    return true;
}

void SynthBaseProcessor::publishHostProgram()
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    const int count = static_cast<int>(factoryPresets.size());
    int shown = stateFactoryProgram;
    if (shown < 0 || shown >= count)
        shown = getCurrentSourceIndex();
    hostProgram.store(shown >= 0 && shown < count ? shown : 0, std::memory_order_relaxed);
}

void SynthBaseProcessor::showFactoryProgram(int index)
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    stateFactoryProgram = index;
    publishHostProgram();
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
    UserSettings temporary("Velmora", ".prefs", "Zarn");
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
    const char* text = factoryPresets[static_cast<size_t>(index)];
    return xml::parse(text, std::strlen(text)).root;
}

bool SynthBaseProcessor::hasBuiltInFactoryPresets() const
{
    const auto& builtIn = factoryPresetTexts();
    return std::equal(factoryPresets.begin(), factoryPresets.end(), builtIn.begin(), builtIn.end());
}

std::shared_ptr<const std::vector<PresetRecord>> SynthBaseProcessor::getFactoryPresetRecords()
{
    if (!hasBuiltInFactoryPresets())
        return PresetLibraryHost::getFactoryPresetRecords();
    static SharedWhileHeld<std::vector<PresetRecord>> builtInRecords;
    return builtInRecords.get([this] { return *PresetLibraryHost::getFactoryPresetRecords(); });
}

std::unique_ptr<juce::XmlElement> SynthBaseProcessor::getFactoryPresetOuterXml(int index) const
{
    if (index < 0 || index >= static_cast<int>(factoryPresets.size()) || factoryPresets[static_cast<size_t>(index)] == nullptr)
        return nullptr;
    // Only the text through the end of the outer element's start tag is checked and read.
    const char* text = factoryPresets[static_cast<size_t>(index)];
    return xml::parse(text, std::strlen(text), {}, xml::Extent::rootStartTag).root;
}

void SynthBaseProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= static_cast<int>(factoryPresets.size()))
        return;
    const uint32_t ticket = drawProgramTicket();
    const std::unique_ptr<juce::XmlElement> document = getFactoryPresetXml(index);
    if (document == nullptr)
        return;
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    // A change that arrived after this one has been applied while this one waited for the lock.
    if (!isLatestArrival(ticket))
        return;
    if (!ownsParameterTree())
    {
        // Another thread (a host's, while the plug-in's message thread is one of its own): applied
        // at once, so that the host's next save holds it; its undo step follows on the message
        // thread.
        notePendingProgramLoad(document->getStringAttribute("name"));
        if (!applyStateTree(juce::ValueTree::fromXml(*document), ticket))
            return;
    }
    else if (!presetManager.loadPresetXml(document.get(), ticket))
    {
        return;
    }
    // The record names the program, so that the next save carries its number, and the host reads
    // it back at once: a host that compares before it selects would otherwise skip a return to the
    // program it left.
    setCurrentSourceIndex(index);
    showFactoryProgram(index);
}

void SynthBaseProcessor::currentPresetChanged()
{
    // Told after the change, maybe after later ones: the number is the current record's now (a
    // state applied on another thread and not yet installed counts).
    publishHostProgram();
    updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

const juce::String SynthBaseProcessor::getProgramName(int index)
{
    if (index < 0 || index >= static_cast<int>(factoryPresets.size()))
        return {};
    if (const std::unique_ptr<juce::XmlElement> document = getFactoryPresetOuterXml(index))
        if (document->hasAttribute("name"))
            return document->getStringAttribute("name");
    return "Factory Preset " + juce::String(index);
}

bool SynthBaseProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const juce::AudioChannelSet main = layouts.getMainOutputChannelSet();
    return main == juce::AudioChannelSet::mono() || main == juce::AudioChannelSet::stereo();
}

void SynthBaseProcessor::setHousekeepingDriver(const void* driver)
{
    housekeepingDriver = driver;
    lastDrivenMs = juce::Time::getMillisecondCounter();
    if (housekeepingLive)
        startTimer(kHousekeepingTimer, kDriverWatchMs);
}

void SynthBaseProcessor::removeHousekeepingDriver(const void* driver)
{
    if (driver != housekeepingDriver)
        return;
    housekeepingDriver = nullptr;
    if (housekeepingLive)
        startTimer(kHousekeepingTimer, kHousekeepingPeriodMs);
}

void SynthBaseProcessor::runHousekeeping()
{
    lastDrivenMs = juce::Time::getMillisecondCounter();
    if (housekeepingLive)
        housekeepingTick();
}

void SynthBaseProcessor::housekeepingTick()
{
    passOnHostValues();
    drainLearnedParameters();
    takePendingProgram();
    applyEditsWithoutAudio();
    if (cvLink != nullptr)
        cvLink->timerUpdate();
    if (modMatrix != nullptr)
        modMatrix->releaseSpareBlocks();
    if (housekeepingFollower)
        housekeepingFollower();
}

void SynthBaseProcessor::timerCallback(int timerId)
{
    if (timerId == kHousekeepingTimer)
    {
        if (housekeepingDriver != nullptr)
        {
            if (juce::Time::getMillisecondCounter() - lastDrivenMs < juce::uint32(kDriverWatchMs))
                return;
            housekeepingDriver = nullptr;
            startTimer(kHousekeepingTimer, kHousekeepingPeriodMs);
        }
        housekeepingTick();
        return;
    }
    if (cvLink != nullptr && timerId == kCvPublishTimer)
    {
        cvLink->setPublishFlag();
        cvLink->freeDeadPeers();
    }
}
} // namespace velmora
