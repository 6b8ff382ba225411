#pragma once
// What the fuzz targets share: a property that fails ends the run as a crash (libFuzzer then
// keeps the input), inputs split into parts, and a private folder for files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace velmora::fuzz
{
[[noreturn]] inline void fail(const char* property, const std::string& detail = {})
{
    std::fprintf(stderr, "\nProperty failed: %s\n%s\n", property, detail.c_str());
    std::fflush(nullptr); // what the readers printed before, too
    std::abort();
}

inline void check(bool holds, const char* property, const std::string& detail = {})
{
    if (!holds)
        fail(property, detail);
}

// The input's parts between zero bytes: the XML gate refuses a zero byte, so a document part
// never holds one and the other parts ride after it.
inline std::vector<std::string> splitAtZeros(const uint8_t* data, size_t size, size_t maxParts)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0 && parts.size() < maxParts)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    return parts;
}

// Printable for a report: bytes beyond ASCII and controls as \xNN, cut at `limit`.
inline std::string shown(std::string_view text, size_t limit = 300)
{
    std::string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out.push_back(static_cast<char>(c));
        else
        {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    if (text.size() > limit)
        out += "...";
    return out;
}

// A folder of this process's own under $TMPDIR, made once; the targets that read files write
// them there. HOME and XDG_CONFIG_HOME point into it too, so that nothing touches the user's.
inline const std::string& privateFolder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/velmora-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            fail("a private folder can be made", pattern);
        ::setenv("HOME", pattern.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
        return pattern;
    }();
    return folder;
}

// Removes the private folder at exit (a crash leaves it for inspection).
struct FolderCleanup
{
    FolderCleanup() : folder(privateFolder()) {}
    ~FolderCleanup()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    const std::string folder;
};
} // namespace velmora::fuzz
