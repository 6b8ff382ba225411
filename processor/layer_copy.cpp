// Copying one layer's parameters and modulation onto the other, and swapping the layers.

#include "processor/velmora_processor.h"

#include "processor/state_document.h"

namespace velmora
{
namespace
{
struct LayerDirection
{
    const char* fromPrefix;
    const char* toPrefix;
    const char* fromLayer;
    const char* toLayer;
    const char* fromBank;
    const char* toBank;
    int clearedKind; // destination kind of the target layer and its controller bank
    const char* actionName;
};

constexpr LayerDirection kDirections[2] = {
    { "synth1", "synth2", "Synth 1", "Synth 2", "Cntrl 1", "Cntrl 2", 6, "Copy Synth 1 -> 2" },
    { "synth2", "synth1", "Synth 2", "Synth 1", "Cntrl 2", "Cntrl 1", 5, "Copy Synth 2 -> 1" },
};

const LayerDirection& directionOf(int direction)
{
    return kDirections[direction == 0 ? 0 : 1];
}

// Layer-1 delay, layer-2 chorus and the modulation envelopes' delay times have no counterpart.
bool hasNoCounterpart(const juce::String& id)
{
    return id.contains("Delay") || id.contains("Chorus") || id.contains("Link");
}

// The target layer's id for a source layer's parameter id; empty when it has none.
juce::String counterpartOf(const LayerDirection& d, const juce::String& id)
{
    const juce::String from(d.fromPrefix);
    if (!id.contains(from) || hasNoCounterpart(id))
        return {};
    // Every id that holds a layer prefix starts with it.
    return juce::String(d.toPrefix) + id.substring(from.length());
}
} // namespace

void VelmoraProcessor::copyLayerParameters(int direction, const juce::ValueTree& source, juce::ValueTree& destination)
{
    const LayerDirection& d = directionOf(direction);
    const int count = source.getNumChildren();
    for (int i = 0; i < count; ++i)
    {
        const juce::ValueTree child = source.getChild(i);
        const juce::String target = counterpartOf(d, child.getProperty("id").toString());
        if (target.isEmpty())
            continue;
        const float value = statedoc::toFloat(statedoc::numberFromVar(child.getProperty("value")));
        juce::ValueTree counterpart = destination.getChildWithProperty("id", target);
        if (counterpart.isValid())
            counterpart.setProperty("value", static_cast<double>(value), nullptr);
    }
}

void VelmoraProcessor::copySynth1ToSynth2()
{
    copySynthLayer(0);
}

void VelmoraProcessor::copySynth2ToSynth1()
{
    copySynthLayer(1);
}

void VelmoraProcessor::copySynthLayer(int direction)
{
    if (valueTreeState == nullptr)
        return;
    const std::lock_guard<std::recursive_mutex> whole(getStateMutex());
    // A state another thread applied is in place before the values are read.
    settlePendingState();
    const LayerDirection& d = directionOf(direction);
    // One step, made of the changed parameters alone: it addresses them, not the tree's entries,
    // which a preset load replaces.
    std::vector<ParameterEdits::Change> changes;
    for (juce::AudioProcessorParameter* parameter : getParameters())
    {
        auto* from = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        const juce::String target = from != nullptr ? counterpartOf(d, from->paramID) : juce::String();
        juce::RangedAudioParameter* to = target.isNotEmpty() ? valueTreeState->getParameter(target) : nullptr;
        if (to == nullptr)
            continue;
        const float value = to->convertTo0to1(from->convertFrom0to1(from->getValue()));
        changes.push_back({ to->getParameterIndex(), to->getValue(), value });
    }
    parameterEdits->performStep(d.actionName, std::move(changes));
    copyLayerModulation(direction);
}

void VelmoraProcessor::copyLayerModulation(int direction)
{
    if (modMatrix == nullptr)
        return;
    const LayerDirection& d = directionOf(direction);
    // One ring, drained in order: first every routing into the target goes, then the copies come.
    modMatrix->requestClearDestinationKind(d.clearedKind);
    modMatrix->copyLayerMods(d.fromLayer, d.toLayer);
    modMatrix->copyLayerMods(d.fromBank, d.toBank);
}

void VelmoraProcessor::swapSynthLayers()
{
    if (valueTreeState == nullptr)
        return;
    const std::lock_guard<std::recursive_mutex> whole(getStateMutex());
    const juce::ValueTree current = copyParameterState();
    juce::ValueTree snapshot = current.createCopy();
    // Both read the unchanged values, so neither sees the other's writes. Not undoable: nothing
    // goes through the undo manager.
    copyLayerParameters(0, current, snapshot);
    copyLayerParameters(1, current, snapshot);
    replaceParameterState(snapshot);
}
} // namespace velmora
