#pragma once
// Reading a file a user names on a command line, within a bound: a file of any size, or a device
// that never ends (/dev/zero), is read only up to the bound plus one byte, and then refused. A
// folder is refused by name. A pipe is read like a file, within the same bound.

#include <cstddef>
#include <string>

namespace velmora::platform
{
// What reading a descriptor to its end within a bound gave.
enum class BoundedRead
{
    read,     // all of it, at most the bound
    tooLarge, // more than the bound: `bytes` holds the bound plus one byte
    failed    // a read failed: `error` holds its errno
};

// Reads the open `descriptor` to its end into `bytes`, never more than maxBytes + 1 bytes whatever
// sizeHint (the size the caller saw) says: a file may grow, and a device has no size. Retries
// interrupted reads; leaves the descriptor open.
BoundedRead readToEnd(int descriptor, size_t sizeHint, size_t maxBytes, std::string& bytes, int& error);

// The whole content of the file at `path` into `bytes`. False with `error` ("PATH is a folder",
// "PATH holds more than 16 MiB", "cannot open PATH: reason").
bool readWholeFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string& error);
} // namespace velmora::platform
