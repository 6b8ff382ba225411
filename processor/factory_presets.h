#pragma once
// The factory preset documents built into the program, in program order.

#include <array>

namespace velmora
{
inline constexpr int kNumFactoryPresets = 201;
// The built-in initial state and the sound a new instance starts with.
inline constexpr int kInitProgram = 102;
inline constexpr int kStartupProgram = 174;

// Zero-terminated UTF-8 documents; null where a program has no document in this build (its
// program name is then the generic one and selecting it changes nothing).
const std::array<const char*, kNumFactoryPresets>& factoryPresetTexts();
} // namespace velmora
