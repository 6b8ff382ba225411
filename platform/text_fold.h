#pragma once
// Letter case and text order, the same under every locale. Hosts call setlocale(LC_ALL, "")
// at start, and the C library's case mapping then follows the user's language: under a Turkish
// locale "i" upper-cases to a dotted capital and "I" lower-cases to a dotless small letter, so
// "init" would no longer find "Init". Every comparison in the product that ignores letter case
// goes through here instead.
//
// Two folds: keyword texts (parameter texts, switch texts, setting keys, key codes) are ASCII
// and fold only A-Z; names the user writes (presets, tags, authors, packs) are UTF-8 and fold
// by Unicode's simple case folding, one code point to one, the same in every language (so ß
// and SS stay different, and the Turkish dotted and dotless i are letters of their own).

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::platform
{
// ---------------------------------------------------------------- ASCII keyword texts

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
constexpr char32_t asciiUpper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool containsIgnoringAsciiCase(std::string_view text, std::string_view part);

// ---------------------------------------------------------------- UTF-8 names

// One code point read from UTF-8 at `at`, which moves past it. A byte that starts no valid
// sequence reads as itself, moved out of the way of real characters (0xDC80 + byte, as
// surrogates never occur in UTF-8), so that damaged names still compare as their bytes.
char32_t nextCodePoint(std::string_view text, size_t& at);
// The code point written as UTF-8 at the end of `out`.
void appendUtf8(std::string& out, char32_t c);

// Unicode's simple case folding of one code point; code points without a folding map to
// themselves.
char32_t foldCase(char32_t c);
// Letters, marks and digits of any script (Unicode general categories L, M and N).
bool isLetterOrDigit(char32_t c);
// The blanks that separate words (no-break spaces are not among them).
bool isWhiteSpace(char32_t c);

// Whole-text and substring comparisons of the composed texts under the simple case folding.
// Bytes that are not UTF-8 compare as themselves.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool containsIgnoringCase(std::string_view text, std::string_view part);

// ---------------------------------------------------------------- one spelling

// Unicode's canonical composition (NFC) of UTF-8 text: text that reads the same has one spelling,
// whether an accent came as part of its letter ("\u00e9") or as a letter and a combining mark
// ("e" + U+0301, as some keyboards, file systems and older files give it). Every comparison of
// names and tags is made on this form. Bytes that are not UTF-8 stay as they are.
std::string composed(std::string_view text);
// False for text that is in its one spelling for certain (every code point below U+0300, where
// no mark lies): composing it is a copy.
bool mayChangeWhenComposed(std::string_view text);
// The character that canonical composition joins `first` and a following `second` into ("e" and
// U+0301 give U+00E9; a Hangul lead and vowel, their syllable), or 0 where it joins none.
char32_t primaryComposite(char32_t first, char32_t second);
// A mark that takes no room of its own (general categories Mn and Me): drawn over the character
// before it.
bool isNonSpacingMark(char32_t c);
// A control or format character (general categories Cc and Cf: joiners, direction marks, the
// byte order mark): it draws nothing.
bool isControlOrFormat(char32_t c);

// Whether the character is drawn: a letter, digit, punctuation mark or symbol that renderers do
// not leave out. White space, controls, format characters (zero-width space, joiners, direction
// marks), variation selectors and combining marks without a letter draw nothing of their own.
bool isDrawnCharacter(char32_t c);
// Whether some character of the UTF-8 text is drawn: a name that is not shows blank.
bool showsSomething(std::string_view text);
// The text without the blanks at either end: white space, no-break spaces and the zero-width
// spaces that copied text carries.
std::string_view trimmedBlanks(std::string_view text);

// Natural order: white space before each character skipped, runs of digits compared by their
// value, a character that is neither letter nor digit (the end included) before one that is,
// and otherwise by code point (capitals before small letters, unless ignoreCase). Negative,
// zero or positive as a comes before, with or after b. The texts are compared as they are:
// callers that sort compose each key once.
int compareNatural(std::string_view a, std::string_view b, bool ignoreCase);
} // namespace velmora::platform
