#include "common/xml_gate.h"

#include "common/safe_file.h"
#include "common/xml_start_tag.h"
#include "platform/text_fold.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace velmora::xml
{
namespace
{
// One UTF-8 sequence at b[i]: its length, or 0 when it is malformed (overlong, a surrogate,
// beyond U+10FFFF, cut short) or a zero byte.
size_t utf8SequenceAt(const unsigned char* b, size_t size, size_t i, uint32_t& code)
{
    const unsigned char c = b[i];
    size_t extra = 0;
    uint32_t lowest = 0;
    if (c >= 0x01 && c < 0x80)
    {
        code = c;
        return 1;
    }
    if (c >= 0xc2 && c < 0xe0)
        extra = 1, lowest = 0x80, code = c & 0x1fu;
    else if (c >= 0xe0 && c < 0xf0)
        extra = 2, lowest = 0x800, code = c & 0x0fu;
    else if (c >= 0xf0 && c < 0xf5)
        extra = 3, lowest = 0x10000, code = c & 0x07u;
    else
        return 0;
    if (i + extra >= size)
        return 0;
    for (size_t k = 1; k <= extra; ++k)
    {
        const unsigned char next = b[i + k];
        if ((next & 0xc0u) != 0x80u)
            return 0;
        code = (code << 6) | (next & 0x3fu);
    }
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return extra + 1;
}


// UTF-16 after its byte-order mark, as UTF-8; false for an odd length or a lone surrogate.
bool utf16ToUtf8(const unsigned char* b, size_t size, bool bigEndian, std::string& out, juce::String& problem)
{
    if (size % 2 != 0)
    {
        problem = "its UTF-16 text has an odd number of bytes";
        return false;
    }
    out.reserve(size + size / 2);
    const auto unitAt = [&](size_t i) {
        return bigEndian ? static_cast<uint32_t>((b[i] << 8) | b[i + 1]) : static_cast<uint32_t>((b[i + 1] << 8) | b[i]);
    };
    for (size_t i = 0; i < size; i += 2)
    {
        uint32_t code = unitAt(i);
        if (code >= 0xd800 && code <= 0xdbff && i + 3 < size)
        {
            const uint32_t low = unitAt(i + 2);
            if (low >= 0xdc00 && low <= 0xdfff)
            {
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
        }
        if (code >= 0xd800 && code <= 0xdfff)
        {
            problem = "its UTF-16 text holds a lone surrogate at byte " + juce::String(static_cast<juce::int64>(i + 2));
            return false;
        }
        platform::appendUtf8(out, code);
    }
    return true;
}

// Compared byte by byte: the framework's case fold follows the process's locale (Turkish folds
// 'I' to a dotless 'i').
bool equalsAsciiIgnoreCase(const char* a, size_t n, const char* literal)
{
    if (std::strlen(literal) != n)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        char x = a[i], y = literal[i];
        x = (x >= 'a' && x <= 'z') ? static_cast<char>(x - 32) : x;
        y = (y >= 'a' && y <= 'z') ? static_cast<char>(y - 32) : y;
        if (x != y)
            return false;
    }
    return true;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The length of a character XML does not allow written raw at p (a control character other
// than tab, line feed and carriage return, U+FFFE, U+FFFF), or 0. Only these can be met: the
// bytes are valid UTF-8 without surrogates by the time they are read.
size_t disallowedAt(const char* p, const char* end)
{
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r' ? 0 : 1;
    if (c == 0xef && end - p >= 3 && static_cast<unsigned char>(p[1]) == 0xbf
        && (static_cast<unsigned char>(p[2]) == 0xbe || static_cast<unsigned char>(p[2]) == 0xbf))
        return 3;
    return 0;
}

// A quoted fragment of the document for a diagnostic: at most 40 bytes, cut at a character.
juce::String excerpt(const char* p, const char* end)
{
    const char* stop = p + std::min<ptrdiff_t>(end - p, 40);
    while (stop < end && stop > p && (static_cast<unsigned char>(*stop) & 0xc0u) == 0x80u)
        --stop;
    const std::string clean = sanitiseUtf8(p, static_cast<size_t>(stop - p));
    return juce::String::fromUTF8(clean.data(), static_cast<int>(clean.size()));
}

// The root's name and the values of the wanted attributes, decoded as the parser decodes them.
struct RootReading
{
    juce::String tagName;
    std::vector<std::string_view> wanted;
    std::vector<std::string> values; // UTF-8
    std::vector<bool> present;
};

// The lexical check of a document, in one pass over valid UTF-8 without zero bytes. It accepts
// a subset of XML 1.0 that every file the product writes falls in: an optional declaration,
// comments and processing instructions around one root element, elements with quoted
// attributes, text, comments and CDATA inside. It refuses everything the framework's parser
// would treat specially (declarations, entities) and every shape where that parser and this
// check could read the bytes differently, so that what passes here is what the parser builds.
class Scanner
{
public:
    Scanner(const char* text, size_t size, const Limits& limits_) : p(text), begin(text), end(text + size), limits(limits_) {}

    // Empty when the document passes; `parsedBytes` is then the part the parser is to read.
    juce::String run(Extent extent, size_t& parsedBytes)
    {
        if (!prolog())
            return problem;
        if (p == end)
            cut("it has no root element");
        if (p == end || *p != '<')
            return problem.isNotEmpty() ? problem : juce::String("it has no root element");
        bool empty = false;
        if (!startTag(empty))
            return problem;
        if (extent == Extent::wholeDocument)
        {
            if (!empty && !content())
                return problem;
            if (!epilogue())
                return problem;
        }
        parsedBytes = static_cast<size_t>(p - begin);
        if (asciiOnly)
            for (const char* c = begin; c < p; ++c)
                if (static_cast<unsigned char>(*c) >= 0x80)
                    return "it declares the encoding \"" + encoding + "\" but holds other characters (byte "
                           + juce::String(static_cast<juce::int64>(c - begin)) + ")";
        return {};
    }

    // The byte ranges of the characters XML does not allow, in order: dropped from what is parsed.
    const std::vector<std::pair<size_t, size_t>>& droppedRanges() const { return dropped; }

private:
    bool fail(const juce::String& why)
    {
        problem = why;
        return false;
    }

    // A refusal because the bytes end: more of them may still make a document.
    bool cut(const juce::String& why)
    {
        ranOut = true;
        return fail(why);
    }

    void drop(const char* from, const char* to)
    {
        dropped.emplace_back(static_cast<size_t>(from - begin), static_cast<size_t>(to - begin));
    }

    bool startsWith(const char* literal) const
    {
        const size_t n = std::strlen(literal);
        return static_cast<size_t>(end - p) >= n && std::memcmp(p, literal, n) == 0;
    }

    void skipSpace()
    {
        while (p < end && isSpace(*p))
            ++p;
    }

    // Moves past the terminator; false when the text ends first.
    bool skipPast(const char* terminator)
    {
        const size_t n = std::strlen(terminator);
        for (; static_cast<size_t>(end - p) >= n; ++p)
            if (std::memcmp(p, terminator, n) == 0)
            {
                p += n;
                return true;
            }
        p = end;
        return false;
    }

    juce::String offsetText() const { return juce::String(static_cast<juce::int64>(p - begin)); }

    bool declaration()
    {
        // "<?xml" then blank or "?>": only at the start, where the parser looks for it.
        if (!(startsWith("<?xml") && p + 5 < end && (isSpace(p[5]) || p[5] == '?')))
            return true;
        const char* start = p;
        if (!skipPast("?>"))
            return cut("its XML declaration does not end");
        const std::string text(start, p);
        const size_t at = text.find("encoding");
        if (at == std::string::npos)
            return true;
        size_t q = text.find_first_of("\"'", at);
        if (q == std::string::npos)
            return fail("its XML declaration names no encoding");
        const size_t close = text.find(text[q], q + 1);
        if (close == std::string::npos)
            return fail("its XML declaration names no encoding");
        const std::string name = text.substr(q + 1, close - q - 1);
        encoding = excerpt(name.data(), name.data() + name.size());
        const auto is = [&](const char* literal) { return equalsAsciiIgnoreCase(name.data(), name.size(), literal); };
        const bool utf8 = is("UTF-8") || is("UTF8");
        const bool ascii = is("US-ASCII") || is("ASCII");
        const bool utf16 = is("UTF-16");
        if (!(utf8 || ascii || (utf16 && fromUtf16)))
            return fail("it declares the encoding \"" + encoding + "\", which is not read");
        // Checked once it is known how far the document is read.
        asciiOnly = ascii;
        return true;
    }

    // Blanks, comments and processing instructions, before or after the root element.
    bool misc()
    {
        for (;;)
        {
            skipSpace();
            if (startsWith("<!--"))
            {
                p += 4;
                if (!skipPast("-->"))
                    return cut("a comment does not end");
            }
            else if (startsWith("<?"))
            {
                p += 2;
                if (!skipPast("?>"))
                    return cut("a processing instruction does not end");
            }
            else if (end - p >= 2 && end - p < 4 && std::memcmp(p, "<!--", static_cast<size_t>(end - p)) == 0)
                return cut("a comment does not end");
            else if (startsWith("<!"))
                return declarationFound();
            else
                return true;
        }
    }

    bool declarationFound()
    {
        if (static_cast<size_t>(end - p) >= 9 && equalsAsciiIgnoreCase(p, 9, "<!DOCTYPE"))
            return fail("it holds a document type declaration (at byte " + offsetText() + ")");
        return fail("it holds a markup declaration \"" + excerpt(p, end) + "\" (at byte " + offsetText() + ")");
    }

    bool prolog()
    {
        skipSpace();
        if (!declaration())
            return false;
        return misc();
    }

    bool epilogue()
    {
        if (!misc())
            return false;
        if (p != end)
            return fail("it holds \"" + excerpt(p, end) + "\" after its root element (at byte " + offsetText() + ")");
        return true;
    }

    // "&...;" at p, one of the five predefined entities or a character reference to a character
    // other than zero; moves past it. `code` is the character it stands for.
    bool reference(uint32_t& code)
    {
        if (++references > limits.maxReferences)
            return fail("it holds more than " + juce::String(limits.maxReferences) + " character references");
        static const std::pair<const char*, char> predefined[] = {
            { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' }
        };
        for (const auto& [name, character] : predefined)
            if (startsWith(name))
            {
                p += std::strlen(name);
                code = static_cast<uint32_t>(character);
                return true;
            }
        const char* start = p;
        if (p + 1 < end && p[1] == '#')
        {
            p += 2;
            const bool hex = p < end && (*p == 'x' || *p == 'X');
            if (hex)
                ++p;
            code = 0;
            int digits = 0;
            for (; p < end && *p != ';'; ++p, ++digits)
            {
                const char c = *p;
                int v = -1;
                if (c >= '0' && c <= '9')
                    v = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    v = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    v = c - 'A' + 10;
                if (v < 0 || digits >= 8)
                    return fail("it holds a malformed character reference \"" + excerpt(start, std::min(end, start + 16))
                                + "\" (at byte " + juce::String(static_cast<juce::int64>(start - begin)) + ")");
                code = code * (hex ? 16u : 10u) + static_cast<uint32_t>(v);
            }
            if (p == end)
                return cut("it ends inside a character reference");
            // A reference to a surrogate is read (and then dropped, as XML does not allow the
            // character): earlier versions wrote lone surrogates in notes so.
            if (digits == 0 || code == 0 || code > 0x10ffff)
                return fail("it holds a malformed character reference \"" + excerpt(start, std::min(end, start + 16))
                            + "\" (at byte " + juce::String(static_cast<juce::int64>(start - begin)) + ")");
            ++p;
            return true;
        }
        const char* q = p + 1;
        while (q < end && q < p + 64 && isNameChar(*q))
            ++q;
        if (q == end)
            return cut("it ends inside a reference");
        if (q > p + 1 && q < end && *q == ';')
            return fail("it holds the entity reference \"" + juce::String(p, static_cast<size_t>(q + 1 - p))
                        + "\" (at byte " + offsetText() + "); only the predefined ones are read");
        return fail("it holds an '&' that starts no reference (at byte " + offsetText() + ")");
    }

    bool name(const char*& nameStart, const char*& nameEnd)
    {
        nameStart = p;
        if (p == end || !isNameStart(*p))
            return false;
        while (p < end && isNameChar(*p))
            ++p;
        nameEnd = p;
        return true;
    }

    // At '<' of a start tag; moves past its '>'. `empty` for "/>".
    bool startTag(bool& empty)
    {
        ++p;
        const char *tagStart = nullptr, *tagEnd = nullptr;
        if (p == end)
            return cut("it ends inside a start tag");
        if (!name(tagStart, tagEnd))
            return fail("it holds a '<' that starts no element (at byte " + juce::String(static_cast<juce::int64>(p - 1 - begin)) + ")");
        if (++elements > limits.maxElements)
            return fail("it holds more than " + juce::String(limits.maxElements) + " elements");
        if (static_cast<int>(open.size()) + 1 > limits.maxDepth)
            return fail("its elements are nested more than " + juce::String(limits.maxDepth) + " deep");
        const juce::String tag(tagStart, static_cast<size_t>(tagEnd - tagStart));
        // The root's start tag, read for its name and wanted attributes when asked.
        RootReading* const reading = elements == 1 ? rootTag : nullptr;
        if (reading != nullptr)
            reading->tagName = tag;
        int attributes = 0;
        attributeNames.clear();
        for (;;)
        {
            const char* beforeSpace = p;
            skipSpace();
            if (p == end || (*p == '/' && p + 1 == end))
                return cut("it ends inside the start tag of <" + tag + ">");
            const bool closes = *p == '>';
            const bool closesEmpty = *p == '/' && p + 1 < end && p[1] == '>';
            if ((closes || closesEmpty) && !uniqueAttributes(tag))
                return false;
            if (closes)
            {
                ++p;
                empty = false;
                open.emplace_back(tagStart, tagEnd);
                return true;
            }
            if (closesEmpty)
            {
                p += 2;
                empty = true;
                return true;
            }
            const char *attributeStart = nullptr, *attributeEnd = nullptr;
            if (p == beforeSpace || !name(attributeStart, attributeEnd))
                return fail("it holds an unexpected \"" + excerpt(p, std::min(end, p + 8)) + "\" in the start tag of <" + tag
                            + "> (at byte " + offsetText() + ")");
            if (++attributes > limits.maxAttributesPerElement)
                return fail("<" + tag + "> has more than " + juce::String(limits.maxAttributesPerElement) + " attributes");
            attributeNames.emplace_back(attributeStart, static_cast<size_t>(attributeEnd - attributeStart));
            skipSpace();
            if (p == end)
                return cut("it ends inside the start tag of <" + tag + ">");
            if (*p != '=')
                return fail("an attribute of <" + tag + "> has no value (at byte " + offsetText() + ")");
            ++p;
            skipSpace();
            if (p == end)
                return cut("it ends inside the start tag of <" + tag + ">");
            if (*p != '"' && *p != '\'')
                return fail("an attribute value of <" + tag + "> is not quoted (at byte " + offsetText() + ")");
            const int index = reading != nullptr ? wantedIndex(attributeNames.back()) : -1;
            std::string* value = index >= 0 ? &reading->values[static_cast<size_t>(index)] : nullptr;
            if (value != nullptr)
            {
                value->clear();
                reading->present[static_cast<size_t>(index)] = true;
            }
            const char quote = *p++;
            while (p < end && *p != quote)
            {
                const char* at = p;
                if (*p == '&')
                {
                    uint32_t code = 0;
                    if (!reference(code))
                        return false;
                    if (!isXmlCharacter(code))
                        drop(at, p);
                    else if (value != nullptr)
                        platform::appendUtf8(*value, code);
                }
                else if (const size_t n = disallowedAt(p, end); n > 0)
                {
                    drop(p, p + n);
                    p += n;
                }
                else
                {
                    while (p < end && *p != quote && *p != '&' && disallowedAt(p, end) == 0)
                        ++p;
                    if (value != nullptr)
                        value->append(at, p);
                }
            }
            if (p == end)
                return cut("it ends inside an attribute value of <" + tag + ">");
            ++p;
        }
    }

    int wantedIndex(std::string_view attribute) const
    {
        for (size_t i = 0; i < rootTag->wanted.size(); ++i)
            if (rootTag->wanted[i] == attribute)
                return static_cast<int>(i);
        return -1;
    }

    // No attribute twice in one start tag: the framework's element keeps both and answers with
    // the first, a value tree made from it with the last, so readers of one document would
    // disagree.
    bool uniqueAttributes(const juce::String& tag)
    {
        if (attributeNames.size() < 2)
            return true;
        std::sort(attributeNames.begin(), attributeNames.end());
        const auto twice = std::adjacent_find(attributeNames.begin(), attributeNames.end());
        if (twice == attributeNames.end())
            return true;
        return fail("<" + tag + "> has the attribute \"" + excerpt(twice->data(), twice->data() + twice->size())
                    + "\" twice (at byte " + offsetText() + ")");
    }

    // The content of the root element, through its end tag.
    bool content()
    {
        while (!open.empty())
        {
            if (p == end)
                return fail("it ends before the end tag of <"
                            + juce::String(open.back().first, static_cast<size_t>(open.back().second - open.back().first)) + ">");
            if (*p == '&')
            {
                const char* at = p;
                uint32_t code = 0;
                if (!reference(code))
                    return false;
                if (!isXmlCharacter(code))
                    drop(at, p);
                continue;
            }
            if (*p != '<')
            {
                if (const size_t n = disallowedAt(p, end); n > 0)
                {
                    drop(p, p + n);
                    p += n;
                }
                else
                    ++p;
                continue;
            }
            if (startsWith("</"))
            {
                p += 2;
                const char *closeStart = nullptr, *closeEnd = nullptr;
                const auto [openStart, openEnd] = open.back();
                if (!name(closeStart, closeEnd) || closeEnd - closeStart != openEnd - openStart
                    || std::memcmp(closeStart, openStart, static_cast<size_t>(openEnd - openStart)) != 0)
                    return fail("the element <" + juce::String(openStart, static_cast<size_t>(openEnd - openStart))
                                + "> is closed by \"" + excerpt(p - 2, std::min(end, p + 30)) + "\" (at byte " + offsetText() + ")");
                skipSpace();
                if (p == end || *p != '>')
                    return fail("an end tag does not end (at byte " + offsetText() + ")");
                ++p;
                open.pop_back();
                continue;
            }
            if (startsWith("<!--"))
            {
                p += 4;
                if (!skipPast("-->"))
                    return fail("a comment does not end");
                continue;
            }
            if (startsWith("<![CDATA["))
            {
                p += 9;
                const char* start = p;
                if (!skipPast("]]>"))
                    return fail("a CDATA section does not end");
                // Not dropped here: taking a character out could join "]]>" where the parser
                // would end the section early. Nothing we write holds a CDATA section.
                for (const char* c = start; c < p - 3; ++c)
                    if (disallowedAt(c, p - 3) > 0)
                        return fail("a CDATA section holds a character XML does not allow (at byte "
                                    + juce::String(static_cast<juce::int64>(c - begin)) + ")");
                continue;
            }
            if (startsWith("<!"))
                return declarationFound();
            if (startsWith("<?"))
                return fail("it holds a processing instruction inside an element (at byte " + offsetText() + ")");
            bool empty = false;
            if (!startTag(empty))
                return false;
        }
        return true;
    }

public:
    bool fromUtf16 = false;
    // The root's start tag, filled in when set.
    RootReading* rootTag = nullptr;
    // Whether the bytes ended before the document (or the root's start tag) did.
    bool ranOut = false;

private:
    const char* p;
    const char* const begin;
    const char* const end;
    const Limits& limits;
    juce::String problem;
    juce::String encoding;
    std::vector<std::pair<const char*, const char*>> open; // names of the elements open at p
    std::vector<std::string_view> attributeNames;          // of the start tag being read
    int elements = 0;
    int references = 0;
    bool asciiOnly = false;
    std::vector<std::pair<size_t, size_t>> dropped;
};

struct Checked
{
    juce::String problem;
    std::string converted; // the UTF-8 text when the input was UTF-16
    const char* text = nullptr; // into the input or into `converted`: never copied or moved
    size_t parsedBytes = 0;
    // Byte ranges of `text` that hold characters XML does not allow, which the parser never sees.
    std::vector<std::pair<size_t, size_t>> dropped;
    bool ranOut = false; // refused only because the bytes end early
};

// `decoded`: the bytes are text the caller already decoded from the file's own encoding, which a
// declaration may still name ("UTF-16"). `root`: the root's start tag is read into it.
void check(const void* data, size_t size, const Limits& limits, Extent extent, Checked& r, bool decoded = false,
           RootReading* root = nullptr)
{
    if (size > limits.maxBytes)
    {
        r.problem = "it is " + juce::String(static_cast<juce::int64>(size)) + " bytes long, more than "
                    + juce::String(static_cast<juce::int64>(limits.maxBytes));
        return;
    }
    const auto* b = static_cast<const unsigned char*>(data);
    if (size == 0 || b == nullptr)
    {
        r.problem = "it is empty";
        r.ranOut = true;
        return;
    }
    if (size < 3 && std::memcmp(b, "\xEF\xBB\xBF", size) == 0)
    {
        r.problem = "it ends inside its byte-order mark";
        r.ranOut = true;
        return;
    }
    const bool utf16 = size >= 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff));
    const char* text = static_cast<const char*>(data);
    size_t length = size;
    if (utf16)
    {
        if (!utf16ToUtf8(b + 2, size - 2, b[0] == 0xfe, r.converted, r.problem))
            return;
        text = r.converted.data();
        length = r.converted.size();
    }
    else if (size >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf)
    {
        text += 3;
        length -= 3;
    }

    // The whole document is valid UTF-8 without a zero byte before its structure is looked at;
    // of a root start tag only the bytes up to its end matter, the rest is never read.
    // `cutAtEnd`: a sequence cut short by the end of the bytes is no fault (more of them follow).
    const auto encodingProblem = [&](size_t upTo, bool cutAtEnd = false) {
        const auto* u = reinterpret_cast<const unsigned char*>(text);
        for (size_t i = 0; i < upTo;)
        {
            uint32_t code = 0;
            const size_t n = utf8SequenceAt(u, length, i, code);
            if (n == 0 && cutAtEnd && u[i] >= 0xc2 && u[i] < 0xf5 && length - i < (u[i] < 0xe0 ? 2u : u[i] < 0xf0 ? 3u : 4u)
                && std::all_of(u + i + 1, u + length, [](unsigned char c) { return (c & 0xc0u) == 0x80u; }))
                break;
            if (n == 0)
                return u[i] == 0 ? "it holds a zero byte (at byte " + juce::String(static_cast<juce::int64>(i)) + ")"
                                 : "it is not valid UTF-8 (at byte " + juce::String(static_cast<juce::int64>(i)) + ")";
            i += n;
        }
        return juce::String();
    };
    if (extent == Extent::wholeDocument)
        if ((r.problem = encodingProblem(length)).isNotEmpty())
            return;

    Scanner scanner(text, length, limits);
    scanner.fromUtf16 = utf16 || decoded;
    scanner.rootTag = root;
    r.problem = scanner.run(extent, r.parsedBytes);
    r.ranOut = scanner.ranOut;
    if (extent == Extent::rootStartTag)
    {
        // A fault in the bytes read outweighs their ending early.
        if (r.problem.isEmpty())
            r.problem = encodingProblem(r.parsedBytes);
        else if (r.ranOut)
            if (const juce::String encoding = encodingProblem(length, true); encoding.isNotEmpty())
            {
                r.problem = encoding;
                r.ranOut = false;
            }
    }
    r.dropped = scanner.droppedRanges();
    r.text = text;
}

// The checked text as the parser is to read it: without the characters XML does not allow.
juce::String parsedText(const Checked& c)
{
    if (c.dropped.empty())
        return juce::String::fromUTF8(c.text, static_cast<int>(c.parsedBytes));
    std::string kept;
    kept.reserve(c.parsedBytes);
    size_t from = 0;
    for (const auto& [start, stop] : c.dropped)
    {
        if (start >= c.parsedBytes)
            break;
        kept.append(c.text + from, start - from);
        from = stop;
    }
    if (from < c.parsedBytes)
        kept.append(c.text + from, c.parsedBytes - from);
    return juce::String::fromUTF8(kept.data(), static_cast<int>(kept.size()));
}
} // namespace

namespace
{
Document parseChecked(const void* bytes, size_t size, const Limits& limits, Extent extent, bool decoded)
{
    Document d;
    Checked c;
    check(bytes, size, limits, extent, c, decoded);
    if (c.problem.isNotEmpty())
    {
        d.problem = c.problem;
        return d;
    }
    // The very bytes checked above, from memory: the parser has no file to open and, with no
    // declaration or entity left, nothing to expand.
    const juce::String text = parsedText(c);
    juce::XmlDocument parser(text);
    d.root = parser.getDocumentElement(extent == Extent::rootStartTag);
    if (d.root == nullptr)
        d.problem = "it is not XML (" + (parser.getLastParseError().isNotEmpty() ? parser.getLastParseError() : juce::String("no element")) + ")";
    return d;
}
} // namespace

Document parse(const void* bytes, size_t size, const Limits& limits, Extent extent)
{
    return parseChecked(bytes, size, limits, extent, false);
}

Document parse(const std::string& bytes, const Limits& limits, Extent extent)
{
    return parse(bytes.data(), bytes.size(), limits, extent);
}

Document parse(const juce::MemoryBlock& bytes, const Limits& limits, Extent extent)
{
    return parse(bytes.getData(), bytes.getSize(), limits, extent);
}

Document parse(const juce::String& text, const Limits& limits, Extent extent)
{
    return parseChecked(text.toRawUTF8(), text.getNumBytesAsUTF8(), limits, extent, true);
}

Document readFile(const juce::File& file, const Limits& limits, Extent extent)
{
    const safe_file::Contents contents = safe_file::readRegularFile(file, limits.maxBytes);
    if (contents.outcome == safe_file::Outcome::missing)
        return { nullptr, "there is no such file" };
    if (!contents.wasRead())
        return { nullptr, "it is " + contents.problem };
    return parse(contents.bytes, limits, extent);
}

juce::String checkBytes(const void* bytes, size_t size, const Limits& limits, Extent extent)
{
    Checked c;
    check(bytes, size, limits, extent, c);
    return c.problem;
}

StartTag readRootStartTag(const char* bytes, size_t size, std::initializer_list<const char*> wanted)
{
    RootReading root;
    for (const char* name : wanted)
        root.wanted.emplace_back(name);
    root.values.resize(wanted.size());
    root.present.assign(wanted.size(), false);
    Checked c;
    check(bytes, size, {}, Extent::rootStartTag, c, false, &root);

    StartTag tag;
    tag.values.assign(wanted.size(), {});
    tag.present.assign(wanted.size(), false);
    if (c.problem.isNotEmpty())
    {
        tag.outcome = c.ranOut ? StartTag::Outcome::needMore : StartTag::Outcome::refused;
        tag.problem = c.problem;
        return tag;
    }
    tag.outcome = StartTag::Outcome::read;
    tag.tagName = root.tagName;
    for (size_t i = 0; i < wanted.size(); ++i)
    {
        tag.values[i] = juce::String::fromUTF8(root.values[i].data(), static_cast<int>(root.values[i].size()));
        tag.present[i] = root.present[i];
    }
    return tag;
}

bool limitNotes(juce::XmlElement& document)
{
    const juce::String& notes = document.getStringAttribute("notes");
    if (notes.getNumBytesAsUTF8() <= static_cast<size_t>(kMaxNotesBytes))
        return false;
    auto cut = notes.getCharPointer();
    size_t kept = 0;
    while (!cut.isEmpty())
    {
        const size_t next = juce::CharPointer_UTF8::getBytesRequiredFor(*cut);
        if (kept + next > static_cast<size_t>(kMaxNotesBytes))
            break;
        kept += next;
        ++cut;
    }
    std::printf("The document's notes were %d bytes long; the first %d were kept\n", static_cast<int>(notes.getNumBytesAsUTF8()),
                static_cast<int>(kept));
    document.setAttribute("notes", juce::String(notes.getCharPointer(), cut));
    return true;
}

std::string sanitiseUtf8(const char* bytes, size_t size)
{
    std::string out;
    out.reserve(size);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < size)
    {
        uint32_t code = 0;
        const size_t n = utf8SequenceAt(b, size, i, code);
        if (n == 0)
        {
            out.push_back('?');
            ++i;
            continue;
        }
        out.append(bytes + i, n);
        i += n;
    }
    return out;
}

std::string writtenText(const char* xml, size_t size, Form form)
{
    std::string out;
    out.reserve(size);
    const auto* b = reinterpret_cast<const unsigned char*>(xml);
    size_t i = 0;
    while (i < size)
    {
        if (xml[i] != '&' || i + 2 >= size || xml[i + 1] != '#')
        {
            // The framework writes only ASCII; anything else is dropped unless it is a character
            // XML allows, in well-formed UTF-8.
            uint32_t code = 0;
            const size_t n = utf8SequenceAt(b, size, i, code);
            if (n == 0 || !isXmlCharacter(code))
                i += std::max<size_t>(n, 1);
            else
            {
                out.append(xml + i, n);
                i += n;
            }
            continue;
        }
        // "&#" digits ";" as the framework writes them, in decimal; each number below 2^32.
        size_t j = i + 2;
        uint64_t code = 0;
        while (j < size && j < i + 12 && xml[j] >= '0' && xml[j] <= '9')
            code = code * 10 + static_cast<uint64_t>(xml[j++] - '0');
        if (j == i + 2 || j == size || xml[j] != ';')
        {
            out.push_back(xml[i++]);
            continue;
        }
        // A control character, U+FFFE, U+FFFF or a lone surrogate in a name or a note (the
        // framework writes each as a reference) never reaches the file: no reader would take it.
        if (code <= 0x10ffff && isXmlCharacter(static_cast<uint32_t>(code)))
        {
            if (form == Form::plainUnicode && code >= 0x80)
                platform::appendUtf8(out, static_cast<char32_t>(code));
            else
                out.append(xml + i, j + 1 - i);
        }
        i = j + 1;
    }
    return out;
}

std::string writtenText(const juce::XmlElement& document, const juce::XmlElement::TextFormat& format, Form form)
{
    juce::MemoryOutputStream text;
    document.writeTo(text, format);
    return writtenText(static_cast<const char*>(text.getData()), text.getDataSize(), form);
}

std::string withPlainUnicode(const char* xml, size_t size)
{
    return writtenText(xml, size, Form::plainUnicode);
}

juce::String withXmlCharactersOnly(const juce::String& text)
{
    auto p = text.getCharPointer();
    bool clean = true;
    for (auto q = p; !q.isEmpty();)
        if (!isXmlCharacter(static_cast<uint32_t>(q.getAndAdvance())))
        {
            clean = false;
            break;
        }
    if (clean)
        return text;
    // Built as bytes: appending to the framework's string character by character is quadratic.
    std::string kept;
    kept.reserve(text.getNumBytesAsUTF8());
    while (!p.isEmpty())
    {
        const auto c = static_cast<uint32_t>(p.getAndAdvance());
        if (isXmlCharacter(c))
            platform::appendUtf8(kept, c);
    }
    return juce::String::fromUTF8(kept.data(), static_cast<int>(kept.size()));
}
} // namespace velmora::xml
