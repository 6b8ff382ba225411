#pragma once
// Reading a file the user named (a controller map to import, a pack thumbnail) through the same
// safe reader as the product's own files, with the reason worded for the user.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace velmora
{
// The whole file into `bytes` when it is a regular file of at most maxBytes; else false with the
// reason ("it is not a regular file", "it is larger than N bytes", ...) and `bytes` empty.
bool readBoundedRegularFile(const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes, juce::String& reason);
} // namespace velmora
