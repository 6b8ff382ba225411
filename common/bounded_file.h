#pragma once
// Reading a file the user named, as outside input: only a regular file is opened (without
// blocking, and checked again on the open descriptor, so a pipe or a device put in its place is
// never read from) and never more than a bound is read.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace velmora
{
// The whole file into `bytes` when it is a regular file of at most maxBytes; else false with the
// reason ("it is not a regular file", "it is larger than N bytes", ...) and `bytes` empty.
bool readBoundedRegularFile(const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes, juce::String& reason);
} // namespace velmora
