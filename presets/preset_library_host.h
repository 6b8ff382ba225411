#pragma once
// What the preset library and the pack catalogue need of the processor that owns them.
// SynthBaseProcessor implements it; tests use a small fake.
//
// The library is constructed inside the processor's own constructor, before the graph or the
// parameter state exist: there it calls getSettings() only, which must therefore be
// implemented by SynthBaseProcessor itself (not only by a derived class). The catalogue's
// constructor calls getPresetManager() the same way.

#include "presets/preset_record.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace juce
{
class Component;
}

namespace velmora
{
class PluginPresetManager;
class UserSettings;

class PresetLibraryHost
{
public:
    virtual ~PresetLibraryHost() = default;

    // The processor's settings file ("favorites", "lastImportDirectory").
    virtual UserSettings& getSettings() = 0;
    virtual PluginPresetManager& getPresetManager() = 0;
    // The four-character plug-in code, "Tyrn": the root tag of every preset file.
    virtual juce::String getPluginCode() = 0;

    // Factory programs: their number (201) and document n parsed, or null when n is out of range
    // or the document does not parse.
    virtual int getNumPrograms() = 0;
    virtual std::unique_ptr<juce::XmlElement> getFactoryPresetXml(int n) const = 0;
    // Document n's outer element alone, without its children: its attributes name and describe
    // the program, which is what a listing needs. Null when n is out of range or the start tag
    // does not parse.
    virtual std::unique_ptr<juce::XmlElement> getFactoryPresetOuterXml(int n) const { return getFactoryPresetXml(n); }
    // The library's records of the factory documents, in program order: source index the program
    // number, key made; none for a program without a document. Made from the outer elements; a
    // host whose documents are the same in every instance may make them once and share them.
    virtual std::shared_ptr<const std::vector<PresetRecord>> getFactoryPresetRecords();

    // Whole states (preset loads, their undo and redo, the host's restores and program
    // selections, MIDI program changes) take effect in the order they arrive, from any source and
    // thread, and the last one wins: each takes its place in that order when it arrives (a change
    // may wait for a lock or for the message thread before it is applied), and applying it changes
    // nothing once one that arrived later has been applied. 0: no order is kept.
    virtual uint32_t arriveWholeState() { return 0; }
    // Applies a preset or saved state on the calling thread in the place `arrival` took (0: it
    // arrives now); false, with nothing changed, when a change that arrived later was applied
    // first. It copies the state's metadata into the library with
    // PluginPresetManager::setCurrentPresetFromState.
    virtual bool applyStateTree(const juce::ValueTree& tree, uint32_t arrival) = 0;
    // The preset tree: parameter values flushed and copied under the parameter state's lock,
    // every root property removed, the instrument attributes written without instance data.
    virtual juce::ValueTree createStateTree() = 0;
    // The parameter state's tree, values flushed and deep-copied under its lock.
    virtual juce::ValueTree copyParameterState() = 0;
    // The live tree of the parameter state (shared, not a copy); the library sets preset
    // metadata on it without undo so that the host's next saved state carries it.
    virtual juce::ValueTree getLiveParameterState() = 0;
    // Preset loads are undoable actions here.
    virtual juce::UndoManager* getUndoManager() const = 0;

    // Audition: a document starts or replaces it, null ends it and restores the committed state.
    virtual void previewPreset(const juce::XmlElement* document) = 0;
    virtual bool isPreviewActive() = 0;

    // Applies the built-in Init state ("Init", author "User"), not undoable; false, with nothing
    // changed, when a change that arrived later was applied first.
    virtual bool resetToInitState() = 0;
    // The option to take MIDI mappings from presets ("loadMappingFromPreset").
    virtual bool loadsMappingFromPreset() = 0;
    virtual void setDefaultMidiMap() = 0;

    // The open editor, parent of the import dialog; null when none is open.
    virtual juce::Component* getDialogParent() = 0;
};
} // namespace velmora
