#pragma once
// One entry of the preset library: a value type copied freely between lists.

#include <juce_core/juce_core.h>

namespace velmora
{
struct PresetRecord
{
    juce::String name{"Init"};
    // 0 or more: factory documents first, then pack documents; -1: a user preset file.
    int sourceIndex = -1;
    // Author, ":" and name with every ";" replaced by "_"; renewed only by updateKey.
    juce::String key;
    juce::int64 date = 0; // milliseconds since 1970 UTC
    juce::String filePath;
    juce::String author{"User"};
    juce::String notes;
    juce::StringArray tags{juce::String()};

    // Name, notes, date, author and tags of a preset document; every other field keeps its
    // default. Text that is not XML gives empty texts, date 0 and no tags.
    static PresetRecord fromXmlText(const juce::String& xmlText);
    // The same for a document already parsed.
    static PresetRecord fromXml(const juce::XmlElement& document);
    // The same from the texts of the document's "name", "notes", "date", "author" and "tags"
    // attributes (missing ones empty).
    static PresetRecord fromAttributes(const juce::String& name, const juce::String& notes, const juce::String& date,
                                       const juce::String& author, const juce::String& tags);

    void updateKey();
    juce::String tagsText() const { return tags.joinIntoString(";"); }
};

// The one rule for a preset's name or a tag that comes from the user (typed into Save As, the
// Preset Name pane or the rename popup, a new tag) or from a file being imported: the name as the
// library keeps it, or why it cannot be kept. Letters of every script are kept as typed, composed
// to their one spelling (fold::composed), blanks trimmed from both ends. Refused, never quietly
// shortened: a line break, a tab or another control character within the name (a name is one
// line), a character no file can hold, and a name of which nothing would show (blanks,
// combining marks, invisible characters only).
struct CheckedName
{
    juce::String name;    // empty when refused
    juce::String refusal; // a sentence for the user; empty when kept

    bool isKept() const { return refusal.isEmpty(); }
};
CheckedName checkPresetName(const juce::String& typed);

// What checkPresetName refuses of one character, for the user ("a tab (U+0009)"): line breaks,
// tabs and other controls, and characters no file can hold. Empty for a character a name may hold.
juce::String characterANameCannotHold(juce::juce_wchar c);

// The most characters a name or tag typed or pasted into a field may have, counted as a reader
// sees them (a letter with its marks is one).
inline constexpr int kMaxNameCharacters = 32;

// Why a name is refused when it shows nothing.
inline constexpr const char* kNameShowsNothing =
    "A preset's name needs a letter, a digit or a sign that shows: spaces, marks and invisible "
    "characters alone cannot be told apart.";

// checkPresetName's name: empty when the name is refused.
juce::String presetNameFromText(const juce::String& typed);

// The name a list, a title or a message shows for a preset: "No Name" when nothing of it would
// show, as the top bar says of such a preset.
juce::String shownPresetName(const juce::String& name);

// Tags one preset keeps: many more than a person gives, few enough for the library's lists.
inline constexpr int kMaxTagsPerPreset = 256;

// Milliseconds since 1970 UTC from a document's "date": the decimal number of milliseconds the
// library writes, or a calendar date "YYYY-MM-DD" as the packs carry it (midnight, local time, so
// that it shows as that day). 0 for anything else.
juce::int64 presetDateFromText(const juce::String& text);

// Splits at ";" outside double quotes; quotes stay in the token, empty tokens are kept, and an
// empty text gives no tokens. A tag that reads the same as an earlier one is left out (a preset's
// tags are a set). Tokens past kMaxTagsPerPreset are dropped (reported).
juce::StringArray splitTags(const juce::String& text);

// Upper bound for one preset document read from a file or a pack entry: far above any real
// preset (a few tens of kilobytes), low enough that a bad file cannot exhaust memory.
inline constexpr juce::int64 kMaxPresetDocumentBytes = 4 * 1024 * 1024;

// The whole text of a preset file, or nothing when it is missing, a folder, unreadable or
// larger than kMaxPresetDocumentBytes. `problem`, when given, receives why, as a predicate of the
// file ("is not a regular file (a named pipe)").
bool readPresetFileText(const juce::File& file, juce::String& text, juce::String* problem = nullptr);
} // namespace velmora
