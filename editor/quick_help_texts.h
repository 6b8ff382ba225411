#pragma once
// The quick-help panel's texts: one per help id (0..84), the control's name in capitals, a blank
// line and the explanation; and one per instrument section (0..20), starting "ABOUT ". Every
// control of the parameter pages carries a help id; the section of an id is fixed below.

#include <array>

namespace velmora::quick_help
{
inline constexpr int kNumHelpIds = 85;
inline constexpr int kNumSections = 21;

// UTF-8 texts.
extern const std::array<const char*, kNumHelpIds> helpTexts;
extern const std::array<const char*, kNumSections> sectionTexts;
// The section each help id belongs to.
extern const std::array<int, kNumHelpIds> sectionOfHelp;
// The share of the panel's free height that the help text takes, per section.
extern const std::array<float, kNumSections> helpHeightFraction;
} // namespace velmora::quick_help
