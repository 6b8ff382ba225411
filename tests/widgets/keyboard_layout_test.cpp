// Keyboard layout: key positions, gap tables, scroll range, point-to-key mapping with its bend,
// and the scroller's handle, drag, click and double click.

#include "keyboard_fixture.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
TEST(KeyboardLayout, ChromaticKeysAtBothEndsOfTheScrollRange)
{
    KeyboardRig rig(0xfff, 0.0f);
    EXPECT_EQ(rig.keyboard.notesPerOctave, 12);
    EXPECT_EQ(rig.keyBounds(36), juce::Rectangle<int>(10, 50, 110, 295));
    EXPECT_EQ(rig.keyBounds(37), juce::Rectangle<int>(120, 50, 110, 279));
    EXPECT_EQ(rig.keyBounds(38).getX(), 230);
    EXPECT_FALSE(rig.keyboard.getKey(35)->isVisible());
    EXPECT_EQ(rig.keyboard.minLaidOutKey, 36);
    EXPECT_EQ(rig.keyboard.maxLaidOutKey, 131);
    for (int k = 0; k < 12; ++k)
    {
        EXPECT_EQ(rig.keyboard.gapUp[k], 1.0f);
        EXPECT_EQ(rig.keyboard.gapDown[k], 1.0f);
    }

    rig.keyboard.getScroller().setPosition(1.0f);
    rig.keyboard.refresh();
    // The left edge of the last playable key sits at the right edge of the key area.
    EXPECT_NEAR(rig.keyBounds(108).getX(), 10 + 2028, 1);
    EXPECT_EQ(rig.keyboard.getKey(60)->getComponentID(), juce::String("C2"));
    EXPECT_EQ(rig.keyboard.getKey(36)->getComponentID(), juce::String("C0"));
    EXPECT_EQ(rig.keyboard.getKey(61)->getComponentID(), juce::String("C#2"));
    EXPECT_EQ(rig.keyboard.getKey(130)->getComponentID(), juce::String());
}

TEST(KeyboardLayout, MajorScaleLaysOutSevenKeysPerOctave)
{
    KeyboardRig rig(0xab5, 0.0f);
    EXPECT_EQ(rig.keyboard.notesPerOctave, 7);
    // pitch class:            C  C# D  D# E  F  F# G  G# A  A# B
    const float up[12] = { 2, 0, 2, 0, 1, 2, 0, 2, 0, 2, 0, 1 };
    const float down[12] = { 1, 0, 2, 0, 2, 1, 0, 2, 0, 2, 0, 2 };
    for (int k = 0; k < 12; ++k)
    {
        EXPECT_EQ(rig.keyboard.gapUp[k], up[k]) << k;
        EXPECT_EQ(rig.keyboard.gapDown[k], down[k]) << k;
    }
    const int notes[8] = { 36, 38, 40, 41, 43, 45, 47, 48 };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE(rig.keyboard.getKey(notes[i])->isVisible());
        EXPECT_EQ(rig.keyBounds(notes[i]).getX(), 10 + 110 * i) << notes[i];
    }
    EXPECT_FALSE(rig.keyboard.getKey(37)->isVisible());
    EXPECT_FALSE(rig.keyboard.getKey(42)->isVisible());

    // A single note gets 12 both ways.
    rig.keyboard.setScaleMask(0x010);
    EXPECT_EQ(rig.keyboard.gapUp[4], 12.0f);
    EXPECT_EQ(rig.keyboard.gapDown[4], 12.0f);
    EXPECT_EQ(rig.keyboard.notesPerOctave, 1);
}

TEST(KeyboardLayout, APressBetweenTwoKeysGoesToTheLowerKey)
{
    KeyboardRig rig(0xab5, 0.0f);
    // E (40) and F (41) are a semitone apart, F and G two.
    const float betweenEF = static_cast<float>(rig.keyBounds(41).getX());
    auto hit = rig.keyboard.keyAtPosition({ betweenEF, 100.0f });
    EXPECT_EQ(hit.key, 40);
    EXPECT_FLOAT_EQ(40.0f + hit.bend, 40.5f);
    // Just past the midpoint F answers, bending down to the same pitch.
    hit = rig.keyboard.keyAtPosition({ betweenEF + 0.001f, 100.0f });
    EXPECT_EQ(hit.key, 41);
    EXPECT_NEAR(41.0f + hit.bend, 40.5f, 1e-3f);

    const float betweenFG = static_cast<float>(rig.keyBounds(43).getX());
    hit = rig.keyboard.keyAtPosition({ betweenFG, 100.0f });
    EXPECT_EQ(hit.key, 41);
    EXPECT_FLOAT_EQ(hit.bend, 1.0f);

    rig.keyboard.correction = 1.0f;
    hit = rig.keyboard.keyAtPosition({ betweenFG, 100.0f });
    EXPECT_EQ(hit.key, 41);
    EXPECT_EQ(hit.bend, 0.0f);

    // The height does not choose the key; the keyboard's far ends find the nearest key.
    EXPECT_EQ(rig.keyboard.keyAtPosition({ 65.0f, -500.0f }).key, 36);
    EXPECT_EQ(rig.keyboard.keyAtPosition({ -900.0f, 100.0f }).key, 36);
}

TEST(KeyboardLayout, ScrollerHandleWidthsSetTheSpacing)
{
    KeyboardRig rig;
    ZNKeyboardScrollerWidget& scroller = rig.keyboard.getScroller();
    EXPECT_EQ(scroller.getBounds(), juce::Rectangle<int>(25, 0, 1998, 40));
    EXPECT_EQ(scroller.track, juce::Rectangle<float>(0, 10, 1998, 20));
    EXPECT_EQ(scroller.handle, juce::Rectangle<float>(0, 10, 300, 20));
    EXPECT_EQ(scroller.rightEnd, juce::Rectangle<float>(280, 10, 20, 20));

    struct Case
    {
        float asked, width, spacing;
    };
    const Case cases[] = { { 150, 180, 400 }, { 300, 300, 90 }, { 240, 240, 245 }, { 400, 300, 90 },
                           { std::numeric_limits<float>::quiet_NaN(), 180, 400 } };
    for (const Case& c : cases)
    {
        scroller.setHandleWidth(c.asked);
        EXPECT_EQ(scroller.handleWidth, c.width) << c.asked;
        EXPECT_FLOAT_EQ(rig.keyboard.keySpacing, c.spacing) << c.asked;
    }
    // A double click on the handle restores the full width.
    scroller.updateLayout();
    scroller.doubleClickAt(scroller.handle.getCentreX());
    EXPECT_EQ(scroller.handleWidth, 300.0f);
    EXPECT_FLOAT_EQ(rig.keyboard.keySpacing, 90.0f);
}

struct LayoutChangeCounter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

TEST(KeyboardLayout, DraggingTheBarAndClickingBesideIt)
{
    KeyboardRig rig;
    ZNKeyboardScrollerWidget& scroller = rig.keyboard.getScroller();
    LayoutChangeCounter changes;
    scroller.addChangeListener(&changes);

    scroller.pressAt({ 150.0f, 20.0f }); // the bar between the ends
    EXPECT_EQ(scroller.dragMode, 3);
    scroller.dragTo(150.0f + 169.8f);
    EXPECT_NEAR(scroller.position, 169.8f / (1998.0f - 300.0f), 1e-6f);
    scroller.dispatchPendingMessages();
    EXPECT_EQ(changes.count, 1);
    EXPECT_TRUE(scroller.dragged);
    scroller.release(319.8f);
    const float dragged = scroller.position;

    // A click right of the handle scrolls one octave, without a change message.
    rig.keyboard.refresh();
    const float offset = rig.keyboard.scrollOffset;
    const float click = scroller.rightEnd.getRight() + 50.0f;
    scroller.pressAt({ click, 20.0f });
    scroller.release(click);
    scroller.dispatchPendingMessages();
    EXPECT_EQ(changes.count, 1);
    EXPECT_GT(scroller.position, dragged);
    rig.keyboard.refresh();
    EXPECT_NEAR(rig.keyboard.scrollOffset, offset + 12.0f, 1e-3f);

    // The ends resize the handle and so zoom.
    scroller.updateLayout();
    const float rightEndX = scroller.rightEnd.getCentreX();
    scroller.pressAt({ rightEndX, 20.0f });
    EXPECT_EQ(scroller.dragMode, 2);
    scroller.dragTo(rightEndX - 60.0f);
    EXPECT_EQ(scroller.handleWidth, 240.0f);
    scroller.removeChangeListener(&changes);
}
} // namespace
} // namespace velmora::test
