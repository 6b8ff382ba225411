#include "presets/preset_record.h"

#include "presets/preset_files.h"

#include <cstdio>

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
    // A terminator past the end: the decoder looks one byte beyond a lone byte-order mark.
    const size_t length = bytes.getSize();
    bytes.append("", 1);
    text = juce::String::createStringFromData(bytes.getData(), static_cast<int>(length));
    // Text the XML parser would recurse through level by level never reaches it.
    if (!xmlNestingWithin(text))
    {
        std::printf("Preset file \"%s\" nests too deeply and was not read\n", file.getFullPathName().toRawUTF8());
        text = {};
        return false;
    }
    return true;
}
} // namespace velmora
