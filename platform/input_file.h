#pragma once
// Reading a file a user names on a command line, within a bound: a file of any size, or a device
// that never ends (/dev/zero), is read only up to the bound plus one byte, and then refused. A
// folder is refused by name. A pipe is read like a file, within the same bound.

#include <cstddef>
#include <string>

namespace velmora::platform
{
// The whole content of the file at `path` into `bytes`. False with `error` ("PATH is a folder",
// "PATH holds more than 16 MiB", "cannot open PATH: reason").
bool readWholeFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string& error);
} // namespace velmora::platform
