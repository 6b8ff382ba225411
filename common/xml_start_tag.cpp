/*
 * Reads a document's root start tag in a single forward pass and returns the tag name with the
 * attributes asked for. A one-use reader moves a cursor over the caller's bytes through the
 * prolog, the tag name and the attributes, then checks that the bytes it covered are valid UTF-8.
 * Its steps share one convention: a step that returns false has either set the problem text, which
 * means refusal, or left it empty, which means the bytes ran out. That difference becomes the
 * outcome the caller sees.
 */
#include "common/xml_start_tag.h"

#include "common/xml_gate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace velmora::xml
{
namespace
{
// The framework's reader takes these as name characters; so does this one.
bool isNameCharacter(unsigned char c)
{
    // Bytes from 0x80 up are accepted one at a time, so a multi-byte character passes here
    // unchecked; isText settles whether it is well formed.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.' || c >= 0x80;
}

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Characters XML allows in a document.
bool isAllowedCharacter(uint32_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

// Holds pointers into the caller's bytes, which must outlive it. One object serves one read,
// because the result is moved out of it and names is only ever added to.
class Reader
{
public:
    Reader(const char* bytes, size_t size) : p(reinterpret_cast<const unsigned char*>(bytes)), end(p + size) {}

    StartTag read(std::initializer_list<const char*> wanted)
    {
        for (const char* name : wanted)
            names.emplace_back(name);
        // Sized before reading starts, so values and present match the wanted names in every
        // outcome, needMore included.
        tag.values.assign(names.size(), {});
        tag.present.assign(names.size(), false);

        if (end - p >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
            p += 3;
        const unsigned char* const begin = p;
        // The order matters: each step relies on the cursor position the one before it left, and
        // the first failure stops the rest.
        const bool complete = skipProlog() && readTagName() && readAttributes();
        // Every byte the reader took in (and the one it stopped at) must be text: valid UTF-8
        // without NUL. Checked once it is known how far that is, so that the cost follows the
        // start tag, not the document.
        juce::String parseProblem = problem;
        // isText reports through the same field, so the tokenizer's own problem is set aside and
        // put back afterwards. Bad bytes therefore take precedence over a syntax problem.
        problem.clear();
        if (!isText(begin, std::min(end, p + 1)))
            return refuse(problem);
        problem = parseProblem;
        if (!complete)
            return finish();
        tag.outcome = StartTag::Outcome::read;
        return std::move(tag);
    }

private:
    bool isText(const unsigned char* q, const unsigned char* limit)
    {
        while (q < limit)
        {
            const unsigned char c = *q;
            if (c == 0)
            {
                problem = "a NUL byte";
                return false;
            }
            if (c < 0x80)
            {
                ++q;
                continue;
            }
            int extra = c >= 0xc2 && c < 0xe0 ? 1 : c >= 0xe0 && c < 0xf0 ? 2 : c >= 0xf0 && c < 0xf5 ? 3 : -1;
            if (extra < 0)
            {
                problem = "malformed UTF-8";
                return false;
            }
            // Measured against end, not limit, so a character that straddles limit is still
            // checked whole.
            if (end - q <= extra)
                break; // cut inside a character: the caller may read on
            // The shift leaves the lead byte's payload bits: 0x1f, 0x0f or 0x07 for one, two or
            // three continuation bytes.
            uint32_t code = c & (0x3fu >> extra);
            for (int k = 1; k <= extra; ++k)
            {
                if ((q[k] & 0xc0) != 0x80)
                {
                    problem = "malformed UTF-8";
                    return false;
                }
                code = (code << 6) | (q[k] & 0x3fu);
            }
            const uint32_t lowest = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
            if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            {
                problem = "malformed UTF-8";
                return false;
            }
            q += extra + 1;
        }
        return true;
    }

    // Clears whatever values were collected before the failure, so a refused tag carries no
    // partial attributes.
    StartTag refuse(const juce::String& why)
    {
        tag.outcome = StartTag::Outcome::refused;
        tag.problem = why;
        tag.values.assign(names.size(), {});
        tag.present.assign(names.size(), false);
        return std::move(tag);
    }

    // Turns a step's false into an outcome: a problem text means refused, an empty one means more
    // bytes could complete the tag. Values gathered so far stay in a needMore result.
    StartTag finish()
    {
        if (problem.isNotEmpty())
            return refuse(problem);
        tag.outcome = StartTag::Outcome::needMore;
        return std::move(tag);
    }

    bool startsWith(const char* text) const
    {
        const size_t n = std::strlen(text);
        return static_cast<size_t>(end - p) >= n && std::memcmp(p, text, n) == 0;
    }

    // Past `terminator`; false when the bytes end first.
    bool skipPast(const char* terminator)
    {
        // The cursor moves only when the terminator is found; otherwise it stays at the opening
        // marker.
        const size_t n = std::strlen(terminator);
        for (const unsigned char* q = p; static_cast<size_t>(end - q) >= n; ++q)
            if (std::memcmp(q, terminator, n) == 0)
            {
                p = q + n;
                return true;
            }
        return false;
    }

    // May stop at the end of the bytes, so callers compare p with end before reading *p.
    void skipSpace()
    {
        while (p < end && isSpace(*p))
            ++p;
    }

    // White space, the declaration, processing instructions and comments before the root.
    bool skipProlog()
    {
        for (;;)
        {
            skipSpace();
            if (p == end)
                return false;
            if (*p != '<')
            {
                problem = "text before the root element";
                return false;
            }
            if (startsWith("<?"))
            {
                if (!skipPast("?>"))
                    return false;
                continue;
            }
            if (startsWith("<!--"))
            {
                if (!skipPast("-->"))
                    return false;
                continue;
            }
            // With fewer than four bytes left, "<", "<!" or "<!-" may still grow into a comment,
            // so more bytes are asked for. Without this test "<!" would be refused below as a
            // declaration.
            if (static_cast<size_t>(end - p) < 4 && std::memcmp(p, "<!--", static_cast<size_t>(end - p)) == 0)
                return false;
            if (startsWith("<!"))
            {
                problem = "a document type declaration";
                return false;
            }
            return true;
        }
    }

    // Pass null to move over a name without building a string; the caller then compares the raw
    // bytes.
    bool readName(juce::String* into)
    {
        const unsigned char* start = p;
        while (p < end && isNameCharacter(*p))
            ++p;
        // Tested before the empty case: a name that touches the end, such as "<Pres", may continue
        // in bytes not given yet.
        if (p == end)
            return false;
        if (p == start)
        {
            problem = "a malformed start tag";
            return false;
        }
        if (into != nullptr)
            *into = juce::String::fromUTF8(reinterpret_cast<const char*>(start), static_cast<int>(p - start));
        return true;
    }

    bool readTagName()
    {
        // skipProlog returned true only with p on a '<', so this step stays within the bytes.
        ++p; // '<'
        return readName(&tag.tagName);
    }

    // Compares exact bytes, so case matters: with "name" and "author" wanted, "author" gives 1 and
    // "Name" gives -1.
    int wantedIndex(const unsigned char* name, size_t length) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].size() == length && std::memcmp(names[i].data(), name, length) == 0)
                return static_cast<int>(i);
        return -1;
    }

    // A reference after '&' up to its ';', appended to `out` when it is kept.
    bool readReference(std::string* out)
    {
        // Counted over the whole tag, in unwanted attributes too.
        if (++references > kMaxCharacterReferences)
        {
            problem = "more than " + juce::String(kMaxCharacterReferences) + " character references";
            return false;
        }
        const unsigned char* semicolon = p;
        // Looks at most 12 bytes ahead, so a stray '&' does not cause a search through the rest of
        // the document. It also caps the number of digits below.
        while (semicolon < end && *semicolon != ';' && semicolon - p < 12)
            ++semicolon;
        // Must come before the ';' test, which reads the byte at semicolon.
        if (semicolon == end)
            return false;
        if (*semicolon != ';')
        {
            problem = "a malformed reference";
            return false;
        }
        const std::string name(reinterpret_cast<const char*>(p), static_cast<size_t>(semicolon - p));
        uint32_t code = 0;
        if (name == "amp")
            code = '&';
        else if (name == "lt")
            code = '<';
        else if (name == "gt")
            code = '>';
        else if (name == "quot")
            code = '"';
        else if (name == "apos")
            code = '\'';
        else if (name.size() >= 2 && name[0] == '#')
        {
            const bool hex = name[1] == 'x';
            // Skips "#x" or "#": "&#x41;" starts at index 2 and gives 4 * 16 + 1 = 65, the same as
            // "&#65;".
            const size_t first = hex ? 2 : 1;
            if (first == name.size())
            {
                problem = "a malformed reference";
                return false;
            }
            // The 12-byte cap leaves at most 11 decimal digits, which fit in 64 bits. In 32 bits
            // 4294967361 would wrap to 65 and pass as 'A'.
            uint64_t value = 0;
            for (size_t i = first; i < name.size(); ++i)
            {
                const int digit = hex ? juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(name[i]))
                                      : (name[i] >= '0' && name[i] <= '9' ? name[i] - '0' : -1);
                if (digit < 0)
                {
                    problem = "a malformed reference";
                    return false;
                }
                value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
            }
            if (value > 0x10ffff || !isAllowedCharacter(static_cast<uint32_t>(value)))
            {
                problem = "a reference to a character XML does not allow";
                return false;
            }
            code = static_cast<uint32_t>(value);
        }
        else
        {
            // No document type declaration is read, so no other entity exists.
            problem = "an entity reference";
            return false;
        }
        // A null out means an unwanted attribute: the reference has been checked in full and its
        // character is discarded.
        if (out != nullptr)
            appendUtf8(*out, code);
        p = semicolon + 1;
        return true;
    }

    // Expects p on the opening quote; the other kind of quote is ordinary text inside. "R&amp;B"
    // is built from the run "R", the decoded '&' and the run "B". Decoded characters are not
    // scanned again, so "&amp;lt;" gives the text "&lt;".
    bool readValue(std::string* out)
    {
        const unsigned char quote = *p++;
        for (;;)
        {
            const unsigned char* run = p;
            while (p < end && *p != quote && *p != '&')
                ++p;
            if (out != nullptr)
                out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
            if (p == end)
                return false;
            if (*p == quote)
            {
                ++p;
                return true;
            }
            ++p; // '&'
            if (!readReference(out))
                return false;
        }
    }

    // On success p stays on the '>' or the '/' that ends the tag, and read includes that byte in
    // its text check.
    bool readAttributes()
    {
        int count = 0;
        for (;;)
        {
            skipSpace();
            if (p == end)
                return false;
            if (*p == '>')
                return true;
            if (*p == '/')
            {
                // A '/' as the last byte may be the first half of "/>", so this counts as running
                // out, not as malformed.
                if (end - p < 2)
                    return false;
                if (p[1] == '>')
                    return true;
                problem = "a malformed start tag";
                return false;
            }
            const unsigned char* nameStart = p;
            if (!readName(nullptr))
                return false;
            const size_t nameLength = static_cast<size_t>(p - nameStart);
            skipSpace();
            if (p == end)
                return false;
            if (*p != '=')
            {
                problem = "a malformed attribute";
                return false;
            }
            ++p;
            skipSpace();
            if (p == end)
                return false;
            if (*p != '"' && *p != '\'')
            {
                problem = "a malformed attribute";
                return false;
            }
            // Counts wanted and unwanted attributes alike: the 1024th passes and the 1025th is
            // refused.
            if (++count > kMaxAttributesPerElement)
            {
                problem = "more than " + juce::String(kMaxAttributesPerElement) + " attributes";
                return false;
            }
            const int index = wantedIndex(nameStart, nameLength);
            std::string value;
            // Unwanted values are still walked to their closing quote, which finds the next
            // attribute and checks their references, but nothing is stored.
            if (!readValue(index >= 0 ? &value : nullptr))
                return false;
            if (index >= 0)
            {
                tag.values[static_cast<size_t>(index)] =
                    juce::String::fromUTF8(value.data(), static_cast<int>(value.size()));
                tag.present[static_cast<size_t>(index)] = true;
            }
        }
    }

    // Declared before end because members are initialised in declaration order and end is computed
    // from p.
    const unsigned char* p;
    const unsigned char* const end;
    std::vector<std::string> names;
    StartTag tag;
    // Empty while nothing is wrong; finish depends on that to tell a refusal from a shortage of
    // bytes.
    juce::String problem;
    int references = 0;
};
} // namespace

StartTag readRootStartTag(const char* bytes, size_t size, std::initializer_list<const char*> wanted)
{
    // Applies to the bytes passed in, not to the length of the document they came from. The lists
    // are still sized to wanted, so a caller can index them after this refusal as after any other.
    if (size > kMaxDocumentBytes)
    {
        StartTag tag;
        tag.outcome = StartTag::Outcome::refused;
        tag.problem = juce::String(static_cast<juce::int64>(size)) + " bytes, more than "
                      + juce::String(static_cast<juce::int64>(kMaxDocumentBytes));
        tag.values.assign(wanted.size(), {});
        tag.present.assign(wanted.size(), false);
        return tag;
    }
    return Reader(bytes, size).read(wanted);
}
} // namespace velmora::xml
