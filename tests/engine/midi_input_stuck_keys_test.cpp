// MIDI input faults a user or host can trigger: keys that never come free after a channel or
// mode change, data entry reaching a stale RPN, bank select stealing a learned 14-bit pair, and
// odd zone sizes.

#include "sugar_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
int heldSlots(MidiClient& midi)
{
    int n = 0;
    for (int slot = 0; slot < NoteSlotAllocator::numSlots; ++slot)
        n += midi.getNoteSlots().getNote(slot) >= 0 ? 1 : 0;
    return n;
}
} // namespace

// Every key pressed is released by its own note-off, whatever changed in between.
TEST(MidiInputStuckKeys, EveryPressedKeyIsFreedByItsNoteOff)
{
    struct Case
    {
        const char* what;
        std::function<void(HostFixture&)> play;
        std::function<void(HostFixture&)> release;
        int expectedOffs;
    };
    const Case cases[] = {
        { "input channel narrowed while a key on another channel is held",
          [](HostFixture& f) {
              f.send(0x93, 60, 100);
              f.send(0x90, 62, 100);
              f.sugar->setMidiInputChannel(1);
          },
          [](HostFixture& f) {
              f.send(0x83, 60, 0);
              f.send(0x90, 62, 0);
          },
          2 },
        { "MPE switched on with a key held outside a small zone",
          [](HostFixture& f) {
              f.send(0x99, 48, 100);
              // RPN 6 on channel index 0 with 3 members: channels 0..3 pass from now on.
              f.send(0xB0, 101, 0);
              f.send(0xB0, 100, 6);
              f.send(0xB0, 6, 3);
              f.send(0x99, 50, 100); // outside the zone: ignored
          },
          [](HostFixture& f) {
              f.send(0x89, 48, 0);
              f.send(0x89, 50, 0);
          },
          // The zone change silenced every voice and forgot its keys already.
          0 },
        { "mono mode entered while a chord is held, then a held key pressed again",
          [](HostFixture& f) {
              f.send(0x90, 60, 100);
              f.send(0x90, 64, 100);
              f.send(0xB0, 124, 0);
              f.send(0xB0, 126, 0);
              f.send(0x90, 64, 90);
          },
          [](HostFixture& f) {
              f.send(0x80, 64, 0);
              f.send(0x80, 60, 0);
          },
          2 },
        { "portamento control onto a note that is already held",
          [](HostFixture& f) {
              f.send(0x90, 60, 100);
              f.send(0x90, 62, 100);
              f.send(0xB0, 84, 60);
              f.send(0x90, 62, 90);
          },
          [](HostFixture& f) {
              f.send(0x80, 62, 0);
              f.send(0x80, 60, 0);
          },
          2 },
    };
    for (const Case& c : cases)
    {
        HostFixture f;
        c.play(f);
        f.drain();
        c.release(f);
        EXPECT_EQ(countStatus(f.drain(), -128), c.expectedOffs) << c.what;
        EXPECT_EQ(heldSlots(f.midi()), 0) << c.what;
    }
}

TEST(MidiInputStuckKeys, ANarrowedChannelStillIgnoresNewNotesFromOtherChannels)
{
    HostFixture f;
    f.sugar->setMidiInputChannel(1);
    f.send(0x93, 60, 100);
    f.send(0x83, 60, 0); // a note-off for a key that was never taken is ignored too
    EXPECT_TRUE(f.drain().empty());
    EXPECT_EQ(heldSlots(f.midi()), 0);
}

// The editor switches channels, MPE and learning while notes and controllers arrive: every key
// still comes free with its note-off, and nothing races.
TEST(MidiInputStuckKeys, SettingsChangedWhileNotesArriveLeaveNoKeyHeld)
{
    HostFixture f;
    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };
    std::thread messageThread([&] {
        const int channels[] = { 0, 1, 17, 5, 16 };
        for (int i = 0; !stop.load(); ++i)
        {
            f.sugar->setMidiInputChannel(channels[i % 5]);
            f.sugar->setMidiLearn(i % 3 == 0);
            f.sugar->setLearnTarget(i % 4);
            rounds.store(i + 1);
        }
    });
    for (int n = 0; n < 20000 || rounds.load() < 2000; ++n)
    {
        const int ch = n % 16;
        const uint8_t note = static_cast<uint8_t>(36 + n % 24);
        f.send(static_cast<uint8_t>(0x90 | ch), note, 100);
        f.send(static_cast<uint8_t>(0xB0 | ch), static_cast<uint8_t>(n % 2 == 0 ? 7 : 39), static_cast<uint8_t>(n & 0x7f));
        f.send(static_cast<uint8_t>(0xE0 | ch), 0, static_cast<uint8_t>(n & 0x7f));
        f.send(static_cast<uint8_t>(0x80 | ch), note, 0);
        if (n % 64 == 0)
            f.drain();
    }
    stop.store(true);
    messageThread.join();
    f.drain();
    EXPECT_EQ(heldSlots(f.midi()), 0);
}

TEST(MidiInputRpn, DataEntryAfterAnNrpnSelectionNeverReachesTheEarlierRpn)
{
    HostFixture f;
    f.send(0xB0, 101, 0);
    f.send(0xB0, 100, 0);
    f.send(0xB0, 6, 12);
    EXPECT_FLOAT_EQ(f.graph.masterBendRange, 12.0f);

    // A non-registered parameter, with no RPN null in between: its data is not a bend range.
    f.send(0xB0, 99, 1);
    f.send(0xB0, 98, 2);
    f.send(0xB0, 6, 40);
    f.send(0xB0, 38, 10);
    EXPECT_FLOAT_EQ(f.graph.masterBendRange, 12.0f);

    // Nor a zone configuration, which would silence every voice.
    f.send(0xB0, 101, 0);
    f.send(0xB0, 100, 6);
    f.send(0xB0, 6, 0);
    f.send(0x90, 60, 100);
    f.drain();
    f.send(0xB0, 99, 0);
    f.send(0xB0, 98, 0);
    f.send(0xB0, 6, 15);
    EXPECT_EQ(countStatus(f.drain(), -137), 0);
    EXPECT_FALSE(f.sugar->isMpeInput());
    EXPECT_EQ(heldSlots(f.midi()), 1);

    // Selecting an RPN again works as before.
    f.send(0xB0, 101, 0);
    f.send(0xB0, 100, 0);
    f.send(0xB0, 6, 7);
    EXPECT_FLOAT_EQ(f.graph.masterBendRange, 7.0f);
}

TEST(MidiInputRpn, ZoneConfigurationKeepsTheMemberCountWithinFifteen)
{
    for (const int channel : { 0, 15 })
    {
        HostFixture f;
        const uint8_t cc = static_cast<uint8_t>(0xB0 | channel);
        f.send(cc, 101, 0);
        f.send(cc, 100, 6);
        f.send(cc, 6, 127);
        EXPECT_TRUE(f.sugar->isMpeInput()) << channel;
        EXPECT_EQ(f.midi().getInputZoneMembers(), 15) << channel;
    }
}

TEST(MidiInputBankSelect, AFourteenBitPairLearnedOnBankSelectKeepsItsFinePart)
{
    HostFixture f;
    f.midi().assignLearnedController(0, true, f.volume);
    f.send(0xB0, 0, 127);
    f.send(0xB0, 32, 127);
    EXPECT_EQ(f.device.count("bankSelected"), 0);
    EXPECT_FLOAT_EQ(f.volume->getValue(), 6.0f);
    f.send(0xB0, 32, 0);
    EXPECT_NEAR(f.volume->getValue(), -60.0f + 66.0f * (127.0f * 128.0f) / 16383.0f, 1e-4f);
    EXPECT_EQ(f.device.count("bankSelected"), 0);
}
