/*
 * Decodes UTF-8 one code point at a time and builds case folding, canonical composition, searching
 * and natural ordering on that. The caseless comparisons first bring both texts to composed form,
 * then fold and compare code point by code point; compareNatural skips the composing and walks two
 * cursors instead. Character properties come from sorted range tables searched by bisection, with
 * shortcuts for low code points. Bytes that are not valid UTF-8 travel through as values in the
 * surrogate range, so composed can write them back unchanged. Nothing is remembered between calls.
 */
#include "platform/text_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace velmora::platform
{
namespace
{
// A compressed stretch of the folding table: count code points, step apart, starting at first,
// each folding by adding delta. foldCase divides by step, so it must not be 0.
struct FoldRun
{
    char32_t first;
    uint16_t count;
    uint8_t step;
    int32_t delta;
};

// Both ends belong to the range. inRanges needs its tables in ascending order without overlaps.
struct CodeRange
{
    char32_t first;
    char32_t last;
};

#include "platform/unicode_case_tables.inc"

// One step of a decomposition; decompose applies the table again to both parts. The entries must
// ascend by code for its bisection.
struct Decomposition
{
    char32_t code;
    char32_t first;
    char32_t second; // 0: a single code point
};

struct ClassRange
{
    char32_t first;
    char32_t last;
    uint8_t combiningClass;
};

// The entries must ascend by first and then by second, the order in which primaryComposite
// searches them.
struct Composition
{
    char32_t first;
    char32_t second;
    char32_t composed;
};

#include "platform/unicode_normal_tables.inc"

bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Finds the first range that starts after c; only the one before it can contain c. When there is
// none before it, c lies below the whole table.
template <size_t n>
bool inRanges(const CodeRange (&ranges)[n], char32_t c)
{
    const auto after = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                        [](char32_t code, const CodeRange& range) { return code < range.first; });
    return after != std::begin(ranges) && c <= std::prev(after)->last;
}

// What nextCodePoint gives for a byte that starts no valid sequence: 0xDC80 + the byte, which is
// 0x80 or more.
bool isStrayByte(char32_t c) { return c >= 0xDC80u + 0x80u && c <= 0xDC80u + 0xFFu; }

// ---------------------------------------------------------------- canonical composition

// Hangul syllables decompose and compose by arithmetic rather than by table.
constexpr char32_t kSyllableBase = 0xAC00, kLeadBase = 0x1100, kVowelBase = 0x1161, kTrailBase = 0x11A7;
constexpr char32_t kLeadCount = 19, kVowelCount = 21, kTrailCount = 28;
// 21 * 28 = 588 syllables for each lead, and 19 * 588 = 11172 in total.
constexpr char32_t kSyllablesPerLead = kVowelCount * kTrailCount, kSyllableCount = kLeadCount * kSyllablesPerLead;

// Gives 0 for a code point outside the table, which the callers treat as a letter: it ends a
// sequence of marks and can take marks itself.
uint8_t combiningClass(char32_t c)
{
    if (c < 0x300)
        return 0;
    const auto after = std::upper_bound(std::begin(kCombiningClasses), std::end(kCombiningClasses), c,
                                        [](char32_t code, const ClassRange& range) { return code < range.first; });
    return after != std::begin(kCombiningClasses) && c <= std::prev(after)->last ? std::prev(after)->combiningClass
                                                                                  : 0;
}

void decompose(char32_t c, std::u32string& out)
{
    if (c >= kSyllableBase && c < kSyllableBase + kSyllableCount)
    {
        // For U+D55C, s is 10588: 10588 / 588 = 18 gives lead U+1112, the remainder 4 / 28 = 0
        // gives vowel U+1161, and 10588 % 28 = 4 gives trail U+11AB.
        const char32_t s = c - kSyllableBase;
        out.push_back(kLeadBase + s / kSyllablesPerLead);
        out.push_back(kVowelBase + (s % kSyllablesPerLead) / kTrailCount);
        // A remainder of 0 means a syllable without a trailing consonant; kTrailBase itself is one
        // below the first real trail and must not be written.
        if (s % kTrailCount != 0)
            out.push_back(kTrailBase + s % kTrailCount);
        return;
    }
    const auto at = c < 0xC0 ? std::end(kDecompositions)
                             : std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), c,
                                                [](const Decomposition& d, char32_t code) { return d.code < code; });
    if (at == std::end(kDecompositions) || at->code != c)
    {
        out.push_back(c);
        return;
    }
    // Either part may have a decomposition of its own, so both are taken apart until no entry
    // matches: U+1EAD gives U+1EA1 and U+0302, and U+1EA1 in turn gives "a" and U+0323.
    decompose(at->first, out);
    if (at->second != 0)
        decompose(at->second, out);
}

// Canonical order: each sequence of marks (code points of a class above 0) sorted by class,
// stably. A short sequence is sorted in place; a long one (a name made of thousands of marks) by
// counting its classes, so that the time stays linear in its length whatever its marks.
void putMarksInCanonicalOrder(std::u32string& chars, std::basic_string<uint8_t>& classes)
{
    constexpr size_t kSortedInPlace = 32;
    std::u32string sorted;
    for (size_t begin = 0; begin < chars.size();)
    {
        if (classes[begin] == 0)
        {
            ++begin;
            continue;
        }
        size_t end = begin + 1;
        while (end < chars.size() && classes[end] != 0)
            ++end;
        if (end - begin <= kSortedInPlace)
        {
            // Insertion sort, at most 496 swaps for 32 marks. The strict comparison leaves marks
            // of equal class in their written order, which canonical order requires; chars and
            // classes must move together.
            for (size_t i = begin + 1; i < end; ++i)
                for (size_t j = i; j > begin && classes[j - 1] > classes[j]; --j)
                {
                    std::swap(chars[j - 1], chars[j]);
                    std::swap(classes[j - 1], classes[j]);
                }
        }
        else
        {
            // Counts are stored one slot up, so that after the running sum start[c] is the offset
            // of the first mark of class c. Classes reach 255, hence 257 slots. For classes 230,
            // 220, 230, start[220] is 0 and start[230] is 1.
            size_t start[257] = {};
            for (size_t i = begin; i < end; ++i)
                ++start[classes[i] + 1];
            for (size_t c = 1; c < 257; ++c)
                start[c] += start[c - 1];
            sorted.assign(end - begin, 0);
            for (size_t i = begin; i < end; ++i)
                sorted[start[classes[i]]++] = chars[i];
            // Placing the marks has moved each start[c] to the end of its class, so the classes
            // can be rewritten from these ends alone: in the example start[220] is now 1 and
            // start[230] is 3, giving 220, 230, 230.
            std::copy(sorted.begin(), sorted.end(), chars.begin() + std::ptrdiff_t(begin));
            for (size_t c = 1, i = begin; c < 256; ++c)
                while (i < begin + start[c])
                    classes[i++] = uint8_t(c);
        }
        begin = end;
    }
}

// NFC of a run of code points: full canonical decomposition, marks put in canonical order, then
// each mark joined to the letter before it where a primary composite exists and nothing between
// them blocks it (a mark of the same or a higher class, or another letter). Linear in the run's
// length.
void appendComposed(const std::u32string& run, std::string& out)
{
    std::u32string chars;
    chars.reserve(run.size() + 8);
    for (const char32_t c : run)
        decompose(c, chars);
    std::basic_string<uint8_t> classes(chars.size(), 0);
    for (size_t i = 0; i < chars.size(); ++i)
        classes[i] = combiningClass(chars[i]);
    putMarksInCanonicalOrder(chars, classes);
    if (!chars.empty())
    {
        // The text is compacted in place: starter is the index of the letter that marks may join,
        // kept the number of code points retained so far. kept never passes i, so no unread code
        // point is overwritten.
        size_t starter = 0, kept = 1;
        // A text that starts with a mark has no letter for it to join.
        int lastClass = classes[0] == 0 ? 0 : 256;
        for (size_t i = 1; i < chars.size(); ++i)
        {
            const char32_t c = chars[i];
            const int cc = classes[i];
            const char32_t joined = primaryComposite(chars[starter], c);
            // lastClass is the class of the last code point kept, 0 when that is the starter
            // itself. A joined mark leaves it untouched, as it no longer stands in between. With
            // "a", U+0323 (class 220), U+0302 (class 230), the first join gives U+1EA1 and the
            // second U+1EAD. The initial 256 exceeds every class, so it blocks the join.
            if (joined != 0 && (lastClass < cc || lastClass == 0))
            {
                chars[starter] = joined;
                continue;
            }
            if (cc == 0)
                starter = kept;
            lastClass = cc;
            chars[kept++] = c;
        }
        chars.resize(kept);
    }
    for (const char32_t c : chars)
        appendUtf8(out, c);
}

// A cursor over UTF-8 text; reads 0 at the end.
struct Cursor
{
    std::string_view text;
    size_t at = 0;

    char32_t peek() const
    {
        // Decodes through a copy of the position, so that looking ahead does not move the cursor.
        size_t copy = at;
        return at < text.size() ? nextCodePoint(text, copy) : 0;
    }
    char32_t next() { return at < text.size() ? nextCodePoint(text, at) : 0; }
    void skipWhiteSpace()
    {
        while (at < text.size() && isWhiteSpace(peek()))
            next();
    }
};

// Digit runs, both starting at a digit. Without a leading zero the longer run is the larger
// number, and of equal lengths the first differing digit decides; with one, the runs compare as
// fractions, digit by digit, the shorter first.
int compareDigitRunsByValue(Cursor a, Cursor b)
{
    // The first difference is only remembered, because a longer run still wins: for 12 against 9
    // the bias becomes -1, then the second run ends first and the result is 1. No number is built,
    // so long runs cannot overflow. The cursors are copies; the caller's stay at the start of the
    // runs.
    for (int bias = 0;;)
    {
        const char32_t x = a.next(), y = b.next();
        const bool dx = isAsciiDigit(x), dy = isAsciiDigit(y);
        if (!dx && !dy)
            return bias;
        if (!dx)
            return -1;
        if (!dy)
            return 1;
        if (x != y && bias == 0)
            bias = x < y ? -1 : 1;
    }
}

int compareDigitRunsAsFractions(Cursor a, Cursor b)
{
    for (;;)
    {
        const char32_t x = a.next(), y = b.next();
        const bool dx = isAsciiDigit(x), dy = isAsciiDigit(y);
        if (!dx && !dy)
            return 0;
        if (!dx)
            return -1;
        if (!dy)
            return 1;
        if (x != y)
            return x < y ? -1 : 1;
    }
}
} // namespace

// Requires at to be below text.size(), as the lead byte is read unchecked. It moves on by at least
// one byte, which is what ends the loops built on it.
char32_t nextCodePoint(std::string_view text, size_t& at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80)
    {
        ++at;
        return lead;
    }
    // The lead byte gives the length and its own payload bits; minimum is the smallest code point
    // that needs that length. C0, C1 and F5 upwards can start no valid sequence and leave length
    // at 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, c = lead & 0x1Fu, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, c = lead & 0x0Fu, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, c = lead & 0x07u, minimum = 0x10000;
    if (length != 0 && at + length <= text.size())
    {
        bool valid = true;
        for (size_t i = 1; i < length && valid; ++i)
        {
            valid = (byte(at + i) & 0xC0u) == 0x80u;
            c = (c << 6) | (byte(at + i) & 0x3Fu);
        }
        // Rejects overlong forms, surrogates and values past the Unicode range. E2 82 AC passes:
        // 2, then 0x82, then 0x20AC, which is at least 0x800. E0 80 80 fails, as it yields 0.
        if (valid && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF))
        {
            at += length;
            return c;
        }
    }
    // Only the lead byte is given up; the bytes after it are read afresh, so a valid character
    // behind a broken sequence is still found.
    ++at;
    return 0xDC80u + lead;
}

// Does not check c. A stray-byte value passed here would come out as three bytes, which is why
// composed writes such bytes itself. U+00E9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else if (c < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = asciiLower(c);
    return lower;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool containsIgnoringAsciiCase(std::string_view text, std::string_view part)
{
    // The empty part needs its own test: in an empty text std::search returns the end, which would
    // read as not found.
    return part.empty()
           || std::search(text.begin(), text.end(), part.begin(), part.end(),
                          [](char x, char y) { return asciiLower(x) == asciiLower(y); })
                  != text.end();
}

char32_t foldCase(char32_t c)
{
    if (c < 0x80)
        return c >= U'A' && c <= U'Z' ? c + 32 : c;
    const auto after = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                                        [](char32_t code, const FoldRun& run) { return code < run.first; });
    if (after == std::begin(kFoldRuns))
        return c;
    const FoldRun& run = *std::prev(after);
    const char32_t offset = c - run.first;
    // Code points between the steps, or past the run's last one, have no folding. A run with first
    // 0x100, step 2 and delta 1 turns 0x102 into 0x103 and leaves 0x101 alone.
    if (offset % run.step != 0 || offset / run.step >= run.count)
        return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
}

bool isLetterOrDigit(char32_t c)
{
    if (c < 0x80)
        return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
    return inRanges(kLetterOrDigitRanges, c);
}

bool isWhiteSpace(char32_t c)
{
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0x1680 || (c >= 0x2000 && c <= 0x2006)
           || (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

bool mayChangeWhenComposed(std::string_view text)
{
    // A code point of U+0300 or more starts with a byte of 0xCC or more.
    return std::any_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) >= 0xCC; });
}

char32_t primaryComposite(char32_t first, char32_t second)
{
    if (first >= kLeadBase && first < kLeadBase + kLeadCount && second >= kVowelBase
        && second < kVowelBase + kVowelCount)
        return kSyllableBase + ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
    // A trail joins only a syllable that has none yet, recognised by an offset divisible by 28.
    // U+1112 and U+1161 give U+D558, and U+11AB then gives U+D55C.
    if (first >= kSyllableBase && first < kSyllableBase + kSyllableCount && (first - kSyllableBase) % kTrailCount == 0
        && second > kTrailBase && second < kTrailBase + kTrailCount)
        return first + (second - kTrailBase);
    const Composition key { first, second, 0 };
    const auto at = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), key,
                                     [](const Composition& a, const Composition& b) {
                                         return a.first != b.first ? a.first < b.first : a.second < b.second;
                                     });
    return at != std::end(kCompositions) && at->first == first && at->second == second ? at->composed : 0;
}

// Latin text, most of what is drawn, answers before the search.
bool isNonSpacingMark(char32_t c) { return c >= 0x300 && inRanges(kNonSpacingMarkRanges, c); }
bool isControlOrFormat(char32_t c) { return (c < 0x20 || c >= 0x7f) && inRanges(kControlOrFormatRanges, c); }

namespace
{
// The text, or its composed copy in `storage` when that differs.
std::string_view composedView(std::string_view text, std::string& storage)
{
    // The result points into text or into storage, so both must outlive it, and two views held
    // together need separate storages.
    if (!mayChangeWhenComposed(text))
        return text;
    storage = composed(text);
    return storage;
}

bool equalsFolded(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (foldCase(nextCodePoint(a, i)) != foldCase(nextCodePoint(b, j)))
            return false;
    return i == a.size() && j == b.size();
}

bool containsFolded(std::string_view text, std::string_view part)
{
    if (part.empty())
        return true;
    // Start positions advance by whole code points, so a match cannot begin inside a character.
    // Running out of text before part is finished counts as a mismatch.
    for (size_t start = 0; start < text.size(); nextCodePoint(text, start))
    {
        size_t i = start, j = 0;
        bool same = true;
        while (same && j < part.size())
            same = i < text.size() && foldCase(nextCodePoint(text, i)) == foldCase(nextCodePoint(part, j));
        if (same)
            return true;
    }
    return false;
}
} // namespace

std::string composed(std::string_view text)
{
    if (!mayChangeWhenComposed(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::u32string run;
    for (size_t at = 0; at < text.size();)
    {
        const char32_t c = nextCodePoint(text, at);
        if (!isStrayByte(c))
        {
            run.push_back(c);
            continue;
        }
        // A stray byte stays as it was, and nothing joins across it.
        appendComposed(run, out);
        run.clear();
        out.push_back(static_cast<char>(c - 0xDC80u));
    }
    appendComposed(run, out);
    return out;
}

bool isDrawnCharacter(char32_t c)
{
    if (c < 0x80)
        return c > 0x20 && c < 0x7F;
    return inRanges(kDrawnRanges, c);
}

bool showsSomething(std::string_view text)
{
    for (size_t at = 0; at < text.size();)
    {
        const char32_t c = nextCodePoint(text, at);
        // A stray byte counts as visible, so a damaged name is not taken for a blank one.
        if (isStrayByte(c) || isDrawnCharacter(c))
            return true;
    }
    return false;
}

std::string_view trimmedBlanks(std::string_view text)
{
    const auto isBlank = [](char32_t c) {
        return isWhiteSpace(c) || c == 0xA0 || c == 0x2007 || c == 0x202F || c == 0x200B || c == 0xFEFF;
    };
    size_t start = 0;
    // start follows only after a blank has been read, so it stays in front of the first other
    // character. For " a b " start is 1 and end finishes at 4, giving "a b"; a text of blanks
    // gives an empty view.
    for (size_t at = 0; at < text.size() && isBlank(nextCodePoint(text, at));)
        start = at;
    size_t end = start;
    for (size_t at = start; at < text.size();)
        if (!isBlank(nextCodePoint(text, at)))
            end = at;
    return text.substr(start, end - start);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    std::string ca, cb;
    return equalsFolded(composedView(a, ca), composedView(b, cb));
}

bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    std::string ct, cp;
    return containsFolded(composedView(text, ct), composedView(part, cp));
}

int compareNatural(std::string_view a, std::string_view b, bool ignoreCase)
{
    Cursor x { a }, y { b };
    for (bool firstLoop = true;; firstLoop = false)
    {
        const bool spaceX = isWhiteSpace(x.peek()), spaceY = isWhiteSpace(y.peek());
        // Past the first character, a blank where the other text has none decides.
        if (!firstLoop && spaceX != spaceY)
        {
            // When one text has ended, the shorter comes first, so "a" precedes "a ". Otherwise
            // the text with the blank comes first: "a b" before "ab".
            if (x.at >= a.size())
                return -1;
            if (y.at >= b.size())
                return 1;
            return spaceY ? 1 : -1;
        }
        x.skipWhiteSpace();
        y.skipWhiteSpace();

        if (isAsciiDigit(x.peek()) && isAsciiDigit(y.peek()))
        {
            // The runs are compared from copies. When they are equal, the code below consumes a
            // single digit from each and the next round compares what remains, with the same
            // result.
            const int byDigits = (x.peek() == U'0' || y.peek() == U'0') ? compareDigitRunsAsFractions(x, y)
                                                                         : compareDigitRunsByValue(x, y);
            if (byDigits != 0)
                return byDigits;
        }

        // Taken before next moves the cursors. A NUL character in the text also reads as 0, so
        // equal values alone do not prove that both texts have ended.
        const bool endX = x.at >= a.size(), endY = y.at >= b.size();
        char32_t cx = x.next(), cy = y.next();
        if (cx != cy && ignoreCase)
        {
            cx = foldCase(cx);
            cy = foldCase(cy);
        }
        if (cx == cy)
        {
            if (endX && endY)
                return 0;
            continue;
        }
        // The end reads as 0, neither letter nor digit, so "a" sorts before "ab" here, and before
        // "a-" by the plain comparison below.
        const bool wordX = isLetterOrDigit(cx), wordY = isLetterOrDigit(cy);
        if (wordY && !wordX)
            return -1;
        if (wordX && !wordY)
            return 1;
        return cx < cy ? -1 : 1;
    }
}
} // namespace velmora::platform
