/*
 * Wraps JUCE sliders and buttons so that they draw from image strips and report to listeners
 * passed in from outside. A control with its own look-and-feel installs it on construction and
 * detaches it in the destructor, where the listeners are removed too. Values and toggle states
 * live in the JUCE base classes, so mouse overrides add their part (a quick-help request, swipe
 * detection, the step to the next stage) and leave the rest to the base handling. The three-stage
 * switch is split in two: the slider takes the input and keeps the value, and a child button does
 * the drawing.
 */
#include "widgets/bound_widgets.h"

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
// ---------------------------------------------------------------- knob

ZNJuceKnob::ZNJuceKnob(juce::Image filmstrip, juce::NormalisableRange<double> range,
                       juce::Slider::Listener* listener)
    : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox), rangeCopy(range),
      sliderListener(listener), lookAndFeel(std::move(filmstrip), kFrames)
{
    setWantsKeyboardFocus(false);
    setNormalisableRange(rangeCopy);
    if (sliderListener != nullptr)
        addListener(sliderListener);
    setLookAndFeel(&lookAndFeel);
    // From here on paints come from the cached image until a repaint is asked for, so a change
    // that only the look-and-feel knows about stays unseen without one.
    setBufferedToImage(true);
}

ZNJuceKnob::~ZNJuceKnob()
{
    if (sliderListener != nullptr)
        removeListener(sliderListener);
    // The look-and-feel is a member and is destroyed before the slider base, so the base must stop
    // pointing to it here.
    setLookAndFeel(nullptr);
}

void ZNJuceKnob::paint(juce::Graphics& g) { juce::Slider::paint(g); }

void ZNJuceKnob::setPositionHighlight(juce::Image indicator, juce::Component& boundsSource)
{
    // Drop the cached image so that the next paint shows the new setting.
    setBufferedToImage(false);
    setBufferedToImage(true);
    lookAndFeel.setPositionHighlight(std::move(indicator), boundsSource);
    // The slider cannot tell that its look-and-feel has changed, so the repaint has to be
    // requested.
    repaint();
}

// ---------------------------------------------------------------- stepped knob

ZNJuceKnobSnap::ZNJuceKnobSnap(juce::Image filmstrip, int stepCount, int firstFrame, int framesPerStep,
                               juce::NormalisableRange<double> range, juce::Slider::Listener* listener,
                               ZNQuickHelpListener* quickHelp, int id)
    : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox), steps(stepCount), rangeCopy(range),
      sliderListener(listener), quickHelpListener(quickHelp), helpId(id),
      lookAndFeel(std::move(filmstrip), stepCount, firstFrame, framesPerStep)
{
    setWantsKeyboardFocus(false);
    setNormalisableRange(rangeCopy);
    // The knob listens to itself so that the start of a drag arrives in sliderDragStarted().
    addListener(this);
    if (sliderListener != nullptr)
        addListener(sliderListener);
    setLookAndFeel(&lookAndFeel);
}

ZNJuceKnobSnap::~ZNJuceKnobSnap()
{
    if (sliderListener != nullptr)
        removeListener(sliderListener);
    removeListener(this);
    setLookAndFeel(nullptr);
}

// Measures against the step count and not the range: with 4 steps, value 3 gives 0.75. A step
// count of 0 gives 0.0 instead of a division by zero.
double ZNJuceKnobSnap::valueToProportionOfLength(double value)
{
    return steps != 0 ? value / steps : 0.0;
}

void ZNJuceKnobSnap::sliderDragStarted(juce::Slider*)
{
    // An id of 0 means no help for this control, even when a listener is set.
    if (quickHelpListener != nullptr && helpId != 0)
        quickHelpListener->quickHelpRequested(helpId);
}

// ---------------------------------------------------------------- stomp button

ZNJuceButton::ZNJuceButton(juce::Image strip) : ZNJuceButton(std::move(strip), nullptr) {}

// The one-argument form delegates here with a null listener, so both forms share one setup.
ZNJuceButton::ZNJuceButton(juce::Image strip, juce::Button::Listener* listener)
    : juce::ToggleButton(juce::String()), buttonListener(listener), lookAndFeel(std::move(strip))
{
    setWantsKeyboardFocus(false);
    if (buttonListener != nullptr)
        addListener(buttonListener);
    setLookAndFeel(&lookAndFeel);
}

ZNJuceButton::~ZNJuceButton()
{
    if (buttonListener != nullptr)
        removeListener(buttonListener);
    setLookAndFeel(nullptr);
}

// ---------------------------------------------------------------- toggle

ZNJuceButtonToggle::ZNJuceButtonToggle(juce::Image strip, juce::Button::Listener* listener,
                                       ZNQuickHelpListener* quickHelp, int id)
    : juce::TextButton(juce::String()), buttonListener(listener), quickHelpListener(quickHelp), helpId(id),
      lookAndFeel(std::move(strip))
{
    setWantsKeyboardFocus(false);
    // JUCE flips the state before it reports the click, so a listener reading getToggleState() in
    // buttonClicked() gets the new state.
    setClickingTogglesState(true);
    if (buttonListener != nullptr)
        addListener(buttonListener);
    setLookAndFeel(&lookAndFeel);
}

ZNJuceButtonToggle::~ZNJuceButtonToggle()
{
    if (buttonListener != nullptr)
        removeListener(buttonListener);
    setLookAndFeel(nullptr);
}

void ZNJuceButtonToggle::mouseDown(const juce::MouseEvent& e)
{
    // Help is requested on the press, so it comes even when the pointer is released elsewhere and
    // no click follows.
    if (quickHelpListener != nullptr && helpId != 0)
        quickHelpListener->quickHelpRequested(helpId);
    juce::TextButton::mouseDown(e);
}

// ---------------------------------------------------------------- swipe toggle

ZNJuceButtonToggleSwipe::ZNJuceButtonToggleSwipe(juce::Image strip, juce::Button::Listener* listener)
    : juce::TextButton(juce::String()), buttonListener(listener), lookAndFeel(std::move(strip))
{
    setWantsKeyboardFocus(false);
    setClickingTogglesState(true);
    if (buttonListener != nullptr)
        addListener(buttonListener);
    setLookAndFeel(&lookAndFeel);
}

ZNJuceButtonToggleSwipe::~ZNJuceButtonToggleSwipe()
{
    if (buttonListener != nullptr)
        removeListener(buttonListener);
    setLookAndFeel(nullptr);
}

void ZNJuceButtonToggleSwipe::mouseDown(const juce::MouseEvent& e)
{
    // Both flags describe one gesture and have to be cleared at every press; a leftover swiped
    // flag would swallow the next ordinary click in mouseUp().
    swiped = false;
    swipeClickSent = false;
    juce::TextButton::mouseDown(e);
}

void ZNJuceButtonToggleSwipe::mouseDrag(const juce::MouseEvent& e)
{
    const float x = e.position.x;
    // The start is rounded but the current position is not: a press at 50.4 counts as 50, so 60.0
    // is still no swipe and 60.5 is one.
    const float d = static_cast<float>(juce::roundToInt(e.mouseDownPosition.x));
    if (std::abs(x - d) <= kSwipeDistance)
        return;
    // Stays set until the next press, even if the pointer returns or the swipe changes nothing, so
    // that the release is not taken for a click.
    swiped = true;
    if (swipeClickSent)
        return;
    const bool on = getToggleState();
    // Only a swipe towards the other state acts: left while on, right while off. A right swipe on
    // a switch that is already on sends nothing.
    if ((x < d - kSwipeDistance && on) || (x > d + kSwipeDistance && !on))
    {
        swipeClickSent = true;
        // Going through a click makes the listener hear a swipe the same way as a press.
        triggerClick();
    }
}

void ZNJuceButtonToggleSwipe::mouseUp(const juce::MouseEvent& e)
{
    if (!swiped)
    {
        juce::TextButton::mouseUp(e);
        return;
    }
    // The button's own release would count as a click; only let go of the pressed look.
    setState(isMouseOver() ? juce::Button::buttonOver : juce::Button::buttonNormal);
}

// ---------------------------------------------------------------- three-stage

ZNJuceButtonThreeStage::ZNJuceButtonThreeStage(juce::Image imageA, juce::Image imageB, juce::Image imageC,
                                               juce::Slider::Listener* sListener,
                                               juce::Button::Listener* bListener, ZNQuickHelpListener* quickHelp,
                                               int id)
    : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox), rangeCopy(0.0, 2.0, 1.0, 1.0),
      sliderListener(sListener), buttonListener(bListener), quickHelpListener(quickHelp),
      helpId(id), lookAndFeel(std::move(imageA), imageB, std::move(imageC))
{
    setWantsKeyboardFocus(false);
    setNormalisableRange(rangeCopy);
    setChangeNotificationOnlyOnRelease(true);

    button = std::make_unique<ZNJuceButton>(std::move(imageB));
    setLookAndFeel(&lookAndFeel);
    // Replaces the look-and-feel the child installed for itself. The slider's own paint is empty,
    // so the child shows the stage kept in this shared object.
    button->setLookAndFeel(&lookAndFeel);
    button->setVisible(true);
    addAndMakeVisible(*button);
    // Every click goes to the slider, which owns the stage.
    button->setInterceptsMouseClicks(false, false);
    if (buttonListener != nullptr)
        button->addListener(buttonListener);

    addListener(this);
    if (sliderListener != nullptr)
        addListener(sliderListener);
    // Called once by hand, so that the stage matches the starting value before any change is
    // reported.
    sliderValueChanged(this);
}

ZNJuceButtonThreeStage::~ZNJuceButtonThreeStage()
{
    if (sliderListener != nullptr)
        removeListener(sliderListener);
    removeListener(this);
    if (buttonListener != nullptr)
        button->removeListener(buttonListener);
    setLookAndFeel(nullptr);
    // The child uses this object's look-and-feel too, so it must let go as well before that member
    // is destroyed.
    button->setLookAndFeel(nullptr);
    button.reset();
}

void ZNJuceButtonThreeStage::resized() { button->setBounds(getLocalBounds()); }

void ZNJuceButtonThreeStage::mouseDown(const juce::MouseEvent& e)
{
    juce::Slider::mouseDown(e);
    if (quickHelpListener != nullptr && helpId != 0)
        quickHelpListener->quickHelpRequested(helpId);
    // The child takes no mouse clicks, so its pressed look is set from here and taken back in
    // mouseUp().
    button->setState(juce::Button::buttonDown);
}

void ZNJuceButtonThreeStage::mouseUp(const juce::MouseEvent& e)
{
    // Steps by the interval and wraps past the end: 0 becomes 1, 1 becomes 2, and 2 would become
    // 3, which is above 2 and so returns to 0.
    double v = getValue() + rangeCopy.interval;
    if (v > rangeCopy.end)
        v = rangeCopy.start;
    // Set synchronously and before the base mouseUp(), so that listeners get the change while the
    // drag gesture is still open.
    setValue(v, juce::sendNotificationSync);
    button->setState(juce::Button::buttonNormal);
    juce::Slider::mouseUp(e);
}

void ZNJuceButtonThreeStage::sliderValueChanged(juce::Slider*)
{
    const double v = getValue();
    // Value 0 gives stage 0, value 2 gives stage 2 and anything else stage 1. Changes from outside
    // that notify listeners pass through here too.
    lookAndFeel.setStage(v == rangeCopy.start ? 0 : v == rangeCopy.end ? 2 : 1);
    button->repaint();
}

// ---------------------------------------------------------------- check box and text buttons

ZNJuceButtonCheckbox::ZNJuceButtonCheckbox() : juce::ToggleButton(juce::String())
{
    setWantsKeyboardFocus(false);
    setLookAndFeel(&lookAndFeel);
}

ZNJuceButtonCheckbox::~ZNJuceButtonCheckbox() { setLookAndFeel(nullptr); }

ZNJuceButtonText::ZNJuceButtonText() { setWantsKeyboardFocus(false); }

ZNJuceButtonText::ZNJuceButtonText(const juce::String& text, juce::Button::Listener* listener)
    : juce::TextButton(text), buttonListener(listener)
{
    setWantsKeyboardFocus(false);
    setButtonText(text);
    if (buttonListener != nullptr)
        addListener(buttonListener);
}

// Only the listener is undone here; whoever installed a look-and-feel has to detach it before
// destroying it.
ZNJuceButtonText::~ZNJuceButtonText()
{
    if (buttonListener != nullptr)
        removeListener(buttonListener);
}

LayerButton::LayerButton(const juce::String& text, juce::Button::Listener* listener)
    : ZNJuceButtonText(text, listener)
{
    setClickingTogglesState(true);
    setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
}

// ---------------------------------------------------------------- notification badge

ZNJuceButtonNotification::ZNJuceButtonNotification(juce::Image strip, juce::Button::Listener* listener)
    : ZNJuceButtonToggle(std::move(strip), listener, nullptr, 0)
{
}

void ZNJuceButtonNotification::setCount(int newCount)
{
    // Stored as given; paint() draws no badge for zero or a negative count.
    count = newCount;
    repaint();
}

void ZNJuceButtonNotification::paint(juce::Graphics& g)
{
    juce::TextButton::paint(g);
    if (count <= 0)
        return;
    g.setOpacity(1.0f);
    const float w = static_cast<float>(getWidth());
    g.setColour(juce::Colour(ZNColours::background));
    // Both discs share the centre (w - 25, 20). The 28-wide one in the background colour leaves a
    // ring of 2 units around the 24-wide red one, setting the badge off from the switch image.
    g.fillEllipse(w - 39.0f, 6.0f, 28.0f, 28.0f);
    g.setColour(juce::Colour(ZNColours::red));
    g.fillEllipse(w - 37.0f, 8.0f, 24.0f, 24.0f);
    g.setColour(juce::Colour(0xfff5f5f5));
    g.setFont(fontForStyle("Book", 24.0f));
    // Squeezed a little before it is cut: with the embedded face two digits are slightly wider
    // than the disc.
    g.drawFittedText(juce::String(count), juce::Rectangle<int>(getWidth() - 37, 8, 24, 24),
                     juce::Justification::centred, 1, 0.85f);
}
} // namespace velmora
