#pragma once
// The few embedded images the widget look-and-feels load themselves (the panels hand in every
// other strip). Each is decoded once and shared.

#include <juce_graphics/juce_graphics.h>

namespace velmora
{
// The knob-position indicator: a white bar with rounded ends on transparency, 17 x 102.
juce::Image knobPositionIndicator();
// The combo box's and the CV buttons' chevron, 44 x 30.
juce::Image popupArrowImage();
// The filter button's empty and ticked check boxes, 36 x 40.
juce::Image filterUncheckedImage();
juce::Image filterCheckedImage();
} // namespace velmora
