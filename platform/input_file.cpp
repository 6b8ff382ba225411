/*
 * Reads a descriptor or a named file into a string without keeping more than a given bound plus
 * one byte. readWholeFile opens the path, turns folders away and takes a size hint from the file's
 * status; readToEnd does the reading, and its result becomes either success or an error text.
 */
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
    // Only whole multiples are shortened: 16777216 gives "16 MiB", 1500000 gives "1500000 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}
} // namespace

BoundedRead readToEnd(int descriptor, size_t sizeHint, size_t maxBytes, std::string& bytes, int& error)
{
    // At most one byte past the bound: whatever the hint, a read past it is refused, not kept.
    bytes.resize(std::min(sizeHint, maxBytes) + 1);
    size_t have = 0;
    for (;;)
    {
        if (have == bytes.size())
        {
            if (have > maxBytes)
                break;
            // From a hint of 0 the buffer grows 1, 4098, 12292 and so on, capped at the bound plus
            // one. With an exact hint the spare byte lets the next read report the end without
            // growing.
            bytes.resize(std::min(maxBytes + 1, bytes.size() * 2 + 4096));
        }
        const ssize_t n = ::read(descriptor, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = errno;
            bytes.clear();
            return BoundedRead::failed;
        }
        if (n == 0)
            break;
        have += size_t(n);
    }
    bytes.resize(have);
    return have > maxBytes ? BoundedRead::tooLarge : BoundedRead::read;
}

bool readWholeFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string& error)
{
    bytes.clear();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
    {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Zeroed, so that if fstat fails the type test below is false and the hint is 0.
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode))
    {
        ::close(descriptor);
        error = path + " is a folder";
        return false;
    }
    const size_t hint = S_ISREG(status.st_mode) ? size_t(std::max<off_t>(status.st_size, 0)) : 0;
    // Carries errno out of readToEnd, as close may overwrite it before the message is built.
    int readError = 0;
    const BoundedRead result = readToEnd(descriptor, hint, maxBytes, bytes, readError);
    ::close(descriptor);
    if (result == BoundedRead::read)
        return true;
    error = result == BoundedRead::failed ? "cannot read " + path + ": " + std::strerror(readError)
                                          : path + " holds more than " + sizeText(maxBytes);
    // After tooLarge the string still holds the bytes read; a failure hands none of them on.
    bytes.clear();
    return false;
}
} // namespace velmora::platform
