// The gesture recognizer against a recording engine: the exact records and MIDI of presses,
// releases, Hold, re-touches, slides, stealing, MPE channels and bends, pressure and reset.

#include "keyboard_fixture.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
using Kind = KeyboardTouch::Kind;

// Statuses and data exactly, values to float rounding (they come from positions).
void expectRecords(const std::vector<Rec>& actual, const std::vector<Rec>& expected)
{
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_EQ(actual[i].status, expected[i].status) << "record " << i;
        EXPECT_EQ(actual[i].data, expected[i].data) << "record " << i;
        EXPECT_NEAR(actual[i].value1, expected[i].value1, 1e-4f) << "record " << i;
        EXPECT_NEAR(actual[i].value2, expected[i].value2, 1e-4f) << "record " << i;
    }
}

TEST(KeyboardGestures, HoldOffPressAndRelease)
{
    KeyboardRig rig;
    rig.press(0, 40, 0.5f);
    // sendVelocity is off: MIDI velocities are 100; the engine gets the vertical position.
    expectRecords(rig.drain(), (std::vector<Rec> { { -131, 0, 0.0f, 0.5f },
                                               { -133, 0, 0.0f, 0.0f },
                                               { -130, 0, 40.0f, 0.0f },
                                               { -144, 0, 40.0f, 0.5f },
                                               midi(0x90, 1, 40, 100) }));
    EXPECT_TRUE(rig.keyboard.getKeyState()->isDown(40));
    rig.release(0, 40);
    expectRecords(rig.drain(), (std::vector<Rec> { midi(0x80, 1, 40, 100), { -128, 0, -1.0f, -1.0f } }));
    EXPECT_FALSE(rig.keyboard.getKeyState()->isDown(40));
    EXPECT_EQ(rig.recognizer().getSlot(0).touchId, 0);

    // With velocity sending on, the MIDI velocities follow the height.
    rig.sugar().setSendVelocity(true);
    rig.sugar().setMidiOutputChannel(5);
    rig.drain();
    rig.press(1, 41, 0.5f);
    rig.release(1, 41, 1.0f);
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[4], midi(0x90, 5, 41, 63));
    EXPECT_EQ(records[5], midi(0x80, 5, 41, 127));
}

TEST(KeyboardGestures, VelocityAtTheBottomAndTopOfAKey)
{
    KeyboardRig rig;
    rig.sugar().setSendVelocity(true);
    rig.drain();
    const juce::Rectangle<int> b = rig.keyBounds(40);
    const float h = static_cast<float>(b.getHeight());
    const float cx = static_cast<float>(b.getCentreX());
    EXPECT_EQ(rig.keyboard.velocityAtPosition({ cx, static_cast<float>(b.getBottom()) - 0.1f * h }, 40), 0.0f);
    EXPECT_EQ(rig.keyboard.velocityAtPosition({ cx, static_cast<float>(b.getY()) + 0.1f * h }, 40), 1.0f);
    EXPECT_EQ(rig.keyboard.velocityAtPosition({ cx, 100.0f }, 20), 0.0f); // not laid out

    rig.recognizer().beginTouch(KeyboardRig::touch(0, { cx, static_cast<float>(b.getBottom()) - 0.1f * h }));
    auto records = rig.drain();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[3].value2, 0.0f);
    EXPECT_EQ(records[4], midi(0x90, 1, 40, 1)); // a note-on never has velocity 0
    rig.recognizer().endTouch(KeyboardRig::touch(0, { cx, static_cast<float>(b.getY()) + 0.1f * h }));
    records = rig.drain();
    EXPECT_EQ(records[0], midi(0x80, 1, 40, 127));
}

TEST(KeyboardGestures, HoldOnLatchesAndARetouchEndsTheNote)
{
    KeyboardRig rig;
    rig.recognizer().setHold(true);
    rig.press(0, 40);
    rig.drain();
    rig.release(0, 40);
    // The MIDI note-off still goes out; the engine's note stays.
    expectRecords(rig.drain(), (std::vector<Rec> { midi(0x80, 1, 40, 100) }));
    EXPECT_TRUE(rig.keyboard.getKeyState()->isDown(40));
    EXPECT_TRUE(rig.recognizer().getSlot(0).latched);
    EXPECT_EQ(rig.recognizer().getSlot(0).touchId, 0);

    // Touching it again: pressure and pen only, no new note and no MIDI note-on.
    rig.press(3, 40);
    expectRecords(rig.drain(), (std::vector<Rec> { { -131, 0, 0.0f, 0.5f }, { -133, 0, 0.0f, 0.0f } }));
    EXPECT_TRUE(rig.recognizer().getSlot(0).retouched);
    rig.release(3, 40);
    EXPECT_EQ(rig.drain(),
              (std::vector<Rec> { midi(0x80, 1, 40, 100), midi(0x80, 1, 40, 100), { -128, 0, -1.0f, -1.0f } }));
    EXPECT_FALSE(rig.keyboard.getKeyState()->isDown(40));
    EXPECT_EQ(rig.recognizer().getSlot(0).key, -1);
}

TEST(KeyboardGestures, HoldOffReleasesEveryLatchedSlot)
{
    KeyboardRig rig;
    rig.recognizer().setHold(true);
    for (int i = 0; i < 3; ++i)
    {
        rig.press(i, 40 + i);
        rig.release(i, 40 + i);
    }
    rig.keyboard.refresh();
    EXPECT_NEAR(rig.keyboard.getKey(41)->getValue(), 0.5, 1e-5);
    rig.drain();
    rig.recognizer().setHold(false);
    expectRecords(rig.drain(), (std::vector<Rec> { { -128, 0, -1.0f, -1.0f },
                                               { -128, 1, -1.0f, -1.0f },
                                               { -128, 2, -1.0f, -1.0f } }));
    for (int k = 40; k < 43; ++k)
    {
        EXPECT_FALSE(rig.keyboard.getKeyState()->isDown(k));
        EXPECT_EQ(rig.keyboard.getKey(k)->getValue(), 0.0);
    }
    rig.recognizer().setHold(false); // unchanged: nothing
    EXPECT_TRUE(rig.drain().empty());
}

// The editor refreshes the keyboard about 30 times a second: while nothing touches it the
// refresh looks at no key, and a touch, its end and a scroll each show at the next refresh.
TEST(KeyboardGestures, AnIdleRefreshLooksAtNoKeyAndEachChangeShowsAtTheNext)
{
    KeyboardRig rig;
    const auto idle = [&](const char* after) {
        rig.keyboard.refresh();
        const int scans = rig.keyboard.getKeyScans();
        for (int i = 0; i < 20; ++i)
            rig.keyboard.refresh();
        EXPECT_EQ(rig.keyboard.getKeyScans(), scans) << "refreshes with nothing moving after " << after;
    };
    idle("the first refresh");

    rig.press(0, 40);
    rig.keyboard.refresh();
    EXPECT_NEAR(rig.keyboard.getKey(40)->getValue(), 0.5, 1e-5) << "a touch shows";
    idle("a touch");

    // A scale without the touched key hides it; laid out again, the key shows its touch.
    rig.press(1, 42);
    rig.keyboard.setScaleMask(0xab5);
    rig.keyboard.refresh();
    EXPECT_FALSE(rig.keyboard.getKey(42)->isVisible());
    rig.keyboard.setScaleMask(0xfff);
    rig.keyboard.refresh();
    rig.keyboard.refresh();
    EXPECT_TRUE(rig.keyboard.getKey(42)->isVisible());
    EXPECT_NEAR(rig.keyboard.getKey(42)->getValue(), 0.5, 1e-5) << "a key laid out again shows its touch";
    idle("a new scale");

    rig.release(0, 40);
    rig.keyboard.refresh();
    EXPECT_EQ(rig.keyboard.getKey(40)->getValue(), 0.0) << "the end of a touch shows";
    idle("the end of a touch");
}

TEST(KeyboardGestures, TakenOverVoicesAreTakenFromTheEngineAtTheRefresh)
{
    KeyboardRig rig;
    rig.recognizer().setHold(true);
    for (int i = 0; i < 3; ++i)
    {
        rig.press(i, 40 + i);
        rig.release(i, 40 + i);
    }
    rig.press(7, 50); // slot 3, still touched
    rig.drain();
    // The audio thread reports slots 0 and 2 (bits 1 and 3) and the touched slot 3.
    rig.host.graph.markVoiceEnded(0);
    rig.host.graph.markVoiceEnded(2);
    rig.host.graph.markVoiceEnded(3);
    rig.keyboard.refresh();
    EXPECT_EQ(rig.host.graph.takeEndedVoices(), 0); // the mask was taken and cleared
    EXPECT_TRUE(rig.drain().empty());               // no -128: the engine already ended them
    EXPECT_EQ(rig.recognizer().getSlot(0).key, -1);
    EXPECT_EQ(rig.recognizer().getSlot(2).key, -1);
    EXPECT_FALSE(rig.keyboard.getKeyState()->isDown(40));
    EXPECT_FALSE(rig.keyboard.getKeyState()->isDown(42));
    EXPECT_TRUE(rig.keyboard.getKeyState()->isDown(41));
    EXPECT_EQ(rig.keyboard.getKey(40)->getValue(), 0.0);
    // The touched slot is only marked; its end releases rather than latches it.
    EXPECT_TRUE(rig.recognizer().getSlot(3).latched);
    EXPECT_EQ(rig.recognizer().getSlot(3).touchId, 7 + 1001);
    rig.release(7, 50);
    expectRecords(rig.drain(), (std::vector<Rec> { midi(0x80, 1, 50, 100), { -128, 3, -1.0f, -1.0f } }));
    EXPECT_FALSE(rig.keyboard.getKeyState()->isDown(50));

    // A late report for a slot that has ended leaves it free for the next touch.
    rig.host.graph.markVoiceEnded(3);
    rig.keyboard.refresh();
    EXPECT_FALSE(rig.recognizer().getSlot(3).latched);
}

TEST(KeyboardGestures, TheNineteenthTouchIsIgnoredUnlessALatchedSlotCanBeStolen)
{
    KeyboardRig rig(0xfff, 0.0f);
    for (int i = 0; i < 18; ++i)
        rig.press(i, 36 + i);
    rig.drain();
    rig.press(18, 36 + 18);
    EXPECT_TRUE(rig.drain().empty());
    EXPECT_FALSE(rig.keyboard.getKeyState()->isDown(54));

    // With Hold, all eighteen latched: the least recently allocated slot is stolen.
    KeyboardRig held;
    held.recognizer().setHold(true);
    for (int i = 0; i < 18; ++i)
    {
        held.press(i, 36 + i);
        held.release(i, 36 + i);
    }
    held.drain();
    held.press(18, 36 + 18);
    expectRecords(held.drain(), (std::vector<Rec> { { -128, 0, -1.0f, -1.0f },
                                                { -131, 0, 0.0f, 0.5f },
                                                { -133, 0, 0.0f, 0.0f },
                                                { -130, 0, 54.0f, 0.0f },
                                                { -144, 0, 54.0f, 0.5f },
                                                midi(0x90, 1, 54, 100) }));
    EXPECT_FALSE(held.keyboard.getKeyState()->isDown(36));
    EXPECT_EQ(held.recognizer().getSlot(0).key, 54);
    // The stolen slot carries a fresh note: with Hold its end latches it.
    held.release(18, 54);
    held.drain();
    EXPECT_TRUE(held.recognizer().getSlot(0).latched);
    EXPECT_TRUE(held.keyboard.getKeyState()->isDown(54));
}

TEST(KeyboardGestures, SlidingGlidesBetweenKeys)
{
    KeyboardRig rig(0xfff, 0.35f);
    ASSERT_TRUE(rig.keyboard.getKey(60)->isVisible());
    rig.sugar().setMidiOutputChannel(3);
    rig.press(0, 60);
    rig.drain();
    rig.move(0, rig.at(62));
    expectRecords(rig.drain(), (std::vector<Rec> { midi(0xB0, 3, 84, 60),
                                               midi(0x90, 3, 62, 100),
                                               midi(0x80, 3, 60, 100),
                                               { -129, 0, -1.0f, 62.0f },
                                               { -131, 0, 0.0f, 0.5f },
                                               { -133, 0, 0.0f, 0.0f } }));
    EXPECT_FALSE(rig.keyboard.getKeyState()->isDown(60));
    EXPECT_TRUE(rig.keyboard.getKeyState()->isDown(62));
    // A move far beyond the keyboard keeps sliding over the nearest key.
    rig.move(0, { 50000.0f, -300.0f });
    const auto records = rig.drain();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[1], midi(0x90, 3, 108, 100)); // the last playable key
}

TEST(KeyboardGestures, MpeChannelsForSixteenTouches)
{
    KeyboardRig rig;
    rig.sugar().setMidiOutputChannel(17);
    ASSERT_TRUE(rig.sugar().isMpeOutput());
    rig.drain();
    for (int i = 0; i < 16; ++i)
        rig.press(i, 36 + i);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(rig.recognizer().getSlot(i).channel, 2 + i) << i;
    EXPECT_EQ(rig.recognizer().getSlot(15).channel, 2); // shares the channel at the head
    EXPECT_EQ(rig.recognizer().getChannelUseCount(1), 2);

    // A note-on goes out on the touch's own channel after a centred bend.
    auto records = rig.drain();
    EXPECT_NE(std::find(records.begin(), records.end(), midi(0xE0, 7, 0, 64)), records.end());
    EXPECT_NE(std::find(records.begin(), records.end(), midi(0x90, 7, 41, 100)), records.end());

    // A channel freed later is the next one handed out.
    rig.release(4, 40);
    EXPECT_EQ(rig.drain().front(), midi(0x80, 6, 40, 100));
    rig.press(20, 60 - 8);
    EXPECT_EQ(rig.recognizer().getSlot(4).channel, 6);
    rig.release(5, 41); // channel 7 freed
    rig.release(0, 36); // channel 2 still used by the sixteenth touch
    EXPECT_EQ(rig.recognizer().getChannelUseCount(1), 1);
    rig.press(21, 60 - 7);
    EXPECT_EQ(rig.recognizer().getSlot(0).channel, 7);
}

TEST(KeyboardGestures, MpeBendIsSentOncePerValue)
{
    KeyboardRig rig;
    rig.sugar().setMidiOutputChannel(17);
    rig.drain();
    rig.press(0, 40);
    rig.drain();
    // Half way to the next key: +0.5 semitone.
    rig.move(0, rig.at(40, 0.5f, 55.0f));
    expectRecords(rig.drain(), (std::vector<Rec> { { -129, 0, -1.0f, 40.5f },
                                               { -131, 0, 0.0f, 0.5f },
                                               { -133, 0, 0.0f, 0.0f },
                                               midi(0xE0, 2, 85, 64) })); // 8277
    rig.move(0, rig.at(40, 0.5f, 55.0f));
    EXPECT_EQ(rig.drain().size(), 3u);
}

TEST(KeyboardGestures, PressureIsSentWhenItsSevenBitValueChanges)
{
    KeyboardRig rig;
    rig.sugar().setSendPolyPressure(true);
    rig.sugar().setSendChannelPressure(true);
    rig.drain();
    rig.press(0, 40, 0.5f);
    auto records = rig.drain();
    // Poly pressure 63 then channel pressure 63 (the strongest touch).
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[5], midi(0xA0, 1, 40, 63));
    EXPECT_EQ(records[6], midi(0xD0, 1, 0, 63));
    rig.move(0, rig.at(40, 0.5f));
    EXPECT_EQ(rig.drain().size(), 3u); // -129, -131, -133, no pressure

    // A weaker second touch changes poly pressure only; a stronger one both.
    rig.press(1, 42, 0.2f);
    records = rig.drain();
    EXPECT_EQ(records.back(), midi(0xA0, 1, 42, 25));
    rig.move(1, rig.at(42, 0.9f));
    records = rig.drain();
    EXPECT_EQ(records[records.size() - 2], midi(0xA0, 1, 42, 114));
    EXPECT_EQ(records.back(), midi(0xD0, 1, 0, 114));
}

TEST(KeyboardGestures, PenPressureAndTilt)
{
    KeyboardRig rig;
    KeyboardTouch pen = KeyboardRig::touch(0, rig.at(40, 0.1f), Kind::pen);
    pen.penPressure = 0.2f; // 0.2 * 3.03 = 0.606, above the position's 0.1
    pen.tiltX = 0.9f;       // pen value 1 - (1.8 - 1.6) = 0.8
    rig.recognizer().beginTouch(pen);
    const auto records = rig.drain();
    EXPECT_NEAR(records[0].value2, 0.6060606f, 1e-5f);
    EXPECT_NEAR(records[1].value2, 0.8f, 1e-5f);
}

TEST(KeyboardGestures, ResetEndsEveryTouch)
{
    KeyboardRig rig;
    rig.press(0, 40);
    rig.press(1, 43);
    rig.drain();
    rig.recognizer().resetAllKeys();
    expectRecords(rig.drain(), (std::vector<Rec> { { -137, -1, 0.0f, 0.0f } }));
    rig.move(0, rig.at(41));
    rig.release(1, 43);
    EXPECT_TRUE(rig.drain().empty());
    EXPECT_FALSE(rig.keyboard.getKeyState()->isDown(40));
}

TEST(KeyboardGestures, NothingReachesTheEngineWithoutKeyInputOrOutsideTheKeys)
{
    KeyboardRig rig;
    rig.sugar().setKeyboardEnabled(false); // a preset audition runs
    rig.press(0, 40);
    auto records = rig.drain();
    EXPECT_EQ(records.size(), 3u); // pressure, pen and the MIDI mirror; no note for the engine
    EXPECT_EQ(countStatus(rig.host.drain(), -144), 0);

    rig.recognizer().beginTouch(KeyboardRig::touch(5, { 100.0f, 400.0f })); // below the keyboard
    rig.recognizer().beginTouch(KeyboardRig::touch(6, { -3.0f, 100.0f }));
    EXPECT_TRUE(rig.drain().empty());

    KeyboardRig empty(0);
    empty.press(0, 40);
    EXPECT_TRUE(empty.drain().empty());
    EXPECT_EQ(empty.keyboard.minLaidOutKey, 255);
}
} // namespace
} // namespace velmora::test
