#pragma once
// Linear sliders: a thin track with a filled part, a centre tick and a round thumb, plus a value
// read-out in the top right corner while the mouse button is held on the slider. The read-out
// shows the digits below the slider's step dimmed. The vertical slider is one image that moves.

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
// The shared drawing of the three read-out sliders; they differ in a top inset and a unit.
class ReadoutSliderLookAndFeel : public ZNLookAndFeel
{
public:
    struct Units
    {
        int topInset;
        const char* shortUnit; // replaces the last shortCut characters for steps up to 0.2
        int shortCut;
        const char* longUnit; // replaces the last longCut characters for coarser steps
        int longCut;
    };

    explicit ReadoutSliderLookAndFeel(Units units);

    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground(juce::Graphics&, int, int, int, int, float, float, float,
                                    juce::Slider::SliderStyle, juce::Slider&) override
    {
    }
    juce::Label* createSliderTextBox(juce::Slider&) override;

    // The bright part of the read-out for a value text at a step; the dim part is the whole text.
    juce::String brightReadout(const juce::String& text, double step) const;

    const Units units;
};

class ModSliderLookAndFeel : public ReadoutSliderLookAndFeel
{
public:
    ModSliderLookAndFeel();
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;
};

class TempoSliderLookAndFeel : public ReadoutSliderLookAndFeel
{
public:
    TempoSliderLookAndFeel();
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;
};

class TuningSliderLookAndFeel : public ReadoutSliderLookAndFeel
{
public:
    TuningSliderLookAndFeel();
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;
};

// The output panel's vertical slider: the thumb image touches the top at the range end and the
// bottom at the range start.
class SliderVerticalLookAndFeel : public ZNLookAndFeel
{
public:
    explicit SliderVerticalLookAndFeel(juce::Image thumb);

    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground(juce::Graphics&, int, int, int, int, float, float, float,
                                    juce::Slider::SliderStyle, juce::Slider&) override
    {
    }

    // The area the thumb is drawn into for a slider.
    juce::Rectangle<int> thumbArea(const juce::Slider&) const;

private:
    juce::Image thumb;
};
} // namespace velmora
