#pragma once
// Small measuring helpers the look-and-feels share. Header-only, so that the files compiled into
// one unit see one definition.

#include <juce_core/juce_core.h>

namespace velmora::look
{
// A length that a subtraction may have taken below zero, clamped to zero.
inline int max0(int v) { return juce::jmax(0, v); }
inline float max0(float v) { return juce::jmax(0.0f, v); }
} // namespace velmora::look
