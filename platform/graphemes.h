#pragma once
// What a reader sees as one character: Unicode's extended grapheme clusters (UAX #29). A letter
// with its combining marks, a Hangul syllable spelt as jamo, an emoji with its skin tone or its
// joined parts, a flag of two regional indicators, a CR LF pair: each is one character, however
// many code points it takes. Limits on names count these, and a text is only ever cut between
// them, so that no letter loses its marks.

#include <cstddef>
#include <string_view>

namespace velmora::platform
{
// Where the character that starts at `from` ends: the index of the next boundary, or
// text.size(). `from` must be a boundary (0 always is).
size_t nextCharacterBoundary(std::u32string_view text, size_t from);
// How many characters the text holds.
size_t countCharacters(std::u32string_view text);
} // namespace velmora::platform
