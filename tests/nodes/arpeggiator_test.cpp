#include "nodes/arpeggiator.h"

#include "engine/random_ints.h"

#include "nodes/voice_graph.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
int constantRandom() { return 0; }

// Plays `steps` steps of a cursor over n notes; returns note index + 100 x octave.
std::vector<int> walk(arp::Cursor c, int direction, int octaveMode, int n, int steps)
{
    std::vector<int> out;
    for (int s = 0; s < steps; ++s)
    {
        arp::advance(c, direction, octaveMode, n, constantRandom);
        out.push_back(c.noteIndex + 100 * c.octaveOffset);
    }
    return out;
}
} // namespace

TEST(Arpeggiator, StepLengthFromRateTempoAndRate)
{
    struct Case
    {
        int rateIndex;
        float tempo;
        float oversampledRate;
        int stepLength;
        int maxGate;
    };
    const Case cases[] = {
        { 4, 120.0f, 176400.0f, 44100, 83790 }, // 0.5 beat at 120 bpm, 44.1 kHz
        { 1, 120.0f, 176400.0f, 88200, 167580 },
        { 9, 60.0f, 192000.0f, 24000, 45600 },
        { 42, 120.0f, 176400.0f, 88200, 167580 }, // unknown rate index: one beat
    };
    for (const Case& c : cases)
    {
        const arp::StepTiming t = arp::stepTiming(c.rateIndex, c.tempo, c.oversampledRate);
        EXPECT_EQ(t.stepLength, c.stepLength) << c.rateIndex;
        EXPECT_EQ(t.maxGate, c.maxGate) << c.rateIndex;
    }
}

TEST(Arpeggiator, StepLengthCannotOverflowAtTheTempoFloor)
{
    for (float tempo : { 1e-5f, 0.0f, std::nanf("") })
    {
        const arp::StepTiming t = arp::stepTiming(0, tempo, 192000.0f);
        EXPECT_EQ(t.stepLength, static_cast<int>(arp::kMaxStepFrames)) << tempo;
        EXPECT_GT(t.maxGate, t.stepLength);
        EXPECT_LE(t.maxGate, INT_MAX);
        EXPECT_EQ(arp::gateFrames(2.0f, 1.0f, t), t.maxGate);
    }
}

TEST(Arpeggiator, GateLengthIsClampedToTenthAndNineteenTenthsOfTheStep)
{
    const arp::StepTiming t = arp::stepTiming(4, 120.0f, 176400.0f); // L = 44,100
    struct Case
    {
        float offset, gate;
        int frames;
    };
    const Case cases[] = {
        { 0.0f, 0.5f, 22050 },
        { 2.0f, 1.0f, 83790 }, // (2 x 0.5 + 1) L limited to 1.9 L
        { 0.0f, 0.0f, 4410 },  // raised to 0.1 L
        { -4.0f, 0.5f, 4410 },
        { 0.4f, 1.0f, 52920 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(arp::gateFrames(c.offset, c.gate, t), c.frames) << c.offset << " " << c.gate;
}

TEST(Arpeggiator, DirectionsWalkNotesAndOctaves)
{
    struct Case
    {
        const char* name;
        int direction, octaveMode, startIndex;
        std::vector<int> expected; // note index + 100 x octave
    };
    const Case cases[] = {
        { "up, two octaves, after clearStep", 0, 1, 0, { 1, 2, 100, 101, 102, 0, 1 } },
        { "up, two octaves, after a restart", 0, 1, -1, { 0, 1, 2, 100, 101, 102, 0 } },
        { "down, two octaves", 1, 1, -1, { 2, 1, 0, -98, -99, -100, 2 } },
        { "up and down, one octave", 2, 0, -1, { 0, 1, 2, 1, 0, 1, 2, 1, 0 } },
        { "up and down, two octaves", 2, 1, -1, { 0, 1, 2, 100, 101, 102, 101, 100, 2, 1, 0, 1, 2, 100 } },
        { "down and up, ends repeated", 5, 0, -1, { 2, 1, 0, 0, 1, 2, 2, 1, 0, 0 } },
        { "up, two octaves against the direction", 0, 4, -1, { 0, 1, 2, -100, -99, -98, 0 } },
    };
    for (const Case& c : cases)
    {
        arp::Cursor cursor { c.startIndex, 0, 0 };
        EXPECT_EQ(walk(cursor, c.direction, c.octaveMode, 3, static_cast<int>(c.expected.size())), c.expected)
            << c.name;
    }
}

TEST(Arpeggiator, RandomWithOctaveRange4StaysWithinOneOctaveDown)
{
    RandomInts random;
    random.seed(7);
    bool sawZero = false, sawMinusOne = false;
    arp::Cursor c { 0, 0, 0 };
    for (int i = 0; i < 400; ++i)
    {
        arp::advance(c, 6, 4, 3, [&] { return random.next(); });
        ASSERT_TRUE(c.octaveOffset == 0 || c.octaveOffset == -1) << c.octaveOffset;
        ASSERT_TRUE(c.noteIndex >= 0 && c.noteIndex < 3);
        sawZero |= c.octaveOffset == 0;
        sawMinusOne |= c.octaveOffset == -1;
    }
    EXPECT_TRUE(sawZero && sawMinusOne);
}

TEST(Arpeggiator, VelocityRules)
{
    KeySlot notes[2];
    notes[0].velocity = 0.4f;
    notes[1].velocity = 0.7f;
    struct Case
    {
        int mode;
        float expected;
    };
    const Case cases[] = { { 1, 0.4f }, { 2, 0.7f }, { 3, 0.4f }, { 4, 0.7f }, { 5, 0.55f }, { 6, 0.0f },
                           { 0, 0.25f }, { 11, 0.25f } }; // 0 and unknown keep the previous value
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(arp::stepVelocity(notes, 2, c.mode, 1.0f, 0.25f, constantRandom), c.expected) << c.mode;
    EXPECT_GE(arp::stepVelocity(notes, 2, 7, 1.0f, 0.25f, [] { return RAND_MAX; }), 0.0f);
    EXPECT_LT(arp::stepVelocity(notes, 2, 7, 1.0f, 0.25f, [] { return RAND_MAX; }), 1.0f);
}

TEST(Arpeggiator, OrdersSortACopyOfTheNotes)
{
    KeySlot notes[3];
    const float pitches[] = { 64.0f, 60.0f, 67.0f };
    const float velocities[] = { 0.5f, 0.9f, 0.1f };
    for (int i = 0; i < 3; ++i)
    {
        notes[i].note = pitches[i];
        notes[i].velocity = velocities[i];
    }
    struct Case
    {
        int mode;
        float first, middle, last;
    };
    const Case cases[] = { { 0, 67, 60, 64 }, { 1, 64, 60, 67 }, { 2, 60, 64, 67 },
                           { 3, 67, 64, 60 }, { 4, 67, 64, 60 }, { 5, 60, 64, 67 } };
    for (const Case& c : cases)
    {
        KeySlot copy[3] = { notes[0], notes[1], notes[2] };
        arp::orderNotes(copy, 3, c.mode);
        EXPECT_EQ(copy[0].note, c.first) << c.mode;
        EXPECT_EQ(copy[1].note, c.middle) << c.mode;
        EXPECT_EQ(copy[2].note, c.last) << c.mode;
    }
}

// Three held notes, "Up" over two octaves, switched on after the keys are down
// (so the pattern starts from note index 0 after clearStep): played in time
// with the host's beat positions (also across sub-blocks of a longer host
// block) and with the free-running step counter.
TEST(Arpeggiator, PlaysUpOverThreeNotesAndTwoOctaves)
{
    // A transport that gives no finite beat position plays like a stopped one.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        bool synced;
        int hostBlock;
        double ppqStart = 0.0; // the transport of a case that is not synced
        double ppqEnd = 0.0;
    };
    const Case cases[] = {
        { "synced", true, 128 },
        { "free running", false, 128 },
        { "synced, sub-blocks", true, 256 },
        { "infinite ppq end", false, 128, 0.0, inf },
        { "span overflowing to infinity", false, 256, -1e308, 1e308 },
        { "vanishing span", false, 128, 0.0, 1e-307 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceRig rig;
        rig.graph.poly = false;
        rig.graph.setTempo(120.0f);
        KeyBoard& kb = rig.keyBoard();
        kb.rateIndex = 9; // 1/8 beat: 11,025 frames at 120 bpm and 176.4 kHz
        kb.octaveMode = 1;
        rig.keyOn(1, 67.0f);
        rig.keyOn(2, 60.0f);
        rig.keyOn(3, 64.0f);
        rig.block();
        rig.graph.arpOn = true;

        // Every 512-frame control block is observed before the next one renders.
        std::vector<float> played;
        std::vector<int> triggerBlocks;
        int gateBlocks = 0;
        int rendered = 0;
        const auto observe = [&] {
            if (rig.trigger(0) == 1.0f)
            {
                played.push_back(rig.out(SynthNode::portPitch)[511][0] * 12.0f + 48.0f);
                triggerBlocks.push_back(rendered);
            }
            gateBlocks += rig.gate(0) == 1.0f ? 1 : 0;
        };
        const auto hook = [&](int, int) {
            if (!c.synced)
            {
                rig.graph.ppqStart = c.ppqStart;
                rig.graph.ppqEnd = c.ppqEnd;
            }
            if (rendered > 0)
                observe();
            ++rendered;
        };
        rig.driver->render(160 * 128, c.hostBlock, hook);
        observe();

        const std::vector<float> expected = { 64, 67, 72, 76, 79, 60, 64 };
        ASSERT_GE(played.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(played[i], expected[i], 1e-3f) << i;
        // One step every 11,025 frames (21.5 blocks of 512), the gate open about half of it.
        for (size_t i = 2; i < triggerBlocks.size(); ++i)
            EXPECT_NEAR(triggerBlocks[i] - triggerBlocks[i - 1], 21.5, 1.0);
        const double steps = 160.0 * 512.0 / 11025.0;
        EXPECT_NEAR(gateBlocks / steps, 21.5 * 0.5, 1.5);
        EXPECT_EQ(kb.heldNoteCount, 0) << "without latch nothing is kept";
    }
}

namespace
{
// A tempo whose steps and gates fall between host frames: a step of 1/8 beat is 2,604.3 host
// frames at 44.1 kHz, 2,834.6 at 48 kHz.
constexpr float kOffGridTempo = 127.0f;
constexpr double kCutSeconds = 0.36; // six steps
constexpr int kLargestSubBlock = 128;

// Host frames where the arpeggiator's notes start (its trigger) and end (its gate closing).
struct ArpNotes
{
    std::vector<int> starts;
    std::vector<int> ends;
};

// One held key arpeggiated in host blocks of the sizes `sizes` gives, each cut as the processor
// cuts it: at the frame the keyboard names for its next step or note-off, at 128 host frames
// and at the block's end. Synced, the host plays from beat 0; otherwise it gives no position.
ArpNotes playInCutBlocks(double rate, bool synced, const std::function<int()>& sizes)
{
    VoiceRig rig;
    rig.graph.poly = false;
    rig.graph.setTempo(kOffGridTempo);
    rig.graph.arp.gateLength = 0.45f;
    KeyBoard& kb = rig.keyBoard();
    kb.rateIndex = 9;
    rig.keyOn(1, 60.0f);
    rig.makeDriver(rate);
    rig.graph.arpOn = true;

    EngineTiming& t = rig.graph.timing;
    const double beatsPerFrame = kOffGridTempo / (60.0 * rate);
    const int total = int(kCutSeconds * rate);
    std::vector<float> scratch(2 * maxBlockFrames);
    ArpNotes notes;
    float gate = 0.0f;
    for (int start = 0; start < total;)
    {
        const int n = std::min(sizes(), total - start);
        const double p0 = synced ? start * beatsPerFrame : 0.0;
        const double p1 = synced ? (start + n) * beatsPerFrame : 0.0;
        rig.graph.setBlockTiming(uint32_t(n), 0, double(start + n), 0, p0, p1);
        rig.graph.ppqStart = p0; // without a position: no derived beat either
        rig.graph.ppqEnd = p1;
        bool cut = false;
        for (int offset = 0; offset < n;)
        {
            int end = n;
            const int step = kb.framesToNextStep();
            if (step > 0 && step < std::numeric_limits<int>::max())
                end = std::min(end, offset + (step + t.oversampling - 1) / t.oversampling);
            cut = cut || end < n;
            t.hostBlockSize = std::min(end - offset, kLargestSubBlock);
            t.rateChanged = 1;
            t.exactBlock = cut ? 1 : 0;
            t.update();
            rig.graph.render(offset == 0, rig.graph.getOutputPortIndex(), scratch.data());
            if (rig.trigger(0) == 1.0f)
                notes.starts.push_back(start + offset);
            if (gate == 1.0f && rig.gate(0) == 0.0f)
                notes.ends.push_back(start + offset);
            gate = rig.gate(0);
            offset += t.hostFrames;
        }
        start += n;
    }
    return notes;
}
} // namespace

// Steps and note-offs that fall between host frames take effect on the host frame that holds them
// whatever the host's buffer: as at a buffer of one frame, where each frame is a block of its own.
TEST(Arpeggiator, StepsAndNoteOffsFallOnTheirHostFramesAtAnyBuffer)
{
    struct Buffer
    {
        const char* name;
        int size; // 0: random sizes from 1 to 1,024
    };
    const Buffer buffers[] = { { "7", 7 }, { "33", 33 }, { "100", 100 }, { "128", 128 }, { "512", 512 }, { "random", 0 } };
    for (const auto& [rate, synced] : { std::pair(22050.0, false), std::pair(48000.0, false), std::pair(192000.0, false),
                                        std::pair(22050.0, true), std::pair(48000.0, true), std::pair(192000.0, true) })
    {
        SCOPED_TRACE(std::string(synced ? "synced at " : "free running at ") + std::to_string(int(rate)) + " Hz");
        const ArpNotes reference = playInCutBlocks(rate, synced, [] { return 1; });
        ASSERT_GE(reference.starts.size(), 5u);
        ASSERT_GE(reference.ends.size(), 5u);
        for (const Buffer& b : buffers)
        {
            SCOPED_TRACE(b.name);
            std::mt19937 random(5);
            const ArpNotes notes = playInCutBlocks(rate, synced, [&] {
                return b.size > 0 ? b.size : std::uniform_int_distribution<int>(1, 1024)(random);
            });
            EXPECT_EQ(notes.starts, reference.starts);
            EXPECT_EQ(notes.ends, reference.ends);
        }
    }
}

TEST(Arpeggiator, StepVelocityIsClampedToTheVelocityScale)
{
    VoiceRig rig;
    rig.graph.poly = false;
    rig.graph.arp.velocityOffset[0] = 0.8f;
    rig.keyOn(1, 60.0f, 0.7f);
    rig.block();
    rig.graph.arpOn = true;
    rig.block(2);
    EXPECT_FLOAT_EQ(rig.last(SynthNode::portVelocity, 0), 1.0f);
}

TEST(Arpeggiator, HoldsItsFirstStepAtTheTempoFloor)
{
    VoiceRig rig;
    rig.graph.poly = false;
    rig.graph.setTempo(0.0f);
    rig.keyOn(1, 60.0f);
    rig.block();
    rig.graph.arpOn = true;
    rig.block(50);
    EXPECT_EQ(rig.keyBoard().stepLength, static_cast<int>(arp::kMaxStepFrames));
    EXPECT_EQ(rig.gate(0), 1.0f);
    EXPECT_NEAR(rig.last(SynthNode::portPitch, 0), 1.0f, 1e-6f);
}

TEST(Arpeggiator, SwitchingOffBringsBackTheHeldNotes)
{
    VoiceRig rig;
    rig.keyOn(1, 60.0f);
    rig.keyOn(2, 64.0f);
    rig.block();
    rig.graph.arpOn = true;
    rig.block(4);
    rig.graph.arpOn = false;
    rig.block();
    EXPECT_EQ(rig.trigger(0), 1.0f);
    EXPECT_EQ(rig.trigger(1), 1.0f);
    EXPECT_NEAR(rig.last(SynthNode::portPitch, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(rig.last(SynthNode::portPitch, 1), 16.0f / 12.0f, 1e-6f);
    EXPECT_EQ(rig.keyBoard().arpActive, 0);
}

TEST(Arpeggiator, LatchKeepsTheChordUntilANewOneStarts)
{
    VoiceRig rig;
    rig.graph.poly = false;
    rig.graph.arp.latched = true;
    rig.graph.arpOn = true;
    rig.keyOn(1, 60.0f);
    rig.keyOn(2, 64.0f);
    rig.block();
    rig.keyOff(1);
    rig.keyOff(2);
    rig.block();
    EXPECT_EQ(rig.keyBoard().heldNoteCount, 2) << "released keys stay latched";
    rig.keyOn(3, 70.0f);
    rig.block();
    ASSERT_EQ(rig.keyBoard().heldNoteCount, 1) << "a new chord replaces the latched one";
    EXPECT_EQ(rig.keyBoard().heldNotes[0].note, 70.0f);
}

TEST(Arpeggiator, ForwardsToItsParameters)
{
    VoiceRig rig;
    rig.keyBoard().forwardToArpParameters(3, 7, 0.5f);
    EXPECT_EQ(rig.graph.arp.lastMessage, 3);
    EXPECT_EQ(rig.graph.arp.lastValue, 7);
    EXPECT_EQ(rig.graph.arp.lastAmount, 0.5f);
}
