#include "nodes/delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/block_driver.h"
#include "support/measure.h"
#include "support/stereo_bursts.h"
#include "support/test_graph.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kDelayHostRate = 44100.0;
constexpr double kDelayRate = 4 * kDelayHostRate;       // oversampled
constexpr int kLineAt44k1 = 246960;           // trunc(1.4 * 176400)
constexpr int kDelaySettle = 176400;               // 1 s: the 1e-4 smoothers are within 2e-8

// Source -> DelayNode -> sink; the delay's inputs are constants except "in", which follows
// `signal` (absolute oversampled frame).
struct DelayRig
{
    explicit DelayRig(bool connectLen = false)
    {
        g.build = [this, connectLen](TestGraph& t) {
            src = t.add("src", new SourceNode(&t, 0, 7, 0.0f));
            delay = t.add("synth1DelayNode", new DelayNode(&t, 7));
            sink = t.add("sink", new SinkNode(&t, 15, 1, 0.0f));
            for (int p = 0; p < 7; ++p)
                if (p != DelayNode::portLen || connectLen)
                    t.getPort(7 + p)->connect(src->out(p));
            sink->in()->connect(t.getPort(14));
        };
        g.start();
        src->setGenerator([this](int port, int64_t frame) {
            return port == DelayNode::portIn ? (signal ? signal(frame) : Float4(0.0f)) : values[port];
        });
    }

    void set(DelayNode::PortOffset i, float v) { values[i] = Float4(v); }
    void set(DelayNode::PortOffset i, Float4 v) { values[i] = v; }
    void render(double seconds, const BlockDriver::SubBlockHook& hook = {})
    {
        driver.render(int(seconds * kDelayHostRate), 128, hook);
    }
    const std::vector<Float4>& out() const { return sink->captured[0]; }

    // Sum and frame centroid of lane `lane` of the output over [from, to).
    std::pair<double, double> pulse(int lane, int64_t from, int64_t to) const
    {
        double sum = 0.0, weight = 0.0, weighted = 0.0;
        for (int64_t i = from; i < to && i < int64_t(out().size()); ++i)
        {
            const double v = out()[size_t(i)][lane];
            sum += v;
            weight += std::fabs(v);
            weighted += std::fabs(v) * double(i);
        }
        return { sum, weight > 0.0 ? weighted / weight : -1.0 };
    }

    ScopedFlushDenormals ftz;
    TestGraph g { { .nodeIndexMax = 3, .portIndexMax = 16 } };
    SourceNode* src = nullptr;
    DelayNode* delay = nullptr;
    SinkNode* sink = nullptr;
    Float4 values[7] {};
    std::function<Float4(int64_t)> signal;
    BlockDriver driver { g, kDelayHostRate, 128 };
};

std::function<Float4(int64_t)> impulseAtDelay(int64_t frame, Float4 height)
{
    return [=](int64_t f) { return f == frame ? height : Float4(0.0f); };
}
} // namespace

TEST(DelayNode, PortsAndLineLength)
{
    DelayRig rig;
    const char* names[] = { "in", "clocksync", "time", "len", "fed", "hpfreq", "mix", "out" };
    const float impedances[] = { 10000, 0, 0, 250, 1750, 0, 1750, 680 };
    for (int p = 0; p < 8; ++p)
    {
        EXPECT_EQ(rig.g.getPort(7 + p)->getName(), names[p]);
        EXPECT_EQ(rig.g.getPort(7 + p)->impedance, impedances[p]);
        EXPECT_EQ(rig.g.getPort(7 + p)->getOwner(), rig.delay);
    }
    EXPECT_EQ(rig.delay->getNumPorts(), 8);
    rig.render(0.01);
    EXPECT_EQ(rig.delay->kernel.bufferFrames, kLineAt44k1);
}

TEST(DelayNode, DryWetLaw)
{
    // An impulse of 0.1 comes out at once times the dry gain; its echo (0.4 x 2.5 = unity for
    // small signals, spread over two frames by the interpolation) sums to the wet gain.
    struct Case
    {
        float mix, dry, wet;
    };
    for (Case c : { Case { 0.0f, 1.0f, 0.0f }, Case { 1.0f, 0.0f, 1.0f }, Case { 0.5f, 0.75f, 0.375f } })
    {
        DelayRig rig;
        rig.set(DelayNode::portTime, 0.05f);  // 12,348 frames, 70 ms
        rig.set(DelayNode::portMix, c.mix);
        rig.signal = impulseAtDelay(kDelaySettle, Float4(0.1f));
        rig.render(1.2);
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_NEAR(rig.out()[kDelaySettle][lane], 0.1f * c.dry, 1e-6f) << c.mix;
            const auto [sum, centre] = rig.pulse(lane, kDelaySettle + 1, kDelaySettle + 20000);
            EXPECT_NEAR(sum, 0.1 * c.wet, 0.0005) << c.mix << " lane " << lane;
        }
        if (c.mix == 0.0f)  // with mix at 0 the output is the input exactly
        {
            for (size_t i = 0; i < rig.out().size(); ++i)
                ASSERT_EQ(rig.out()[i][0], i == size_t(kDelaySettle) ? 0.1f : 0.0f) << i;
        }
    }
}

TEST(DelayNode, SyncedQuarterNoteEchoesAfterHalfASecondAt120Bpm)
{
    // Selector 0.55 picks index 6 (four sixteenths). The wobble pulls the read position at most
    // 44.26, 33.65, 26.56 and 37.81 frames nearer.
    DelayRig rig;
    rig.g.setTempo(120.0f);
    rig.set(DelayNode::portClockSync, 1.0f);
    rig.set(DelayNode::portTime, 0.55f);
    rig.set(DelayNode::portMix, 1.0f);
    rig.signal = impulseAtDelay(kDelaySettle, Float4(0.1f));
    rig.render(1.6);
    const double halfSecond = 0.5 * kDelayRate;
    const double depth[4] = { 44.26, 33.65, 26.56, 37.81 };
    for (int lane = 0; lane < 4; ++lane)
    {
        const auto [early, c0] = rig.pulse(lane, kDelaySettle + 10, kDelaySettle + int64_t(halfSecond) - 100);
        EXPECT_NEAR(early, 0.0, 1e-9) << lane;
        const auto [sum, centre] = rig.pulse(lane, kDelaySettle + int64_t(halfSecond) - 100, kDelaySettle + int64_t(halfSecond) + 100);
        EXPECT_NEAR(sum, 0.1, 0.001) << lane;
        EXPECT_LE(centre - kDelaySettle, halfSecond + 1.0) << lane;
        EXPECT_GE(centre - kDelaySettle, halfSecond - depth[lane] - 1.0) << lane;
    }
}

TEST(DelayNode, SyncedTimesBeyondTheLineClampToTheLongestDelay)
{
    // At 60 bpm the half note (2 s) and the out-of-range selector 1.0 (index 11 -> 10) both
    // exceed 1.4 s and play the longest delay.
    DelayRig rig;
    rig.g.setTempo(60.0f);
    rig.set(DelayNode::portClockSync, 1.0f);
    rig.set(DelayNode::portTime, 1.0f);
    rig.set(DelayNode::portMix, 1.0f);
    rig.signal = impulseAtDelay(kDelaySettle, Float4(0.1f));
    rig.render(2.5);
    const auto [sum, centre] = rig.pulse(0, kDelaySettle + 1000, kDelaySettle + kLineAt44k1 + 100);
    EXPECT_NEAR(sum, 0.1, 0.001);
    EXPECT_NEAR(centre - kDelaySettle, kLineAt44k1 - 1 - 22, 23.0);
}

TEST(DelayNode, LongestTimeReadsTheLineEndAtEveryPreparedRate)
{
    // Each rate change prepares a line of 1.4 s at that rate; the longest time echoes from its
    // far end, less the wobble's pull (at most 44 frames at 176.4 kHz, the same time at any
    // rate).
    struct Case
    {
        double hostRate;
        int line;
    };
    for (Case c : { Case { 96000.0, 537600 }, Case { 192000.0, 1075200 }, Case { 48000.0, 268800 } })
    {
        SCOPED_TRACE(c.hostRate);
        DelayRig rig;
        rig.set(DelayNode::portTime, 1.0f);
        rig.set(DelayNode::portMix, 1.0f);
        const int64_t settle = int64_t(4 * c.hostRate);
        rig.signal = impulseAtDelay(settle, Float4(0.1f));
        BlockDriver driver(rig.g, c.hostRate, 128);
        EXPECT_EQ(rig.delay->kernel.capacity(), c.line);
        driver.render(int(c.hostRate + double(c.line) / 4.0) + 64, 128);
        EXPECT_EQ(rig.delay->kernel.bufferFrames, c.line);
        const auto [sum, centre] = rig.pulse(0, settle + 1000, settle + c.line + 100);
        EXPECT_NEAR(sum, 0.1, 0.001);
        const double pull = c.hostRate / 44100.0;
        EXPECT_NEAR(centre - settle, c.line - 1 - 22 * pull, 23.0 * pull);
    }
}

TEST(DelayNode, SilentStretchesSkipWorkAndTheNextNoteMatchesAFullRenderBitForBit)
{
    // Silence long enough to empty the line (the short path runs), then a burst and its echo:
    // every frame and the state after it the same as with the short path off. The high-pass
    // keeps a floor far below audibility in its state once it has heard a signal, so with it
    // on only silence from the start is exactly zero.
    struct Case
    {
        bool stereo, highPass, burstFirst;
        float time, mix;
    };
    for (Case c : { Case { false, false, true, 0.3f, 0.5f }, Case { true, true, false, 0.7f, 0.8f } })
    {
        SCOPED_TRACE(c.stereo);
        const auto burst = [c](int64_t f) {
            const bool on = (c.burstFirst && f < 30000) || (f >= 500000 && f < 560000);
            return on ? Float4(float(0.3 * std::sin(0.01 * double(f))), float(-0.2 * std::sin(0.013 * double(f))),
                               float(0.1 * std::sin(0.007 * double(f))), -0.0f)
                      : Float4(0.0f, -0.0f, 0.0f, -0.0f);
        };
        DelayRig skipping, full;
        for (DelayRig* rig : { &skipping, &full })
        {
            rig->set(DelayNode::portTime, c.time);
            rig->set(DelayNode::portMix, c.mix);
            rig->set(DelayNode::portHpFreq, 0.3f);
            rig->delay->setStereo(c.stereo);
            if (c.highPass)
                rig->delay->setKernelFlag();
            rig->signal = burst;
        }
        full.delay->kernel.zeroSkip = false;
        // A slowly turning time knob: the controls keep moving while the line is silent.
        const auto sweep = [](DelayRig& rig, float from) {
            return [&rig, from](int offset, int) { rig.set(DelayNode::portTime, from + 1e-7f * float(rig.out().size())); };
        };
        skipping.render(4.0, sweep(skipping, c.time));
        full.render(4.0, sweep(full, c.time));
        EXPECT_GT(skipping.delay->kernel.silentBlocks, 100u);
        EXPECT_EQ(full.delay->kernel.silentBlocks, 0u);
        ASSERT_EQ(skipping.out().size(), full.out().size());
        EXPECT_EQ(std::memcmp(skipping.out().data(), full.out().data(), sizeof(Float4) * full.out().size()), 0);
        int64_t firstDifference = -1;
        for (size_t i = 0; i < full.out().size() && firstDifference < 0; ++i)
            if (std::memcmp(&skipping.out()[i], &full.out()[i], sizeof(Float4)) != 0)
                firstDifference = int64_t(i);
        EXPECT_EQ(firstDifference, -1);
        // The last burst's echo is really there.
        const auto [sum, centre] = skipping.pulse(0, 560000, int64_t(skipping.out().size()));
        EXPECT_GT(std::fabs(sum) + std::fabs(centre), 0.0);
        EXPECT_EQ(std::memcmp(&skipping.delay->kernel.lfoPhase, &full.delay->kernel.lfoPhase, sizeof(Float4)), 0);
        EXPECT_EQ(skipping.delay->kernel.smoothedTime, full.delay->kernel.smoothedTime);
    }
}

TEST(DelayNode, FeedbackIsClampedSubtractedAndZeroGivesOneRepeat)
{
    struct Case
    {
        float fed, ratio;
    };
    const int64_t d = int64_t(0.1f * (kLineAt44k1 - 1));  // time 0.1
    for (Case c : { Case { 2.0f, -0.95f }, Case { 0.95f, -0.95f }, Case { 0.5f, -0.5f }, Case { 0.0f, 0.0f } })
    {
        DelayRig rig;
        rig.set(DelayNode::portTime, 0.1f);
        rig.set(DelayNode::portMix, 1.0f);
        rig.set(DelayNode::portFed, c.fed);
        rig.signal = impulseAtDelay(kDelaySettle, Float4(0.1f));
        rig.render(1.0 + 2.5 * 0.14);
        // Tight windows (the wobble's reach and the interpolation's frame): the DC blocker in
        // the feedback path gives every repeat a slow opposite tail that a wide window would sum.
        const auto [first, c1] = rig.pulse(0, kDelaySettle + d - 50, kDelaySettle + d + 3);
        const auto [second, c2] = rig.pulse(0, kDelaySettle + 2 * d - 50, kDelaySettle + 2 * d + 3);
        EXPECT_NEAR(first, 0.1, 0.001) << c.fed;
        EXPECT_NEAR(second / first, c.ratio, 0.01) << c.fed;
    }
}

TEST(DelayNode, StereoHalvesLanesZeroAndTwoAndCrossesLaneOnesFeedbackIntoLaneZero)
{
    DelayRig rig;
    rig.delay->setStereo(true);
    rig.set(DelayNode::portTime, 0.1f);
    rig.set(DelayNode::portMix, 1.0f);
    rig.set(DelayNode::portFed, 0.5f);
    rig.signal = [](int64_t f) { return f == kDelaySettle ? Float4(0.1f, 0.1f, 0.0f, 0.0f) : Float4(0.0f); };
    rig.render(1.3);
    const double full = 0.1 * (kLineAt44k1 - 1), half = 0.1 * (kLineAt44k1 * 0.5 - 1);

    // Lane 1 echoes after the full time; lane 0's own input never repeats (its line is fed by
    // lane 1's feedback), so lane 0's first echo is lane 1's first, delayed by half the time.
    const auto [l1, c1] = rig.pulse(1, kDelaySettle + 100, kDelaySettle + int64_t(full) + 100);
    EXPECT_NEAR(l1, 0.1, 0.001);
    EXPECT_NEAR(c1 - kDelaySettle, full - 17, 18);
    const auto [l0early, c0early] = rig.pulse(0, kDelaySettle + 100, kDelaySettle + int64_t(full + half) - 200);
    EXPECT_NEAR(l0early, 0.1, 0.001);  // the echo of lane 0's own input at half the time
    EXPECT_NEAR(c0early - kDelaySettle, half - 22, 23);
    const auto [l0cross, c0cross] = rig.pulse(0, kDelaySettle + int64_t(full + half) - 80, kDelaySettle + int64_t(full + half) + 3);
    EXPECT_NEAR(l0cross, -0.05, 0.001);
    // Lane 2 (no input) and lane 3 (fed by lane 2) stay silent.
    EXPECT_NEAR(rig.pulse(2, 0, int64_t(rig.out().size())).first, 0.0, 1e-9);
    EXPECT_NEAR(rig.pulse(3, 0, int64_t(rig.out().size())).first, 0.0, 1e-9);
}

TEST(DelayNode, HighPassCornersFollowTheHpFreqControl)
{
    // Time 0 reads the frame just written, so the wet path is the high-passed input (unity for
    // small signals); a one-pole high-pass is 3 dB down at its corner.
    struct Case
    {
        float hp;
        double cornerHz;
    };
    for (Case c : { Case { 1.0f, 2000.0 }, Case { 0.0f, 40.0 }, Case { 0.5f, 8.1757994 * std::exp(0.057762265 * 61.349958) } })
    {
        DelayRig rig;
        rig.delay->setKernelFlag();
        rig.set(DelayNode::portMix, 1.0f);
        rig.set(DelayNode::portHpFreq, c.hp);
        const double hz = c.cornerHz;
        rig.signal = [hz](int64_t f) { return Float4(float(0.05 * std::sin(2.0 * std::numbers::pi * hz * double(f) / kDelayRate))); };
        rig.render(1.5);
        std::vector<float> lane0;
        for (size_t i = kDelaySettle; i < rig.out().size(); ++i)
            lane0.push_back(rig.out()[i][0]);
        EXPECT_NEAR(toDb(toneAmplitude(lane0, hz, kDelayRate) / 0.05), -3.01, 0.1) << c.hp;
    }
}

TEST(DelayNode, ResetRequestEmptiesTheLineAndSilencesThatBlock)
{
    DelayRig rig;
    rig.set(DelayNode::portTime, 0.1f);
    rig.set(DelayNode::portMix, 0.5f);
    rig.set(DelayNode::portFed, 0.5f);
    const double hz = 500.0;
    rig.signal = [hz](int64_t f) { return Float4(float(0.2 * std::sin(2.0 * std::numbers::pi * hz * double(f) / kDelayRate))); };
    int subBlock = 0;
    const int resetBlock = 400;  // sub-blocks of 512 frames: well after the line has filled
    rig.render(1.5, [&](int, int) {
        if (subBlock++ == resetBlock)
        {
            rig.delay->requestReset();
            EXPECT_FALSE(rig.delay->isResetDone());
        }
    });
    EXPECT_TRUE(rig.delay->isResetDone());
    EXPECT_EQ(rig.delay->resetRequest.load(), 0);

    const size_t start = size_t(resetBlock) * 512;
    // The block of the reset: silent input and an empty line (only the previous frame's
    // read-out lingers in its first frame).
    for (size_t i = start + 1; i < start + 512; ++i)
        ASSERT_LT(std::fabs(rig.out()[i][0]), 1e-3f) << i - start;
    // Afterwards the dry signal returns alone until the first new echo, 0.1 x 1.4 s later.
    const size_t d = size_t(0.1f * (kLineAt44k1 - 1));
    double err = 0.0;
    for (size_t i = start + 600; i < start + d - 100; ++i)
    {
        const double dry = 0.75 * 0.2 * std::sin(2.0 * std::numbers::pi * hz * double(i) / kDelayRate);
        err = std::max(err, std::fabs(rig.out()[i][0] - dry));
    }
    EXPECT_LT(err, 1e-6);
}

TEST(DelayNode, SuspendedGraphProcessesSilenceWithAnEmptyLine)
{
    DelayRig rig;
    rig.set(DelayNode::portTime, 0.3f);
    rig.set(DelayNode::portMix, 1.0f);
    rig.set(DelayNode::portFed, 0.9f);
    rig.signal = [](int64_t f) { return Float4(float(0.3 * std::sin(0.01 * double(f)))); };
    rig.render(1.2);
    rig.g.setSuspended(true);
    const size_t before = rig.out().size();
    int blocks = 0;
    rig.render(0.5, [&](int, int) {
        // Each block starts from an all-zero line except the frames the previous block wrote.
        if (blocks++ > 0)
        {
            int nonZero = 0;
            const Float4* line = rig.delay->kernel.delayLine.get();
            for (int i = 0; i < rig.delay->kernel.capacity(); ++i)
                nonZero += !allLanes(line[i] == Float4(0.0f)) ? 1 : 0;
            ASSERT_LE(nonZero, 512);
        }
    });
    EXPECT_TRUE(rig.delay->isResetDone());
    for (size_t i = before + 1; i < rig.out().size(); ++i)
        ASSERT_LT(std::fabs(rig.out()[i][0]), 1e-3f);

    // Back from the preset change: no echo of the old material.
    rig.g.setSuspended(false);
    rig.signal = {};
    const size_t resumed = rig.out().size();
    rig.render(1.0);
    for (size_t i = resumed; i < rig.out().size(); ++i)
        ASSERT_LT(std::fabs(rig.out()[i][0]), 1e-3f);
}

TEST(DelayLineClearer, PartialClearsLeaveTheWholeLineZero)
{
    std::vector<Float4> line(1000, Float4(1.0f));
    DelayLineClearer clearer;
    clearer.clear(line.data(), 1000);  // first clear is full
    struct Span
    {
        int start, count, wrap;
    };
    // Contiguous spans, a wrap at the line end, then a changed length and a jump.
    for (Span s : { Span { 10, 300, 900 }, Span { 310, 512, 900 }, Span { 822, 200, 900 }, Span { 5, 64, 700 },
                    Span { 600, 64, 700 }, Span { 899, 10, 800 } })
    {
        for (int j = 0, i = s.start; j < s.count; ++j)
        {
            line[size_t(i)] = Float4(2.0f);
            if (++i >= s.wrap)
                i = 0;
        }
        clearer.noteWrites(s.start, s.count, s.wrap);
        clearer.clear(line.data(), 1000);
        for (size_t i = 0; i < line.size(); ++i)
            ASSERT_FALSE(!allLanes(line[i] == Float4(0.0f))) << s.start << " at " << i;
    }
}

TEST(DelayNode, SampleRateDropKeepsWritingInsideTheLine)
{
    DelayRig rig;
    rig.set(DelayNode::portTime, 0.5f);
    rig.set(DelayNode::portMix, 0.5f);
    rig.set(DelayNode::portFed, 0.6f);
    rig.signal = [](int64_t f) { return Float4(float(0.3 * std::sin(0.003 * double(f)))); };
    BlockDriver fast(rig.g, 96000.0, 128);
    fast.render(int(96000 * 1.3), 128);  // write index beyond the 44.1 kHz line length
    EXPECT_EQ(rig.delay->kernel.bufferFrames, 537600); // trunc(1.4 * 384000)
    EXPECT_GT(rig.delay->kernel.writeIndex, kLineAt44k1);
    BlockDriver slow(rig.g, 44100.0, 128);
    slow.render(44100, 128);
    EXPECT_EQ(rig.delay->kernel.bufferFrames, kLineAt44k1);
    EXPECT_LT(rig.delay->kernel.writeIndex, kLineAt44k1);
    EXPECT_TRUE(allFinite(reinterpret_cast<const float*>(rig.out().data()), rig.out().size() * 4));
}

TEST(DelayNode, NonFiniteControlsReadAsZeroAndLenModulatesTime)
{
    const float nan = std::nanf("");
    DelayRig rig(true);
    for (auto input : { DelayNode::portClockSync, DelayNode::portTime, DelayNode::portFed, DelayNode::portHpFreq, DelayNode::portMix })
        rig.set(input, nan);
    rig.set(DelayNode::portLen, INFINITY);
    rig.delay->setKernelFlag();
    rig.signal = [](int64_t f) { return Float4(float(0.3 * std::sin(0.01 * double(f)))); };
    rig.render(0.5);
    EXPECT_TRUE(allFinite(reinterpret_cast<const float*>(rig.out().data()), rig.out().size() * 4));
    // A NaN "clocksync" is not 0 (synced, the NaN selector reads as index 0), but the infinite
    // "len" pulls the time below 0, where it is clamped.
    EXPECT_EQ(rig.delay->kernel.smoothedTime, 0.0f);
    EXPECT_EQ(rig.delay->kernel.smoothedMix, 0.0f);
    EXPECT_EQ(rig.delay->kernel.smoothedFeedback, 0.0f);

    // "len" 1 pulls a time of 0.1 down by 0.08: the echo comes after 0.02 x 1.4 s.
    DelayRig mod(true);
    mod.set(DelayNode::portTime, 0.1f);
    mod.set(DelayNode::portLen, 1.0f);
    mod.set(DelayNode::portMix, 1.0f);
    mod.signal = impulseAtDelay(kDelaySettle, Float4(0.1f));
    mod.render(1.1);
    const double expected = 0.02 * (kLineAt44k1 - 1);
    const auto [sum, centre] = mod.pulse(1, kDelaySettle + 10, kDelaySettle + 10000);
    EXPECT_NEAR(sum, 0.1, 0.001);
    EXPECT_NEAR(centre - kDelaySettle, expected - 17, 18);
}

TEST(DelayNode, PolyphonicVoicingAveragesTheControlLanes)
{
    DelayRig rig;
    rig.g.setMonoPoly(true);
    rig.set(DelayNode::portMix, Float4(1.0f, 1.0f, 0.0f, 0.0f));  // average 0.5
    rig.set(DelayNode::portFed, Float4(0.0f, 0.0f, 0.0f, 4.0f));  // average 1.0, clamped to 0.95
    rig.render(1.0);
    EXPECT_NEAR(rig.delay->kernel.smoothedMix, 0.5f, 1e-4f);
    EXPECT_NEAR(rig.delay->kernel.smoothedFeedback, 0.95f, 1e-4f);
}

TEST(DelayNode, TempoBlinkTogglesOncePerDelayTime)
{
    DelayRig rig;
    rig.set(DelayNode::portTime, 0.25f);  // 0.35 s
    int toggles = 0;
    float last = rig.delay->getTempoBlink();
    rig.render(3.6, [&](int, int) {
        if (rig.delay->getTempoBlink() != last)
        {
            ++toggles;
            last = rig.delay->getTempoBlink();
        }
    });
    EXPECT_NEAR(toggles, 3.6 / 0.35, 1.0);
}

TEST(DelayNode, ResetRequestedFromAnotherThreadIsAcknowledged)
{
    // The preset-change thread asks and waits while the audio thread keeps rendering.
    DelayRig rig;
    rig.set(DelayNode::portTime, 0.2f);
    rig.set(DelayNode::portFed, 0.5f);
    rig.signal = [](int64_t f) { return Float4(float(0.3 * std::sin(0.01 * double(f)))); };
    rig.render(0.5);
    std::atomic<bool> acknowledged { false };
    std::thread presetThread([&] {
        rig.delay->setStereo(true);
        rig.delay->requestReset();
        while (!rig.delay->isResetDone())
            std::this_thread::yield();
        acknowledged.store(true);
    });
    for (int i = 0; i < 100000 && !acknowledged.load(); ++i)
        rig.driver.render(128, 128);
    presetThread.join();
    EXPECT_TRUE(acknowledged.load());
    EXPECT_TRUE(rig.delay->isStereo());
}

TEST(DelayNode, TwoStoredLanesGiveLanesZeroAndOneBitForBit)
{
    // Echoes with feedback, the high-pass, the wobble and a moving time, in both stereo modes:
    // a line of lanes 0 and 1 only gives the full line's lanes 0 and 1 exactly.
    for (bool stereo : { false, true })
    {
        DelayRig full, pair;
        pair.delay->kernel.setStoredLanes(2);
        EXPECT_EQ(pair.delay->kernel.storedLanes(), 2);
        for (DelayRig* rig : { &full, &pair })
        {
            rig->delay->setStereo(stereo);
            rig->set(DelayNode::portTime, Float4(0.02f, 0.03f, 0.04f, 0.05f));
            rig->set(DelayNode::portFed, 0.8f);
            rig->set(DelayNode::portMix, 0.6f);
            rig->set(DelayNode::portHpFreq, 0.3f);
            rig->signal = [](int64_t f) {
                const double t = double(f) / kDelayRate;
                const float burst = f % 20000 < 3000 ? 1.0f : 0.0f;
                return Float4(burst * float(0.5 * std::sin(2000.0 * t)), burst * float(0.4 * std::sin(3100.0 * t)),
                              -0.3f * burst, 0.2f);
            };
            rig->render(0.6);
            rig->set(DelayNode::portTime, 0.035f); // the smoother moves the read positions
            rig->render(0.6);
        }
        ASSERT_EQ(full.out().size(), pair.out().size());
        for (size_t i = 0; i < full.out().size(); ++i)
            for (int lane : { 0, 1 })
                ASSERT_EQ(std::bit_cast<uint32_t>(full.out()[i][lane]), std::bit_cast<uint32_t>(pair.out()[i][lane]))
                    << "stereo " << stereo << " frame " << i << " lane " << lane;
    }
}

// A line of two-lane frames reads what the four-lane line gives in lanes 0 and 1 (and zeros
// in 2 and 3), at every write index and whole position, for reads on either side of the
// line's start and across it, with fractions.
TEST(DelayLineRead, TwoLaneFramesGiveTheFourLaneBits)
{
    constexpr int length = 37;
    std::vector<Float4> four(length);
    std::vector<float> two(2 * length + 2);
    for (int i = 0; i < length; ++i)
    {
        const float a = std::sin(0.7f * float(i)) * 3.0f, b = std::cos(1.3f * float(i)) - 0.5f;
        four[size_t(i)] = Float4(a, b, 0.0f, 0.0f);
        two[size_t(2 * i)] = a;
        two[size_t(2 * i + 1)] = b;
    }
    const float fractions[] = { 0.0f, 0.25f, 0.5f, 0.999f };
    for (int write = 0; write < length; ++write)
        for (int whole0 = 0; whole0 < length; ++whole0)
            for (float f : fractions)
            {
                const int whole1 = (whole0 * 7 + 3) % length;  // lane 1 elsewhere in the line
                const Float4 position(float(whole0) + f, float(whole1) + 0.5f * f, 1.0f, 2.0f);
                const Float4 expected = delayline::readLanes(four.data(), write, length, position);
                const Float4 got = delayline::readTwoLanes(two.data(), write, length, position);
                ASSERT_TRUE(sameBits(got, expected)) << "write " << write << " whole " << whole0 << " frac " << f;
            }
}

// The high-pass coefficient of the delay and the chorus is made anew only when its note moves:
// frame 0 of a block remakes it unless it already follows that note at that rate (a new rate
// must remake it), a steady control holds frame 0's note, a moving one moves past 1e-5 only.
TEST(DelayLineHighPassNote, RemakesTheCoefficientOnlyWhenTheNoteOrTheRateMoves)
{
    const float rateA = 1.0f / 176400.0f, rateB = 1.0f / 384000.0f;
    const Float4 steadyLow(0.25f), steadyHigh(0.75f);
    const FrameReader lowControl { &steadyLow, 0 }, highControl { &steadyHigh, 0 };
    // A moving control: frame 1 moves the note by far less than 1e-5, frame 2 by more.
    const Float4 moving[3] = { Float4(0.25f), Float4(std::nextafter(0.25f, 1.0f)), Float4(0.3f) };
    const FrameReader movingControl { moving, 1 };

    delayline::HighPassNote note;
    struct Step
    {
        FrameReader control;
        int frame;
        float rateInverse;
        bool moves;
    };
    const Step steps[] = {
        { lowControl, 0, rateA, true },      // nothing made yet
        { lowControl, 1, rateA, false },     // a steady control holds frame 0's note
        { lowControl, 0, rateA, false },     // the next block: the same note at the same rate
        { lowControl, 0, rateB, true },      // the same note at a new rate
        { highControl, 0, rateB, true },     // a new note
        { highControl, 5, rateB, false },
        { movingControl, 0, rateB, true },
        { movingControl, 1, rateB, false },  // a move below 1e-5
        { movingControl, 2, rateB, true },
    };
    for (const Step& s : steps)
    {
        const Float4 before = note.note;
        EXPECT_EQ(note.moves(s.control, s.frame, s.rateInverse), s.moves) << "frame " << s.frame;
        const Float4 expected = s.moves ? delayline::highPassNote(s.control[s.frame]) : before;
        EXPECT_TRUE(sameBits(note.note, expected)) << "frame " << s.frame;
    }
}

// Settled controls, a steady high-pass control, the high-pass on and the stereo mode off take a
// frame loop that tests none of them. A kernel whose controls are steady readers (which settle)
// must give the bits of one fed the same values as whole blocks (which step their smoothers every
// frame), in every mode, through odd block sizes, a high-pass control that moves between blocks
// and a time change that unsettles the control for a while.
TEST(DelayNode, SettledControlsGiveTheBitsOfSteppedOnes)
{
    const float timeValues[] = { 0.004f, 0.006f };
    for (const bool stereo : { false, true })
        for (const bool highPass : { true, false })
        {
            DelayRig steady, stepped;
            std::vector<Float4> outputs[2];
            int rigIndex = 0;
            for (DelayRig* rig : { &steady, &stepped })
            {
                DelayKernel& kernel = rig->delay->kernel;
                kernel.setStoredLanes(2);
                rig->delay->setStereo(stereo);
                if (highPass)
                    kernel.highPassEnabled = 1;
                const bool blocks = rig == &stepped;
                std::vector<Float4> in(maxBlockFrames), out(maxBlockFrames), time(maxBlockFrames),
                    fed(maxBlockFrames, Float4(0.7f)), hp(maxBlockFrames, Float4(0.3f)), mix(maxBlockFrames, Float4(0.6f));
                int64_t frame = 0;
                for (int round = 0; round < 2; ++round)
                {
                    std::fill(time.begin(), time.end(), Float4(timeValues[round]));
                    for (int block : { 512, 77, 1, 256, 33, 511 })
                        for (int repeat = 0; repeat < 150; ++repeat, frame += block)
                        {
                            fillStereoBursts(in, frame, block, kDelayRate);
                            std::fill(hp.begin(), hp.end(), Float4(repeat % 50 < 25 ? 0.3f : 0.45f));
                            DelayKernel::Inputs inputs {};
                            inputs.in = in.data();
                            inputs.time = { time.data(), blocks ? 1 : 0 };
                            inputs.fed = { fed.data(), blocks ? 1 : 0 };
                            inputs.hpFreq = { hp.data(), blocks ? 1 : 0 };
                            inputs.mix = { mix.data(), blocks ? 1 : 0 };
                            kernel.process(inputs, out.data(), block);
                            outputs[rigIndex].insert(outputs[rigIndex].end(), out.begin(), out.begin() + block);
                        }
                }
                ++rigIndex;
            }
            ASSERT_EQ(outputs[0].size(), outputs[1].size());
            EXPECT_EQ(stereoBitMismatches(outputs[0], outputs[1]), 0u) << "stereo " << stereo << " high-pass " << highPass;
        }
}
