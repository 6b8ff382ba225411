#pragma once
// The least of a preset library that the processor itself needs: the factory and user
// records, favourites, selection by index and undoable preset loads. The full library (filters,
// sort orders, file operations, packs) replaces it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace velmora
{
class SynthBaseProcessor;

struct BuiltInPresetRecord
{
    juce::String name;
    int sourceIndex = -1; // factory program, or -1 for a user preset
    juce::String key;     // author ":" name, with ";" replaced by "_"
    juce::int64 date = 0; // milliseconds since 1970
    juce::String filePath;
    juce::String author;
    juce::String notes;
    juce::StringArray tags;

    void updateKey();
    // The metadata of a preset document; fields the document lacks stay empty.
    static BuiltInPresetRecord fromXml(const juce::XmlElement& document);
};

class BuiltInPresetLibrary
{
public:
    static constexpr int kFormatVersion = 6;

    // Reads the "favorites" setting and creates the user preset folder; the processor's
    // settings must already be open.
    BuiltInPresetLibrary(SynthBaseProcessor& processor, const juce::String& presetExtension);

    // An undoable preset change applying the document's state; false for no document.
    bool loadPresetXml(const juce::XmlElement* document);
    // Loads entry `index` of the current list; other indices are ignored. Message thread.
    void selectPreset(int index);
    // Index of the first record with exactly this name, -1 when none (or the name is empty).
    int indexOfPresetNamed(const juce::String& name, bool factoryOrPackOnly) const;

    // Re-reads the factory documents and the user folder.
    void rebuildLibrary();

    int getNumEntries() const;
    BuiltInPresetRecord getEntry(int index) const;
    const BuiltInPresetRecord& getCurrentPreset() const { return currentPreset; }
    juce::StringArray& getFavourites() { return favourites; }
    int getFormatVersion() const { return formatVersion; }
    const juce::String& getFileExtension() const { return fileExtension; }
    juce::File getUserPresetFolder() const { return userPresetFolder; }

private:
    SynthBaseProcessor& processor;
    juce::String fileExtension;
    int formatVersion = kFormatVersion;
    juce::StringArray favourites;
    BuiltInPresetRecord currentPreset;
    juce::File userPresetFolder;
    std::vector<BuiltInPresetRecord> records; // in name order
    mutable juce::ReadWriteLock listLock;
};
} // namespace velmora
