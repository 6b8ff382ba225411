#include "widgets/name_entry_gate.h"

#include "common/string_fold.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "platform/graphemes.h"
#include "presets/preset_record.h"

#include <string>
#include <utility>
#include <vector>

namespace velmora
{
namespace
{
std::u32string codePointsOf(const juce::String& text)
{
    std::u32string out;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        out += static_cast<char32_t>(p.getAndAdvance());
    return out;
}

// The line end a copied line brings: the name would lose it at its end anyway.
bool isLineEndOrTab(juce::juce_wchar c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || c == 0x85 || c == 0x2028 || c == 0x2029;
}

juce::String capitalised(const juce::String& noun)
{
    return "A " + noun;
}

juce::String tooLongNote(const juce::String& noun)
{
    return capitalised(noun) + " holds at most " + juce::String(kMaxNameCharacters) + " characters";
}
} // namespace

int countShownCharacters(const juce::String& text)
{
    return static_cast<int>(platform::countCharacters(codePointsOf(text)));
}

NameEntry admitTypedName(const juce::String& before, const juce::String& typed, const juce::String& after,
                         const juce::String& noun)
{
    // Line ends at an end of the name are what a copied line brings along; within it, they are
    // refused with the rest.
    int start = 0, end = typed.length();
    if (fold::trimmedBlanks(before).isEmpty())
        while (start < end && isLineEndOrTab(typed[start]))
            ++start;
    if (fold::trimmedBlanks(after).isEmpty())
        while (end > start && isLineEndOrTab(typed[end - 1]))
            --end;
    const juce::String text = typed.substring(start, end);

    for (auto p = text.getCharPointer(); !p.isEmpty();)
        if (const juce::String what = characterANameCannotHold(p.getAndAdvance()); what.isNotEmpty())
            return { {}, capitalised(noun) + " cannot hold " + what, true };

    const std::u32string head = codePointsOf(before + text);
    const std::u32string tail = codePointsOf(after);
    const auto fits = [&](size_t cut) {
        return platform::countCharacters(head.substr(0, cut) + tail) <= static_cast<size_t>(kMaxNameCharacters);
    };
    if (fits(head.size()))
        return { text, {}, false };

    // Cut between whole characters of the text as it reads after `before`: the longest part
    // that still fits. Only the boundaries up to one past the limit can fit.
    const size_t typedFrom = static_cast<size_t>(before.length());
    std::vector<size_t> cuts;
    size_t characters = 0;
    for (size_t at = 0; at < head.size() && characters <= static_cast<size_t>(kMaxNameCharacters);)
    {
        at = platform::nextCharacterBoundary(head, at);
        ++characters;
        if (at > typedFrom)
            cuts.push_back(at);
    }
    for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut)
        if (fits(*cut))
            return { text.substring(0, static_cast<int>(*cut - typedFrom)), tooLongNote(noun) + ": the rest was left out",
                     false };
    return { {}, tooLongNote(noun), true };
}

NameEntryGate::NameEntryGate(juce::String noun_, Tell tell_) : noun(std::move(noun_)), tell(std::move(tell_)) {}

void NameEntryGate::install(juce::TextEditor& field, const juce::String& noun, Tell tell)
{
    field.setInputFilter(new NameEntryGate(noun, std::move(tell)), true);
}

juce::String NameEntryGate::filterNewText(juce::TextEditor& field, const juce::String& typed)
{
    const juce::String text = field.getText();
    const juce::Range<int> selection = field.getHighlightedRegion();
    const NameEntry entry = admitTypedName(text.substring(0, selection.getStart()), typed,
                                           text.substring(selection.getEnd()), noun);
    if (tell)
        tell(entry.note);
    // The field puts what it is given in place of its selection: a refusal gives the selection
    // back, so that nothing of the field is lost.
    return entry.refused ? field.getHighlightedText() : entry.taken;
}

void setUpFieldNote(juce::Label& note)
{
    note.setFont(fontForStyle("Regular", 26.0f));
    note.setColour(juce::Label::textColourId, juce::Colour(ZNColours::yellow));
    note.setJustificationType(juce::Justification::centred);
    note.setMinimumHorizontalScale(0.8f);
    note.setText({}, juce::dontSendNotification);
    note.setInterceptsMouseClicks(false, false);
}
} // namespace velmora
