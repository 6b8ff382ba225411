// The fine slider's steps by drag distance, LED levels and their calming at fast rates, the glow
// that follows its LED, the framed background and the label's click rule.

#include "widget_fixture.h"
#include "support/message_loop.h"
#include "widgets/small_controls.h"

namespace velmora::test
{
namespace
{
TEST(FineSlider, StepByDistanceFromThePress)
{
    juce::Component parent; // places the slider on "screen" without a window
    parent.setBounds(0, 0, 400, 600);
    ZNJuceSliderFine slider;
    parent.addAndMakeVisible(slider);
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setRange(0.0, 100.0, 1.0);
    slider.setBounds(0, 250, 300, 40);

    const juce::Point<float> at(150.0f, 20.0f);
    press(slider, at);
    EXPECT_EQ(slider.getStep(), 1.0);
    struct Step
    {
        float dy;
        double interval;
    };
    // Up to 50 pixels keeps step 1, 51 gives 0.1, 101 gives 0.01, either direction; coming back
    // within 50 pixels restores step 1 in the same drag.
    for (const Step s : { Step { 50.0f, 1.0 }, { 51.0f, static_cast<double>(0.1f) },
                          { 101.0f, static_cast<double>(0.01f) }, { -60.0f, static_cast<double>(0.1f) },
                          { 30.0f, 1.0 }, { -101.0f, static_cast<double>(0.01f) } })
    {
        dragTo(slider, at, at + juce::Point<float>(0.0f, s.dy));
        EXPECT_EQ(slider.getStep(), s.interval) << "dy " << s.dy;
    }
    release(slider, at, at + juce::Point<float>(0.0f, -101.0f), true);
    EXPECT_EQ(slider.getDragLevel(), 2) << "kept until the next press";
    EXPECT_EQ(slider.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ(slider.getMaximum(), 100.0);

    press(slider, at);
    EXPECT_EQ(slider.getStep(), 1.0);
    EXPECT_EQ(slider.getTextBoxPosition(), juce::Slider::NoTextBox) << "hidden from press to release";
    release(slider, at, at);
}

TEST(FineSlider, PanelLevelHoldsFromThePressOn)
{
    ZNJuceSliderFine slider;
    slider.setRange(-5.0, 5.0, 1.0);
    slider.setFineLevel(2);
    EXPECT_EQ(slider.getStep(), static_cast<double>(0.01f));
    slider.setBounds(0, 0, 300, 40);
    const juce::Point<float> at(150.0f, 20.0f);
    press(slider, at);
    dragTo(slider, at, at + juce::Point<float>(0.0f, 2.0f));
    EXPECT_EQ(slider.getStep(), static_cast<double>(0.01f));
    release(slider, at, at + juce::Point<float>(0.0f, 2.0f), true);
    slider.setFineLevel(0);
    EXPECT_EQ(slider.getStep(), 1.0);
    slider.setFineLevel(7); // no such level: the step stays
    EXPECT_EQ(slider.getStep(), 1.0);
    EXPECT_EQ(slider.getMinimum(), -5.0);
}

// The step is the drags' and the wheel's: a number typed into the box lands on the hundredth it
// names, and neither a new step nor a press that moves nothing puts a value between two steps
// onto one.
TEST(FineSlider, StepsMoveDragsAndTheWheelNeverTypedOrPressedValues)
{
    juce::Component parent;
    parent.setBounds(0, 0, 400, 600);
    ZNJuceSliderFine slider;
    parent.addAndMakeVisible(slider);
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 80, 40);
    slider.setRange(-100.0, 100.0, static_cast<double>(0.01f)); // the box's grid: hundredths
    slider.setBounds(0, 250, 300, 40);
    const auto isWhole = [](double v) { return std::abs(v - std::round(v)) < 1e-4; };

    // Typed into the box and confirmed with Return.
    slider.showTextBox();
    auto* box = dynamic_cast<juce::Label*>(slider.getChildComponent(0));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->getCurrentTextEditor(), nullptr);
    box->getCurrentTextEditor()->setText("25.5");
    box->getCurrentTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    runMessages(); // the field tells its label of Return through the message loop
    EXPECT_NEAR(slider.getValue(), 25.5, 1e-5);

    // A fine drag's press (Ctrl) that moves nothing: the value stays between the steps.
    const juce::Point<float> knob(60.0f, 20.0f);
    slider.mouseDown(mouseEvent(slider, knob, knob, false,
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier)));
    slider.mouseUp(mouseEvent(slider, knob, knob, false, juce::ModifierKeys()));
    EXPECT_NEAR(slider.getValue(), 25.5, 1e-5);
    slider.setFineLevel(2);
    slider.setFineLevel(0);
    EXPECT_NEAR(slider.getValue(), 25.5, 1e-5) << "a change of step moves no value";

    // The wheel moves by whole steps, one at least.
    for (const float delta : { 0.2f, 0.001f, -0.001f })
    {
        const double before = slider.getValue();
        juce::MouseWheelDetails wheel { 0.0f, delta, false, false, false };
        slider.mouseWheelMove(mouseEvent(slider, knob, knob, false, juce::ModifierKeys()).withNewPosition(knob), wheel);
        EXPECT_TRUE(isWhole(slider.getValue())) << slider.getValue();
        EXPECT_GE(std::abs(slider.getValue() - before), 0.5) << delta;
        juce::Thread::sleep(2); // the slider ignores a second wheel event of the same moment
    }

    // A drag lands on whole steps at level 0.
    const juce::Point<float> from(100.0f, 20.0f);
    press(slider, from);
    for (const float x : { 120.0f, 133.0f, 171.0f })
    {
        dragTo(slider, from, { x, 20.0f });
        EXPECT_TRUE(isWhole(slider.getValue())) << slider.getValue();
    }
    release(slider, from, { 171.0f, 20.0f }, true);
}

TEST(Led, LevelChoosesTheFrame)
{
    ZNJuceLed led(indexedStrip(16, 4, 4), 16);
    led.setBounds(0, 0, 20, 20);
    struct Case
    {
        float level;
        int frame;
        int drawn;
    };
    // 1.0 selects frame 16, drawn as the last frame; out-of-range and undefined levels clamp.
    for (const Case c : { Case { 0.5f, 8, 8 }, { 1.0f, 16, 15 }, { 0.03f, 0, 0 }, { 0.97f, 16, 15 }, { 2.0f, 16, 15 },
                          { -1.0f, 0, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0, 0 }, { 0.25f, 4, 4 } })
    {
        led.setLevel(c.level);
        EXPECT_EQ(led.getCurrentFrame(), c.frame) << c.level;
        EXPECT_EQ(frameAt(snapshot(led), 10, 10), c.drawn) << c.level;
    }
}

struct RecordingLed : ZNJuceLed
{
    RecordingLed() : ZNJuceLed(indexedStrip(16, 4, 4), 16) {}
    void levelChanged(float x) override { shown.push_back(x); }
    std::vector<float> shown;
};

TEST(Led, FastSignalsAreCalmed)
{
    // After setRate the LED moves toward 0.7 from a rate of 10 and shows 0.7 from 20 on.
    RecordingLed led;
    led.setRate(15.0f);
    led.setLevel(0.2f);
    ASSERT_EQ(led.shown.size(), 1u);
    EXPECT_NEAR(led.shown.back(), 0.45f, 1e-6f);
    EXPECT_EQ(led.getCurrentFrame(), 7);
    EXPECT_FLOAT_EQ(led.getLevel(), 0.2f) << "the level is kept before smoothing";

    led.setRate(40.0f);
    led.setLevel(0.0f);
    EXPECT_NEAR(led.shown.back(), 0.7f, 1e-6f);
    led.setLevel(1.0f);
    EXPECT_EQ(led.getCurrentFrame(), 11) << "still 0.7";
    EXPECT_EQ(led.shown.size(), 2u) << "an unchanged frame tells nobody";

    led.setRate(5.0f);
    led.setLevel(0.5f);
    EXPECT_NEAR(led.shown.back(), 0.5f, 1e-6f) << "slow signals are shown as they are";

    // setLevelAndRate sets the level before the rate, which first affects the next level.
    RecordingLed plain;
    plain.setLevelAndRate(0.2f, 25.0f);
    EXPECT_NEAR(plain.shown.back(), 0.2f, 1e-6f);
    plain.setLevel(0.4f);
    EXPECT_NEAR(plain.shown.back(), 0.4f + (0.7f - 0.4f) * 1.0f, 1e-6f);
}

TEST(LedGlow, GlowFollowsItsLedBehindIt)
{
    juce::Component first, second;
    first.setBounds(0, 0, 300, 300);
    second.setBounds(0, 0, 300, 300);
    ZNJuceLedGlow led(indexedStrip(2, 4, 4), solidImage(60, 60, juce::Colours::yellow), 2);
    juce::Component sibling;
    first.addAndMakeVisible(sibling);
    first.addAndMakeVisible(led);
    led.setBounds(100, 100, 12, 12);
    auto& glow = led.getGlowComponent();
    EXPECT_EQ(glow.getParentComponent(), &first);
    // Half size (30 x 30), centred on the LED and one unit lower.
    EXPECT_EQ(glow.getBounds(), juce::Rectangle<int>(91, 92, 30, 30));
    EXPECT_LT(first.getIndexOfChildComponent(&glow), first.getIndexOfChildComponent(&led));
    EXPECT_EQ(glow.getAlpha(), 0.0f) << "invisible until lit";
    led.setLevel(1.0f);
    EXPECT_EQ(glow.getAlpha(), 1.0f);

    second.addAndMakeVisible(led);
    EXPECT_EQ(glow.getParentComponent(), &second);
    EXPECT_EQ(first.getIndexOfChildComponent(&glow), -1);
    EXPECT_EQ(second.getIndexOfChildComponent(&glow) + 1, second.getIndexOfChildComponent(&led));
    led.setTopLeftPosition(50, 60);
    EXPECT_EQ(glow.getPosition(), juce::Point<int>(41, 52));
    led.setVisible(false);
    EXPECT_FALSE(glow.isVisible());
    second.removeChildComponent(&led);
    EXPECT_EQ(glow.getParentComponent(), nullptr);
}

TEST(BackgroundImage, DrawsAFrame)
{
    ZNJuceBackgroundImage background;
    background.setImage(solidImage(10, 10, juce::Colours::white));
    background.setBounds(0, 0, 40, 40);
    const auto image = snapshot(background);
    EXPECT_EQ(image.getPixelAt(0, 20), juce::Colour(0xff000000));
    EXPECT_EQ(image.getPixelAt(1, 20), juce::Colour(0xff000000));
    EXPECT_EQ(image.getPixelAt(20, 20), juce::Colour(0xffffffff));
}

TEST(Label, OpensItsEditorOnlyForAPlainClick)
{
    juce::Component parent;
    parent.setBounds(0, 0, 200, 100);
    ZNJuceLabel label;
    parent.addAndMakeVisible(label);
    label.setBounds(0, 0, 200, 40);
    const juce::Point<float> at(20.0f, 20.0f);
    label.mouseUp(mouseEvent(label, at, at));
    EXPECT_FALSE(label.isBeingEdited()) << "not editable on a single click";
    label.setEditable(true, false);
    label.mouseUp(mouseEvent(label, at, at, true));
    EXPECT_FALSE(label.isBeingEdited()) << "a drag";
    label.mouseUp(mouseEvent(label, at, at, false,
                             juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    EXPECT_FALSE(label.isBeingEdited()) << "a popup-menu click";
    label.mouseUp(mouseEvent(label, { 250.0f, 20.0f }, at));
    EXPECT_FALSE(label.isBeingEdited()) << "released outside";
    label.mouseUp(mouseEvent(label, at, at));
    EXPECT_TRUE(label.isBeingEdited());
    label.hideEditor(true);
}
TEST(TextEditor, IgnoresReleasesOfPressesOutsideItsTextArea)
{
    ZNJuceTextEditor editor;
    editor.setBounds(0, 0, 300, 40);
    editor.setText("hello");
    const juce::Point<float> inside(3.0f, 8.0f), border(0.0f, 0.0f);
    editor.mouseUp(mouseEvent(editor, inside, inside)); // the editor now counts as focused once
    editor.setCaretPosition(5);
    editor.mouseUp(mouseEvent(editor, inside, border));
    EXPECT_EQ(editor.getCaretPosition(), 5) << "pressed on the border";
    editor.mouseUp(mouseEvent(editor, inside, inside));
    EXPECT_EQ(editor.getCaretPosition(), 0) << "a click in the text moves the caret";
}
} // namespace
} // namespace velmora::test
