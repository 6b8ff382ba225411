/*
 * Reads whole files into memory within a size bound, replaces, copies and removes files, and
 * clears leftover temporary files from a folder. Reading ends in an outcome plus a diagnostic
 * phrase, and the bytes are filled in only on success; turning them into text is a separate step
 * for the caller. Writing goes through platform::OutputFile, and copying is a bounded read
 * followed by such a write. Failures of the system calls travel as errno values, which are turned
 * into lower-case phrases that can stand inside a longer sentence.
 */
#include "common/safe_file.h"

#include "common/string_fold.h"
#include "common/xml_gate.h"
#include "platform/input_file.h"
#include "platform/output_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::safe_file
{
namespace
{
juce::String tooLargeText(long long size, size_t maxBytes)
{
    return juce::String(size) + " bytes, more than " + juce::String(static_cast<juce::int64>(maxBytes));
}
} // namespace

juce::String kindOf(mode_t mode)
{
    // The mode of a symbolic link matches none of these tests and gets the last phrase;
    // readRegularFile passes modes from stat and fstat, which describe what a link points to.
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

Contents readRegularFile(const juce::File& file, size_t maxBytes)
{
    Contents c;
    const juce::String path = file.getFullPathName();
    if (path.isEmpty())
        return c;

    struct stat before {};
    if (::stat(path.toRawUTF8(), &before) != 0)
    {
        // ENOTDIR means a parent in the path is not a folder, so nothing can exist under the name.
        // A dangling link also ends here, because stat follows it and reports ENOENT.
        if (errno == ENOENT || errno == ENOTDIR)
            return c;
        c.outcome = Outcome::unreadable;
        c.problem = juce::String("cannot be examined: ") + juce::String(std::strerror(errno));
        return c;
    }
    // The kind is judged before the size, as st_size is a content length only for a regular file.
    if (!S_ISREG(before.st_mode))
    {
        c.outcome = Outcome::notRegular;
        c.problem = kindOf(before.st_mode);
        return c;
    }
    if (before.st_size > static_cast<off_t>(maxBytes))
    {
        c.outcome = Outcome::tooLarge;
        c.problem = tooLargeText(static_cast<long long>(before.st_size), maxBytes);
        return c;
    }

    // Non-blocking: should a pipe have taken the file's place since the check above, opening it
    // returns at once instead of waiting for a writer.
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        c.outcome = errno == ENOENT ? Outcome::missing : Outcome::unreadable;
        if (c.outcome == Outcome::unreadable)
            c.problem = juce::String("cannot be opened: ") + juce::String(std::strerror(errno));
        return c;
    }
    struct stat opened {};
    // The path may name another file by now, so the check is repeated on the descriptor that will
    // be read. If fstat itself fails, the zeroed mode makes kindOf answer "not a regular file".
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    {
        ::close(fd);
        c.outcome = Outcome::notRegular;
        c.problem = kindOf(opened.st_mode);
        return c;
    }

    std::string bytes;
    int error = 0;
    // The size from fstat is passed separately from the bound because the file can still grow
    // while it is read; the bound has to hold for what is really read.
    const auto result = platform::readToEnd(fd, static_cast<size_t>(juce::jmax<off_t>(0, opened.st_size)), maxBytes,
                                            bytes, error);
    ::close(fd);
    if (result == platform::BoundedRead::failed)
    {
        // The reason comes from the error variable and not from errno, which the close above may
        // have changed.
        c.outcome = Outcome::unreadable;
        c.problem = juce::String("cannot be read: ") + juce::String(std::strerror(error));
        return c;
    }
    if (result == platform::BoundedRead::tooLarge)
    {
        c.outcome = Outcome::tooLarge;
        c.problem = "more than " + juce::String(static_cast<juce::int64>(maxBytes)) + " bytes";
        return c;
    }
    c.outcome = Outcome::read;
    c.bytes = std::move(bytes);
    return c;
}

juce::String textOf(const std::string& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // The length is tested first, so b[0] and b[1] are not touched in shorter input. Either byte
    // order is accepted: FF FE or FE FF.
    const bool utf16 = bytes.size() >= 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff));
    if (utf16)
        return juce::String::createStringFromData(bytes.data(), static_cast<int>(bytes.size()));
    // Malformed UTF-8 never reaches the framework's string type.
    size_t start = bytes.size() >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf ? 3 : 0;
    // A UTF-8 mark is skipped, not turned into a character: EF BB BF 68 69 gives start 3 and a
    // length of 2, which reads as "hi".
    const std::string clean = xml::sanitiseUtf8(bytes.data() + start, bytes.size() - start);
    return juce::String::fromUTF8(clean.data(), static_cast<int>(clean.size()));
}

juce::String describeWriteError(int error)
{
    switch (error)
    {
        case ENOSPC:
        case EDQUOT: return "the disk is full";
        case EROFS: return "the disk is read-only";
        case EACCES:
        case EPERM: return "there is no permission to write there";
        case ENOENT:
        case ENOTDIR: return "the folder does not exist";
        case EISDIR: return "a folder has that name";
        case EFBIG: return "the file is larger than the system allows";
        case ENAMETOOLONG: return "the name is too long";
        case EIO: return "the disk reported an error";
        default: break;
    }
    return fold::asciiLower(std::strerror(error));
}

juce::String sentenceOf(const juce::String& phrase)
{
    const juce::String trimmed = phrase.trim();
    if (trimmed.isEmpty())
        return {};
    juce::String sentence = fold::asciiUpper(trimmed.substring(0, 1)) + trimmed.substring(1);
    // "the disk is full" becomes "The disk is full.", while a phrase already ending in a full
    // stop, question mark or exclamation mark keeps its ending.
    if (!sentence.endsWithChar('.') && !sentence.endsWithChar('?') && !sentence.endsWithChar('!'))
        sentence << ".";
    return sentence;
}

namespace
{
WriteResult failure(const juce::String& problem)
{
    return { false, problem };
}

// Call it straight after the failed system call, before anything else can change errno.
WriteResult failureFromErrno()
{
    return failure(describeWriteError(errno));
}

bool isHex(const juce::String& s)
{
    return s.isNotEmpty() && s.length() <= 16 && s.containsOnly("0123456789abcdef");
}
} // namespace

WriteResult replaceContent(const juce::File& target, const void* data, size_t numBytes)
{
    const juce::String path = target.getFullPathName();
    if (path.isEmpty())
        return failure("no file was named");
    // Only ever the name in the product's folder: never through a link to elsewhere, never into a
    // device or a pipe that happens to stand under the name.
    platform::OutputFile file(platform::OutputRules::forKeptFiles());
    // Each step runs only if the one before succeeded, so errorNumber below belongs to the first
    // step that failed.
    if (file.open(path.toStdString()) && file.write(data, numBytes) && file.commit())
        return { true, {} };
    return failure(describeWriteError(file.errorNumber()));
}

WriteResult replaceContent(const juce::File& target, const juce::String& text)
{
    // The byte count leaves out the terminating zero, so none is written to the file.
    return replaceContent(target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

WriteResult removeFile(const juce::File& file)
{
    const juce::String path = file.getFullPathName();
    if (path.isEmpty())
        return failure("no file was named");
    struct stat info {};
    // lstat looks at the name itself, so a link to a folder is not refused as a folder, and unlink
    // then removes the link and leaves its destination alone.
    if (::lstat(path.toRawUTF8(), &info) != 0)
        return errno == ENOENT ? WriteResult { true, {} } : failureFromErrno();
    if (S_ISDIR(info.st_mode))
        return failure(describeWriteError(EISDIR));
    // ENOENT here means the file went between the two calls, which is still the result the caller
    // wanted.
    if (::unlink(path.toRawUTF8()) != 0 && errno != ENOENT)
        return failureFromErrno();
    return { true, {} };
}

WriteResult copyFile(const juce::File& source, const juce::File& target, size_t maxBytes)
{
    // The source is held in memory completely before the target is touched, so a source that
    // cannot be read leaves the target as it was.
    const Contents contents = readRegularFile(source, maxBytes);
    switch (contents.outcome)
    {
        case Outcome::read: return replaceContent(target, contents.bytes.data(), contents.bytes.size());
        case Outcome::missing: return failure("the file to copy is gone");
        case Outcome::tooLarge: return failure("the file to copy is larger than expected");
        case Outcome::notRegular: return failure("the file to copy is " + contents.problem);
        case Outcome::unreadable: break;
    }
    // No "is" here, since an unreadable outcome carries a phrase such as "cannot be opened: ...".
    return failure("the file to copy " + contents.problem);
}

int removeStaleTemporaries(const juce::File& target, double minAgeSeconds)
{
    const juce::File folder = target.getParentDirectory();
    // The framework names its temporary files "<stem>_temp" + hex + "<extension>".
    const juce::String frameworkStart = target.getFileNameWithoutExtension() + "_temp";
    const juce::String frameworkEnd = target.getFileExtension();
    DIR* dir = ::opendir(folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return 0;
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir))
    {
        const juce::String name = juce::String::fromUTF8(entry->d_name);
        bool temporary = false;
        // Hidden names are matched without regard to the target, so those left by saves of other
        // files in the folder go too. For the framework's form with target settings.xml,
        // "settings_temp1a2b.xml" yields characters 13 to 17, "1a2b", and matches;
        // "settings_temp.xml" yields an empty middle, which isHex refuses.
        if (platform::isHiddenTemporaryName(name.toStdString()))
            temporary = true;
        else if (name.startsWith(frameworkStart) && name.endsWith(frameworkEnd))
            temporary = isHex(name.substring(frameworkStart.length(), name.length() - frameworkEnd.length()));
        if (!temporary)
            continue;
        const juce::String path = folder.getChildFile(name).getFullPathName();
        struct stat info {};
        // Never followed: a link or anything but a plain file under such a name is left alone.
        if (::lstat(path.toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode)
            || std::difftime(now, info.st_mtime) < minAgeSeconds)
            continue;
        // Only successful removals count; a file that cannot be removed is passed over and the
        // scan goes on.
        if (::unlink(path.toRawUTF8()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}
} // namespace velmora::safe_file
