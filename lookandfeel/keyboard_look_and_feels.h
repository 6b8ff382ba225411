#pragma once
// Drawing of the keyboard panel's and the scale panel's own controls: the on-screen keys (a
// level image that rises with the pressed depth, under an overlay, with the note name), the
// pitch and modulation wheels, the keyboard correction knob, the Hold button, the twelve
// scale-note buttons and the base-frequency slider whose bar grows from its middle.

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
class VelmoraKeyLookAndFeel : public ZNLookAndFeel
{
public:
    VelmoraKeyLookAndFeel(juce::Image overlayImage, juce::Image backgroundImage, juce::Image levelImage);
    ~VelmoraKeyLookAndFeel() override;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;

    // Where the level image goes for a key of size w x h whose track area is (0, 0, width, height).
    static juce::Rectangle<float> levelArea(int width, int height, int w, int h, double value);

private:
    juce::Image overlayImage;
    juce::Image backgroundImage;
    juce::Image levelImage;
};

class VelmoraKeyboardWheelLookAndFeel : public ZNLookAndFeel
{
public:
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;

    int inset = 10; // horizontal margin of the wheel's track
};

class VelmoraCorrectionKnobLookAndFeel : public ZNLookAndFeel
{
public:
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};

class VelmoraHoldButtonLookAndFeel : public ZNLookAndFeel
{
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool isHighlighted, bool isDown) override;
};

class VelmoraScaleKeyLookAndFeel : public ZNLookAndFeel
{
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool) override {}
};

class VelmoraBaseFreqSliderLookAndFeel : public ZNLookAndFeel
{
public:
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
};
} // namespace velmora
