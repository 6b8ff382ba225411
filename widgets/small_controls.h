#pragma once
// Smaller controls of the widget family: a slider whose step becomes finer the further the
// pointer moves from where it was pressed, filmstrip LEDs that calm down when they follow a fast
// oscillation (one with a glow behind it), a framed background picture, and a label and text
// editor with one changed mouse rule each.

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
// Level 0 steps by 1, level 1 by 0.1, level 2 by 0.01; the slider uses the finer of the level
// its panel asks for (while a modifier key is held) and the level the current drag reached.
// The step is for drags and the wheel only. The range's own interval is the grid of the values
// the box shows (its panel gives hundredths): a number typed into the box lands there, and a new
// step (a press, a modifier key) never moves a value that lies between two steps.
class ZNJuceSliderFine : public juce::Slider
{
public:
    ZNJuceSliderFine();

    void setFineLevel(int level);
    void updateInterval();

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint(juce::Graphics&) override;
    double snapValue(double attemptedValue, DragMode dragMode) override;

    int getFineLevel() const { return fineLevel; }
    int getDragLevel() const { return dragLevel; }
    // The step of drags and of the wheel at the current level.
    double getStep() const { return step; }

    // Drag level for a vertical distance in screen pixels from the press.
    static int dragLevelFor(int distance);

private:
    int pressY = 0;
    int fineLevel = 0;
    int dragLevel = 0;
    double step = 1.0;
    bool wheelTurning = false;
};

// A filmstrip indicator with a level from 0 to 1. Signals faster than the rate threshold are
// shown blended toward a steady level, so a fast oscillation does not flicker.
class ZNJuceLed : public juce::Component
{
public:
    ZNJuceLed(juce::Image filmstrip, int frames);

    void setLevel(float newLevel);
    float getLevel() const { return level; }
    // Follows a signal of this rate: the LED steadies at 0.7 from a rate of 20 on.
    void setRate(float newRate);
    // The level first, then the rate, which first affects the next level.
    void setLevelAndRate(float newLevel, float newRate);

    int getCurrentFrame() const { return currentFrame; }

    void paint(juce::Graphics&) override;
    void resized() override;

protected:
    virtual void levelChanged(float) {}

private:
    juce::Image filmstrip;
    juce::Rectangle<float> drawArea;
    int frames;
    float level = 0.0f;
    int currentFrame = 0;
    float rate = 0.0f;
    float rateThreshold = 30.0f;
    float steadyLevel = 1.0f;
};

// An LED with a glow picture behind it, shown at half its pixel size in the LED's parent and
// faded with the LED's level.
class ZNJuceLedGlow : public ZNJuceLed
{
public:
    ZNJuceLedGlow(juce::Image filmstrip, juce::Image glow, int frames);
    ~ZNJuceLedGlow() override;

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void resized() override;
    void moved() override;

    juce::ImageComponent& getGlowComponent() { return glowComponent; }

protected:
    void levelChanged(float x) override;

private:
    float glowOffsetX = 0.0f;
    float glowOffsetY = 1.0f;
    juce::Image glowImage;
    juce::ImageComponent glowComponent;
};

// A panel's background picture with a 2-unit black frame.
class ZNJuceBackgroundImage : public juce::ImageComponent
{
public:
    ZNJuceBackgroundImage();
    void paint(juce::Graphics&) override;
};

// Opens its editor on a single click only when the press was a plain click inside it.
class ZNJuceLabel : public juce::Label
{
public:
    ZNJuceLabel();
    void mouseUp(const juce::MouseEvent&) override;
};

// Ignores releases of presses that did not begin in its text area.
class ZNJuceTextEditor : public juce::TextEditor
{
public:
    ZNJuceTextEditor();
    void mouseUp(const juce::MouseEvent&) override;
};
} // namespace velmora
