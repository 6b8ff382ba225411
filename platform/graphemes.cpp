/*
 * Splits UTF-32 text into the characters a reader sees. breakOf finds a code point's break class
 * in a table of ranges, and nextCharacterBoundary compares each class with the one before it until
 * a pair does not join. Emoji sequences and flags depend on more than the last pair, so the walk
 * carries a little state for them. That state starts afresh in each call, and countCharacters hops
 * from one boundary to the next.
 */
#include "platform/graphemes.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace velmora::platform
{
namespace
{
enum class GraphemeBreak : uint8_t
{
    other,
    cr,
    lf,
    control,
    extend,
    zwj,
    regionalIndicator,
    prepend,
    spacingMark,
    l,
    v,
    t,
    lv,
    lvt,
    pictographic, // Extended_Pictographic, whose break property is Other
};

struct BreakRange
{
    char32_t first;
    char32_t last;
    GraphemeBreak value;
};

#include "platform/unicode_grapheme_tables.inc"

GraphemeBreak breakOf(char32_t c)
{
    // Printable ASCII is Other: names are mostly that.
    if (c >= 0x20 && c < 0x7f)
        return GraphemeBreak::other;
    // Finds the first range that starts after c, so only the range before it can hold c. This
    // needs the table sorted, with no overlaps.
    const auto after = std::upper_bound(std::begin(kBreakRanges), std::end(kBreakRanges), c,
                                        [](char32_t code, const BreakRange& range) { return code < range.first; });
    if (after == std::begin(kBreakRanges) || c > std::prev(after)->last)
        return GraphemeBreak::other;
    return std::prev(after)->value;
}

bool isControlLike(GraphemeBreak b)
{
    return b == GraphemeBreak::cr || b == GraphemeBreak::lf || b == GraphemeBreak::control;
}
} // namespace

size_t nextCharacterBoundary(std::u32string_view text, size_t from)
{
    if (from >= text.size())
        return text.size();
    using B = GraphemeBreak;
    // Within the character so far: an emoji and its extenders (ExtPict Extend*), then the joiner
    // after them (ExtPict Extend* ZWJ), which joins the next pictograph; and the count of
    // regional indicators, which pair up into flags.
    enum class Emoji
    {
        none,
        pictograph,
        joiner
    };
    B previous = breakOf(text[from]);
    Emoji emoji = previous == B::pictographic ? Emoji::pictograph : Emoji::none;
    int indicators = previous == B::regionalIndicator ? 1 : 0;
    size_t at = from + 1;
    for (; at < text.size(); ++at)
    {
        const B current = breakOf(text[at]);
        // The first matching rule decides, so the order matters: controls are tested before
        // extenders, and a combining mark after a line feed starts a character of its own. A pair
        // that no rule names breaks.
        bool joins = false;
        if (previous == B::cr && current == B::lf)
            joins = true; // GB3
        else if (isControlLike(previous) || isControlLike(current))
            joins = false; // GB4, GB5
        else if (previous == B::l && (current == B::l || current == B::v || current == B::lv || current == B::lvt))
            joins = true; // GB6
        else if ((previous == B::lv || previous == B::v) && (current == B::v || current == B::t))
            joins = true; // GB7
        else if ((previous == B::lvt || previous == B::t) && current == B::t)
            joins = true; // GB8
        else if (current == B::extend || current == B::zwj || current == B::spacingMark || previous == B::prepend)
            joins = true; // GB9, GB9a, GB9b
        else if (previous == B::zwj && current == B::pictographic && emoji == Emoji::joiner)
            joins = true; // GB11
        else if (previous == B::regionalIndicator && current == B::regionalIndicator)
            joins = indicators % 2 == 1; // GB12, GB13
        if (!joins)
            break;

        // Only a pictograph can lead to the joiner state: after a letter and a joiner, a
        // pictograph starts a new character.
        if (current == B::pictographic)
            emoji = Emoji::pictograph;
        else if (current == B::extend)
            emoji = emoji == Emoji::pictograph ? Emoji::pictograph : Emoji::none;
        else if (current == B::zwj)
            emoji = emoji == Emoji::pictograph ? Emoji::joiner : Emoji::none;
        else
            emoji = Emoji::none;
        // With three indicators in a row, the second joins at count 1 and the third breaks at
        // count 2, starting the next character.
        indicators = current == B::regionalIndicator ? indicators + 1 : 0;
        previous = current;
    }
    return at;
}

size_t countCharacters(std::u32string_view text)
{
    size_t count = 0;
    // Each step advances by at least one code point, so the loop ends; an empty text gives 0.
    for (size_t at = 0; at < text.size(); at = nextCharacterBoundary(text, at))
        ++count;
    return count;
}
} // namespace velmora::platform
