#include "presets/preset_record.h"

#include <juce_data_structures/juce_data_structures.h>

namespace velmora
{
juce::StringArray splitTags(const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens(text, ";", "\"");
    return tokens;
}

namespace
{
PresetRecord recordFromTree(const juce::ValueTree& tree)
{
    PresetRecord record;
    record.name = tree.getProperty("name").toString();
    record.notes = tree.getProperty("notes").toString();
    record.date = static_cast<juce::int64>(tree.getProperty("date"));
    record.author = tree.getProperty("author").toString();
    record.tags = splitTags(tree.getProperty("tags").toString());
    record.tags.sortNatural();
    return record;
}
} // namespace

PresetRecord PresetRecord::fromXmlText(const juce::String& xmlText)
{
    return recordFromTree(juce::ValueTree::fromXml(xmlText));
}

PresetRecord PresetRecord::fromXml(const juce::XmlElement& document)
{
    return recordFromTree(juce::ValueTree::fromXml(document));
}

void PresetRecord::updateKey()
{
    key = (author + ":" + name).replaceCharacter(';', '_');
}

bool readPresetFileText(const juce::File& file, juce::String& text)
{
    text = {};
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return false;
    const juce::int64 size = file.getSize();
    if (size > kMaxPresetDocumentBytes)
        return false;

    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return false;
    juce::MemoryBlock bytes;
    // One byte past the limit tells a file that grew since its size was taken.
    in.readIntoMemoryBlock(bytes, static_cast<ssize_t>(kMaxPresetDocumentBytes + 1));
    if (static_cast<juce::int64>(bytes.getSize()) > kMaxPresetDocumentBytes)
        return false;
    text = juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize()));
    return true;
}
} // namespace velmora
