// Whole-state changes of the processor: the host's saved state, preset application, the Init
// reset, reset values and the audition.

#include "processor/synth_base_processor.h"

#include "cvlink/cv_link_juce.h"
#include "common/string_fold.h"
#include "engine/graph.h"
#include "engine/instrument_graph.h"
#include "processor/state_document.h"
#include "processor/wrapper_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

namespace velmora
{
namespace
{
const juce::Identifier kParamType { "PARAM" };
const juce::Identifier kId { "id" };
const juce::Identifier kValue { "value" };
const juce::Identifier kUniqueId { "uniqueId" };
const juce::Identifier kDate { "date" };
const juce::Identifier kVersion { "version" };

constexpr int kCvPorts = 8;
constexpr int kCvOutputSources = 16;

// Properties the host blob writer adds itself; removed from the copy first so that they always
// follow the instrument attributes in one order, however the applied document ordered them.
bool isInstanceProperty(const juce::String& name)
{
    return name == "uniqueId" || name == "date" || name.startsWith("cvIn") || name.startsWith("cvOut");
}

float plainDefault(const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1(p.getDefaultValue());
}

// How many unreadable parameter values a state load names one by one before it counts the rest.
constexpr size_t kNamedUnreadableValues = 20;

// A plain value as the parameter will hold it: clamped to its range and snapped.
float legalValue(const juce::RangedAudioParameter& p, double value)
{
    const float v = static_cast<float>(std::clamp(value, -1.0e30, 1.0e30));
    return p.convertFrom0to1(p.convertTo0to1(v));
}

// The value a document gives a parameter (its first child of that id), 0 when it gives none.
float documentValue(const juce::ValueTree& document, const juce::String& parameterId)
{
    const juce::ValueTree child = document.getChildWithProperty(kId, parameterId);
    const std::optional<double> v = statedoc::readFiniteNumber(child, kValue);
    return v.has_value() ? static_cast<float>(std::clamp(*v, -1.0e30, 1.0e30)) : 0.0f;
}

void reportException(const char* where)
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        std::printf("SynthBaseProcessor: %s failed: %s\n", where, e.what());
    }
    catch (...)
    {
        std::printf("SynthBaseProcessor: %s failed\n", where);
    }
}
} // namespace

// ---------------------------------------------------------------- application

namespace
{
thread_local int wholeStateDepth = 0;
}

bool isApplyingWholeStateOnThisThread() noexcept
{
    return wholeStateDepth > 0;
}

WholeStateScope::WholeStateScope() noexcept
{
    ++wholeStateDepth;
}

WholeStateScope::~WholeStateScope()
{
    --wholeStateDepth;
}

namespace
{
thread_local int hostValuesDepth = 0;
}

bool isPassingOnHostValuesOnThisThread() noexcept
{
    return hostValuesDepth > 0;
}

HostValuesScope::HostValuesScope() noexcept
{
    ++hostValuesDepth;
}

HostValuesScope::~HostValuesScope()
{
    --hostValuesDepth;
}

bool SynthBaseProcessor::ownsParameterTree()
{
    // The value tree and the undo history belong to the message thread (the framework's flush
    // timer and the editor use them there); without a message manager there is no such thread.
    const juce::MessageManager* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->currentThreadHasLockedMessageManager();
}

bool SynthBaseProcessor::applyStateTree(const juce::ValueTree& source, uint32_t arrival)
{
    if (!source.isValid() || valueTreeState == nullptr)
    {
        std::printf("SynthBaseProcessor: no state to apply\n");
        return false;
    }
    const uint32_t ticket = arrival != 0 ? arrival : drawProgramTicket();
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    // A change that arrived later was applied while this one waited: it stands. A change that
    // arrived before this one and waits still is overtaken from now on.
    if (!admitProgramChange(ticket))
        return false;
    const WholeStateScope wholeState;
    stateFactoryProgram = -1;
    // Our own copy: the CV link consumes properties from it, the caller's tree stays as it is.
    juce::ValueTree tree = source.createCopy();
    {
        // Drain stop, fade and suspension now; resumption on every way out, exceptions included.
        const PresetChangeScope change(graph);
        if (engine != nullptr && engine->getSilentPresetChanges())
        {
            engine->panic();
            soundDevice.voicesReset();
        }
        setPresetMetadataFromState(tree);
        readCvState(tree);
        if (ownsParameterTree())
            replaceParameterState(tree);
        else
            applyParameterValuesLater(tree);
        readStateAttributes(tree);
        // Its properties and the parameters' values only: a copy of the whole tree cost each
        // instance as much again as its parameter state.
        lastAppliedState = juce::ValueTree(tree.getType());
        lastAppliedState.copyPropertiesFrom(tree, nullptr);
        keepLastAppliedValues(tree);
        // Applied during an audition, this state is what the audition's end returns to.
        if (previewActive.load())
            keepCommittedAttributes();
        publishHostProgram();
    }
    return true;
}

void SynthBaseProcessor::keepLastAppliedValues(const juce::ValueTree& document)
{
    // Each parameter's first child of its id, as a document is read everywhere.
    lastAppliedValues.assign(hostParameters.size(), 0.0f);
    std::vector<char> seen(hostParameters.size(), 0);
    for (const juce::ValueTree& child : document)
    {
        const auto found = hostParameterIndex.find(child.getProperty(kId).toString().toStdString());
        if (found == hostParameterIndex.end() || seen[static_cast<size_t>(found->second)] != 0)
            continue;
        seen[static_cast<size_t>(found->second)] = 1;
        const std::optional<double> v = statedoc::readFiniteNumber(child, kValue);
        lastAppliedValues[static_cast<size_t>(found->second)] =
            v.has_value() ? static_cast<float>(std::clamp(*v, -1.0e30, 1.0e30)) : 0.0f;
    }
}

juce::ValueTree SynthBaseProcessor::prepareParameterDocument(const juce::ValueTree& document, std::vector<int>& childOf)
{
    juce::ValueTree prepared = document.createCopy();

    // The first PARAM child of each parameter id; later ones would bind the parameter to a
    // different child than the one every reader takes.
    childOf.assign(hostParameters.size(), -1);
    int duplicates = 0;
    std::vector<juce::String> unreadable;
    for (int i = 0; i < prepared.getNumChildren(); ++i)
    {
        const juce::ValueTree child = prepared.getChild(i);
        if (!child.hasType(kParamType))
            continue;
        const auto found = hostParameterIndex.find(child.getProperty(kId).toString().toStdString());
        if (found == hostParameterIndex.end())
            continue;
        int& first = childOf[static_cast<size_t>(found->second)];
        if (first >= 0)
        {
            prepared.removeChild(i--, nullptr);
            ++duplicates;
            continue;
        }
        first = i;
    }

    for (size_t k = 0; k < hostParameters.size(); ++k)
    {
        const juce::RangedAudioParameter& p = *hostParameters[k];
        if (childOf[k] < 0)
        {
            // Keeps its value; the child keeps the state complete for the next save.
            juce::ValueTree child(kParamType);
            child.setProperty(kId, p.paramID, nullptr);
            child.setProperty(kValue, static_cast<double>(p.convertFrom0to1(p.getValue())), nullptr);
            childOf[k] = prepared.getNumChildren();
            prepared.appendChild(child, nullptr);
            continue;
        }
        juce::ValueTree child = prepared.getChild(childOf[k]);
        float value = plainDefault(p);
        if (const std::optional<double> v = statedoc::readNumber(child, kValue))
        {
            if (std::isfinite(*v))
                value = legalValue(p, *v);
            else
                unreadable.push_back(p.paramID + " = \"" + child.getProperty(kValue).toString().substring(0, 40) + "\"");
        }
        child.setProperty(kValue, static_cast<double>(value), nullptr);
    }
    if (duplicates > 0)
        std::printf("SynthBaseProcessor: %d repeated parameter entries in the state were ignored\n", duplicates);
    // Each by name, so that a damaged preset or project can be mended.
    for (size_t i = 0; i < unreadable.size() && i < kNamedUnreadableValues; ++i)
        std::printf("SynthBaseProcessor: parameter %s in the state is no finite plain decimal number; default used\n",
                    unreadable[i].toRawUTF8());
    if (unreadable.size() > kNamedUnreadableValues)
        std::printf("SynthBaseProcessor: %d more parameter values in the state were no finite plain decimal number; "
                    "defaults used\n",
                    static_cast<int>(unreadable.size() - kNamedUnreadableValues));
    return prepared;
}

void SynthBaseProcessor::replaceParameterState(const juce::ValueTree& document)
{
    std::vector<int> childOf;
    const juce::ValueTree prepared = prepareParameterDocument(document, childOf);
    pendingState = {};
    pendingRecord = {};
    pendingProgramLoad.reset();
    pendingRestore = false;
    ++pendingGeneration;
    if (parameterEdits != nullptr)
        parameterEdits->wholeStateApplied();

    juce::ValueTree& state = valueTreeState->state;
    state.copyPropertiesAndChildrenFrom(prepared, nullptr);

    // The tree now holds exactly what the parameters hold, so the framework's later flush finds
    // nothing to write.
    for (size_t k = 0; k < hostParameters.size(); ++k)
    {
        juce::ValueTree child = state.getChild(childOf[k]);
        const std::atomic<float>* raw = valueTreeState->getRawParameterValue(hostParameters[k]->paramID);
        if (raw == nullptr || !child.isValid())
            continue;
        const float now = raw->load();
        if (static_cast<float>(static_cast<double>(child.getProperty(kValue))) != now)
            child.setProperty(kValue, static_cast<double>(now), nullptr);
    }
}

void SynthBaseProcessor::applyParameterValuesLater(const juce::ValueTree& document)
{
    std::vector<int> childOf;
    juce::ValueTree prepared = prepareParameterDocument(document, childOf);
    if (parameterEdits != nullptr)
        parameterEdits->wholeStateApplied();
    // Parameters may be set from any thread; the framework tells the host and the editor.
    for (size_t k = 0; k < hostParameters.size(); ++k)
    {
        juce::RangedAudioParameter& p = *hostParameters[k];
        juce::ValueTree child = prepared.getChild(childOf[k]);
        const float normalised = p.convertTo0to1(static_cast<float>(static_cast<double>(child.getProperty(kValue))));
        if (p.getValue() != normalised)
            p.setValueNotifyingHost(normalised);
        child.setProperty(kValue, static_cast<double>(p.convertFrom0to1(p.getValue())), nullptr);
    }
    // The tree itself and the undo history follow on the message thread; until then the saved
    // state is made from this document.
    pendingState = prepared;
    const uint64_t generation = ++pendingGeneration;
    juce::MessageManager::callAsync([life = lifetime, generation] {
        const std::lock_guard<std::mutex> guard(life->mutex);
        if (life->owner != nullptr)
            life->owner->installPendingState(generation);
    });
}

void SynthBaseProcessor::installPendingState(uint64_t generation)
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    if (generation != pendingGeneration || !pendingState.isValid())
        return;
    const WholeStateScope wholeState;
    const juce::ValueTree next = copyParameterState();
    const PendingRecord record = pendingRecord;
    pendingRecord = {};
    std::optional<PendingProgramLoad> programLoad = std::move(pendingProgramLoad);
    const bool clearHistory = pendingRestore || !programLoad.has_value();
    // The record the load replaced, unless a restore came before it (the record then is older
    // than the state the step returns to, and undo takes the metadata from that state).
    const std::optional<PresetRecord> recordBefore =
        pendingRestore ? std::nullopt : std::optional<PresetRecord>(presetManager.getCurrentPreset());
    if (record.metadata.isValid())
        presetManager.setCurrentPresetFromState(record.metadata);
    if (record.key.has_value())
        presetManager.getCurrentPreset().key = *record.key;
    if (record.sourceIndex.has_value())
        presetManager.getCurrentPreset().sourceIndex = *record.sourceIndex;
    if (record.key.has_value() && record.sourceIndex.has_value())
        presetManager.adoptRestoredPreset();
    replaceParameterState(next);
    // A host restore cannot be undone; a program the host selected can.
    if (clearHistory)
        undoManager->clearUndoHistory();
    if (programLoad.has_value())
        presetManager.fileAppliedLoad(std::move(programLoad->before), recordBefore, programLoad->previousName,
                                      programLoad->newName);
    presetManager.notifyPresetChanged();
}

void SynthBaseProcessor::notePendingProgramLoad(const juce::String& newName)
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    if (!pendingProgramLoad.has_value())
    {
        const juce::ValueTree before = presetManager.captureCurrentState();
        pendingProgramLoad = PendingProgramLoad { PackedState(before), before.getProperty("name").toString(), {} };
    }
    pendingProgramLoad->newName = newName;
}

void SynthBaseProcessor::settlePendingState()
{
    installPendingState(pendingGeneration);
}

juce::ValueTree SynthBaseProcessor::getLiveParameterState()
{
    settlePendingState();
    return valueTreeState != nullptr ? valueTreeState->state : juce::ValueTree();
}

// ---------------------------------------------------------------- the current preset record

void SynthBaseProcessor::setPresetMetadataFromState(const juce::ValueTree& tree)
{
    // Only the metadata, with the date as a checked 64-bit number.
    juce::ValueTree metadata(tree.getType());
    for (const char* name : { "name", "notes", "author", "tags" })
        metadata.setProperty(name, tree.getProperty(name).toString(), nullptr);
    metadata.setProperty(kDate, presetDateFromText(tree.getProperty(kDate).toString()), nullptr);
    if (ownsParameterTree())
    {
        pendingRecord = {};
        presetManager.setCurrentPresetFromState(metadata);
        return;
    }
    // The key follows the new metadata; a source index set by an earlier state stays.
    pendingRecord.active = true;
    pendingRecord.metadata = metadata;
    pendingRecord.key.reset();
}

juce::String SynthBaseProcessor::getCurrentPresetKey() const
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    if (!pendingRecord.active)
        return presetManager.currentPresetKeyForState();
    if (pendingRecord.key.has_value())
        return *pendingRecord.key;
    PresetRecord record;
    record.name = pendingRecord.metadata.getProperty("name").toString();
    record.author = pendingRecord.metadata.getProperty("author").toString();
    record.updateKey();
    return record.key;
}

int SynthBaseProcessor::getCurrentSourceIndex() const
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    if (pendingRecord.active && pendingRecord.sourceIndex.has_value())
        return *pendingRecord.sourceIndex;
    return presetManager.getCurrentPreset().sourceIndex;
}

void SynthBaseProcessor::setCurrentPresetKey(const juce::String& key)
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    if (pendingRecord.active)
        pendingRecord.key = key;
    else
        presetManager.getCurrentPreset().key = key;
}

void SynthBaseProcessor::setCurrentSourceIndex(int index)
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    if (pendingRecord.active)
        pendingRecord.sourceIndex = index;
    else
        presetManager.getCurrentPreset().sourceIndex = index;
}

void SynthBaseProcessor::readCvState(juce::ValueTree& tree)
{
    if (cvLink == nullptr)
        return;
    // Indices from outside are brought into their tables' ranges before the link sees them.
    for (int n = 1; n <= kCvPorts; ++n)
    {
        const juce::Identifier out("cvOut" + juce::String(n) + "Out");
        if (const std::optional<double> v = statedoc::readNumber(tree, out))
            if (!(*v >= 0.0 && *v <= kCvOutputSources))
                tree.setProperty(out, 0, nullptr);
        const juce::Identifier inOut("cvIn" + juce::String(n) + "Out");
        if (const std::optional<double> v = statedoc::readNumber(tree, inOut))
            if (!(*v >= 0.0 && *v <= 1.0e6))
                tree.setProperty(inOut, 0, nullptr);
    }

    ValueTreeCVState properties(tree);
    ZNSharedMemory* memory = cvLink->getSharedMemory();
    const bool ownId = memory != nullptr && memory->getView() != nullptr && tree.hasProperty(kUniqueId)
                       && parseStateInt64(tree.getProperty(kUniqueId).toString().toStdString()) == memory->getInstanceId();
    if (!ownId)
    {
        cvLink->readState(properties);
        return;
    }
    // Our own saved state while we still run under its id: the link would see the id taken (by
    // us) and change it, breaking other instances' routings to us. Keep the id, restore the rest
    // as the link does.
    tree.removeProperty(kUniqueId, nullptr);
    const auto text = [&](const juce::String& name) { return tree.getProperty(juce::Identifier(name)).toString().toStdString(); };
    for (int n = 1; n <= cvLink->getInputCount(); ++n)
    {
        CVInputRouting* r = cvLink->getInputRouting(n - 1);
        if (r == nullptr)
            continue;
        const juce::String prefix = "cvIn" + juce::String(n);
        cvLink->requestRoutingChange(n - 1, parseStateInt64(text(prefix + "Uuid")), parseStateInt32(text(prefix + "Out")));
        r->mode.exchange(parseStateInt32(text(prefix + "Mode")));
        r->enabled.exchange(parseStateInt32(text(prefix + "Enabled")) != 0);
        for (const char* suffix : { "Uuid", "Out", "Mode" })
            tree.removeProperty(juce::Identifier(prefix + suffix), nullptr);
    }
    for (int n = 1; n <= cvLink->getOutputCount(); ++n)
    {
        CVOutputSlot* s = cvLink->getOutputSlot(n - 1);
        if (s == nullptr)
            continue;
        const juce::String prefix = "cvOut" + juce::String(n);
        const int32_t source = parseStateInt32(text(prefix + "Out"));
        s->source.exchange(source);
        s->enabled.exchange(source > 0);
        tree.removeProperty(juce::Identifier(prefix + "Out"), nullptr);
        tree.removeProperty(juce::Identifier(prefix + "Enabled"), nullptr);
    }
    cvLink->applyPendingRoutingChanges();
}

// ---------------------------------------------------------------- copies of the state

juce::ValueTree SynthBaseProcessor::copyParameterState()
{
    if (valueTreeState == nullptr)
        return {};
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    juce::ValueTree copy;
    if (pendingState.isValid())
        copy = pendingState.createCopy();
    else if (ownsParameterTree())
        copy = valueTreeState->state.createCopy();
    else
        copy = valueTreeState->copyState(); // under the lock the framework's flush takes
    // Current values from the parameters themselves.
    for (juce::RangedAudioParameter* p : hostParameters)
    {
        const std::atomic<float>* raw = valueTreeState->getRawParameterValue(p->paramID);
        if (raw == nullptr)
            continue;
        juce::ValueTree child = copy.getChildWithProperty(kId, p->paramID);
        if (!child.isValid())
        {
            child = juce::ValueTree(kParamType);
            child.setProperty(kId, p->paramID, nullptr);
            copy.appendChild(child, nullptr);
        }
        child.setProperty(kValue, static_cast<double>(raw->load()), nullptr);
    }
    return copy;
}

juce::ValueTree SynthBaseProcessor::createStateTree()
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    juce::ValueTree copy = copyParameterState();
    if (!copy.isValid())
        return copy;
    copy.removeAllProperties(nullptr);
    writeCommittedAttributes(copy, false);
    return copy;
}

void SynthBaseProcessor::keepCommittedAttributes()
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    committedAttributes = juce::ValueTree(pluginCode);
    writeStateAttributes(committedAttributes, false);
}

void SynthBaseProcessor::writeCommittedAttributes(juce::ValueTree& tree, bool withInstanceData)
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    writeStateAttributes(tree, withInstanceData);
    // The engine holds the auditioned preset's attributes, which must not reach a save. The
    // instance data stays live: the current preset record may change during an audition.
    if (!previewActive.load())
        return;
    for (int i = 0; i < committedAttributes.getNumProperties(); ++i)
    {
        const juce::Identifier name = committedAttributes.getPropertyName(i);
        tree.setProperty(name, committedAttributes.getProperty(name), nullptr);
    }
}

// ---------------------------------------------------------------- host state

void SynthBaseProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    try
    {
        const std::lock_guard<std::recursive_mutex> whole(stateMutex);
        juce::ValueTree copy = copyParameterState();
        if (!copy.isValid())
            return;
        for (int i = copy.getNumProperties(); --i >= 0;)
        {
            const juce::Identifier name = copy.getPropertyName(i);
            if (isInstanceProperty(name.toString()))
                copy.removeProperty(name, nullptr);
        }
        writeCommittedAttributes(copy, true);
        const ZNSharedMemory* memory = cvLink != nullptr ? cvLink->getSharedMemory() : nullptr;
        copy.setProperty(kUniqueId, static_cast<juce::int64>(memory != nullptr ? memory->getInstanceId() : 0), nullptr);
        copy.setProperty(kDate, juce::Time::currentTimeMillis(), nullptr);
        if (cvLink != nullptr)
        {
            ValueTreeCVState properties(copy);
            cvLink->writeState(properties);
        }
        if (const std::unique_ptr<juce::XmlElement> xml = copy.createXml())
            statedoc::writeBlob(*xml, destination);
    }
    catch (...)
    {
        reportException("saving the state");
    }
}

void SynthBaseProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Its place among the whole-state changes is the moment the host calls.
    const uint32_t ticket = drawProgramTicket();
    try
    {
        juce::String reason;
        const std::unique_ptr<juce::XmlElement> document = statedoc::readBlob(data, sizeInBytes, pluginCode, reason);
        if (document == nullptr)
        {
            std::printf("SynthBaseProcessor: the host's state was refused: %s\n", reason.toRawUTF8());
            return;
        }
        const std::lock_guard<std::recursive_mutex> whole(stateMutex);
        // A change that arrived after this one has been applied while this one was read.
        if (!isLatestArrival(ticket))
            return;
        if (!ownsParameterTree())
        {
            // Another thread: no undo step (the history is the message thread's, and cleared
            // there when the tree follows).
            pendingProgramLoad.reset();
            pendingRestore = true;
            applyStateTree(juce::ValueTree::fromXml(*document), ticket);
            return;
        }
        if (!presetManager.loadPresetXml(document.get(), ticket))
        {
            std::printf("SynthBaseProcessor: the host's state could not be applied\n");
            return;
        }
        if (document->hasAttribute("currentPresetUuid") && document->hasAttribute("currentPresetFactoryIndex"))
            presetManager.adoptRestoredPreset();
        // A host restore cannot be undone.
        undoManager->clearUndoHistory();
    }
    catch (...)
    {
        reportException("restoring the host's state");
    }
}

// ---------------------------------------------------------------- Init and reset values

bool SynthBaseProcessor::resetToInitState()
{
    bool applied = false;
    callWithListenerDetached([this, &applied] { applied = applyInitState(); });
    return applied;
}

bool SynthBaseProcessor::applyInitState()
{
    if (!defaultState.isValid())
        return false;
    juce::ValueTree init = defaultState.createCopy();
    init.setProperty("name", "Init", nullptr);
    init.setProperty("path", juce::String(), nullptr);
    init.setProperty("author", "User", nullptr);
    return applyStateTree(init);
}

float SynthBaseProcessor::getResetValue(const juce::String& parameterId, bool fromLastApplied) const
{
    if (parameterId.isEmpty())
        return 0.0f;
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    if (!fromLastApplied)
        return documentValue(defaultState, parameterId);
    const auto found = hostParameterIndex.find(parameterId.toStdString());
    if (found == hostParameterIndex.end() || static_cast<size_t>(found->second) >= lastAppliedValues.size())
        return 0.0f;
    return lastAppliedValues[static_cast<size_t>(found->second)];
}

// ---------------------------------------------------------------- audition

void SynthBaseProcessor::previewPreset(const juce::XmlElement* document)
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    if (engine != nullptr)
    {
        engine->panic();
        engine->releaseHeldNotes();
        if (engine->isRunning())
        {
            engine->resetPitchWheel();
            engine->resetModWheel();
        }
    }
    if (document != nullptr)
    {
        callWithListenerDetached([this, document] { startPreview(*document); });
        return;
    }
    if (!previewActive.load())
        return;
    // The committed attributes return (as the user left them, not as the last applied document
    // had them); the committed values return by themselves with the next poll of the parameters.
    juce::ValueTree committed = copyParameterState();
    for (int i = 0; i < committedAttributes.getNumProperties(); ++i)
    {
        const juce::Identifier name = committedAttributes.getPropertyName(i);
        committed.setProperty(name, committedAttributes.getProperty(name), nullptr);
    }
    previewActive.store(false);
    readStateAttributes(committed);
    committedAttributes = {};
    if (engine != nullptr)
        engine->setKeyboardEnabled(true);
}

void SynthBaseProcessor::startPreview(const juce::XmlElement& document)
{
    const std::lock_guard<std::recursive_mutex> whole(stateMutex);
    if (!fold::isTagName(document, pluginCode))
    {
        std::printf("SynthBaseProcessor: the audition's document is not a preset (root \"%s\")\n",
                    document.getTagName().toRawUTF8());
        return;
    }
    juce::ValueTree tree = juce::ValueTree::fromXml(document);
    if (!tree.isValid())
        return;
    // The version is read by the rule a load follows (statedoc::formatVersion): a document that
    // names an older version is brought up to date; one that names none, or no number, is heard
    // as a load applies it.
    upgradeStateTree(tree);
    tree.setProperty(kVersion, presetManager.getFormatVersion(), nullptr);

    juce::ValueTree values("PARAMS");
    for (const juce::ValueTree& child : tree)
    {
        const juce::String id = child.getProperty(kId).toString();
        if (id.isEmpty())
            continue;
        const std::optional<double> v = statedoc::readFiniteNumber(child, kValue);
        values.setProperty(juce::Identifier(id),
                           static_cast<double>(static_cast<float>(v.has_value() ? std::clamp(*v, -1.0e30, 1.0e30) : 0.0)),
                           nullptr);
    }
    previewValues = values;
    if (!previewActive.load())
        keepCommittedAttributes();

    // What the audio thread polls, in its order; absent values read 0 as the poll's default.
    auto block = std::make_unique<PreviewValueBlock>();
    block->values.reserve(polledParams.size());
    for (const PolledParam& p : polledParams)
        block->values.push_back(static_cast<float>(static_cast<double>(previewValues.getProperty(p.id, 0.0))));
    previewExchange.publish(std::move(block));

    readStateAttributes(tree);
    previewPhrase.restart();
    previewActive.store(true);
    // The on-screen keyboard starts no notes of its own over the audition's phrase.
    if (engine != nullptr)
        engine->setKeyboardEnabled(false);
}

float SynthBaseProcessor::getPreviewValue(const juce::String& parameterId) const
{
    if (parameterId.isEmpty())
        return 0.0f;
    return static_cast<float>(static_cast<double>(previewValues.getProperty(juce::Identifier(parameterId), 0.0)));
}
} // namespace velmora
