#include "presets/preset_record.h"

#include "presets/preset_files.h"
#include "common/safe_file.h"
#include "common/xml_gate.h"
#include "common/string_fold.h"

#include <cstdio>
#include <limits>
#include <string>
#include <unordered_set>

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
    // A preset's tags are a set: a tag that reads the same as an earlier one (as an earlier
    // version could store it) is the same tag.
    std::unordered_set<juce::String> seen;
    for (int i = 0; i < tokens.size(); ++i)
        if (tokens[i].isNotEmpty() && !seen.insert(fold::composed(tokens[i])).second)
            tokens.remove(i--);
    return tokens;
}

juce::String characterANameCannotHold(juce::juce_wchar c)
{
    juce::String kind;
    if (c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029)
        kind = "a line break";
    else if (c == '\t')
        kind = "a tab";
    else if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        kind = "a control character";
    else if (!xml::isXmlCharacter(static_cast<uint32_t>(c)))
        kind = "a character no file can hold";
    else
        return {};
    // The code point in capitals without a case fold, which would follow the locale.
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return kind + " (" + juce::String(code) + ")";
}

CheckedName checkPresetName(const juce::String& typed)
{
    // Blanks at the ends (a tab or line break a paste brings along) are trimmed, not refused.
    const juce::String trimmed = fold::trimmedBlanks(typed);
    for (auto p = trimmed.getCharPointer(); !p.isEmpty();)
    {
        if (const juce::String what = characterANameCannotHold(p.getAndAdvance()); what.isNotEmpty())
            return { {}, "A name is one line of characters that show: it cannot hold " + what + "." };
    }
    const juce::String name = fold::trimmedBlanks(fold::composed(trimmed));
    if (!fold::showsSomething(name))
        return { {}, kNameShowsNothing };
    return { name, {} };
}

juce::String presetNameFromText(const juce::String& typed)
{
    return checkPresetName(typed).name;
}

juce::String shownPresetName(const juce::String& name)
{
    return fold::showsSomething(name) ? name : juce::String("No Name");
}

juce::int64 presetDateFromText(const juce::String& text)
{
    const juce::String t = text.trim();
    const auto digitsAt = [&t](int start, int count) {
        for (int i = start; i < start + count; ++i)
            if (!juce::CharacterFunctions::isDigit(t[i]))
                return false;
        return true;
    };
    // A calendar date, alone or leading an ISO time ("2024-02-14", "2024-02-14T10:00").
    if (t.length() >= 10 && digitsAt(0, 4) && t[4] == '-' && digitsAt(5, 2) && t[7] == '-' && digitsAt(8, 2)
        && (t.length() == 10 || t[10] == 'T' || t[10] == ' '))
    {
        const int year = t.substring(0, 4).getIntValue();
        const int month = t.substring(5, 7).getIntValue();
        const int day = t.substring(8, 10).getIntValue();
        const int daysInMonth[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        if (year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth[month - 1])
            return juce::Time(year, month - 1, day, 0, 0, 0, 0, true).toMilliseconds();
        return 0;
    }
    // The leading decimal number, as the state's other integers read; one beyond 64 bits is none.
    int i = 0;
    const bool negative = t[0] == '-';
    if (t[0] == '-' || t[0] == '+')
        ++i;
    juce::uint64 value = 0;
    int digits = 0;
    for (; juce::CharacterFunctions::isDigit(t[i]); ++i, ++digits)
    {
        const auto digit = static_cast<juce::uint64>(t[i] - '0');
        if (value > (static_cast<juce::uint64>(std::numeric_limits<juce::int64>::max()) - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    if (digits == 0)
        return 0;
    return negative ? -static_cast<juce::int64>(value) : static_cast<juce::int64>(value);
}

PresetRecord PresetRecord::fromAttributes(const juce::String& name, const juce::String& notes,
                                          const juce::String& date, const juce::String& author,
                                          const juce::String& tags)
{
    PresetRecord record;
    record.name = name;
    record.notes = notes;
    record.date = presetDateFromText(date);
    record.author = author;
    record.tags = splitTags(tags);
    fold::sortNaturalIgnoringCase(record.tags);
    return record;
}

PresetRecord PresetRecord::fromXmlText(const juce::String& xmlText)
{
    const xml::Document document = xml::parse(xmlText);
    return document ? fromXml(*document.root) : fromAttributes({}, {}, {}, {}, {});
}

PresetRecord PresetRecord::fromXml(const juce::XmlElement& document)
{
    // The outer element's own attributes, as the start-tag scan of user presets reads them: a
    // value tree of the whole document, made only to read five of them, cost a library rebuild
    // most of its time.
    return fromAttributes(document.getStringAttribute("name"), document.getStringAttribute("notes"),
                          document.getStringAttribute("date"), document.getStringAttribute("author"),
                          document.getStringAttribute("tags"));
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
    // Judged by the XML gate on the bytes themselves (a zero byte would end the text early, and
    // the framework's string type trusts its bytes to be UTF-8).
    std::string& bytes = contents.bytes;
    if (bytes.empty())
        return true; // the caller says "is empty"
    if (const juce::String refusal = xml::checkBytes(bytes.data(), bytes.size()); refusal.isNotEmpty())
    {
        std::printf("Preset file \"%s\" was not read: %s\n", file.getFullPathName().toRawUTF8(), refusal.toRawUTF8());
        return fail("is not a preset (" + refusal + ")");
    }
    // A terminator past the end: the decoder looks one byte beyond a lone byte-order mark.
    const size_t length = bytes.size();
    bytes.push_back('\0');
    text = juce::String::createStringFromData(bytes.data(), static_cast<int>(length));
    return true;
}
} // namespace velmora
