#include "platform/text_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace velmora::platform
{
namespace
{
struct FoldRun
{
    char32_t first;
    uint16_t count;
    uint8_t step;
    int32_t delta;
};

struct CodeRange
{
    char32_t first;
    char32_t last;
};

#include "platform/unicode_case_tables.inc"

bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A cursor over UTF-8 text; reads 0 at the end.
struct Cursor
{
    std::string_view text;
    size_t at = 0;

    char32_t peek() const
    {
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
        if (valid && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF))
        {
            at += length;
            return c;
        }
    }
    ++at;
    return 0xDC80u + lead;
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
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool containsIgnoringAsciiCase(std::string_view text, std::string_view part)
{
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
    if (offset % run.step != 0 || offset / run.step >= run.count)
        return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
}

bool isLetterOrDigit(char32_t c)
{
    if (c < 0x80)
        return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
    const auto after = std::upper_bound(std::begin(kLetterOrDigitRanges), std::end(kLetterOrDigitRanges), c,
                                        [](char32_t code, const CodeRange& range) { return code < range.first; });
    return after != std::begin(kLetterOrDigitRanges) && c <= std::prev(after)->last;
}

bool isWhiteSpace(char32_t c)
{
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0x1680 || (c >= 0x2000 && c <= 0x2006)
           || (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (foldCase(nextCodePoint(a, i)) != foldCase(nextCodePoint(b, j)))
            return false;
    return i == a.size() && j == b.size();
}

bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    if (part.empty())
        return true;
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

int compareNatural(std::string_view a, std::string_view b, bool ignoreCase)
{
    Cursor x { a }, y { b };
    for (bool firstLoop = true;; firstLoop = false)
    {
        const bool spaceX = isWhiteSpace(x.peek()), spaceY = isWhiteSpace(y.peek());
        // Past the first character, a blank where the other text has none decides.
        if (!firstLoop && spaceX != spaceY)
        {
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
            const int byDigits = (x.peek() == U'0' || y.peek() == U'0') ? compareDigitRunsAsFractions(x, y)
                                                                         : compareDigitRunsByValue(x, y);
            if (byDigits != 0)
                return byDigits;
        }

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
        const bool wordX = isLetterOrDigit(cx), wordY = isLetterOrDigit(cy);
        if (wordY && !wordX)
            return -1;
        if (wordX && !wordY)
            return 1;
        return cx < cy ? -1 : 1;
    }
}
} // namespace velmora::platform
