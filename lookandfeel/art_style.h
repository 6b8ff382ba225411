#pragma once
// Internal to the art library: the colours every painter shares, on top of the palette.

#include <juce_core/juce_core.h>

namespace velmora::art::style
{
inline constexpr juce::uint32 background = 0xff1a1a1a;
inline constexpr juce::uint32 panel = 0xff2d2a26;
inline constexpr juce::uint32 nearBlack = 0xff0a0a0a;
inline constexpr juce::uint32 trackDark = 0xff121110;
inline constexpr juce::uint32 arcGrey = 0xffc9c5bf;
inline constexpr juce::uint32 label = 0xffbdb9b4;
inline constexpr juce::uint32 yellow = 0xfff1d154;
inline constexpr juce::uint32 green = 0xff21bd65;
inline constexpr juce::uint32 red = 0xffe03a1b;
inline constexpr juce::uint32 blue = 0xff317fe5;
} // namespace velmora::art::style
