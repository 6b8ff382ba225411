// The bound control family: frames chosen from strips at design positions, the position
// indicator's angle, swipe toggles, the three-stage cycle with one gesture per press, the notification
// badge, and keys never consumed.

#include "widget_fixture.h"
#include "lookandfeel/velmora_art.h"
#include "widgets/bound_widgets.h"

#include <cmath>

namespace velmora::test
{
namespace
{
constexpr float kPi = 3.14159265358979f;

struct KnobCase
{
    double value;
    int frame;
};

TEST(FilmstripKnob, ShowsTheFrameOfItsPosition)
{
    // 0, the middle and the end of the travel, and a value that rounds between frames.
    for (const KnobCase c : { KnobCase { 0.0, 0 }, { 0.5, 64 }, { 1.0, 127 }, { 0.25, 32 }, { 0.999, 127 },
                              { 0.004, 1 } })
    {
        ZNJuceKnob knob(indexedStrip(128), { 0.0, 1.0 }, nullptr);
        knob.setBounds(0, 0, 60, 60);
        knob.setValue(c.value, juce::dontSendNotification);
        const auto image = snapshot(knob);
        EXPECT_EQ(frameAt(image, 30, 30), c.frame) << "value " << c.value;
        EXPECT_EQ(frameAt(image, 2, 57), c.frame) << "the frame fills the knob, value " << c.value;
    }
}

TEST(FilmstripKnob, SteppedKnobLandsOnItsStepFrames)
{
    // Four steps 32 frames apart: the top step asks for frame 128 and shows the last frame.
    const int expected[] = { 0, 32, 64, 96, 127 };
    for (int step = 0; step <= 4; ++step)
    {
        ZNJuceKnobSnap knob(indexedStrip(128), 4, 0, 32, { 0.0, 4.0, 1.0 }, nullptr, nullptr, 0);
        knob.setBounds(0, 0, 50, 50);
        knob.setValue(step, juce::dontSendNotification);
        EXPECT_DOUBLE_EQ(knob.valueToProportionOfLength(step), step / 4.0);
        EXPECT_EQ(frameAt(snapshot(knob), 25, 25), expected[step]) << "step " << step;
    }
    // A first frame and a step width that do not start at the strip's top.
    ZNJuceKnobSnap offset(indexedStrip(128), 2, 10, 5, { 0.0, 2.0, 1.0 }, nullptr, nullptr, 0);
    offset.setBounds(0, 0, 50, 50);
    offset.setValue(2, juce::dontSendNotification);
    EXPECT_EQ(frameAt(snapshot(offset), 25, 25), 20);
}

TEST(FilmstripKnob, IndicatorAngleSweepsClockwiseOverTheTop)
{
    // Frame 0 hangs 29 degrees clockwise from straight down; frame 64 points almost straight
    // up; the last frame stands near five o'clock.
    EXPECT_NEAR(knobIndicatorAngle(0, 128) * 180.0f / kPi, -331.0f, 0.01f);
    EXPECT_NEAR(knobIndicatorAngle(64, 128), -3.1328667f, 1e-6f);
    EXPECT_NEAR(knobIndicatorAngle(127, 128) * 180.0f / kPi, -30.4f, 0.05f);
}

// Where the indicator's bar is drawn, probed on a black knob 80 units across.
TEST(FilmstripKnob, PositionIndicatorIsDrawnOnlyWhileHighlighted)
{
    ZNJuceKnob knob(solidImage(8, 128 * 8, juce::Colours::black), { 0.0, 1.0 }, nullptr);
    knob.setBounds(0, 0, 80, 80);
    auto brightness = [](const juce::Image& im, float x, float y) {
        return im.getPixelAt(juce::roundToInt(x), juce::roundToInt(y)).getBrightness();
    };

    knob.setValue(0.5, juce::dontSendNotification);
    EXPECT_LT(brightness(snapshot(knob), 40, 20), 0.1f) << "no indicator while the highlight is off";

    knob.setPositionHighlight(knobPositionIndicator(), knob);
    EXPECT_EQ(knob.getKnobLookAndFeel().getIndicatorTransform().mat02, 35.0f);
    EXPECT_EQ(knob.getKnobLookAndFeel().getIndicatorTransform().mat00, 0.5f);
    auto image = snapshot(knob);
    EXPECT_GT(brightness(image, 40, 20), 0.8f) << "the middle position points up";
    EXPECT_LT(brightness(image, 40, 62), 0.1f);

    // At 0 the bar points down and to the left (about seven o'clock).
    knob.setValue(0.0, juce::dontSendNotification);
    image = snapshot(knob);
    const float a = 29.0f * kPi / 180.0f;
    EXPECT_GT(brightness(image, 40 - 28 * std::sin(a), 40 + 28 * std::cos(a)), 0.8f);
    EXPECT_LT(brightness(image, 40 + 28 * std::sin(a), 40 + 28 * std::cos(a)), 0.1f);
    // At the end it mirrors that (about five o'clock).
    knob.setValue(1.0, juce::dontSendNotification);
    image = snapshot(knob);
    EXPECT_GT(brightness(image, 40 + 28 * std::sin(a), 40 + 28 * std::cos(a)), 0.8f);

    knob.setPositionHighlight(juce::Image(), knob);
    EXPECT_LT(brightness(snapshot(knob), 40 + 28 * std::sin(a), 40 + 28 * std::cos(a)), 0.1f)
        << "a null image removes the indicator at the next paint";
}

// Every knob on the pages has a face 100 units across. With the highlight on, what it adds lies
// on the knob's own pointer: drawn at twice that size, every pixel it brightens is within the
// pointer's half width (plus a pixel of smoothing) of the pointer's centre line, from its inner
// to its outer end, for each knob face and kind and at every angle.
TEST(FilmstripKnob, PositionHighlightLiesOnTheKnobsOwnPointer)
{
    constexpr float kScale = 2.0f;
    // The pointer of the faces, in units of a 100-unit knob: from 12 to 29 units out from the
    // centre (the dot of face B sits at 26), 3.5 units wide.
    constexpr float kInner = 12.0f, kOuter = 29.0f, kHalfWidth = 1.75f;
    struct Face
    {
        const char* strip;
        bool stepped;
    };
    for (const Face face : { Face { "knobFaceA", false }, Face { "knobFaceB", false }, Face { "knobFaceC", false },
                             Face { "knobFaceC", true } })
        for (const double position : { 0.0, 0.3, 0.5, 0.77, 1.0 })
        {
            SCOPED_TRACE(juce::String(face.strip) + (face.stepped ? " stepped" : "") + " at " + juce::String(position));
            std::unique_ptr<juce::Slider> knob;
            FilmstripKnobLookAndFeel* look = nullptr;
            if (face.stepped)
            {
                auto snap = std::make_unique<ZNJuceKnobSnap>(art::getImage(face.strip), 4, 0, 32,
                                                             juce::NormalisableRange<double>(0.0, 4.0, 1.0), nullptr,
                                                             nullptr, 0);
                look = &snap->getKnobLookAndFeel();
                knob = std::move(snap);
            }
            else
            {
                auto plain = std::make_unique<ZNJuceKnob>(art::getImage(face.strip), juce::NormalisableRange<double>(0.0, 1.0),
                                                          nullptr);
                look = &plain->getKnobLookAndFeel();
                knob = std::move(plain);
            }
            knob->setBounds(0, 0, 100, 100);
            knob->setValue(face.stepped ? position * 4.0 : position, juce::dontSendNotification);
            const int frame = juce::jmin(127, juce::roundToInt(128.0 * knob->valueToProportionOfLength(knob->getValue())));
            const auto without = knob->createComponentSnapshot(knob->getLocalBounds(), true, kScale);
            if (auto* plain = dynamic_cast<ZNJuceKnob*>(knob.get()))
                plain->setPositionHighlight(knobPositionIndicator(), *plain);
            else
                look->setPositionHighlight(knobPositionIndicator(), *knob);
            knob->repaint();
            const auto with = knob->createComponentSnapshot(knob->getLocalBounds(), true, kScale);

            // The pointer's direction, clockwise from 12 o'clock, as the indicator turns.
            const float angle = knobIndicatorAngle(frame, 128) + kPi;
            const juce::Point<float> centre { 50.0f * kScale, 50.0f * kScale };
            const juce::Point<float> along { std::sin(angle), -std::cos(angle) };
            const juce::Line<float> pointer { centre + along * (kInner * kScale), centre + along * (kOuter * kScale) };
            int added = 0, astray = 0;
            float farthest = 0.0f;
            for (int y = 0; y < with.getHeight(); ++y)
                for (int x = 0; x < with.getWidth(); ++x)
                    if (with.getPixelAt(x, y).getBrightness() - without.getPixelAt(x, y).getBrightness() > 0.3f)
                    {
                        ++added;
                        juce::Point<float> nearest;
                        const float d = pointer.getDistanceFromPoint({ x + 0.5f, y + 0.5f }, nearest);
                        farthest = juce::jmax(farthest, d);
                        if (d > (kHalfWidth + 0.5f) * kScale)
                            ++astray;
                    }
            EXPECT_EQ(astray, 0) << added << " pixels brightened, the farthest " << farthest / kScale
                                 << " units from the pointer's centre line";
        }
}

TEST(FilmstripButtons, SwitchShowsStateOrPress)
{
    const auto off = juce::Colours::darkred, on = juce::Colours::lime;
    ZNJuceButtonToggle toggle(twoFrameStrip(off, on), nullptr, nullptr, 0);
    toggle.setBounds(0, 0, 30, 30);
    EXPECT_TRUE(near(snapshot(toggle).getPixelAt(15, 15), off));
    toggle.setToggleState(true, juce::dontSendNotification);
    EXPECT_TRUE(near(snapshot(toggle).getPixelAt(15, 15), on)) << "a toggling switch shows its state";

    // A momentary switch shows frame 1 only while held down.
    toggle.setClickingTogglesState(false);
    toggle.setToggleState(false, juce::dontSendNotification);
    toggle.setState(juce::Button::buttonDown);
    EXPECT_TRUE(near(snapshot(toggle).getPixelAt(15, 15), on));
    toggle.setState(juce::Button::buttonNormal);
    EXPECT_TRUE(near(snapshot(toggle).getPixelAt(15, 15), off));
}

TEST(FilmstripButtons, StompShowsPressNotStateAndHonoursItsImageArea)
{
    const auto off = juce::Colours::darkblue, on = juce::Colours::orange;
    ZNJuceButton stomp(twoFrameStrip(off, on));
    stomp.setBounds(0, 0, 40, 40);
    stomp.setToggleState(true, juce::dontSendNotification);
    EXPECT_TRUE(near(snapshot(stomp).getPixelAt(20, 20), off)) << "the toggle state plays no part";
    stomp.setState(juce::Button::buttonDown);
    EXPECT_TRUE(near(snapshot(stomp).getPixelAt(20, 20), on));
    stomp.setState(juce::Button::buttonNormal);

    stomp.setImageArea({ 20, 20, 20, 20 });
    auto image = snapshot(stomp);
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0);
    EXPECT_TRUE(near(image.getPixelAt(30, 30), off));
    stomp.setImageArea({ 20, 20, 0, 20 });
    EXPECT_TRUE(near(snapshot(stomp).getPixelAt(5, 5), off)) << "an area 0 wide means the whole button";
}

TEST(FilmstripButtons, CheckboxOutlinesAndFillsItsCircle)
{
    ZNJuceButtonCheckbox box;
    box.setBounds(0, 0, 40, 40);
    // Circle at x = 20, y = (40 - 20) / 2 + 0.2 = 10.2, 16.4 across: centre (28.2, 18.4).
    auto image = snapshot(box);
    EXPECT_LT(image.getPixelAt(28, 18).getAlpha(), 40) << "off: outline only";
    EXPECT_GT(image.getPixelAt(20, 18).getAlpha(), 100);
    box.setToggleState(true, juce::dontSendNotification);
    image = snapshot(box);
    EXPECT_TRUE(near(image.getPixelAt(28, 18), juce::Colour(0xffe6e6e6), 30)) << "on: filled";
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0);
}

TEST(ThreeStageLookAndFeel, StageChoosesTheImage)
{
    const auto a = juce::Colours::red, b = juce::Colours::green, c = juce::Colours::blue;
    ThreeStageLookAndFeel lf(twoFrameStrip(a, a), twoFrameStrip(b, b), twoFrameStrip(c, c));
    juce::ToggleButton button;
    button.setLookAndFeel(&lf);
    button.setBounds(0, 0, 20, 20);
    const std::pair<int, juce::Colour> cases[] = { { 0, c }, { 1, b }, { 2, a }, { 5, b } };
    for (const auto& [stage, colour] : cases)
    {
        lf.setStage(stage);
        EXPECT_TRUE(near(snapshot(button).getPixelAt(10, 10), colour)) << "stage " << stage;
    }
    button.setLookAndFeel(nullptr);
}

// ---------------------------------------------------------------- swipe

struct ClickCounter : juce::Button::Listener
{
    void buttonClicked(juce::Button*) override { ++clicks; }
    int clicks = 0;
};

TEST(SwipeToggle, TenUnitsIsNoSwipeElevenIs)
{
    ClickCounter counter;
    ZNJuceButtonToggleSwipe swipe(twoFrameStrip(juce::Colours::black, juce::Colours::white), &counter);
    swipe.setBounds(0, 0, 60, 30);
    swipe.setVisible(true);
    const juce::Point<float> start(20.0f, 15.0f);

    // 10 units is no swipe: the drag changes nothing and the release counts as a click.
    press(swipe, start);
    dragTo(swipe, start, start + juce::Point<float>(10.0f, 0.0f));
    runMessages();
    EXPECT_FALSE(swipe.wasSwiped());
    EXPECT_FALSE(swipe.getToggleState());
    EXPECT_EQ(counter.clicks, 0);
    release(swipe, start, start + juce::Point<float>(10.0f, 0.0f), true);
    runMessages();
    EXPECT_TRUE(swipe.getToggleState()) << "an ordinary click";
    EXPECT_EQ(counter.clicks, 1);
    swipe.setToggleState(false, juce::dontSendNotification);

    // 11 units to the right switches on, and the release that follows does not toggle back.
    press(swipe, start);
    dragTo(swipe, start, start + juce::Point<float>(11.0f, 0.0f));
    runMessages();
    EXPECT_TRUE(swipe.wasSwiped());
    EXPECT_TRUE(swipe.getToggleState());
    release(swipe, start, start + juce::Point<float>(11.0f, 0.0f), true);
    runMessages();
    EXPECT_TRUE(swipe.getToggleState());
    EXPECT_EQ(counter.clicks, 2);
    EXPECT_NE(swipe.getState(), juce::Button::buttonDown) << "the pressed look ends with the release";

    // A swipe to the right over a switch that is on does nothing; to the left switches it off.
    press(swipe, start);
    dragTo(swipe, start, start + juce::Point<float>(25.0f, 0.0f));
    release(swipe, start, start + juce::Point<float>(25.0f, 0.0f), true);
    runMessages();
    EXPECT_TRUE(swipe.getToggleState());
    press(swipe, start);
    dragTo(swipe, start, start - juce::Point<float>(11.0f, 0.0f));
    release(swipe, start, start - juce::Point<float>(11.0f, 0.0f), true);
    runMessages();
    EXPECT_FALSE(swipe.getToggleState());
}

TEST(SwipeToggle, FlipsOncePerGestureWhateverTheClickDelay)
{
    ZNJuceButtonToggleSwipe swipe(twoFrameStrip(juce::Colours::black, juce::Colours::white), nullptr);
    swipe.setBounds(0, 0, 60, 30);
    swipe.setVisible(true);
    const juce::Point<float> start(20.0f, 15.0f);

    // Many drag events arrive before the message loop delivers the swipe's click: the state
    // still reads off, yet the switch must flip once, not once per event.
    press(swipe, start);
    for (float dx = 12.0f; dx < 40.0f; dx += 2.0f)
        dragTo(swipe, start, start + juce::Point<float>(dx, 0.0f));
    release(swipe, start, start + juce::Point<float>(40.0f, 0.0f), true);
    runMessages(50);
    EXPECT_TRUE(swipe.getToggleState());

    // The click arrives in the middle of the next swipe back and forth: still one flip.
    press(swipe, start);
    dragTo(swipe, start, start - juce::Point<float>(15.0f, 0.0f));
    dragTo(swipe, start, start - juce::Point<float>(20.0f, 0.0f));
    runMessages(30);
    dragTo(swipe, start, start + juce::Point<float>(20.0f, 0.0f));
    release(swipe, start, start + juce::Point<float>(20.0f, 0.0f), true);
    runMessages(50);
    EXPECT_FALSE(swipe.getToggleState());
}

// ---------------------------------------------------------------- three-stage

// Hears a slider as a parameter attachment does: a gesture from drag start to drag end, and the
// values it goes through.
struct GestureRecorder : juce::Slider::Listener
{
    void sliderDragStarted(juce::Slider*) override { gestures.push_back({}); open = true; }
    void sliderValueChanged(juce::Slider* s) override
    {
        if (open)
            gestures.back().push_back(s->getValue());
    }
    void sliderDragEnded(juce::Slider*) override { open = false; }
    std::vector<std::vector<double>> gestures;
    bool open = false;
};

struct HelpRecorder : ZNQuickHelpListener
{
    void quickHelpRequested(int id) override { ids.push_back(id); }
    std::vector<int> ids;
};

// Each press is one gesture holding its one change, which a bound parameter files as one step.
TEST(ThreeStageButton, EachPressAdvancesOneStageInOneGesture)
{
    GestureRecorder recorder;
    HelpRecorder help;
    const auto a = juce::Colours::red, b = juce::Colours::green, c = juce::Colours::blue;
    ZNJuceButtonThreeStage button(twoFrameStrip(a, a), twoFrameStrip(b, b), twoFrameStrip(c, c), &recorder, nullptr,
                                  &help, 7);
    button.setBounds(0, 0, 30, 30);
    button.setVisible(true);
    EXPECT_TRUE(near(snapshot(button).getPixelAt(15, 15), c)) << "stage 0 shows the third image";

    const double expected[] = { 1.0, 2.0, 0.0 };
    const juce::Colour shown[] = { b, a, c };
    const juce::Point<float> at(15.0f, 15.0f);
    for (int i = 0; i < 3; ++i)
    {
        press(button, at);
        EXPECT_TRUE(recorder.open) << "press " << i << ": the gesture begins with the press";
        release(button, at, at);
        runMessages();
        EXPECT_FALSE(recorder.open) << "press " << i;
        ASSERT_EQ(recorder.gestures.size(), size_t(i + 1));
        EXPECT_EQ(recorder.gestures.back(), std::vector<double> { expected[i] }) << "press " << i;
        EXPECT_EQ(button.getValue(), expected[i]);
        EXPECT_TRUE(near(snapshot(button).getPixelAt(15, 15), shown[i])) << "press " << i;
    }
    EXPECT_EQ(help.ids, (std::vector<int> { 7, 7, 7 }));
}

TEST(ThreeStageButton, DragWheelAndDoubleClickChangeNothing)
{
    ZNJuceButtonThreeStage button(twoFrameStrip(juce::Colours::red, juce::Colours::red), {}, {}, nullptr, nullptr,
                                  nullptr, 0);
    button.setBounds(0, 0, 30, 30);
    button.setValue(1.0, juce::dontSendNotification);
    const auto e = mouseEvent(button, { 15.0f, 0.0f }, { 15.0f, 30.0f }, true);
    button.mouseDrag(e);
    juce::MouseWheelDetails wheel { 0.0f, 1.0f, false, false, false };
    button.mouseWheelMove(e, wheel);
    button.mouseDoubleClick(e);
    EXPECT_EQ(button.getValue(), 1.0);
}

TEST(ThreeStageButton, ButtonListenerHearsTheChildAndClicksPassThrough)
{
    ZNJuceButtonThreeStage button({}, {}, {}, nullptr, nullptr, nullptr, 0);
    button.setBounds(0, 0, 40, 20);
    EXPECT_EQ(button.getChildButton().getBounds(), juce::Rectangle<int>(0, 0, 40, 20));
    bool self = false, children = false;
    button.getChildButton().getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}

// ---------------------------------------------------------------- quick help, keys, badge

TEST(BoundWidgets, QuickHelpOnPressOnlyWithAnId)
{
    HelpRecorder help;
    ZNJuceButtonToggle withId(twoFrameStrip(juce::Colours::black, juce::Colours::white), nullptr, &help, 12);
    ZNJuceButtonToggle withoutId(twoFrameStrip(juce::Colours::black, juce::Colours::white), nullptr, &help, 0);
    for (auto* b : { &withId, &withoutId })
    {
        b->setBounds(0, 0, 20, 20);
        press(*b, { 5.0f, 5.0f });
        release(*b, { 5.0f, 5.0f }, { 5.0f, 5.0f });
    }
    ZNJuceKnobSnap snap(indexedStrip(128), 3, 0, 40, { 0.0, 3.0, 1.0 }, nullptr, &help, 21);
    snap.setBounds(0, 0, 30, 30);
    press(snap, { 15.0f, 15.0f });
    release(snap, { 15.0f, 15.0f }, { 15.0f, 15.0f });
    EXPECT_EQ(help.ids, (std::vector<int> { 12, 21 }));
}

TEST(BoundWidgets, NoControlTakesFocusOrKeys)
{
    const auto strip = twoFrameStrip(juce::Colours::black, juce::Colours::white);
    ZNJuceKnob knob(indexedStrip(128), { 0.0, 1.0 }, nullptr);
    ZNJuceButton stomp(strip);
    ZNJuceButtonToggle toggle(strip, nullptr, nullptr, 0);
    ZNJuceButtonToggleSwipe swipe(strip, nullptr);
    ZNJuceButtonCheckbox box;
    ZNJuceButtonText text("Text", nullptr);
    LayerButton layer("Synth 1", nullptr);
    ZNJuceButtonThreeStage three(strip, strip, strip, nullptr, nullptr, nullptr, 0);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &knob, &stomp, &toggle, &swipe, &box,
                                                                        &text, &layer, &three })
        EXPECT_FALSE(c->getWantsKeyboardFocus());
    for (juce::Button* b : std::initializer_list<juce::Button*> { &stomp, &toggle, &swipe, &box, &text, &layer })
    {
        const bool before = b->getToggleState();
        juce::Component* c = b;
        EXPECT_FALSE(c->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
        EXPECT_FALSE(c->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
        runMessages(5);
        EXPECT_EQ(b->getToggleState(), before);
    }
    EXPECT_TRUE(layer.getClickingTogglesState());
    EXPECT_EQ(layer.findColour(juce::TextButton::buttonColourId), juce::Colour(0x00000000));
    EXPECT_EQ(text.getButtonText(), "Text");
    EXPECT_EQ(text.getName(), "Text");
    EXPECT_EQ(knob.lastSentMidiValue, -1);
    EXPECT_TRUE(knob.parameterName.isEmpty());
    EXPECT_NE(dynamic_cast<ZNJuceWidget*>(static_cast<juce::Component*>(&three)), nullptr);
}

TEST(NotificationButton, BadgeOnlyWithACount)
{
    ZNJuceButtonNotification button(twoFrameStrip(juce::Colours::black, juce::Colours::black), nullptr);
    button.setBounds(0, 0, 100, 50);
    // The red disc is centred at (w - 25, 20), 24 across; the count sits in its middle.
    EXPECT_TRUE(near(snapshot(button).getPixelAt(67, 26), juce::Colours::black));
    button.setCount(12);
    const auto image = snapshot(button);
    EXPECT_TRUE(near(image.getPixelAt(67, 26), juce::Colour(0xffe03a1b), 20));
    // Both digits are drawn: light pixels left and right of the disc's centre line.
    auto lightIn = [&](int x0, int x1) {
        for (int y = 12; y < 29; ++y)
            for (int x = x0; x < x1; ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.85f)
                    return true;
        return false;
    };
    EXPECT_TRUE(lightIn(64, 74));
    EXPECT_TRUE(lightIn(76, 86));
    button.setCount(0);
    EXPECT_TRUE(near(snapshot(button).getPixelAt(67, 26), juce::Colours::black));
}
} // namespace
} // namespace velmora::test
