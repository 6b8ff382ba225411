#pragma once
// The bound control family the editor's panels are built from: image knobs, image buttons,
// swipe and three-stage switches, check boxes, text buttons and the notification badge. Each
// control owns the look-and-feel that draws it, never takes keyboard focus and answers every
// key with "not handled", so shortcuts always reach the editor. Listener and quick-help pointers
// given to a control are never owned and may be null.

#include "lookandfeel/filmstrip_look_and_feels.h"
#include "widgets/zn_juce_widget.h"

namespace velmora
{
// Continuous knob drawn from a 128-frame strip; buffered to an image for its whole life.
class ZNJuceKnob : public juce::Slider, public ZNJuceWidget
{
public:
    static constexpr int kFrames = 128;

    ZNJuceKnob(juce::Image filmstrip, juce::NormalisableRange<double> range, juce::Slider::Listener* listener);
    ~ZNJuceKnob() override;

    // A valid indicator image switches the knob-position highlight on, a null one off. The
    // indicator's placement is taken from boundsSource's size now.
    void setPositionHighlight(juce::Image indicator, juce::Component& boundsSource);

    const juce::NormalisableRange<double>& getRangeCopy() const { return rangeCopy; }
    KnobLookAndFeel& getKnobLookAndFeel() { return lookAndFeel; }

    void paint(juce::Graphics&) override;

private:
    juce::NormalisableRange<double> rangeCopy;
    juce::Slider::Listener* sliderListener;
    KnobLookAndFeel lookAndFeel;
};

// Stepped knob: value v (0..steps) sits at v / steps of the sweep, so every step lands on an
// exact frame.
class ZNJuceKnobSnap : public juce::Slider, public juce::Slider::Listener, public ZNJuceWidget
{
public:
    ZNJuceKnobSnap(juce::Image filmstrip, int steps, int firstFrame, int framesPerStep,
                   juce::NormalisableRange<double> range, juce::Slider::Listener* listener,
                   ZNQuickHelpListener* quickHelp, int helpId);
    ~ZNJuceKnobSnap() override;

    double valueToProportionOfLength(double value) override;
    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override;

    KnobSnapLookAndFeel& getKnobLookAndFeel() { return lookAndFeel; }

private:
    int steps;
    juce::NormalisableRange<double> rangeCopy;
    juce::Slider::Listener* sliderListener;
    ZNQuickHelpListener* quickHelpListener;
    int helpId;
    KnobSnapLookAndFeel lookAndFeel;
};

// Two-frame stomp button; shows frame 1 while pressed.
class ZNJuceButton : public juce::ToggleButton, public ZNJuceWidget
{
public:
    explicit ZNJuceButton(juce::Image strip);
    ZNJuceButton(juce::Image strip, juce::Button::Listener* listener);
    ~ZNJuceButton() override;

    bool keyPressed(const juce::KeyPress&) override { return false; }

    // Where the strip is drawn; an empty area means the whole button.
    void setImageArea(juce::Rectangle<int> area) { lookAndFeel.imageArea = area; }

private:
    juce::Button::Listener* buttonListener;
    StompLookAndFeel lookAndFeel;
};

// Two-frame toggle switch with quick help on press.
class ZNJuceButtonToggle : public juce::TextButton, public ZNJuceWidget
{
public:
    ZNJuceButtonToggle(juce::Image strip, juce::Button::Listener* listener, ZNQuickHelpListener* quickHelp,
                       int helpId);
    ~ZNJuceButtonToggle() override;

    void mouseDown(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override { return false; }

private:
    juce::Button::Listener* buttonListener;
    ZNQuickHelpListener* quickHelpListener;
    int helpId;
    SwitchLookAndFeel lookAndFeel;
};

// Toggle switch that also answers a horizontal swipe: more than 10 units to the right switches
// it on, to the left off. A swipe never also counts as a click.
class ZNJuceButtonToggleSwipe : public juce::TextButton, public ZNJuceWidget
{
public:
    static constexpr float kSwipeDistance = 10.0f;

    ZNJuceButtonToggleSwipe(juce::Image strip, juce::Button::Listener* listener);
    ~ZNJuceButtonToggleSwipe() override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override { return false; }

    bool wasSwiped() const { return swiped; }

private:
    juce::Button::Listener* buttonListener;
    SwitchLookAndFeel lookAndFeel;
    bool swiped = false;
    // The click a swipe triggers arrives later through the message loop; until then the toggle
    // state still reads as before, so later drag events of the same gesture must not ask again.
    bool swipeClickSent = false;
};

// Three-stage switch built on a slider (0, 1, 2 with step 1): every press advances one stage
// (0, 1, 2, 0 ...) as one gesture (drag start, the change, drag end), which a bound parameter's
// history files as one step; dragging, double-clicks and the wheel do nothing.
class ZNJuceButtonThreeStage : public juce::Slider, public juce::Slider::Listener, public ZNJuceWidget
{
public:
    ZNJuceButtonThreeStage(juce::Image imageA, juce::Image imageB, juce::Image imageC,
                           juce::Slider::Listener* sliderListener, juce::Button::Listener* buttonListener,
                           ZNQuickHelpListener* quickHelp, int helpId);
    ~ZNJuceButtonThreeStage() override;

    void paint(juce::Graphics&) override {}
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    void resized() override;
    void sliderValueChanged(juce::Slider*) override;

    int getStage() const { return lookAndFeel.getStage(); }
    ZNJuceButton& getChildButton() { return *button; }

private:
    juce::NormalisableRange<double> rangeCopy;
    juce::Slider::Listener* sliderListener;
    juce::Button::Listener* buttonListener;
    ZNQuickHelpListener* quickHelpListener;
    int helpId;
    ThreeStageLookAndFeel lookAndFeel;
    std::unique_ptr<ZNJuceButton> button;
};

// Round check box.
class ZNJuceButtonCheckbox : public juce::ToggleButton, public ZNJuceWidget
{
public:
    ZNJuceButtonCheckbox();
    ~ZNJuceButtonCheckbox() override;

    bool keyPressed(const juce::KeyPress&) override { return false; }

private:
    juce::Button::Listener* buttonListener = nullptr;
    ZNJuceButtonCheckboxLookAndFeel lookAndFeel;
};

// Plain text button; drawn by whatever look-and-feel its owner installs.
class ZNJuceButtonText : public juce::TextButton
{
public:
    ZNJuceButtonText();
    ZNJuceButtonText(const juce::String& text, juce::Button::Listener* listener);
    ~ZNJuceButtonText() override;

    bool keyPressed(const juce::KeyPress&) override { return false; }

private:
    juce::Button::Listener* buttonListener = nullptr;
};

// Layer tab: a toggling text button with a transparent body.
class LayerButton : public ZNJuceButtonText
{
public:
    LayerButton(const juce::String& text, juce::Button::Listener* listener);
};

// Toggle switch with a red count badge in its top right corner while the count is above 0.
class ZNJuceButtonNotification : public ZNJuceButtonToggle
{
public:
    ZNJuceButtonNotification(juce::Image strip, juce::Button::Listener* listener);

    void setCount(int newCount);
    int getCount() const { return count; }
    void paint(juce::Graphics&) override;

private:
    int count = 0;
};
} // namespace velmora
