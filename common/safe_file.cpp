#include "common/safe_file.h"

#include "common/xml_gate.h"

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
juce::String kindOf(mode_t mode)
{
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

juce::String tooLargeText(long long size, size_t maxBytes)
{
    return juce::String(size) + " bytes, more than " + juce::String(static_cast<juce::int64>(maxBytes));
}
} // namespace

Contents readRegularFile(const juce::File& file, size_t maxBytes)
{
    Contents c;
    const juce::String path = file.getFullPathName();
    if (path.isEmpty())
        return c;

    struct stat before {};
    if (::stat(path.toRawUTF8(), &before) != 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return c;
        c.outcome = Outcome::unreadable;
        c.problem = juce::String("cannot be examined: ") + juce::String(std::strerror(errno));
        return c;
    }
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
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    {
        ::close(fd);
        c.outcome = Outcome::notRegular;
        c.problem = kindOf(opened.st_mode);
        return c;
    }

    // At most one byte past the bound, whatever the size said: the file may be growing.
    std::string bytes;
    bytes.resize(static_cast<size_t>(juce::jmax<off_t>(0, opened.st_size)) + 1);
    size_t have = 0;
    for (;;)
    {
        if (have == bytes.size())
        {
            if (bytes.size() > maxBytes)
                break;
            bytes.resize(juce::jmin(maxBytes + 1, bytes.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const int error = errno;
            ::close(fd);
            c.outcome = Outcome::unreadable;
            c.problem = juce::String("cannot be read: ") + juce::String(std::strerror(error));
            return c;
        }
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    if (have > maxBytes)
    {
        c.outcome = Outcome::tooLarge;
        c.problem = "more than " + juce::String(static_cast<juce::int64>(maxBytes)) + " bytes";
        return c;
    }
    bytes.resize(have);
    c.outcome = Outcome::read;
    c.bytes = std::move(bytes);
    return c;
}

juce::String textOf(const std::string& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const bool utf16 = bytes.size() >= 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff));
    if (utf16)
        return juce::String::createStringFromData(bytes.data(), static_cast<int>(bytes.size()));
    // Malformed UTF-8 never reaches the framework's string type.
    size_t start = bytes.size() >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf ? 3 : 0;
    const std::string clean = xml::sanitiseUtf8(bytes.data() + start, bytes.size() - start);
    return juce::String::fromUTF8(clean.data(), static_cast<int>(clean.size()));
}

namespace
{
bool writeAll(int fd, const void* data, size_t size, juce::String& problem)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
        {
            // A write of nothing without an error is a full device as well.
            problem = n < 0 ? juce::String(std::strerror(errno)) : juce::String("nothing more could be written");
            return false;
        }
    }
    return true;
}

bool closeChecked(int fd, juce::String& problem)
{
    if (::close(fd) == 0)
        return true;
    // Some file systems report a failed delayed write only here.
    problem = std::strerror(errno);
    return false;
}

juce::String hexName()
{
    return juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()).paddedLeft('0', 16);
}

bool isHex(const juce::String& s)
{
    return s.isNotEmpty() && s.length() <= 16 && s.containsOnly("0123456789abcdef");
}
} // namespace

juce::String temporaryPrefix(const juce::File& target)
{
    return "." + target.getFileName() + "-";
}

bool replaceContent(const juce::File& target, const void* data, size_t size, juce::String& problem)
{
    const juce::String path = target.getFullPathName();
    if (path.isEmpty())
    {
        problem = "no file was named";
        return false;
    }
    struct stat existing {};
    if (::stat(path.toRawUTF8(), &existing) == 0 && !S_ISREG(existing.st_mode))
    {
        problem = "it is " + kindOf(existing.st_mode) + ", not a file";
        return false;
    }
    const juce::File folder = target.getParentDirectory();
    if (!folder.isDirectory())
    {
        problem = "its folder " + folder.getFullPathName() + " does not exist";
        return false;
    }

    const juce::File temporary = folder.getChildFile(temporaryPrefix(target) + hexName() + ".tmp");
    const int fd = ::open(temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        problem = std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, data, size, problem);
    if (ok && ::fsync(fd) != 0)
    {
        problem = std::strerror(errno);
        ok = false;
    }
    juce::String closing;
    if (!closeChecked(fd, closing) && ok)
    {
        problem = closing;
        ok = false;
    }
    if (ok && std::rename(temporary.getFullPathName().toRawUTF8(), path.toRawUTF8()) != 0)
    {
        problem = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temporary.getFullPathName().toRawUTF8());
    return ok;
}

bool writeToStream(const juce::File& target, const void* data, size_t size, juce::String& problem)
{
    const int fd = ::open(target.getFullPathName().toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        problem = std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, data, size, problem);
    juce::String closing;
    if (!closeChecked(fd, closing) && ok)
    {
        problem = closing;
        ok = false;
    }
    return ok;
}

int removeStaleTemporaries(const juce::File& target, double minAgeSeconds)
{
    const juce::File folder = target.getParentDirectory();
    const juce::String ours = temporaryPrefix(target);
    // The framework names its temporary files "<stem>_temp" + hex + "<extension>".
    const juce::String frameworkStart = target.getFileNameWithoutExtension() + "_temp";
    const juce::String frameworkEnd = target.getFileExtension();
    // Checked writes that name no target in their temporary name: ".velmora-" hex ".tmp".
    const juce::String shared = ".velmora-";
    DIR* dir = ::opendir(folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return 0;
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir))
    {
        const juce::String name = juce::String::fromUTF8(entry->d_name);
        bool temporary = false;
        if (name.startsWith(ours) && name.endsWith(".tmp"))
            temporary = isHex(name.substring(ours.length(), name.length() - 4));
        else if (name.startsWith(shared) && name.endsWith(".tmp"))
            temporary = isHex(name.substring(shared.length(), name.length() - 4));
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
        if (::unlink(path.toRawUTF8()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}
} // namespace velmora::safe_file
