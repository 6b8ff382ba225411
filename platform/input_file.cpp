#include "platform/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform
{
namespace
{
std::string sizeText(size_t bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}
} // namespace

bool readWholeFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string& error)
{
    bytes.clear();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
    {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode))
    {
        ::close(descriptor);
        error = path + " is a folder";
        return false;
    }
    // At most one byte past the bound, whatever a size says: the file may be growing, and a
    // device has none.
    const size_t hint = S_ISREG(status.st_mode) ? size_t(std::max<off_t>(status.st_size, 0)) : 0;
    bytes.resize(std::min(hint, maxBytes) + 1);
    size_t have = 0;
    for (;;)
    {
        if (have == bytes.size())
        {
            if (have > maxBytes)
                break;
            bytes.resize(std::min(maxBytes + 1, bytes.size() * 2 + 4096));
        }
        const ssize_t n = ::read(descriptor, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(descriptor);
            bytes.clear();
            return false;
        }
        if (n == 0)
            break;
        have += size_t(n);
    }
    ::close(descriptor);
    if (have > maxBytes)
    {
        error = path + " holds more than " + sizeText(maxBytes);
        bytes.clear();
        return false;
    }
    bytes.resize(have);
    return true;
}
} // namespace velmora::platform
