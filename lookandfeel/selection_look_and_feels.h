#pragma once
// Toggle items of the selection grid (MIDI channels) and rows of the selection list (MIDI
// ports, also the settings tabs): a rounded fill when on, a half-transparent one while
// pressed, bold text when on.

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
class SelectionToggleLookAndFeel : public ZNLookAndFeel
{
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool isHighlighted, bool isDown) override;
};

class SettingToggleLookAndFeel : public ZNLookAndFeel
{
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool isHighlighted, bool isDown) override;
};
} // namespace velmora
