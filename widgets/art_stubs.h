#pragma once
// TEMPORARY until the look-and-feel base lands: minimal stand-ins with the same names.
#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
class ZNLookAndFeel : public juce::LookAndFeel_V4
{
public:
    int getAlertWindowButtonHeight() override { return 40; }
    juce::Font getAlertWindowTitleFont() override { return juce::Font(44.0f, juce::Font::bold); }
    juce::Font getAlertWindowMessageFont() override { return juce::Font(44.0f); }
};
inline juce::Font fontForStyle(const juce::String& style, float height)
{
    return juce::Font(height, style == "Bold" ? juce::Font::bold : juce::Font::plain);
}
using SaveMenuLookAndFeel = ZNLookAndFeel;
using ActionMenuLookAndFeel = ZNLookAndFeel;
using PresetsMenuLookAndFeel = ZNLookAndFeel;
} // namespace velmora
