/*
 * Turns preset names into file names and back, and passes preset text through the XML gate in both
 * directions. presetFileIn builds a path directly inside a folder or returns an empty File, which
 * callers must test before writing. Reading ends in withinLimits, which gives null for a refused
 * document; writing goes through presetFileText, which fixes the final line ends. The functions
 * share no state, so their order matters only where a caller feeds one result to the next.
 */
#include "presets/preset_files.h"

#include "common/xml_gate.h"
#include "platform/text_fold.h"

#include <cstdio>
#include <string>

#include <sys/stat.h>

namespace velmora
{
namespace
{
// Linux NAME_MAX, in bytes of the UTF-8 name.
constexpr size_t kMaxFileNameBytes = 255;

bool isUnsafeInFileName(juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == '/' || c == '\\';
}
} // namespace

// Different names can give the same path: "A/B" and "A_B" both become "A_B.velmoraPreset", and
// variant 2 gives "A_B (2).velmoraPreset". Callers must therefore check what the file already
// holds.
juce::File presetFileIn(const juce::File& folder, const juce::String& name, const juce::String& extension,
                        int variant)
{
    if (folder.getFullPathName().isEmpty() || name.isEmpty())
        return {};

    const juce::String suffix = (variant > 1 ? " (" + juce::String(variant) + ")" : juce::String()) + "." + extension;
    const size_t suffixBytes = suffix.getNumBytesAsUTF8();
    if (suffixBytes >= kMaxFileNameBytes)
        return {};

    juce::String leaf;
    size_t leafBytes = 0;
    for (auto p = name.getCharPointer(); !p.isEmpty();)
    {
        juce::juce_wchar c = p.getAndAdvance();
        if (isUnsafeInFileName(c))
            c = '_';
        const size_t bytes = juce::CharPointer_UTF8::getBytesRequiredFor(c);
        // The suffix is counted first, so a long name loses its end and never its extension. With
        // ".velmoraPreset" (14 bytes) 241 bytes remain for the name, cut between whole characters
        // so the UTF-8 stays valid.
        if (leafBytes + bytes + suffixBytes > kMaxFileNameBytes)
            break;
        leaf << juce::String::charToString(c);
        leafBytes += bytes;
    }

    const juce::String fileName = leaf + suffix;
    // Not getChildFile, which would read a leading "~" or "." of the name as a path.
    const juce::File file(folder.getFullPathName() + "/" + fileName);
    // Checked after forming: whatever the name held, the result is a direct child of the folder.
    if (file.getParentDirectory() != folder || file.getFileName() != fileName)
        return {};
    return file;
}

bool isPresetFileName(std::string_view fileName, std::string_view extension)
{
    // A name that is the extension alone would be listed with no name at all.
    if (extension.empty() || fileName.size() < extension.size() + 2)
        return false;
    const size_t dot = fileName.size() - extension.size() - 1;
    return fileName[dot] == '.' && platform::equalsIgnoringAsciiCase(fileName.substr(dot + 1), extension);
}

bool isPresetFileName(const juce::String& fileName, const juce::String& extension)
{
    return isPresetFileName(std::string_view(fileName.toRawUTF8(), fileName.getNumBytesAsUTF8()),
                            std::string_view(extension.toRawUTF8(), extension.getNumBytesAsUTF8()));
}

juce::String presetFileStem(const juce::String& fileName, const juce::String& extension)
{
    if (!isPresetFileName(fileName, extension))
        return fileName;
    // Lengths are in bytes, as fromUTF8 expects: "Bass.velmoraPreset" is 18 - 13 - 1 = 4, giving
    // "Bass".
    return juce::String::fromUTF8(fileName.toRawUTF8(),
                                  static_cast<int>(fileName.getNumBytesAsUTF8() - extension.getNumBytesAsUTF8() - 1));
}

namespace
{
std::unique_ptr<juce::XmlElement> withinLimits(xml::Document document)
{
    if (!document)
    {
        std::printf("A preset document was not read: %s\n", document.problem.toRawUTF8());
        return nullptr;
    }
    xml::limitNotes(*document.root);
    return std::move(document.root);
}
} // namespace

std::unique_ptr<juce::XmlElement> parseXmlWithinLimits(const void* bytes, size_t size)
{
    return withinLimits(xml::parse(bytes, size));
}

std::unique_ptr<juce::XmlElement> parseXmlWithinLimits(const juce::String& text)
{
    // Text already decoded (from UTF-16, say) goes through the gate's entry for text.
    return withinLimits(xml::parse(text));
}

bool isRegularFile(const juce::File& file)
{
    // stat follows symbolic links, so a link to a regular file counts; a missing file or a folder
    // does not.
    struct stat info {};
    return file.getFullPathName().isNotEmpty() && ::stat(file.getFullPathName().toRawUTF8(), &info) == 0
           && S_ISREG(info.st_mode);
}

bool denoteSameFile(const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    // Device and inode together identify a file, so two spellings or hard links of one file match.
    // If either path is missing the answer is false, unless the paths are equal.
    struct stat sa {}, sb {};
    return ::stat(a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat(b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::String withCrLfLineEnds(const juce::String& text)
{
    // Built as bytes: appending to the framework's string character by character is quadratic.
    const char* bytes = text.toRawUTF8();
    const size_t size = text.getNumBytesAsUTF8();
    std::string result;
    result.reserve(size + size / 16 + 16);
    char previous = 0;
    for (size_t i = 0; i < size; ++i)
    {
        // Only a bare line feed gains a carriage return: "a\nb\r\n" becomes "a\r\nb\r\n", and a
        // second pass changes nothing. Working on bytes is sound because no multi-byte UTF-8
        // character contains either value.
        if (bytes[i] == '\n' && previous != '\r')
            result.push_back('\r');
        result.push_back(bytes[i]);
        previous = bytes[i];
    }
    return juce::String::fromUTF8(result.data(), static_cast<int>(result.size()));
}

juce::String presetFileText(const juce::String& xml)
{
    const std::string plain = xml::writtenText(xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    return withCrLfLineEnds(juce::String::fromUTF8(plain.data(), static_cast<int>(plain.size())));
}
} // namespace velmora
