#pragma once
// Pictures from outside (a pack's thumbnail, a file the user names for one) decoded with the
// system's PNG and JPEG libraries through their own error handling. The framework's loaders
// return from the libraries' fatal-error callbacks, which those libraries do not allow: a
// damaged PNG ends the process there. Nothing is decoded before its declared size is checked.

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace velmora
{
// The picture (PNG or JPEG) of at most maxSide pixels a side, as an ARGB image; an invalid
// image, with the reason in `problem`, for anything else.
juce::Image decodeImageSafely(const void* data, size_t size, int maxSide, juce::String& problem);
} // namespace velmora
