#include "common/xml_limits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmora::xml
{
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

int estimateElementDepth(const juce::String& xmlText)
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

    int depth = 0;
    int deepest = 0;
    while (p < end)
    {
        if (*p != '<')
        {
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
            deepest = std::max(deepest, ++depth);
        // The rest of the tag, with quoted attribute values skipped whole.
        ++p;
        char quote = 0;
        for (; p < end; ++p)
        {
            if (quote != 0)
            {
                if (*p == quote)
                    quote = 0;
                continue;
            }
            if (*p == '"' || *p == '\'')
                quote = *p;
            else if (*p == '>')
            {
                if (!closing && p[-1] == '/')
                    depth = std::max(0, depth - 1);
                ++p;
                break;
            }
        }
    }
    return deepest;
}
} // namespace velmora::xml
