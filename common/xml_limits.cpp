/*
 * Bounds and cleans text on its way into and out of the XML parser, with no state kept between
 * calls. Raw bytes are first made valid UTF-8. One linear scan then counts depth, elements,
 * attributes and references, and the counts are held against the limits to word a refusal. After
 * parsing, overlong notes are cut in the tree itself. On the way out, decimal references to
 * characters beyond ASCII become the characters.
 */
#include "common/xml_limits.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace velmora::xml
{
// Each rejected byte yields exactly one '?', so the result is as long as the input and the
// reservation is enough.
std::string sanitiseUtf8(const char* bytes, size_t size)
{
    std::string out;
    out.reserve(size);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < size)
    {
        const unsigned char c = b[i];
        int extra = -1;
        uint32_t lowest = 0;
        uint32_t code = 0;
        if (c >= 0x01 && c < 0x80)
            extra = 0;
        else if (c >= 0xc2 && c < 0xe0)
            extra = 1, lowest = 0x80, code = c & 0x1fu;
        else if (c >= 0xe0 && c < 0xf0)
            extra = 2, lowest = 0x800, code = c & 0x0fu;
        else if (c >= 0xf0 && c < 0xf5)
            extra = 3, lowest = 0x10000, code = c & 0x07u;
        // A sequence cut off by the end of the bytes fails here, before any byte past the end is
        // read.
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < size;
        for (int k = 1; ok && k <= extra; ++k)
        {
            const unsigned char next = b[i + static_cast<size_t>(k)];
            ok = (next & 0xc0u) == 0x80u;
            code = (code << 6) | (next & 0x3fu);
        }
        // Rejects overlong forms and surrogates: E0 80 80 decodes to 0, below 0x800, and ED A0 80
        // decodes to 0xD800.
        if (ok && extra > 0)
            ok = code >= lowest && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
        if (!ok)
        {
            out.push_back('?');
            ++i;
            continue;
        }
        out.append(bytes + i, static_cast<size_t>(extra) + 1);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

namespace
{
struct DocumentShape
{
    int deepest = 0;
    int elements = 0;
    int mostAttributes = 0; // on one element
    int references = 0;     // "&" outside comments and CDATA
};

// Tracks depth by tags alone, without matching names. For <a><b x="1>2"/></a> it finds depth 2,
// two elements and one attribute; the quoted '>' does not end the tag.
DocumentShape measure(const juce::String& xmlText)
{
    const char* p = xmlText.toRawUTF8();
    const char* const end = p + std::strlen(p);
    const auto startsWith = [&](const char* q, const char* prefix) {
        const size_t n = std::strlen(prefix);
        return static_cast<size_t>(end - q) >= n && std::memcmp(q, prefix, n) == 0;
    };
    const auto skipPast = [&](const char* q, const char* terminator) {
        const size_t n = std::strlen(terminator);
        while (q < end && !startsWith(q, terminator))
            ++q;
        return q < end ? q + n : end;
    };

    DocumentShape shape;
    int depth = 0;
    while (p < end)
    {
        if (*p != '<')
        {
            shape.references += *p == '&' ? 1 : 0;
            ++p;
            continue;
        }
        if (startsWith(p, "<!--"))
        {
            p = skipPast(p + 4, "-->");
            continue;
        }
        if (startsWith(p, "<![CDATA["))
        {
            p = skipPast(p + 9, "]]>");
            continue;
        }
        if (startsWith(p, "<?"))
        {
            p = skipPast(p + 2, "?>");
            continue;
        }
        if (startsWith(p, "<!"))
        {
            // Tested after comments and CDATA, which also begin with "<!" and may hold a '>'
            // before their real end.
            p = skipPast(p + 2, ">");
            continue;
        }
        const bool closing = p + 1 < end && p[1] == '/';
        // Held at zero so that stray closing tags cannot run up a negative depth that hides later
        // nesting.
        if (closing)
            depth = std::max(0, depth - 1);
        else
        {
            shape.deepest = std::max(shape.deepest, ++depth);
            ++shape.elements;
        }
        // The rest of the tag, with quoted attribute values skipped whole.
        ++p;
        char quote = 0;
        int attributes = 0;
        for (; p < end; ++p)
        {
            if (quote != 0)
            {
                if (*p == quote)
                    quote = 0;
                else if (*p == '&')
                    ++shape.references;
                continue;
            }
            if (*p == '"' || *p == '\'')
                quote = *p;
            else if (*p == '=')
                ++attributes;
            else if (*p == '>')
            {
                // A self-closing element was counted on entry, so deepest already includes it;
                // only the running depth goes back.
                if (!closing && p[-1] == '/')
                    depth = std::max(0, depth - 1);
                ++p;
                break;
            }
        }
        shape.mostAttributes = std::max(shape.mostAttributes, attributes);
    }
    return shape;
}
} // namespace

int estimateElementDepth(const juce::String& xmlText)
{
    return measure(xmlText).deepest;
}

juce::String documentShapeProblem(const juce::String& xmlText)
{
    const size_t bytes = xmlText.getNumBytesAsUTF8();
    // Size comes first, so an oversized text is refused without being scanned. Every bound is
    // inclusive: a count equal to it passes.
    if (bytes > kMaxDocumentBytes)
        return juce::String(static_cast<juce::int64>(bytes)) + " bytes of text, more than " + juce::String(static_cast<int>(kMaxDocumentBytes));
    const DocumentShape shape = measure(xmlText);
    if (shape.deepest > kMaxElementDepth)
        return "elements nested " + juce::String(shape.deepest) + " deep";
    if (shape.elements > kMaxElements)
        return juce::String(shape.elements) + " elements, more than " + juce::String(kMaxElements);
    if (shape.mostAttributes > kMaxAttributesPerElement)
        return juce::String(shape.mostAttributes) + " attributes on one element, more than " + juce::String(kMaxAttributesPerElement);
    if (shape.references > kMaxCharacterReferences)
        return juce::String(shape.references) + " character references, more than " + juce::String(kMaxCharacterReferences);
    return {};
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
        // Stops before a character that would cross the limit: with 65,535 bytes kept, a two-byte
        // character is left out whole.
        if (kept + next > static_cast<size_t>(kMaxNotesBytes))
            break;
        kept += next;
        ++cut;
    }
    // Printed before the attribute is replaced, because notes refers to the tree's own string.
    std::printf("The document's notes were %d bytes long; the first %d were kept\n", static_cast<int>(notes.getNumBytesAsUTF8()),
                static_cast<int>(kept));
    document.setAttribute("notes", juce::String(notes.getCharPointer(), cut));
    return true;
}

std::string withPlainUnicode(const char* xml, size_t size)
{
    std::string out;
    out.reserve(size);
    size_t i = 0;
    while (i < size)
    {
        if (xml[i] != '&' || i + 2 >= size || xml[i + 1] != '#')
        {
            out.push_back(xml[i++]);
            continue;
        }
        // "&#" digits ";" as the framework writes them, in decimal.
        size_t j = i + 2;
        uint32_t code = 0;
        // At most eight digits are read, so code cannot overflow 32 bits; a longer number leaves a
        // digit where ';' must be and is copied unchanged.
        while (j < size && j < i + 10 && xml[j] >= '0' && xml[j] <= '9')
            code = code * 10 + static_cast<uint32_t>(xml[j++] - '0');
        // References below 0x80 stay as written, since expanding &#60; or &#38; would turn text
        // into markup. "&#233;" becomes the two bytes C3 A9.
        const bool plain = j > i + 2 && j < size && xml[j] == ';' && code >= 0x80 && code <= 0x10ffff
                           && !(code >= 0xd800 && code <= 0xdfff);
        if (!plain)
        {
            // Only the '&' is copied here; the following characters pass through the loop as
            // ordinary text.
            out.push_back(xml[i++]);
            continue;
        }
        char utf8[4];
        const size_t n = juce::CharPointer_UTF8(utf8).getBytesRequiredFor(static_cast<juce::juce_wchar>(code));
        juce::CharPointer_UTF8 writer(utf8);
        writer.write(static_cast<juce::juce_wchar>(code));
        out.append(utf8, n);
        i = j + 1;
    }
    return out;
}
} // namespace velmora::xml
