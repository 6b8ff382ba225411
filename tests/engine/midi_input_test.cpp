// The MIDI input: note records and key slots, channel and MPE-zone filters, controllers,
// pressure, pitch bend, RPN, modes, program change and MIDI clock.

#include "sugar_fixture.h"

#include "support/block_driver.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr float velocity(int v) { return static_cast<float>(v) * (1.0f / 127.0f); }
} // namespace

TEST(MidiInput, NoteOnPostsBendTimbrePressureThenTheKeySlotAndARepeatDoesNotRetrigger)
{
    HostFixture f;
    f.send(0xD2, 64, 0, 10); // channel pressure on channel index 2 first: it feeds the note's pressure
    f.drain();
    f.send(0x92, 60, 100, 20);
    const std::vector<Rec> expected = {
        { -130, 0, -1.0f, 0.0f },
        { -132, 0, 60.0f, 0.0f },
        { -131, 0, 60.0f, velocity(64) },
        { -144, 0, 60.0f, velocity(100) },
    };
    const auto messages = f.drain();
    EXPECT_EQ(strip(messages), expected);
    for (const GraphMessage& m : messages)
        EXPECT_EQ(m.timestamp, 20u);
    ASSERT_EQ(f.device.count("noteEvent"), 1);
    EXPECT_EQ(f.device.callsOf("noteEvent")[0].b, 60);

    // The same (channel, note) again updates the slot's expression but does not trigger it.
    f.send(0x92, 60, 50);
    const std::vector<Rec> repeat(expected.begin(), expected.begin() + 3);
    EXPECT_EQ(strip(f.drain()), repeat);
    EXPECT_EQ(f.device.count("noteEvent"), 1);

    // The same note on another channel is another key.
    f.send(0x93, 60, 50);
    EXPECT_EQ(countStatus(f.drain(), -144), 1);
}

TEST(MidiInput, NoteOffReleasesTheKeySlotOrHoldsIt)
{
    HostFixture f;
    f.send(0x90, 60, 100);
    f.send(0x90, 62, 100);
    f.drain();
    f.send(0x80, 60, 64);
    EXPECT_EQ(strip(f.drain()), (std::vector<Rec> { { -128, 0, 60.0f, velocity(64) } }));
    f.send(0x90, 62, 0); // note-on with velocity 0 is a note-off
    EXPECT_EQ(strip(f.drain()), (std::vector<Rec> { { -128, 1, 62.0f, 0.0f } }));
    f.send(0x80, 62, 0); // nothing holds it any more
    EXPECT_TRUE(f.drain().empty());

    f.graph.hold = true;
    f.send(0x90, 64, 100);
    f.drain();
    f.send(0x80, 64, 10);
    const auto held = strip(f.drain());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].status, -135);
    EXPECT_EQ(held[0].value1, 64.0f);
    EXPECT_EQ(f.device.count("heldNoteEvent"), 1);
    EXPECT_EQ(f.midi().getNoteSlots().find(0, 64), -1); // the key slot is free again
}

TEST(MidiInput, TheNineteenthHeldNoteIsDroppedAndTheNextTakesTheLeastRecentlyUsedSlot)
{
    HostFixture f;
    for (int i = 0; i < 18; ++i)
        f.send(0x90, static_cast<uint8_t>(40 + i), 100);
    const auto first = f.drain();
    EXPECT_EQ(countStatus(first, -144), 18);
    f.send(0x90, 90, 100);
    EXPECT_TRUE(f.drain().empty());

    f.send(0x80, 45, 0); // frees slot 5
    f.send(0x80, 41, 0); // frees slot 1
    f.drain();
    f.send(0x90, 91, 100);
    const auto next = f.drain().back();
    EXPECT_EQ(next.status, -144);
    EXPECT_EQ(next.data, 1); // a release does not move a slot: slot 1 was used longest ago
}

TEST(MidiInput, ChannelFilter)
{
    struct Case
    {
        const char* what;
        int inputChannel; // -1: lower zone of 15 by channel 17; -2: upper zone of 3 by RPN 6
        int channelIndex;
        bool passes;
    };
    const Case cases[] = {
        { "all channels", 0, 9, true },      { "channel 3 takes index 2", 3, 2, true },
        { "channel 3 drops index 3", 3, 3, false }, { "channel 16", 16, 15, true },
        { "channel 16 drops 0", 16, 0, false }, { "lower zone master", -1, 0, true },
        { "lower zone member 15", -1, 15, true }, { "upper zone master", -2, 15, true },
        { "upper zone member 12", -2, 12, true }, { "upper zone drops 11", -2, 11, false },
        { "upper zone drops 0", -2, 0, false },
    };
    for (const Case& c : cases)
    {
        HostFixture f;
        if (c.inputChannel == -1)
            f.sugar->setMidiInputChannel(17);
        else if (c.inputChannel == -2)
        {
            // MPE configuration message on channel index 15: RPN 6 with 3 member channels.
            f.send(0xBF, 101, 0);
            f.send(0xBF, 100, 6);
            f.send(0xBF, 6, 3);
            ASSERT_TRUE(f.sugar->isMpeInput()) << c.what;
            ASSERT_EQ(f.midi().getInputZoneMaster(), 15);
        }
        else
            f.sugar->setMidiInputChannel(c.inputChannel);
        f.drain();
        f.send(static_cast<uint8_t>(0x90 | c.channelIndex), 60, 100);
        EXPECT_EQ(countStatus(f.drain(), -144), c.passes ? 1 : 0) << c.what;
        // Clock ticks pass whatever the channel settings.
        f.send(0xF8, 0, 0, 1000000000ull);
        EXPECT_EQ(f.midi().getClockCount(), 1) << c.what;
    }
}

TEST(MidiInput, StrayHighBitsInDataBytesAreMaskedBeforeIndexingTables)
{
    HostFixture f;
    f.send(0x90, 0xBC, 0xE4); // note 60, velocity 100 once masked
    const auto messages = f.drain();
    ASSERT_EQ(countStatus(messages, -144), 1);
    EXPECT_EQ(messages.back().value1, 60.0f);
    EXPECT_FLOAT_EQ(messages.back().value2, velocity(100));
    f.send(0xA0, 0xFF, 0xFF);
    EXPECT_FLOAT_EQ(f.midi().getPolyPressure(0, 127), 1.0f);
    f.send(0xD5, 0xC0, 0);
    EXPECT_FLOAT_EQ(f.midi().getChannelPressure(5), velocity(64));
    f.send(0xB0, 0x81, 5); // controller numbers of 128 and more are not controllers
    EXPECT_EQ(f.midi().getControllerValue(1), 0);
    f.send(0x80, 0xBC, 0x80);
    EXPECT_EQ(countStatus(f.drain(), -128), 1);
}

TEST(MidiInput, PortamentoControlRetargetsTheSoundingSlot)
{
    HostFixture f;
    f.send(0x90, 60, 100);
    f.drain();
    f.send(0xB0, 84, 60);
    f.send(0x90, 62, 100);
    EXPECT_EQ(strip(f.drain()), (std::vector<Rec> { { -129, 0, -1.0f, 62.0f } }));
    const auto legato = f.device.callsOf("legatoEvent");
    ASSERT_EQ(legato.size(), 1u);
    EXPECT_EQ(legato[0].a, 62);
    EXPECT_EQ(legato[0].b, 60);
    EXPECT_EQ(f.midi().getPortamentoNote(), -1);
    EXPECT_EQ(f.midi().getNoteSlots().getNote(0), 62);

    // Controller 84 naming a note that does not sound: an ordinary new note.
    f.send(0xB0, 84, 30);
    f.send(0x90, 64, 100);
    EXPECT_EQ(countStatus(f.drain(), -144), 1);
}

TEST(MidiInput, ModeFourRetargetsTheChannelsSoundingSlot)
{
    HostFixture f;
    f.send(0xB0, 124, 0);
    f.send(0xB0, 126, 0);
    EXPECT_EQ(f.midi().getMidiMode(), 4);
    f.send(0x90, 60, 100);
    f.drain();
    f.send(0x90, 67, 90);
    const std::vector<Rec> expected = {
        { -129, 0, -1.0f, 67.0f }, { -130, 0, -1.0f, 0.0f }, { -132, 0, 67.0f, 0.0f }, { -131, 0, 67.0f, 0.0f }
    };
    EXPECT_EQ(strip(f.drain()), expected);
    f.send(0xB0, 125, 0);
    EXPECT_EQ(f.midi().getMidiMode(), 2);
    f.send(0xB0, 127, 0);
    EXPECT_EQ(f.midi().getMidiMode(), 1);
}

TEST(MidiInput, PitchBendValues)
{
    struct Case
    {
        uint8_t lsb;
        uint8_t msb;
        float value;
    };
    const Case cases[] = { { 0x00, 0x40, 0.0f }, { 0x7F, 0x7F, 1.0f }, { 0x00, 0x00, -8192.0f * 0.00012208521f } };
    HostFixture f;
    for (const Case& c : cases)
    {
        f.send(0xE4, c.lsb, c.msb);
        EXPECT_EQ(strip(f.drain()), (std::vector<Rec> { { -224, -1, -1.0f, c.value } }));
    }
    EXPECT_NEAR(cases[2].value, -1.000122f, 1e-6f);
}

TEST(MidiInput, MpeMemberChannelsBendAndShapeTheirOwnSlots)
{
    HostFixture f;
    f.sugar->setMidiInputChannel(17);
    f.send(0x92, 60, 100);
    f.send(0x93, 64, 100);
    f.drain();
    f.send(0xE2, 0x7F, 0x7F); // member channel: only its own slot bends
    EXPECT_EQ(strip(f.drain()), (std::vector<Rec> { { -130, 0, -1.0f, 1.0f } }));
    f.send(0xE0, 0x00, 0x40); // the master channel's bend is the pitch wheel
    EXPECT_EQ(strip(f.drain()), (std::vector<Rec> { { -224, -1, -1.0f, 0.0f } }));
    f.send(0xB3, 74, 127);
    EXPECT_EQ(strip(f.drain()), (std::vector<Rec> { { -132, 1, -1.0f, 1.0f } }));
    // A new note picks up its channel's bend and timbre.
    f.send(0x93, 65, 100);
    const auto messages = strip(f.drain());
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1], (Rec { -132, 2, 65.0f, 1.0f }));
    f.send(0xE3, 0x00, 0x40);
    EXPECT_EQ(countStatus(f.drain(), -130), 2);
}

TEST(MidiInput, PressureReachesTheSlotsOfItsNoteAndChannel)
{
    HostFixture f;
    f.send(0x91, 60, 100);
    f.send(0x91, 62, 100);
    f.send(0x92, 60, 100);
    f.drain();
    f.send(0xA1, 62, 127);
    EXPECT_EQ(strip(f.drain()), (std::vector<Rec> { { -131, 1, 62.0f, 1.0f } }));
    f.send(0xA1, 70, 127); // no slot holds it: stored only
    EXPECT_TRUE(f.drain().empty());
    EXPECT_FLOAT_EQ(f.midi().getPolyPressure(1, 70), 1.0f);
    f.send(0xD1, 127, 0);
    const std::vector<Rec> expected = { { -131, 0, -1.0f, 1.0f }, { -131, 1, -1.0f, 1.0f } };
    EXPECT_EQ(strip(f.drain()), expected);
    EXPECT_EQ(f.device.count("pressureEvent"), 3);
}

TEST(MidiInput, Rpn0SetsTheBendRangesAndRpn6ConfiguresTheZone)
{
    HostFixture f;
    // RPN 0 outside MPE: the channel wheel's range, with cents from the fine data entry.
    f.send(0xB0, 101, 0);
    f.send(0xB0, 100, 0);
    f.send(0xB0, 6, 12);
    EXPECT_FLOAT_EQ(f.graph.masterBendRange, 12.0f);
    f.send(0xB0, 38, 50);
    EXPECT_FLOAT_EQ(f.graph.masterBendRange, 12.5f);

    // RPN 6 on channel index 0 with 15 members: the lower zone.
    f.send(0xB0, 101, 0);
    f.send(0xB0, 100, 6);
    f.drain();
    f.send(0xB0, 6, 15);
    EXPECT_TRUE(f.sugar->isMpeInput());
    EXPECT_EQ(f.sugar->getMidiInputChannel(), 17);
    EXPECT_EQ(f.midi().getInputZoneMembers(), 15);
    EXPECT_FLOAT_EQ(f.graph.masterBendRange, 2.0f);
    EXPECT_FLOAT_EQ(f.graph.noteBendRange, 48.0f);
    EXPECT_EQ(countStatus(f.drain(), -137), 1); // panic first
    EXPECT_GE(f.device.count("notifyHost"), 2);

    // RPN 0 on a member channel now sets the per-note range.
    f.send(0xB3, 101, 0);
    f.send(0xB3, 100, 0);
    f.send(0xB3, 6, 24);
    EXPECT_FLOAT_EQ(f.graph.noteBendRange, 24.0f);

    // Data entry 0 switches back to all channels and both overrides to 0.
    f.send(0xB0, 101, 0);
    f.send(0xB0, 100, 6);
    f.send(0xB0, 6, 0);
    EXPECT_FALSE(f.sugar->isMpeInput());
    EXPECT_EQ(f.sugar->getMidiInputChannel(), 0);
    EXPECT_EQ(f.graph.masterBendRange, 0.0f);
    EXPECT_EQ(f.graph.noteBendRange, 0.0f);
    EXPECT_EQ(f.graph.getNoteBendRange(), 2.0f);

    // With no RPN selected, data entry is an ordinary controller.
    f.send(0xB0, 101, 127);
    f.send(0xB0, 100, 127);
    f.send(0xB0, 6, 99);
    EXPECT_EQ(f.graph.getMasterBendRange(), 2.0f);
}

TEST(MidiInput, ModWheelAndControllerParameters)
{
    HostFixture f;
    f.send(0xB0, 1, 64);
    f.send(0xB0, 1, 64); // repeated: posts once
    f.send(0xB0, 33, 0);
    f.send(0xB0, 33, 0); // the fine part always posts
    f.send(0xB0, 16, 127);
    f.send(0xB0, 21, 0);
    f.send(0xB0, 18, 64);
    const std::vector<Rec> expected = {
        { -176, -1, 1.0f, velocity(64) },
        { -176, -1, 1.0f, static_cast<float>(64 << 7) * 0.00006103888f },
        { -176, -1, 1.0f, static_cast<float>(64 << 7) * 0.00006103888f },
        { -138, 0, 5.0f, 0.0f },
        { -138, 5, -5.0f, 0.0f },
        { -138, 2, (velocity(64) * 2.0f - 1.0f) * 5.0f, 0.0f },
    };
    EXPECT_EQ(strip(f.drain()), expected);
    f.send(0xB0, 120, 0); // all sound off
    EXPECT_EQ(strip(f.drain()), (std::vector<Rec> { { -137, -1, 0.0f, 0.0f } }));
}

TEST(MidiInput, BankSelectYieldsToParametersLearnedOnItsControllers)
{
    HostFixture f;
    f.send(0xB0, 0, 2);
    f.send(0xB0, 32, 5);
    auto banks = f.device.callsOf("bankSelected");
    ASSERT_EQ(banks.size(), 1u);
    EXPECT_EQ(banks[0].a, 2 * 128 + 5);

    f.sugar->setParamController(2, 0); // the volume on controller 0
    f.send(0xB0, 0, 127);
    EXPECT_EQ(f.midi().getBankMsb(), 2);
    EXPECT_FLOAT_EQ(f.volume->getValue(), 6.0f);
}

TEST(MidiInput, ProgramChangePausesDrainingUntilThePresetChangeEnds)
{
    HostFixture f;
    f.device.presetChangeFollows = true;
    f.send(0xC0, 0x85, 0, 1000); // program 5 once masked
    ASSERT_EQ(f.device.callsOf("requestPreset").at(0).a, 5);
    EXPECT_FALSE(f.graph.isMessageDrainEnabled());
    f.send(0x90, 60, 100, 2000);
    EXPECT_TRUE(f.drain().empty()); // the note waits for the new preset
    {
        PresetChangeScope scope(&f.graph);
    }
    EXPECT_EQ(countStatus(f.drain(), -144), 1);
    f.send(0x90, 61, 100, 3000);
    EXPECT_FALSE(f.midi().isProgramChangePending());
}

TEST(MidiInput, ProgramChangeWithoutAPresetNeverLeavesTheInstrumentDeaf)
{
    // The device refuses at once (no processor, bad number): draining resumes right away.
    {
        HostFixture f;
        f.send(0xC0, 7);
        EXPECT_TRUE(f.graph.isMessageDrainEnabled());
        f.send(0x90, 60, 100);
        EXPECT_EQ(countStatus(f.drain(), -144), 1);
    }
    // The device promised a preset that never comes (missing file): the next event after the
    // time-out resumes draining, and the waiting notes play.
    {
        HostFixture f;
        f.device.presetChangeFollows = true;
        const uint64_t t0 = 10000000000ull;
        f.send(0xC0, 7, 0, t0);
        f.send(0x90, 60, 100, t0 + 100000000ull);
        EXPECT_TRUE(f.drain().empty());
        CaptureStdout out;
        f.send(0x90, 62, 100, t0 + MidiClient::programChangeTimeoutNanos + 1);
        EXPECT_NE(out.take().find("resuming message drain"), std::string::npos);
        EXPECT_EQ(countStatus(f.drain(), -144), 2);
    }
    // The processor reports the failed load itself.
    {
        HostFixture f;
        f.device.presetChangeFollows = true;
        f.send(0xC0, 7);
        f.sugar->endProgramChange();
        f.send(0x90, 60, 100);
        EXPECT_EQ(countStatus(f.drain(), -144), 1);
    }
}

TEST(MidiInput, ProgramChangeToAMissingPresetThenANoteThatSounds)
{
    // End to end through the render loop: the note posted after the program change reaches the
    // event node during a render.
    HostFixture f;
    f.device.presetChangeFollows = true;
    BlockDriver driver(f.graph, 48000.0, 256);
    uint64_t blockStart = 0;
    int notesSeen = 0;
    f.events->messages.clear();
    for (int block = 0; block < 600 && notesSeen == 0; ++block)
    {
        std::vector<float> out;
        driver.renderHostBlock(256, out, [&](int offset, int) {
            if (offset != 0)
                return;
            blockStart = f.graph.getBlockStartNanos();
            if (block == 0)
                f.sugar->handleMidiEvent(0xC0, 3, 0, 0);
            if (block == 1)
                f.sugar->handleMidiEvent(0x90, 60, 100, 0);
            if (block > 1)
                f.sugar->handleMidiEvent(0xFE, 0, 0, 0); // active sensing keeps events coming
        });
        notesSeen = f.events->count(-144);
    }
    EXPECT_EQ(notesSeen, 1);
    EXPECT_GE(blockStart, 1000000000ull + MidiClient::programChangeTimeoutNanos);
}

TEST(MidiInput, MidiClockKeepsFortyEightTicksAndFollowsASteadyTempo)
{
    HostFixture f;
    // 49 ticks keep 48 times, newest first.
    for (int i = 0; i < 49; ++i)
        f.send(0xF8, 0, 0, 1000000000ull + static_cast<uint64_t>(i) * 1000000ull);
    EXPECT_EQ(f.midi().getClockCount(), 48);
    EXPECT_DOUBLE_EQ(f.midi().getClockTime(0), 1.048);
    EXPECT_DOUBLE_EQ(f.midi().getClockTime(47), 1.001);
    f.send(0xFC, 0);
    EXPECT_EQ(f.midi().getClockCount(), 0);

    // 125 bpm (ticks 0.02 s apart) at about an hour: the tempo follows from the 25th tick on.
    const uint64_t hour = 3600000000000ull;
    for (int i = 0; i < 24; ++i)
        f.send(0xF8, 0, 0, hour + static_cast<uint64_t>(i) * 20000000ull);
    EXPECT_EQ(f.graph.tempo, 120.0f);
    f.send(0xF8, 0, 0, hour + 24ull * 20000000ull);
    EXPECT_EQ(f.graph.tempo, 125.0f);
    EXPECT_EQ(f.device.count("tempoChanged"), 1);

    // At times of a few seconds the band keeps too few ticks: the tempo stays.
    HostFixture g;
    for (int i = 0; i < 48; ++i)
        g.send(0xF8, 0, 0, 2000000000ull + static_cast<uint64_t>(i) * 20000000ull);
    EXPECT_EQ(g.graph.tempo, 120.0f);

    // Ticks at one instant give no interval and no tempo.
    HostFixture h;
    for (int i = 0; i < 30; ++i)
        h.send(0xF8, 0, 0, hour);
    EXPECT_EQ(h.graph.tempo, 120.0f);
}

TEST(MidiInput, InputActivityIsMarked)
{
    HostFixture f;
    f.graph.midiInActivity.store(0);
    f.sugar->setMidiInputChannel(2);
    f.send(0x95, 60, 100); // filtered out, but MIDI was received
    EXPECT_EQ(f.graph.midiInActivity.load(), 1);
}
