#include "lookandfeel/widget_images.h"

#include "lookandfeel/velmora_art.h"

namespace velmora
{
// The art library draws each image once and shares it through juce::ImageCache.
juce::Image knobPositionIndicator() { return art::getImage("knobPositionIndicator"); }
juce::Image popupArrowImage() { return art::getImage("chevronDown"); }
juce::Image filterUncheckedImage() { return art::getImage("checkboxUnchecked"); }
juce::Image filterCheckedImage() { return art::getImage("checkboxChecked"); }
} // namespace velmora
