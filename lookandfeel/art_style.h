#pragma once
// Internal to the art library: the colours every painter shares, on top of the palette (the
// palette's own colours are named here too, so that a painter reads one vocabulary).

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora::art::style
{
inline constexpr juce::uint32 panel = ZNColours::panel;
inline constexpr juce::uint32 trackDark = 0xff121110;
inline constexpr juce::uint32 arcGrey = 0xffc9c5bf;
inline constexpr juce::uint32 label = 0xffbdb9b4;
inline constexpr juce::uint32 yellow = ZNColours::yellow;
inline constexpr juce::uint32 green = ZNColours::green;
inline constexpr juce::uint32 red = ZNColours::red;
inline constexpr juce::uint32 blue = ZNColours::blue;
} // namespace velmora::art::style
