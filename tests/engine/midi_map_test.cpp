// MIDI learn, direct assignment, learned controllers and the controller-map text.

#include "sugar_fixture.h"

#include "support/block_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Which controller lists hold the parameter, as the audio thread sees them.
std::vector<int> listsHolding(HostFixture& f, const Param* p)
{
    // The result holds one number for each matching entry, in ascending controller order. A
    // parameter entered twice in one list therefore gives its number twice, and a comparison with
    // { 7 } also proves there is no duplicate entry.
    std::vector<int> out;
    const ControllerTable& t = f.midi().getControllerLists().published();
    for (int cc = 0; cc < ControllerTable::numControllers; ++cc)
        for (const ControllerEntry* e = t.begin(cc); e != t.end(cc); ++e)
            if (e->param == p)
                out.push_back(cc);
    return out;
}

// Plays the controllers into learn mode for one parameter. The flag and the target are set before
// the first message because setting either forgets the last controller; doing so between two
// messages would break the sequence.
void learn(HostFixture& f, int paramIndex, std::initializer_list<int> controllers)
{
    f.sugar->setMidiLearn(true);
    f.sugar->setLearnTarget(paramIndex);
    for (int cc : controllers)
        f.send(0xB0, static_cast<uint8_t>(cc), 64);
    f.sugar->setMidiLearn(false);
}
} // namespace

// Learning needs two messages: the first controller is remembered, and a different one after it
// decides the assignment. Two numbers 32 apart, such as 7 and 39, form a 14-bit pair under the
// lower number, in either order.
TEST(MidiLearn, LearnSequences)
{
    struct Case
    {
        const char* what;
        std::initializer_list<int> controllers;
        int controller;
        bool is14Bit;
    };
    // The cases with 88 and 95 guard the pair rule at its upper edge: 120 - 88 = 32 and 127 - 95 =
    // 32, yet 120 and 127 are channel-mode controllers, so the outcome must be a removal and not a
    // pair. A controller of -1 stands for no assignment.
    const Case cases[] = {
        { "7 then 39 learns the pair on 7", { 7, 39 }, 7, true },
        { "39 then 7 learns the pair on 7", { 39, 7 }, 7, true },
        { "7 then 10 learns 10", { 7, 10 }, 10, false },
        { "one controller learns nothing", { 7 }, -1, false },
        { "7, 7, 10, 11 keeps the last", { 7, 7, 10, 11 }, 11, false },
        { "a mode controller after 7 removes", { 7, 121 }, -1, false },
        { "a mode controller 32 above the last one removes too", { 88, 120 }, -1, false },
        { "95 then 127 is no pair either", { 95, 127 }, -1, false },
        { "a controller after a mode controller is not learned", { 123, 7 }, -1, false },
    };
    for (const Case& c : cases)
    {
        // A new fixture for each case, so that no remembered controller or earlier assignment
        // leaks into the next sequence.
        HostFixture f;
        const float before = f.volume->getValue();
        learn(f, 2, c.controllers);
        EXPECT_EQ(f.sugar->getParamController(2), c.controller) << c.what;
        EXPECT_EQ(f.sugar->isParamController14Bit(2), c.is14Bit) << c.what;
        EXPECT_EQ(f.volume->getValue(), before) << c.what << ": learning moves nothing";
        // The parameter's own record and the lists the audio thread reads must agree. A learned
        // pair stands in the list of its coarse number alone, so 7 with 39 gives { 7 } and nothing
        // under 39.
        if (c.controller >= 0)
            EXPECT_EQ(listsHolding(f, f.volume), std::vector<int> { c.controller }) << c.what;
        else
            EXPECT_TRUE(listsHolding(f, f.volume).empty()) << c.what;
    }
}

TEST(MidiLearn, SettingTheTargetOrTheFlagForgetsTheLastController)
{
    HostFixture f;
    f.sugar->setMidiLearn(true);
    f.send(0xB0, 7, 1);
    f.sugar->setLearnTarget(2);
    f.send(0xB0, 8, 1); // the 7 before the new target does not count
    // With the 7 forgotten, 8 is the first controller of a new sequence and one controller learns
    // nothing. The 9 that follows is the second and is learned.
    EXPECT_EQ(f.sugar->getParamController(2), -1);
    f.send(0xB0, 9, 1);
    EXPECT_EQ(f.sugar->getParamController(2), 9);
    // An index that names no parameter returns null and also drops the target set before, so
    // parameter 2 is no longer waiting to learn.
    EXPECT_EQ(f.sugar->setLearnTarget(99), nullptr);
    EXPECT_EQ(f.midi().getLearnTarget(), nullptr);
}

TEST(MidiLearn, LearnedControllersMoveTheirParameters)
{
    HostFixture f;
    f.sugar->setParamController(1, 74); // cutoff 20 .. 20000, 7-bit
    f.sugar->setParamController(2, 7);  // volume -60 .. 6, 14-bit pair 7/39
    f.sugar->setParamController14Bit(2, true);
    // Setting the 14-bit flag adds no entry under 39; the fine part reaches the volume through the
    // entry of its coarse controller 7.
    EXPECT_EQ(listsHolding(f, f.volume), std::vector<int> { 7 });

    f.send(0xB0, 74, 127);
    EXPECT_FLOAT_EQ(f.cutoff->getValue(), 20000.0f);
    f.send(0xB0, 74, 0);
    EXPECT_FLOAT_EQ(f.cutoff->getValue(), 20.0f);

    // A coarse value that arrives before any fine part spans the whole range by itself: 127 gives
    // exactly 6, not the slightly lower value that a fine part of 0 would give.
    f.send(0xB0, 7, 127);
    EXPECT_FLOAT_EQ(f.volume->getValue(), 6.0f);
    f.send(0xB0, 39, 0); // fine part: (127 * 128 + 0) / 16383
    // 127 * 128 = 16256, and 16256 / 16383 of the 66 wide range lies about 0.51 below the top, so
    // the volume is near 5.49.
    EXPECT_NEAR(f.volume->getValue(), -60.0f + 66.0f * (127.0f * 128.0f) / 16383.0f, 1e-4f);
    f.send(0xB0, 7, 127); // coarse value unchanged: the pair is left alone
    // Had the repeated 127 been taken as a new coarse value, the volume would have jumped back to
    // 6 and lost its fine part.
    EXPECT_NEAR(f.volume->getValue(), -60.0f + 66.0f * (127.0f * 128.0f) / 16383.0f, 1e-4f);

    // With the map switched off the assignment stays but is not applied: a 64 on controller 74
    // would otherwise lift the cutoff well above 20.
    f.sugar->setCcMapActive(false);
    f.send(0xB0, 74, 64);
    EXPECT_FLOAT_EQ(f.cutoff->getValue(), 20.0f);
}

TEST(MidiLearn, DirectAssignmentMovesAndRemoves)
{
    HostFixture f;
    MidiClient& m = f.midi();
    // The second assignment must take the cutoff out of list 74 as well as put it into list 64; a
    // leftover entry would let both controllers move it.
    m.assignLearnedController(74, false, f.cutoff);
    m.assignLearnedController(64, false, f.cutoff);
    EXPECT_EQ(listsHolding(f, f.cutoff), std::vector<int> { 64 });
    EXPECT_EQ(MidiClient::controllerOf(f.cutoff), 64);

    // Channel-mode controllers and -1 remove the assignment.
    for (int cc : { 120, 127, -1 })
    {
        // Assigned again in each round, so that every number has an assignment to remove and does
        // not pass on the result of the round before.
        m.assignLearnedController(64, false, f.cutoff);
        m.assignLearnedController(cc, false, f.cutoff);
        EXPECT_EQ(MidiClient::controllerOf(f.cutoff), -1) << cc;
        EXPECT_TRUE(listsHolding(f, f.cutoff).empty()) << cc;
    }

    // Numbers that are no controller at all are refused and change nothing.
    m.assignLearnedController(64, true, f.cutoff);
    for (int cc : { 200, 999, 128, -5 })
    {
        // A refused number is reported on standard output, and the capture lets the test check the
        // message. The numbers include 128, the first one past the controller range.
        CaptureStdout out;
        m.assignLearnedController(cc, false, f.cutoff);
        EXPECT_NE(out.take().find("is not a MIDI controller"), std::string::npos) << cc;
        EXPECT_EQ(MidiClient::controllerOf(f.cutoff), 64) << cc;
        EXPECT_EQ(listsHolding(f, f.cutoff), std::vector<int> { 64 }) << cc;
    }

    // Through the host, anything outside 0..119 means "no controller".
    f.sugar->setParamController(1, 200);
    // The cutoff was still on 64 after the loop above, so -1 shows that the host call removed the
    // assignment. The same 200 given to assignLearnedController directly is refused and leaves 64
    // in place.
    EXPECT_EQ(f.sugar->getParamController(1), -1);
    f.sugar->setParamController(99, 10); // no such parameter: nothing happens
}

TEST(MidiLearn, ClearingForgetsEverything)
{
    HostFixture f;
    f.sugar->setParamController(1, 74);
    f.sugar->setParamController(2, 7);
    // Parameter 3 is made the learn target without being assigned, to show that clearing drops a
    // pending target along with the assignments.
    f.sugar->setLearnTarget(3);
    f.midi().clearLearnedControllers();
    EXPECT_EQ(f.sugar->getParamController(1), -1);
    EXPECT_EQ(f.sugar->getParamController(2), -1);
    EXPECT_EQ(f.midi().getControllerLists().published().totalSize(), 0);
    EXPECT_EQ(f.midi().getLearnTarget(), nullptr);
}

TEST(MidiMap, WritesOneLinePerAssignedParameterAndReadsItBack)
{
    HostFixture f;
    // With nothing assigned the text is empty, with no header or placeholder line.
    EXPECT_EQ(writeMidiMap(f.graph), "");
    f.sugar->setParamController(1, 74);
    f.sugar->setParamController(3, 20);
    f.sugar->setParamController14Bit(3, true);
    const std::string text = writeMidiMap(f.graph);
    // The two numbers on a line are the controller and the 14-bit flag as 0 or 1. Parameters
    // without a controller get no line.
    EXPECT_EQ(text, "\t\t\"synth1LowPassCutoff\": [74, 0],\n\t\t\"synth1Lfo1Rate\": [20, 1],\n");

    // Cleared first, so that the values checked below can come from the text alone and not from
    // the assignments that produced it.
    f.midi().clearLearnedControllers();
    loadMidiMap(f.graph, text);
    EXPECT_EQ(f.sugar->getParamController(1), 74);
    EXPECT_FALSE(f.sugar->isParamController14Bit(1));
    EXPECT_EQ(f.sugar->getParamController(3), 20);
    EXPECT_TRUE(f.sugar->isParamController14Bit(3));
    EXPECT_EQ(writeMidiMap(f.graph), text);
}

TEST(MidiMap, TheDefaultMapAssignsHoldAndCutoff)
{
    HostFixture f;
    loadMidiMap(f.graph, defaultMidiMap);
    EXPECT_EQ(f.sugar->getParamController(0), 64);
    EXPECT_EQ(f.sugar->getParamController(1), 74);
    f.send(0xB0, 64, 127);
    EXPECT_EQ(f.hold->getValue(), 1.0f);
    f.send(0xB0, 74, 127);
    EXPECT_FLOAT_EQ(f.cutoff->getValue(), 20000.0f);
    // Reading reports nothing to the host side.
    f.device.clear();
    // The map is read a second time because the record of device calls was cleared after the
    // controllers above had moved parameters; what is counted now comes from the read alone.
    loadMidiMap(f.graph, defaultMidiMap);
    EXPECT_EQ(f.device.count("requestParameter"), 0);
}

// Each text is read over a map that already holds one assignment, which separates three outcomes:
// a new map was installed, an empty map was installed, or the old map was left alone.
TEST(MidiMap, ReadingRules)
{
    struct Case
    {
        const char* what;
        // A std::string and not a plain literal pointer, because one of the texts holds a NUL byte
        // that would end a C string early.
        std::string text;
        // The controllers expected on parameters 1, 2 and 3 after the read, with -1 for none. A
        // cutoff of 30 means that the read installed nothing.
        int cutoff;
        int volume;
        int rate;
        std::vector<int> dropped; // line numbers
        const char* reason;       // in the first dropped line's reason
    };
    // The line begins like a good one, and its 5000 trailing spaces alone exceed the limit of 4096
    // bytes. The length decides, so the volume must stay unassigned although the start of the line
    // could be parsed.
    const std::string overlong = "\"synthVolumeParam\": [7, 0]," + std::string(5000, ' ') + "\n";
    // Line numbers start at 1 and blank lines count, so in "[7, 0],\n\r\n..." the line after the
    // blank one is 3. Empty or wholly blank text installs an empty map, but text with content and
    // no line that maps a controller keeps the old one. Reading accepts 120 to 127, which
    // setParamController would turn into no controller.
    const Case cases[] = {
        { "unknown names are dropped and reading goes on", "\"nothing\": [5, 0],\n\"synthVolumeParam\": [7, 0],\n", -1, 7,
          -1, { 1 }, "names no parameter (\"nothing\")" },
        { "a junk first line is dropped", "{\n\"synthVolumeParam\": [7, 0],\n", -1, 7, -1, { 1 }, "is not a map line" },
        { "a malformed line between good ones is dropped",
          "\"synthVolumeParam\": [7, 0],\n\"synth1Lfo1Rate\": [x, 0],\n\"synth1LowPassCutoff\": [74, 0],\n", 74, 7, -1, { 2 },
          "is not a map line" },
        { "a byte-order mark does no harm", "\xEF\xBB\xBF\"synthVolumeParam\": [7, 0],\n", -1, 7, -1, {}, "" },
        { "a carriage return does no harm", "\"synthVolumeParam\": [7, 0],\r\n\"synth1Lfo1Rate\": [8, 0],\r\n", -1, 7, 8, {}, "" },
        { "controller -1 means none", "\"synthVolumeParam\": [-1, 1],\n\"synth1Lfo1Rate\": [8, 0],\n", -1, -1, 8, {}, "" },
        { "lines ending in a carriage return alone", "\"synthVolumeParam\": [7, 0],\r\"synth1Lfo1Rate\": [8, 0],\r", -1, 7, 8, {}, "" },
        { "a blank line between lines ending in a carriage return ends the map",
          "\"synthVolumeParam\": [7, 0],\r\r\"synth1Lfo1Rate\": [8, 0],\r", -1, 7, -1, { 3 }, "follows the blank line 2" },
        { "line ends of all three kinds", "\"synthVolumeParam\": [7, 0],\r\n\"synth1Lfo1Rate\": [8, 0],\r\"synth1LowPassCutoff\": [9, 0],\n",
          9, 7, 8, {}, "" },
        { "controllers 120..127 are accepted", "\"synthVolumeParam\": [127, 0],\n", -1, 127, -1, {}, "" },
        { "controller 999 is dropped", "\"synthVolumeParam\": [999, 0],\n\"synth1Lfo1Rate\": [8, 0],\n", -1, -1, 8, { 1 },
          "has controller 999, not -1 to 127" },
        { "controller -5 is dropped", "\"synthVolumeParam\": [-5, 0],\n\"synth1Lfo1Rate\": [8, 0],\n", -1, -1, 8, { 1 },
          "has controller -5" },
        { "a blank line ends the map and the lines after it are dropped",
          "\"synthVolumeParam\": [7, 0],\n\r\n\"synth1Lfo1Rate\": [8, 0],\n\n", -1, 7, -1, { 3 },
          "follows the blank line 2" },
        { "a line that is not UTF-8 is dropped", "\"synthVolumeParam\": [7, 0],\n\"synth\xff\xfe\": [8, 0],\n", -1, 7, -1, { 2 },
          "is not UTF-8 text" },
        { "a line with a NUL byte is dropped",
          std::string("\"synthVolumeParam\": [7, 0],") + '\0' + "\n\"synth1Lfo1Rate\": [8, 0],\n", -1, -1, 8, { 1 },
          "is not UTF-8 text" },
        { "an overlong line is dropped", overlong + "\"synth1Lfo1Rate\": [8, 0],\n", -1, -1, 8, { 1 },
          "is longer than 4096 bytes" },
        { "the empty text assigns nothing", "", -1, -1, -1, {}, "" },
        { "blank lines with carriage returns are the empty map too", "\r\n \r\n\r", -1, -1, -1, {}, "" },
        // No line that maps a controller: the map stays as it was.
        { "controller -1 alone", "\"synthVolumeParam\": [-1, 0],\n\"synth1Lfo1Rate\": [-1, 0],\n", 30, -1, -1, {}, "" },
        { "controller 128 alone", "\"synthVolumeParam\": [128, 0],\n", 30, -1, -1, { 1 }, "has controller 128" },
        { "a huge number alone", "\"synthVolumeParam\": [10000000000000000000000, 0],\n", 30, -1, -1, { 1 },
          "has controller 10000000000000000000000" },
        { "a line without its second number alone", "\"synthVolumeParam\": [7],\n", 30, -1, -1, { 1 },
          "is not a map line" },
        { "a blank first line", "\n\"synthVolumeParam\": [7, 0],\n", 30, -1, -1, { 2 }, "follows the blank line 1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        HostFixture f;
        // Where a new map is installed, 30 gives way to -1 or to the controller the text names,
        // even if the text never mentions the cutoff: a read replaces the whole map and does not
        // merge into it.
        f.sugar->setParamController(1, 30); // replaced by every read that installs
        CaptureStdout out;
        const MidiMapReading reading = loadMidiMap(f.graph, c.text);
        out.take();
        EXPECT_EQ(f.sugar->getParamController(1), c.cutoff);
        EXPECT_EQ(f.sugar->getParamController(2), c.volume);
        EXPECT_EQ(f.sugar->getParamController(3), c.rate);
        std::vector<int> dropped;
        for (const auto& d : reading.dropped)
            dropped.push_back(d.line);
        EXPECT_EQ(dropped, c.dropped);
        // The check is guarded because a case without dropped lines has no first reason to look
        // at.
        if (!reading.dropped.empty())
        {
            EXPECT_NE(reading.dropped[0].reason.find(c.reason), std::string::npos) << reading.dropped[0].reason;
        }
        const std::string account = reading.describe();
        if (!c.dropped.empty())
        {
            // The account puts the line number directly before its reason, such as "1 is not a map
            // line", so number and reason are searched for as one string.
            EXPECT_NE(account.find(std::to_string(c.dropped[0]) + " " + c.reason), std::string::npos) << account;
        }
        // The remark about mapping nothing must appear exactly when the old map was kept. Empty
        // text, which does clear the map, must not cause it.
        EXPECT_EQ(account.find("no line of it maps a parameter") != std::string::npos, c.cutoff == 30) << account;
    }
}

// A map of a hundred thousand junk lines after a good one is read in one pass and told in short.
TEST(MidiMap, AFileOfJunkLinesIsToldInShort)
{
    HostFixture f;
    std::string text = "\"synthVolumeParam\": [7, 0],\n";
    for (int i = 0; i < 100000; ++i)
        text += "x\n";
    const MidiMapReading reading = loadMidiMap(f.graph, text);
    EXPECT_EQ(f.sugar->getParamController(2), 7);
    // droppedCount goes on counting after the list of dropped lines is full, so a huge file costs
    // a bounded amount of memory and still gives the true total.
    EXPECT_EQ(reading.droppedCount, 100000u);
    EXPECT_EQ(reading.dropped.size(), MidiMapReading::keptDroppedLines);
    EXPECT_EQ(reading.dropped.back().line, static_cast<int>(MidiMapReading::keptDroppedLines) + 1);
    const std::string account = reading.describe(3);
    // describe(3) tells three lines in full and sums up the rest from the full count: 100000 - 3 =
    // 99997.
    EXPECT_EQ(account, "lines 2 is not a map line; 3 is not a map line; 4 is not a map line; and 99997 more");
}

// A file that repeats one line far past the table's size still holds one entry per assignment,
// and the lines after it still fit.
TEST(MidiMap, RepeatedLinesTakeOneEntry)
{
    HostFixture f;
    std::string text;
    // More lines than the table has entries: if each repeat took an entry of its own, the cutoff
    // line after them would find no room.
    for (int i = 0; i < ControllerTable::capacity + 100; ++i)
        text += "\t\t\"synthVolumeParam\": [7, 0],\n";
    text += "\t\t\"synth1LowPassCutoff\": [74, 0],\n";
    CaptureStdout out;
    loadMidiMap(f.graph, text);
    // No output means that the read had nothing to complain of, such as a full table.
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(listsHolding(f, f.volume), std::vector<int> { 7 });
    EXPECT_EQ(listsHolding(f, f.cutoff), std::vector<int> { 74 });
    // The cutoff comes first although the text named it last: writing follows an order of its own
    // and not that of the text that was read.
    EXPECT_EQ(writeMidiMap(f.graph), "\t\t\"synth1LowPassCutoff\": [74, 0],\n\t\t\"synthVolumeParam\": [7, 0],\n");
}

TEST(MidiMap, OutOfRangeControllersNeverIndexTheLists)
{
    HostFixture f;
    const MidiMapReading reading =
        loadMidiMap(f.graph, "\t\t\"synthVolumeParam\": [999, 0],\n\t\t\"synth1Lfo1Rate\": [-5, 1],\n");
    // Stops the test here if the count is wrong, since the next two lines index the list.
    ASSERT_EQ(reading.dropped.size(), 2u);
    EXPECT_EQ(reading.dropped[0].reason, "has controller 999, not -1 to 127");
    EXPECT_EQ(reading.dropped[1].reason, "has controller -5, not -1 to 127");
    EXPECT_EQ(f.midi().getControllerLists().published().totalSize(), 0);
    // Every controller number is sent, the channel-mode ones included. With empty lists none of
    // them may move the volume from 0.
    for (int cc = 0; cc < 128; ++cc)
        f.send(0xB0, static_cast<uint8_t>(cc), 100);
    EXPECT_EQ(f.volume->getValue(), 0.0f);
}

TEST(MidiMap, AParameterOnTwoLinesFollowsBothControllers)
{
    HostFixture f;
    loadMidiMap(f.graph, "\"synthVolumeParam\": [10, 0],\n\"synthVolumeParam\": [20, 0],\n");
    // The parameter itself records one controller, that of the later line, while the lists keep an
    // entry for both.
    EXPECT_EQ(f.sugar->getParamController(2), 20);
    EXPECT_EQ(listsHolding(f, f.volume), (std::vector<int> { 10, 20 }));
    f.send(0xB0, 10, 127);
    EXPECT_FLOAT_EQ(f.volume->getValue(), 6.0f);
    f.send(0xB0, 20, 0);
    EXPECT_FLOAT_EQ(f.volume->getValue(), -60.0f);
    // Writing goes by the controller the parameter records, so the line for 10 is not written back
    // and a map with two lines for a parameter comes out with one.
    EXPECT_EQ(writeMidiMap(f.graph), "\t\t\"synthVolumeParam\": [20, 0],\n");
}

TEST(MidiMap, A14BitParameterOnTwoLinesTakesEachFinePartWithItsOwnCoarsePart)
{
    HostFixture f;
    loadMidiMap(f.graph, "\"synthVolumeParam\": [10, 1],\n\"synthVolumeParam\": [20, 1],\n");
    // The coarse part of 20 goes first, so that 127 from controller 10 is the latest coarse value
    // when both fine parts arrive. A single coarse value shared by the two pairs would pass the
    // check for 42 and fail the one for 52.
    f.send(0xB0, 20, 0);
    f.send(0xB0, 10, 127);
    f.send(0xB0, 42, 0); // fine part of 10: coarse 127
    EXPECT_NEAR(f.volume->getValue(), -60.0f + 66.0f * (127.0f * 128.0f) / 16383.0f, 1e-4f);
    // 52 is 20 + 32. Combined with the coarse 0 of its own pair it gives (0 * 128 + 0) / 16383 =
    // 0, the bottom of the range; with the 127 of the other pair it would give about 5.49.
    f.send(0xB0, 52, 0); // fine part of 20: coarse 0
    EXPECT_FLOAT_EQ(f.volume->getValue(), -60.0f);
}

// The parameter records just the later controller, 20, but stands in the lists of 10 and 20. An
// assignment that took out the recorded entry alone would leave 10 moving the volume.
TEST(MidiMap, ReassigningAParameterNamedOnTwoLinesLeavesItOnOneController)
{
    struct Case
    {
        const char* what;
        int newController;
        std::vector<int> lists;
    };
    const Case cases[] = {
        { "removed", -1, {} },
        { "moved", 30, { 30 } },
        { "moved onto one of its lines", 10, { 10 } },
    };
    for (const Case& c : cases)
    {
        HostFixture f;
        loadMidiMap(f.graph, "\"synthVolumeParam\": [10, 0],\n\"synthVolumeParam\": [20, 0],\n");
        f.sugar->setParamController(2, c.newController);
        EXPECT_EQ(listsHolding(f, f.volume), c.lists) << c.what;
        // A line the popup no longer shows must not move it.
        for (const int stale : { 10, 20 })
        {
            // A controller that is still assigned is expected to move the volume, so it is left
            // out; when moving onto 10, only 20 is stale.
            if (std::find(c.lists.begin(), c.lists.end(), stale) != c.lists.end())
                continue;
            const float before = f.volume->getValue();
            f.send(0xB0, static_cast<uint8_t>(stale), 127);
            EXPECT_EQ(f.volume->getValue(), before) << c.what << ", controller " << stale;
        }
        EXPECT_EQ(writeMidiMap(f.graph).empty(), c.newController < 0) << c.what;
    }
}

TEST(MidiMap, SettingThe14BitFlagDoesNotMoveTheParameter)
{
    HostFixture f;
    f.sugar->setParamController(2, 7);
    f.sugar->setParamController14Bit(2, true);
    EXPECT_EQ(listsHolding(f, f.volume), std::vector<int> { 7 });
    // The flag must also reach the published entry, because that is the copy the audio thread
    // reads.
    EXPECT_TRUE(f.midi().getControllerLists().published().begin(7)->is14Bit);
}

// The message thread rewrites the map and assigns controllers while the audio thread applies
// controllers and learns: no data race on the lists and no torn table. (A direct assignment
// reports the parameter's value, so it goes to a parameter the audio side does not move.)
TEST(MidiMap, AssignmentsFromTheMessageThreadWhileTheAudioThreadPlays)
{
    HostFixture f;
    // The two atomics are how the threads of this test talk to each other: stop ends the message
    // thread, and rounds tells this thread how far the other has come.
    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };
    std::thread messageThread([&] {
        int i = 0;
        while (!stop.load())
        {
            // Four steps in turn: read a map, assign hold, set a learn target, write the map.
            // Assignments fall on i = 1, 5, 9 and so on, so i % 20 is 1, 5, 9, 13 or 17 and the
            // controllers are 81 to 97, clear of 7, 39 and 74.
            if ((i & 3) == 0)
                loadMidiMap(f.graph, "\"synthVolumeParam\": [7, 1],\n\"synth1LowPassCutoff\": [74, 0],\n");
            else if ((i & 3) == 1)
                f.sugar->setParamController(0, 80 + (i % 20)); // a controller the audio side never sends
            else if ((i & 3) == 2)
                f.sugar->setLearnTarget(3);
            else
                (void)writeMidiMap(f.graph);
            ++i;
            rounds.store(i);
        }
    });
    f.sugar->setMidiLearn(false);
    // This thread plays the audio side. It goes on until it has sent 20000 messages and the
    // message thread has made 2000 rounds, so a slow start of that thread cannot leave the two
    // without overlap.
    for (int n = 0; n < 20000 || rounds.load() < 2000; ++n)
    {
        // Coarse part, fine part and a 7-bit controller in turn, so both kinds of assignment are
        // looked up while the table is being replaced.
        const uint8_t cc = static_cast<uint8_t>(n % 3 == 0 ? 7 : (n % 3 == 1 ? 39 : 74));
        f.send(0xB0, cc, static_cast<uint8_t>(n & 0x7f));
        // Learning changes every 1000 messages: off at 0, on at 1000, off at 2000. Applying and
        // learning controllers therefore both meet the rewrites.
        if (n % 1000 == 0)
            f.sugar->setMidiLearn((n / 1000) % 2 == 1);
    }
    // The flag must be set before the join, since the thread loops until it sees it and the join
    // would otherwise never return.
    stop.store(true);
    messageThread.join();
    f.sugar->setMidiLearn(false);
    const ControllerTable& t = f.midi().getControllerLists().published();
    // Which assignments remain depends on timing, so the test checks what must hold for any
    // interleaving: the table is within its capacity and no listed entry lacks a parameter.
    EXPECT_LE(t.totalSize(), ControllerTable::capacity);
    for (int cc = 0; cc < ControllerTable::numControllers; ++cc)
        for (const ControllerEntry* e = t.begin(cc); e != t.end(cc); ++e)
            EXPECT_NE(e->param, nullptr);
}

// What an instance stores is its changes, made to the map the file holds then: every other
// line stays, names this program does not know too; the result reads as writeMidiMap writes.
TEST(MidiMap, ChangesAreMadeToTheStoredMapParameterByParameter)
{
    // The known parameters in the order their lines are written. Names outside it are kept and
    // follow after them.
    const std::vector<std::string> order { "a", "b", "c" };
    // Builds a line in the very form writeMidiMap uses, two tabs included, so the expected texts
    // also pin the layout.
    const auto line = [](const char* name, int cc, int flag = 0) {
        return "\t\t\"" + std::string(name) + "\": [" + std::to_string(cc) + ", " + std::to_string(flag) + "],\n";
    };
    struct Case
    {
        const char* what;
        std::string stored;
        std::vector<MidiMapAssignment> changes;
        std::string expected;
    };
    // Stored text is read by the rules of loadMidiMap: in the junk case "{junk}", controller 300
    // and the line after the blank one are all lost, so c appears with the 1 from the change and
    // not its stored 6. In the default map's form "syn" is not in the order, so it moves from
    // first to last.
    const Case cases[] = {
        { "another's assignment stays", line("b", 21), { { "a", 20 } }, line("a", 20) + line("b", 21) },
        { "a change replaces the parameter's line", line("a", 5) + line("b", 21), { { "a", 20 } },
          line("a", 20) + line("b", 21) },
        { "a removal takes the line away", line("a", 20) + line("b", 21), { { "a", -1 } }, line("b", 21) },
        { "the 14-bit flag is kept", line("c", 7, 1), { { "a", 8, true } }, line("a", 8, 1) + line("c", 7, 1) },
        { "an unknown name stays, after the known ones", line("zz", 9) + line("a", 5), { { "b", 7 } },
          line("a", 5) + line("b", 7) + line("zz", 9) },
        { "a parameter named twice keeps the later line", line("a", 5) + line("a", 6), { { "b", 7 } },
          line("a", 6) + line("b", 7) },
        { "the default map's form", "\"syn\": [64, 0],\n\"a\": [74, 0],", { { "b", 1 } }, line("a", 74) + line("b", 1) + line("syn", 64) },
        { "dropped lines stay dropped", line("a", 5) + "{junk}\n" + line("b", 300) + "\n" + line("c", 6), { { "c", 1 } },
          line("a", 5) + line("c", 1) },
        { "nothing stored", "", { { "a", 3 } }, line("a", 3) },
        { "a map that says it assigns none", std::string(noAssignmentLine) + "\n", { { "b", 2 } }, line("b", 2) },
        { "removing the last assignment leaves the empty map", line("a", 5), { { "a", -1 } }, "" },
        { "CR LF and a byte-order mark", "\xEF\xBB\xBF\t\t\"b\": [4, 0],\r\n", { { "c", 5 } }, line("b", 4) + line("c", 5) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(withMidiMapChanges(c.stored, c.changes, order), c.expected);
    }
}

TEST(MidiMap, TheChangesOfAMapAreItsMovedParameters)
{
    HostFixture f;
    loadMidiMap(f.graph, defaultMidiMap);
    // Taken before any edit, because changes are found by comparing two such lists and not by
    // recording the calls that were made.
    const std::vector<MidiMapAssignment> before = midiMapAssignments(f.graph);
    EXPECT_TRUE(changedAssignments(before, before).empty());

    f.sugar->setParamController(0, -1);   // hold: removed
    f.sugar->setParamController(3, 20);   // added
    f.sugar->setParamController14Bit(3, true);
    f.sugar->setParamController(1, 74);   // set again as it was
    const std::vector<MidiMapAssignment> changes = changedAssignments(before, midiMapAssignments(f.graph));
    // Three parameters were set but two differ: the cutoff was given the 74 it already had. The
    // count is asserted because the entries are indexed next.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].name, "syn_hold_t");
    EXPECT_EQ(changes[0].controller, -1);
    EXPECT_EQ(changes[1].name, "synth1Lfo1Rate");
    EXPECT_EQ(changes[1].controller, 20);
    EXPECT_TRUE(changes[1].is14Bit);
    // Replayed on the map as it was, they give the map as it is.
    std::vector<std::string> order;
    for (const MidiMapAssignment& a : before)
        order.push_back(a.name);
    // One side edits the stored text and the other writes out the live parameters, so equal
    // strings show that saving the changes loses nothing.
    EXPECT_EQ(withMidiMapChanges(defaultMidiMap, changes, order), writeMidiMap(f.graph));
}
