#include "common/bounded_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora
{
bool readBoundedRegularFile(const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes, juce::String& reason)
{
    bytes.reset();
    const juce::String path = file.getFullPathName();
    if (path.isEmpty())
    {
        reason = "no file was named";
        return false;
    }
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        reason = juce::String("it cannot be opened (") + juce::String(std::strerror(errno)) + ")";
        return false;
    }
    const juce::String tooLarge = "it is larger than " + juce::String(static_cast<juce::int64>(maxBytes)) + " bytes";
    struct stat info {};
    bool ok = false;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        reason = "it is not a regular file";
    else if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes)
        reason = tooLarge;
    else
    {
        ok = true;
        juce::MemoryOutputStream out(static_cast<size_t>(info.st_size));
        char buffer[65536];
        for (;;)
        {
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                reason = juce::String("reading it failed (") + juce::String(std::strerror(errno)) + ")";
                ok = false;
                break;
            }
            if (n == 0)
                break;
            // A file that grows while it is read is held to the same bound.
            if (out.getDataSize() + static_cast<size_t>(n) > maxBytes)
            {
                reason = tooLarge;
                ok = false;
                break;
            }
            out.write(buffer, static_cast<size_t>(n));
        }
        if (ok)
            bytes = out.getMemoryBlock();
    }
    ::close(fd);
    return ok;
}
} // namespace velmora
