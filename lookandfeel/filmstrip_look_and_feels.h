#pragma once
// Look-and-feels that cut knobs and switches out of pre-rendered image strips. A strip stacks
// equal frames vertically, frame 0 on top: 128 frames for a knob, two (off above on) for a
// button. The widgets hand their strips in; each look-and-feel keeps a shared reference.

#include "lookandfeel/filmstrip.h"
#include "lookandfeel/widget_images.h"
#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
// Angle in radians (JUCE's clockwise convention) of the position indicator, which hangs
// straight down before it is turned, for frame `index` of `numFrames`.
float knobIndicatorAngle(int index, int numFrames);

// A knob cut out of a strip, with the position indicator drawn over it while a highlight image
// is set. Subclasses say which frame a position shows.
class FilmstripKnobLookAndFeel : public ZNLookAndFeel
{
public:
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float startAngle, float endAngle, juce::Slider&) override;

    // A valid image switches the position indicator on; a null one switches it off.
    void setPositionHighlight(juce::Image highlight, juce::Component& knob);
    bool isHighlightOn() const { return highlight.isValid(); }
    const juce::AffineTransform& getIndicatorTransform() const { return indicatorTransform; }

    // Frame shown at a proportional position.
    virtual int frameForPosition(float sliderPos) const = 0;

protected:
    FilmstripKnobLookAndFeel(juce::Image filmstrip, int numFrames);

    juce::Image filmstrip;
    const int numFrames;

private:
    juce::Image indicator;
    juce::Image highlight;
    int sourceX = 0;
    juce::AffineTransform indicatorTransform;
};

class KnobLookAndFeel : public FilmstripKnobLookAndFeel
{
public:
    KnobLookAndFeel(juce::Image filmstrip, int numFrames);

    int frameForPosition(float sliderPos) const override;

    // Pages that hold a large strip only while shown swap it here (a null image draws nothing).
    void setFilmstrip(juce::Image strip) { filmstrip = std::move(strip); }
    const juce::Image& getFilmstrip() const { return filmstrip; }
};

// A knob that snaps to steps, on a 128-frame knob strip.
class KnobSnapLookAndFeel : public FilmstripKnobLookAndFeel
{
public:
    KnobSnapLookAndFeel(juce::Image filmstrip, int steps, int firstFrame, int framesPerStep);

    int frameForPosition(float sliderPos) const override;

private:
    int steps;
    int firstFrame;
    int framesPerStep;
};

// Two-frame switch for text buttons: a toggling button shows its state, a momentary one shows
// frame 1 while it is held down.
class SwitchLookAndFeel : public ZNLookAndFeel
{
public:
    explicit SwitchLookAndFeel(juce::Image strip);
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool isHighlighted,
                              bool isDown) override;

private:
    juce::Image strip;
};

// Two-frame stomp button: frame 1 while pressed, drawn into `imageArea` when it has a size.
class StompLookAndFeel : public ZNLookAndFeel
{
public:
    explicit StompLookAndFeel(juce::Image strip);
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;

    juce::Rectangle<int> imageArea;

private:
    juce::Image strip;
};

// Three two-frame images, one per stage: stage 0 shows image3, stage 2 image1, any other image2.
class ThreeStageLookAndFeel : public ZNLookAndFeel
{
public:
    ThreeStageLookAndFeel(juce::Image image1, juce::Image image2, juce::Image image3);
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;

    void setStage(int newStage) { stage = newStage; }
    int getStage() const { return stage; }

private:
    int stage = 0;
    juce::Image image1, image2, image3;
};

// A round check box: an outlined circle, filled when on.
class ZNJuceButtonCheckboxLookAndFeel : public ZNLookAndFeel
{
public:
    ZNJuceButtonCheckboxLookAndFeel() = default;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;
};
} // namespace velmora
