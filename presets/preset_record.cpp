#include "presets/preset_record.h"

#include "presets/preset_files.h"
#include "common/safe_file.h"
#include "common/string_fold.h"

#include <cstdio>
#include <string>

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
    fold::sortNaturalIgnoringCase(record.tags);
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
    // Only a regular file, opened non-blocking, read up to the bound whatever its size said.
    auto contents = safe_file::readRegularFile(file, static_cast<size_t>(kMaxPresetDocumentBytes));
    if (!contents.wasRead())
        return false;
    // A terminator past the end: the decoder looks one byte beyond a lone byte-order mark.
    std::string& bytes = contents.bytes;
    const size_t length = bytes.size();
    bytes.push_back('\0');
    text = juce::String::createStringFromData(bytes.data(), static_cast<int>(length));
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
