// The engine host: construction and start, key-slot records, MIDI out layout and timestamps,
// channel and MPE settings with their RPN output, flags, parameter access and paths.

#include "sugar_fixture.h"

#include "support/block_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The six controller records of one RPN on a 0-based channel, null RPN last.
std::vector<Rec> rpnRecords(int channel, int rpn, int value)
{
    // The 14-bit value is split into two 7-bit halves, high half under controller 6 and low half
    // under 38. RPN 6 with value 15 << 7 gives the pairs 101:0, 100:6, 6:15, 38:0, then 127 on
    // both selectors.
    const int pairs[6][2] = { { 101, (rpn >> 7) & 0x7f }, { 100, rpn & 0x7f }, { 6, (value >> 7) & 0x7f },
                              { 38, value & 0x7f },       { 101, 127 },        { 100, 127 } };
    std::vector<Rec> out;
    // One int holds the whole message: channel from bit 14 up, controller number in bits 7 to 13,
    // value in bits 0 to 6. Channel 15 with controller 101 and value 0 is 245760 + 12928 = 258688.
    for (const auto& p : pairs)
        out.push_back({ 176, (channel << 14) | (p[0] << 7) | p[1], 0.0f, 0.0f });
    return out;
}

void append(std::vector<Rec>& to, const std::vector<Rec>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}
} // namespace

TEST(SugarHost, ConstructionAllocatesTheGraphArraysAndStartBuildsTheSignalPath)
{
    // The second argument holds back start(), so everything up to the explicit call below is the
    // constructor's work alone. The host counts as ready at this point while the graph does not.
    HostFixture f(true, false);
    EXPECT_EQ(f.graph.getSugar(), f.sugar.get());
    EXPECT_EQ(f.graph.getHost(), f.sugar.get());
    ASSERT_NE(f.graph.params, nullptr);
    ASSERT_EQ(f.device.count("setOwner"), 1);
    EXPECT_EQ(f.device.getOwner(), f.sugar.get());
    EXPECT_TRUE(f.sugar->isReady());
    EXPECT_FALSE(f.sugar->isRunning());
    EXPECT_FALSE(f.graph.isReady());

    ASSERT_TRUE(f.sugar->start());
    EXPECT_TRUE(f.graph.isReady());
    EXPECT_TRUE(f.sugar->isRunning());
    // The four parameters come from the fixture's build function: hold, cutoff, volume and rate.
    EXPECT_EQ(f.graph.getParamCount(), 4u);
}

TEST(SugarHost, PluginStartResetsTheInputChannelAndSetsTheOutputFlags)
{
    struct Case
    {
        int channelBeforeStart;
        int channelAfterStart;
    };
    // Plugin start drops a single channel such as 5 back to 0, but leaves 17, the MPE setting, as
    // it was.
    for (const Case c : { Case { 5, 0 }, Case { 17, 17 }, Case { 0, 0 } })
    {
        HostFixture f(true, false);
        // Cleared first, so that the 1 read after start can only have been set by start.
        f.graph.idleSkipEnabled = 0;
        f.sugar->setMidiInputChannel(c.channelBeforeStart);
        f.sugar->start();
        EXPECT_EQ(f.sugar->getMidiInputChannel(), c.channelAfterStart) << c.channelBeforeStart;
        EXPECT_EQ(f.graph.idleSkipEnabled, 1);
        EXPECT_TRUE(f.sugar->getSendNotes());
        EXPECT_TRUE(f.sugar->getSendPolyPressure());
        EXPECT_FALSE(f.sugar->getSendChannelPressure());
        EXPECT_TRUE(f.sugar->getSendVelocity());
        EXPECT_FALSE(f.sugar->getSendControls());
    }
    // With isPlugin false the chosen channel survives start.
    HostFixture standalone(false, false);
    standalone.sugar->setMidiInputChannel(5);
    standalone.sugar->start();
    EXPECT_EQ(standalone.sugar->getMidiInputChannel(), 5);
}

TEST(SugarHost, KeySlotOperationsPostTheirRecords)
{
    HostFixture f;
    // A press posts two records, -130 and then -144 with the same pitch, so the eleven calls here
    // give twelve records. The comparison is ordered, so the pair must not be swapped.
    f.sugar->pressKeySlot(3, 60.0f, 0.5f);
    f.sugar->releaseKeySlot(3);
    f.sugar->holdKeySlot(4);
    f.sugar->retargetKeySlot(5, 62.0f);
    f.sugar->setKeySlotPressure(6, 0.25f);
    f.sugar->setKeySlotTimbre(7, 0.75f);
    f.sugar->setKeySlotValue(17, 0.125f);
    f.sugar->resetModWheel();
    f.sugar->resetPitchWheel();
    f.sugar->releaseHeldNotes();
    f.sugar->panic();
    const std::vector<Rec> expected = {
        { -130, 3, 60.0f, 0.0f },  { -144, 3, 60.0f, 0.5f },    { -128, 3, -1.0f, -1.0f },
        { -135, 4, -1.0f, -1.0f }, { -129, 5, -1.0f, 62.0f },   { -131, 6, 6.0f, 0.25f },
        { -132, 7, 7.0f, 0.75f },  { -133, 17, 17.0f, 0.125f }, { -176, -1, 1.0f, 0.0f },
        { -224, -1, -1.0f, 0.0f }, { -136, -1, 0.0f, 0.0f },    { -137, -1, 0.0f, 0.0f },
    };
    const auto messages = f.drain();
    EXPECT_EQ(strip(messages), expected);
    // These operations carry no event time: their timestamp stays 0, unlike the records sendMidi
    // posts.
    for (const GraphMessage& m : messages)
        EXPECT_EQ(m.timestamp, 0u);
}

TEST(SugarHost, KeySlotsOutsideTheEighteenAreRefused)
{
    HostFixture f;
    CaptureStdout out;
    // 18 is the first slot past the end, -1 lies below the range and 1000 far above it. A refused
    // call must leave nothing in the ring, which the empty drain confirms for all three.
    f.sugar->pressKeySlot(18, 60.0f, 1.0f);
    f.sugar->releaseKeySlot(-1);
    f.sugar->setKeySlotPressure(1000, 1.0f);
    EXPECT_NE(out.take().find("key slot 18 is not 0..17"), std::string::npos);
    EXPECT_TRUE(f.drain().empty());
}

TEST(SugarHost, SendMidiAndPostMidiPackChannelAndDataBytes)
{
    HostFixture f;
    f.sugar->setMidiOutputChannel(3);
    // Throws away anything the channel change posted, so that the indices below count only the
    // four messages under test.
    f.drain();
    f.sugar->sendMidi(144, 60, 100);
    f.sugar->sendMidi(176, 0xff, 0x80); // stray high bits never reach the channel field
    f.sugar->postMidi(12345, 224, 9, 0, 64);
    f.sugar->postMidi(1, 160, 200, 300, 400);
    const auto messages = f.drain();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].status, 144);
    // The output channel is set as 1 to 16 but packed from 0, so channel 3 becomes 2: 32768 + 7680
    // + 100 = 40548.
    EXPECT_EQ(messages[0].data, (2 << 14) | (60 << 7) | 100);
    EXPECT_EQ(messages[1].data, (2 << 14) | (0x7f << 7) | 0);
    // sendMidi stamps its own time. Two calls in a row may read the same time, hence "not later"
    // rather than "earlier".
    EXPECT_GT(messages[0].timestamp, 0u);
    EXPECT_LE(messages[0].timestamp, messages[1].timestamp);
    // postMidi keeps the caller's time and takes a 0-based channel as an argument; the output
    // channel of 3 set above plays no part.
    EXPECT_EQ(messages[2].timestamp, 12345u);
    EXPECT_EQ(messages[2].data, (9 << 14) | (0 << 7) | 64);
    // Each field is cut to seven bits so that none spills into its neighbour: 200 becomes 72, 300
    // becomes 44 and 400 becomes 16.
    EXPECT_EQ(messages[3].data, ((200 << 14) & 0x1fffff) | ((300 << 7) & 0x3fff) | (400 & 0x7f));
    EXPECT_EQ(messages[3].value1, 0.0f);
}

TEST(SugarHost, MidiEventTimeIsTheBlockStartPlusTheOffsetAtTheHostRate)
{
    HostFixture f;
    f.graph.timing.sampleRate = 48000.0f;
    f.graph.timing.rateChanged = 1;
    f.graph.timing.update();
    const uint64_t blockStart = 5000000000ull;
    // 256 frames at 48000 Hz last 5333333 ns, which is where the block's end time comes from.
    f.graph.setBlockTiming(256, blockStart, 256.0, blockStart + 5333333, 0.0, 0.0);
    f.sugar->handleMidiEvent(0x90, 60, 100, 64);
    f.sugar->handleMidiEvent(0x80, 60, 0, 0);
    const auto messages = f.drain();
    // The note-on accounts for the first four records and the note-off for the fifth. The ring
    // keeps posting order, so the note-off comes last although its time is earlier.
    ASSERT_EQ(messages.size(), 5u);
    // 64 / 48000 s is 1333333.3 ns, and the fraction is dropped.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(messages[i].timestamp, blockStart + 1333333u);
    EXPECT_EQ(messages[4].timestamp, blockStart);

    // A rate of zero or NaN must not turn into an undefined float-to-integer conversion.
    for (float inverse : { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        // Written straight into the derived field, with no update() afterwards that could
        // recompute it.
        f.graph.timing.sampleRateInverse = inverse;
        EXPECT_EQ(f.sugar->eventTimeNanos(64), blockStart);
        // Offset 0 needs its own check: zero times infinity is NaN, so a zero offset does not
        // avoid the bad conversion by itself.
        EXPECT_EQ(f.sugar->eventTimeNanos(0), blockStart);
    }
}

TEST(SugarHost, InputChannelIsClampedAndChannel17SetsUpTheLowerZone)
{
    struct Case
    {
        int set;
        int stored;
        bool mpe;
        float noteBendRange;
    };
    // The cases run in this order on one host. Setting 17 twice shows that a repeated value is
    // still announced, and -3 after it shows that leaving 17 clears the zone and the note bend
    // range.
    const Case cases[] = { { 25, 17, true, 48.0f }, { 17, 17, true, 48.0f }, { -3, 0, false, 0.0f },
                           { 16, 16, false, 0.0f }, { 1, 1, false, 0.0f } };
    HostFixture f;
    for (const Case& c : cases)
    {
        // Forgets earlier calls, so that exactly one notifyHost must come from this one setting.
        f.device.clear();
        const int configChanges = f.graph.midiConfigChangedCalls;
        f.sugar->setMidiInputChannel(c.set);
        EXPECT_EQ(f.sugar->getMidiInputChannel(), c.stored) << c.set;
        EXPECT_EQ(f.sugar->isMpeInput(), c.mpe) << c.set;
        EXPECT_EQ(f.midi().getInputZoneMaster(), c.mpe ? 0 : -1);
        EXPECT_EQ(f.midi().getInputZoneMembers(), c.mpe ? 15 : 0);
        EXPECT_EQ(f.graph.noteBendRange, c.noteBendRange);
        EXPECT_EQ(f.graph.midiConfigChangedCalls, configChanges + 1);
        const auto notes = f.device.callsOf("notifyHost");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].a, 3);
    }
}

TEST(SugarHost, OutputChannel17SendsTheMpeConfigurationBurst)
{
    HostFixture f;
    f.sugar->setMidiOutputChannel(17);
    // The burst is 17 RPNs of six records, 102 in all: the member count of 15 on the master
    // channel, the master's bend range, then a range of 48 on each of the 15 member channels.
    std::vector<Rec> expected = rpnRecords(0, 6, 15 << 7);
    append(expected, rpnRecords(0, 0, 2 << 7)); // masterBendRange 0: the pitch-bend range applies
    for (int channel = 1; channel <= 15; ++channel)
        append(expected, rpnRecords(channel, 0, 48 << 7));
    const auto messages = f.drain();
    ASSERT_EQ(messages.size(), 102u);
    EXPECT_EQ(strip(messages), expected);
    EXPECT_TRUE(f.sugar->isMpeOutput());
    // While MPE output is on, the channel reads back as the master, 1, and not as the 17 that was
    // set; isMpeOutput() tells the two apart.
    EXPECT_EQ(f.sugar->getMidiOutputChannel(), 1);
    // All six records of one RPN share one timestamp from the performance counter.
    EXPECT_GT(messages[0].timestamp, 0u);
    EXPECT_EQ(messages[0].timestamp, messages[5].timestamp);

    // Leaving MPE switches the receiver off on both zone masters before the zone is cleared.
    f.sugar->setMidiOutputChannel(5);
    std::vector<Rec> off = rpnRecords(0, 6, 0);
    append(off, rpnRecords(15, 6, 0));
    // The whole drain is compared, so moving to channel 5 must post these twelve records and
    // nothing more.
    EXPECT_EQ(strip(f.drain()), off);
    EXPECT_FALSE(f.sugar->isMpeOutput());
    EXPECT_EQ(f.midi().getOutputZoneMaster(), -1);
    EXPECT_EQ(f.sugar->getMidiOutputChannel(), 5);
}

TEST(SugarHost, OutputChannelIsClampedAndTheMasterRangeWinsWhenSet)
{
    HostFixture f;
    f.sugar->setMidiOutputChannel(0);
    EXPECT_EQ(f.sugar->getMidiOutputChannel(), 1);
    f.sugar->setMidiOutputChannel(40);
    EXPECT_TRUE(f.sugar->isMpeOutput());
    // 40 was clamped to 17 and sent a burst of its own, which must be gone before the next one is
    // counted.
    f.drain();

    f.graph.masterBendRange = 12.7f;
    f.sugar->setMidiOutputChannel(17);
    const auto messages = strip(f.drain());
    ASSERT_EQ(messages.size(), 102u);
    // Records 6 to 11 are the second RPN of the burst, the master's bend range. Its 12.7 is cut to
    // 12 whole semitones, not rounded to 13.
    const std::vector<Rec> masterRange(messages.begin() + 6, messages.begin() + 12);
    EXPECT_EQ(masterRange, rpnRecords(0, 0, 12 << 7));
}

TEST(SugarHost, OutputFlagsAndArpeggiatorRouting)
{
    struct Case
    {
        bool sendNotes;
        bool sendArp;
        bool arpOn;
        bool midiOut;
        bool arpOut;
    };
    // Notes leave by one route at a time. The arpeggiator takes over only when notes are sent, its
    // own sending is on and it is running; with sendNotes off, both routes are closed.
    const Case cases[] = {
        { true, false, false, true, false }, { true, true, false, true, false }, { true, true, true, false, true },
        { true, false, true, true, false },  { false, true, true, false, false },
    };
    HostFixture f;
    for (const Case& c : cases)
    {
        f.sugar->setSendNotes(c.sendNotes);
        f.sugar->setSendArpeggiatorNotes(c.sendArp);
        // This is the field the test graph returns from isArpeggiatorOn().
        f.graph.arpeggiator = c.arpOn;
        EXPECT_EQ(f.sugar->isMidiOutputEnabled(), c.midiOut);
        EXPECT_EQ(f.sugar->isArpeggiatorOutputEnabled(), c.arpOut);
    }
    const int before = f.graph.midiConfigChangedCalls;
    f.sugar->setSendControls(true);
    f.sugar->setSilentPresetChanges(false);
    f.sugar->setLoadMappingFromPreset(true);
    f.sugar->setPitchBendRange(7);
    EXPECT_EQ(f.graph.midiConfigChangedCalls, before + 4);
    EXPECT_TRUE(f.graph.sendControls);
    EXPECT_EQ(f.sugar->getPitchBendRange(), 7);
}

TEST(SugarHost, TempoReadsZeroAsAlmostZero)
{
    HostFixture f;
    f.sugar->setTempo(0.0f);
    EXPECT_EQ(f.sugar->getTempo(), 1e-5f);
    f.sugar->setTempo(133.0f);
    EXPECT_EQ(f.sugar->getTempo(), 133.0f);
}

TEST(SugarHost, ParamByIndexBeforeAndAfterTheSignalPathIsReady)
{
    HostFixture f(true, false);
    {
        // The inner scope ends this capture before the second one begins.
        CaptureStdout out;
        EXPECT_EQ(f.sugar->getParamByIndex(0), nullptr);
        EXPECT_EQ(out.take(), "Can't get param with index '0' since signal path is not ready.");
    }
    f.sugar->start();
    CaptureStdout out;
    EXPECT_EQ(f.sugar->getParamByIndex(-1), nullptr);
    // Four parameters make 3 the last index. Once the path is ready, an index out of range gives
    // null without printing, as the empty capture below shows.
    EXPECT_EQ(f.sugar->getParamByIndex(4), nullptr);
    EXPECT_EQ(f.sugar->getParamByIndex(1), f.cutoff);
    EXPECT_EQ(out.take(), "");
}

TEST(SugarHost, NodePortIndexAndHoldForwarders)
{
    HostFixture f;
    // The index is the one the fixture passed for this parameter's port; -1 stands for both a node
    // without a port and an unknown name.
    EXPECT_EQ(f.sugar->getNodePortIndex("synthVolumeParam"), 2);
    EXPECT_EQ(f.sugar->getNodePortIndex("events"), -1); // owns no port
    EXPECT_EQ(f.sugar->getNodePortIndex("nothing"), -1);
    EXPECT_FALSE(f.sugar->isHoldOn());
    EXPECT_TRUE(f.sugar->toggleHold());
    EXPECT_TRUE(f.sugar->isHoldOn());
}

TEST(SugarHost, LearnedControllerChangesReachTheDeviceAsParameterRequests)
{
    HostFixture f;
    f.sugar->setParamController(1, 74);
    // Drops whatever the assignment itself made the device record.
    f.device.clear();
    f.send(0xB0, 74, 127);
    const auto requests = f.device.callsOf("requestParameter");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, "synth1LowPassCutoff");
    // The top controller value, 127, lands on the upper end of the cutoff's range of 20 to 20000.
    // The comparison allows for float rounding in the mapping.
    EXPECT_FLOAT_EQ(requests[0].value, 20000.0f);
}

TEST(PathSet, BuildsPathsFromItsBasesAndHandlesFiles)
{
    PathSet paths("p0/", "p1/", "base/", "patch/");
    EXPECT_EQ(paths.appPath("x"), "base/app/x");
    // A leading slash is absorbed rather than doubled, and an empty name below leaves no trailing
    // slash.
    EXPECT_EQ(paths.appPath("/x"), "base/app/x");
    EXPECT_EQ(paths.presetsPath("a/b"), "base/presets/a/b");
    EXPECT_EQ(paths.presetsPath(""), "base/presets");
    EXPECT_EQ(paths.basePath("y"), "base/y");
    EXPECT_EQ(paths.patchPath("PATCHz"), "patch/PATCHz");

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velmora_pathset";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "t.txt").string();
    // The temporary stream closes at the end of this statement, so the file is written before the
    // checks look at it.
    std::ofstream(file) << "hello\n";
    EXPECT_TRUE(PathSet::fileExists(file));
    EXPECT_TRUE(PathSet::isRegularFile(file));
    EXPECT_FALSE(PathSet::isRegularFile(dir.string()));
    EXPECT_FALSE(PathSet::fileExists(file + ".missing"));
    // The directory names "." and ".." are refused with -1, whereas removing a real file returns
    // 0.
    EXPECT_EQ(PathSet::removeFile("."), -1);
    EXPECT_EQ(PathSet::removeFile(".."), -1);
    EXPECT_EQ(PathSet::removeFile(file), 0);
    EXPECT_FALSE(PathSet::fileExists(file));
    std::filesystem::remove_all(dir);
}

// The editor posts key-slot records on the message thread while the MIDI input posts on the
// audio thread, which also drains: every record arrives once, each producer's in order.
TEST(SugarHost, MessageThreadAndAudioThreadPostIntoOneRing)
{
    HostFixture f;
    constexpr int count = 5000;
    std::thread editor([&] {
        for (int i = 0; i < count; ++i)
        {
            // A full ring drops records by design; this test is about the producers' order.
            while (f.graph.getMessageRing().getFill() > 32768)
                std::this_thread::yield();
            // The value rises by one per record, so it doubles as a sequence number, while i % 18
            // keeps the slot within 0 to 17.
            f.sugar->setKeySlotValue(i % 18, static_cast<float>(i));
        }
    });
    std::vector<GraphMessage> received;
    for (int i = 0; i < count; ++i)
    {
        f.send(0xB0, 1, static_cast<uint8_t>(i & 1 ? 100 : 20)); // alternating: one record each
        if (i % 64 == 0)
            for (const GraphMessage& m : f.drain())
                received.push_back(m);
    }
    // Draining has to go on before the join: the editor waits while the ring is too full, and only
    // this thread empties it.
    while (f.graph.getMessageRing().getFill() > 0 || received.size() < 2 * count)
    {
        const auto more = f.drain();
        received.insert(received.end(), more.begin(), more.end());
        if (more.empty() && received.size() >= 2 * count)
            break;
        std::this_thread::yield();
    }
    editor.join();
    // Nobody posts after the join, so this last drain picks up any remaining record and the counts
    // below are final.
    for (const GraphMessage& m : f.drain())
        received.push_back(m);

    int editorRecords = 0;
    int midiRecords = 0;
    float lastValue = -1.0f;
    for (const GraphMessage& m : received)
    {
        if (m.status == -133)
        {
            // Strictly greater, so a duplicate fails as well as a swap; starting from -1 lets the
            // first value, 0, pass.
            EXPECT_GT(m.value2, lastValue);
            lastValue = m.value2;
            ++editorRecords;
        }
        else if (m.status == -176)
            ++midiRecords;
    }
    EXPECT_EQ(editorRecords, count);
    EXPECT_EQ(midiRecords, count);
}
