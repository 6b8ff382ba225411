/*
 * Keeps one name-sorted list of factory and user presets and loads entries from it into the
 * processor. rebuildLibrary gathers the list without the lock and takes the write lock just to
 * swap it in; readers copy entries out under the read lock. An index is therefore good only until
 * the next rebuild. Document loads go through loadPresetXml, which wraps them in an undoable
 * action when the processor has an undo manager.
 */
#include "processor/builtin_preset_library.h"

#include "processor/synth_base_processor.h"

#include <algorithm>

namespace velmora
{
namespace
{
// One undoable preset change: applying the new state, or the state it replaced.
class PresetChangeAction final : public juce::UndoableAction
{
public:
    PresetChangeAction(SynthBaseProcessor& p, juce::ValueTree next, juce::ValueTree previous)
        : processor(p), nextState(std::move(next)), previousState(std::move(previous))
    {
    }

    // UndoManager::perform calls this at once, so adding the action is also what applies the new
    // preset; redo comes through here again.
    bool perform() override
    {
        processor.applyStateTree(nextState);
        return true;
    }

    bool undo() override
    {
        processor.applyStateTree(previousState);
        return true;
    }

    // Counts top-level children only: trees with 10 and 12 children give 23. The undo manager uses
    // the sum to limit its history.
    int getSizeInUnits() override { return 1 + nextState.getNumChildren() + previousState.getNumChildren(); }

private:
    SynthBaseProcessor& processor;
    juce::ValueTree nextState;
    juce::ValueTree previousState;
};
} // namespace

void BuiltInPresetRecord::updateKey()
{
    // Author "A;B" with name "Pad" gives "A_B:Pad", so a key never contains the separator of a ";"
    // list.
    key = (author + ":" + name).replace(";", "_");
}

BuiltInPresetRecord BuiltInPresetRecord::fromXml(const juce::XmlElement& document)
{
    BuiltInPresetRecord r;
    r.name = document.getStringAttribute("name");
    r.notes = document.getStringAttribute("notes");
    r.author = document.getStringAttribute("author");
    r.date = document.getStringAttribute("date").getLargeIntValue();
    // "warm;;pad" splits into three tokens and the empty one is dropped below; a ";" inside double
    // quotes does not split.
    r.tags = juce::StringArray::fromTokens(document.getStringAttribute("tags"), ";", "\"");
    r.tags.removeEmptyStrings();
    r.updateKey();
    return r;
}

BuiltInPresetLibrary::BuiltInPresetLibrary(SynthBaseProcessor& p, const juce::String& presetExtension)
    : processor(p), fileExtension(presetExtension)
{
    favourites = juce::StringArray::fromTokens(processor.getSettings().getValue("favorites"), ";", "\"");
    favourites.removeEmptyStrings();
    userPresetFolder = ProcessorSettings::configurationFolder()
                           .getChildFile("Zarn")
                           .getChildFile("User Presets")
                           .getChildFile("Velmora");
    // A folder that cannot be made simply yields no user presets.
    userPresetFolder.createDirectory();
}

bool BuiltInPresetLibrary::loadPresetXml(const juce::XmlElement* document)
{
    if (document == nullptr)
        return false;
    // A deep copy, taken before anything is applied: undo needs the state as it was, untouched by
    // later edits.
    juce::ValueTree previous = processor.getValueTreeState().copyState();
    juce::ValueTree next = juce::ValueTree::fromXml(*document);
    if (!next.isValid())
        return false;
    BuiltInPresetRecord record = BuiltInPresetRecord::fromXml(*document);
    // The document holds no source index, so the current one is carried over; selectPreset
    // replaces the whole record afterwards.
    record.sourceIndex = currentPreset.sourceIndex;
    juce::UndoManager* undo = processor.getUndoManager();
    if (undo != nullptr)
    {
        // A transaction of its own makes one undo step revert just this load. The manager takes
        // ownership of the action.
        undo->beginNewTransaction("Preset change");
        undo->perform(new PresetChangeAction(processor, next, previous));
    }
    else
    {
        processor.applyStateTree(next);
    }
    currentPreset = record;
    return true;
}

void BuiltInPresetLibrary::selectPreset(int index)
{
    BuiltInPresetRecord entry;
    {
        // The lock covers only the copy, so a rebuild need not wait while the preset loads.
        const juce::ScopedReadLock lock(listLock);
        if (index < 0 || index >= static_cast<int>(records.size()))
            return;
        entry = records[static_cast<size_t>(index)];
    }
    // A user file that did not parse is listed without a name and stops here.
    if (entry.name.isEmpty())
        return;
    const int factoryCount = processor.getNumFactoryPresets();
    if (entry.sourceIndex >= 0 && entry.sourceIndex < factoryCount)
    {
        processor.setCurrentProgram(entry.sourceIndex);
    }
    else if (entry.filePath.isNotEmpty())
    {
        const juce::File file(entry.filePath);
        if (file.existsAsFile())
            if (const std::unique_ptr<juce::XmlElement> doc = juce::parseXML(file))
                loadPresetXml(doc.get());
    }
    currentPreset = entry;
}

int BuiltInPresetLibrary::indexOfPresetNamed(const juce::String& name, bool factoryOrPackOnly) const
{
    if (name.isEmpty())
        return -1;
    const juce::ScopedReadLock lock(listLock);
    for (size_t i = 0; i < records.size(); ++i)
    {
        const BuiltInPresetRecord& r = records[i];
        // User records carry -1. Among equal names the stable sort keeps factory records first, in
        // program order.
        if (factoryOrPackOnly && r.sourceIndex < 0)
            continue;
        if (r.name == name)
            return static_cast<int>(i);
    }
    return -1;
}

void BuiltInPresetLibrary::rebuildLibrary()
{
    std::vector<BuiltInPresetRecord> list;
    const int factoryCount = processor.getNumFactoryPresets();
    for (int i = 0; i < factoryCount; ++i)
        if (const std::unique_ptr<juce::XmlElement> doc = processor.getFactoryPresetXml(i))
        {
            BuiltInPresetRecord r = BuiltInPresetRecord::fromXml(*doc);
            // The program number, not the list position: programs without a document are skipped
            // and sorting moves the rest.
            r.sourceIndex = i;
            list.push_back(r);
        }
    for (const juce::File& file :
         userPresetFolder.findChildFiles(juce::File::findFiles, false, "*." + fileExtension))
    {
        BuiltInPresetRecord r;
        if (const std::unique_ptr<juce::XmlElement> doc = juce::parseXML(file))
            r = BuiltInPresetRecord::fromXml(*doc);
        r.filePath = file.getFullPathName();
        r.sourceIndex = -1;
        // Needed for a file that did not parse, whose key would otherwise stay empty instead of
        // ":".
        r.updateKey();
        list.push_back(r);
    }
    // The comparison is case-sensitive, so "Zed" comes before "alpha".
    std::stable_sort(list.begin(), list.end(),
                     [](const BuiltInPresetRecord& a, const BuiltInPresetRecord& b) { return a.name.compare(b.name) < 0; });
    const juce::ScopedWriteLock lock(listLock);
    records = std::move(list);
}

int BuiltInPresetLibrary::getNumEntries() const
{
    const juce::ScopedReadLock lock(listLock);
    return static_cast<int>(records.size());
}

BuiltInPresetRecord BuiltInPresetLibrary::getEntry(int index) const
{
    const juce::ScopedReadLock lock(listLock);
    // An index gone stale after a rebuild yields a blank record with source index -1.
    if (index < 0 || index >= static_cast<int>(records.size()))
        return {};
    return records[static_cast<size_t>(index)];
}
} // namespace velmora
