#include "presets/preset_record.h"

#include "presets/preset_files.h"
#include "common/safe_file.h"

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
    return PresetRecord::fromAttributes(tree.getProperty("name").toString(), tree.getProperty("notes").toString(),
                                        tree.getProperty("date").toString(), tree.getProperty("author").toString(),
                                        tree.getProperty("tags").toString());
}
} // namespace

PresetRecord PresetRecord::fromAttributes(const juce::String& name, const juce::String& notes,
                                          const juce::String& date, const juce::String& author,
                                          const juce::String& tags)
{
    PresetRecord record;
    record.name = name;
    record.notes = notes;
    record.date = static_cast<juce::int64>(juce::var(date));
    record.author = author;
    record.tags = splitTags(tags);
    record.tags.sortNatural();
    return record;
}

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

bool readPresetFileText(const juce::File& file, juce::String& text, juce::String* problem)
{
    text = {};
    const auto fail = [problem](const juce::String& why) {
        if (problem != nullptr)
            *problem = why;
        return false;
    };
    // Only a regular file, opened non-blocking, read up to the bound whatever its size said.
    auto contents = safe_file::readRegularFile(file, static_cast<size_t>(kMaxPresetDocumentBytes));
    switch (contents.outcome)
    {
        case safe_file::Outcome::read: break;
        case safe_file::Outcome::missing: return fail("cannot be found");
        case safe_file::Outcome::notRegular: return fail("is not a regular file (" + contents.problem + ")");
        case safe_file::Outcome::tooLarge:
            return fail("is larger than any preset (" + juce::String(kMaxPresetDocumentBytes / (1024 * 1024)) + " MB)");
        case safe_file::Outcome::unreadable: return fail(contents.problem);
    }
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
        return fail("is not a preset (its shape is beyond any preset's)");
    }
    return true;
}
} // namespace velmora
