#include "processor/state_document.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <locale.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace velmora::statedoc
{
std::unique_ptr<juce::XmlElement> readBlob(const void* data, int sizeInBytes, const juce::String& rootTag,
                                           juce::String& reason)
{
    if (data == nullptr || sizeInBytes <= kBlobHeaderBytes)
    {
        reason = "the state is " + juce::String(std::max(sizeInBytes, 0)) + " bytes long";
        return nullptr;
    }
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kBlobMagic)
    {
        reason = "the state does not start with \"VC2!\"";
        return nullptr;
    }
    const auto length = static_cast<juce::int32>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
    {
        reason = "the state's length field is " + juce::String(length);
        return nullptr;
    }
    // A length beyond the data reads up to the end of the data.
    const int available = sizeInBytes - kBlobHeaderBytes;
    const int textBytes = std::min(available, static_cast<int>(length));
    if (static_cast<size_t>(textBytes) > kMaxDocumentBytes)
    {
        reason = "the state's text is " + juce::String(textBytes) + " bytes long, more than "
                 + juce::String(static_cast<int>(kMaxDocumentBytes));
        return nullptr;
    }
    const std::string checked = sanitiseUtf8(bytes + kBlobHeaderBytes, static_cast<size_t>(textBytes));
    const juce::String text = juce::String::fromUTF8(checked.data(), static_cast<int>(checked.size()));
    if (const juce::String problem = documentShapeProblem(text); problem.isNotEmpty())
    {
        reason = "the state's XML is beyond its bounds: " + problem;
        return nullptr;
    }
    std::unique_ptr<juce::XmlElement> document = juce::parseXML(text);
    if (document == nullptr)
    {
        reason = "the state is not XML";
        return nullptr;
    }
    if (!document->hasTagName(rootTag))
    {
        reason = "the state's root is \"" + document->getTagName() + "\", not \"" + rootTag + "\"";
        return nullptr;
    }
    limitNotes(*document);
    return document;
}

void writeBlob(const juce::XmlElement& document, juce::MemoryBlock& destination)
{
    destination.reset();
    {
        juce::MemoryOutputStream out(destination, false);
        out.writeInt(static_cast<int>(kBlobMagic));
        out.writeInt(0);
        juce::MemoryOutputStream text;
        document.writeTo(text, juce::XmlElement::TextFormat().singleLine());
        const std::string plain = withPlainUnicode(static_cast<const char*>(text.getData()), text.getDataSize());
        out.write(plain.data(), plain.size());
        out.writeByte(0);
    }
    // The length of the text, written once the text is known.
    const auto length = static_cast<juce::uint32>(destination.getSize() - kBlobHeaderBytes - 1);
    auto* bytes = static_cast<juce::uint8*>(destination.getData());
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<juce::uint8>((length >> (8 * i)) & 0xffu);
}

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
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < size;
        for (int k = 1; ok && k <= extra; ++k)
        {
            const unsigned char next = b[i + static_cast<size_t>(k)];
            ok = (next & 0xc0u) == 0x80u;
            code = (code << 6) | (next & 0x3fu);
        }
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
            p = skipPast(p + 2, ">");
            continue;
        }
        const bool closing = p + 1 < end && p[1] == '/';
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
        while (j < size && j < i + 10 && xml[j] >= '0' && xml[j] <= '9')
            code = code * 10 + static_cast<uint32_t>(xml[j++] - '0');
        const bool plain = j > i + 2 && j < size && xml[j] == ';' && code >= 0x80 && code <= 0x10ffff
                           && !(code >= 0xd800 && code <= 0xdfff);
        if (!plain)
        {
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

double numberFromVar(const juce::var& value)
{
    if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
        return static_cast<double>(value);
    if (!value.isString())
        return 0.0;
    // Independent of the process's locale; out-of-range numbers saturate to infinity or zero.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const juce::String text = value.toString();
    const char* start = text.toRawUTF8();
    char* end = nullptr;
    const double parsed = cLocale != static_cast<locale_t>(nullptr) ? strtod_l(start, &end, cLocale) : std::strtod(start, &end);
    return end != start ? parsed : 0.0;
}

std::optional<double> readNumber(const juce::ValueTree& tree, const juce::Identifier& name)
{
    if (!tree.hasProperty(name))
        return std::nullopt;
    return numberFromVar(tree.getProperty(name));
}

std::optional<double> readFiniteNumber(const juce::ValueTree& tree, const juce::Identifier& name)
{
    const std::optional<double> v = readNumber(tree, name);
    if (!v.has_value() || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

float toFloat(double value)
{
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0.0 ? 1.0 : -1.0));
    return static_cast<float>(value);
}

int toIntClamped(double value, int lo, int hi, int fallback)
{
    if (std::isnan(value))
        return fallback;
    const double t = std::trunc(value);
    if (t <= static_cast<double>(lo))
        return lo;
    if (t >= static_cast<double>(hi))
        return hi;
    return static_cast<int>(t);
}
} // namespace velmora::statedoc
