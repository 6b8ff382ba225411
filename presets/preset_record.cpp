#include "presets/preset_record.h"

#include "presets/preset_files.h"

#include <cstdio>

#include <juce_data_structures/juce_data_structures.h>

namespace velmora
{
juce::StringArray splitTags(const juce::String& text)
{
    // Only the text of the first kMaxTagsPerPreset tags is split: a document of a hundred
    // thousand tags costs no more than one of a few hundred.
    juce::String kept = text;
    int separators = 0;
    bool quoted = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == ';' && !quoted && ++separators == kMaxTagsPerPreset)
        {
            kept = juce::String(text.getCharPointer(), p);
            std::printf("A preset has more than %d tags; the first %d were kept\n", kMaxTagsPerPreset, kMaxTagsPerPreset);
            break;
        }
    }
    juce::StringArray tokens;
    tokens.addTokens(kept, ";", "\"");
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
    if (!isRegularFile(file))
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
    if (!xmlWithinLimits(text))
    {
        std::printf("Preset file \"%s\" was not read\n", file.getFullPathName().toRawUTF8());
        text = {};
        return false;
    }
    return true;
}
} // namespace velmora
