#include "nodes/chorus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/block_driver.h"
#include "support/measure.h"
#include "support/stereo_bursts.h"
#include "support/test_graph.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kHostRate = 44100.0;
constexpr double kRate = 4 * kHostRate;
constexpr int kSettle = 176400;                          // 1 s: the 1e-4 smoothers have settled
constexpr double kBaseDelay = (246960 - 1) * 0.2 * 0.06;  // 2963.5 frames, 16.8 ms

struct ChorusRig
{
    ChorusRig()
    {
        g.build = [this](TestGraph& t) {
            src = t.add("src", new SourceNode(&t, 0, 7, 0.0f));
            chorusNode = t.add("synth2ChorusNode", new ChorusNode(&t, 7));
            sink = t.add("sink", new SinkNode(&t, 15, 1, 0.0f));
            for (int p = 0; p < 7; ++p)
                t.getPort(7 + p)->connect(src->out(p));
            sink->in()->connect(t.getPort(14));
        };
        g.start();
        src->setGenerator([this](int port, int64_t frame) {
            return port == ChorusNode::portIn ? (signal ? signal(frame) : Float4(0.0f)) : values[port];
        });
    }

    void set(ChorusNode::PortOffset i, float v) { values[i] = Float4(v); }
    void render(double seconds, int hostBlock = 128, const BlockDriver::SubBlockHook& hook = {})
    {
        driver.render(int(seconds * kHostRate), hostBlock, hook);
    }
    void renderFrames(int hostFrames, int hostBlock) { driver.render(hostFrames, hostBlock); }
    const std::vector<Float4>& out() const { return sink->captured[0]; }

    // Frame of the largest |output - input| of lane `lane` in [from, to).
    int64_t wetPeak(int lane, int64_t from, int64_t to) const
    {
        int64_t best = from;
        double bestValue = -1.0;
        for (int64_t i = from; i < to && i < int64_t(out().size()); ++i)
        {
            const double v = std::fabs(out()[size_t(i)][lane] - (signal ? signal(i)[lane] : 0.0f));
            if (v > bestValue)
            {
                bestValue = v;
                best = i;
            }
        }
        return best;
    }

    // Sum and centroid of lane `lane` of (output - input) over [from, to): the wet part.
    std::pair<double, double> wet(int lane, int64_t from, int64_t to) const
    {
        double sum = 0.0, weight = 0.0, weighted = 0.0;
        for (int64_t i = from; i < to && i < int64_t(out().size()); ++i)
        {
            const double v = out()[size_t(i)][lane] - (signal ? signal(i)[lane] : 0.0f);
            sum += v;
            weight += std::fabs(v);
            weighted += std::fabs(v) * double(i);
        }
        return { sum, weight > 0.0 ? weighted / weight : -1.0 };
    }

    ScopedFlushDenormals ftz;
    TestGraph g { { .nodeIndexMax = 3, .portIndexMax = 16 } };
    SourceNode* src = nullptr;
    ChorusNode* chorusNode = nullptr;
    SinkNode* sink = nullptr;
    Float4 values[7] {};
    std::function<Float4(int64_t)> signal;
    BlockDriver driver { g, kHostRate, 128 };
};

std::function<Float4(int64_t)> impulseAt(int64_t frame, Float4 height)
{
    return [=](int64_t f) { return f == frame ? height : Float4(0.0f); };
}

// An impulse of 0.1 at frame `at` into a depth-0 chorus: the echo sums to the impulse `delay`
// frames later in every lane, and the next repeat is -0.2 of it.
void expectEchoAndRepeat(const ChorusRig& rig, int64_t at, double delay, double repeatTolerance)
{
    for (int lane = 0; lane < 4; ++lane)
    {
        const auto [echo, centre] = rig.wet(lane, at + 1, at + int64_t(delay) + 3);
        EXPECT_NEAR(echo, 0.1, 0.0005) << lane;
        EXPECT_NEAR(centre - double(at), delay, 1.0) << lane;
        // Each pass through the line spreads the pulse over one more frame, and the feedback is
        // the frame read before: the repeat centres a frame past twice the delay and reaches up
        // to three frames past it.
        const auto [repeat, c2] = rig.wet(lane, at + int64_t(2 * delay) - 3, at + int64_t(2 * delay) + 4);
        EXPECT_NEAR(repeat / echo, -0.2, repeatTolerance) << lane;
        EXPECT_NEAR(c2 - double(at), 2 * delay + 1.0, 1.0) << lane;
    }
}

std::function<Float4(int64_t)> sine(double hz, float amplitude)
{
    return [=](int64_t f) { return Float4(float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(f) / kRate))); };
}

// Frequency of a 0..1 value sampled once per block of `frames` oscillator frames.
double sampledFrequency(const std::vector<float>& samples, double samplesPerSecond)
{
    std::vector<float> centred;
    for (float s : samples)
        centred.push_back(s - 0.5f);
    return zeroCrossingFrequency(centred, samplesPerSecond);
}
} // namespace

TEST(ChorusNode, Ports)
{
    ChorusRig rig;
    const char* names[] = { "in", "rate", "depth", "rateCv", "sync", "hpfreq", "mix", "out" };
    for (int p = 0; p < 8; ++p)
    {
        EXPECT_EQ(rig.g.getPort(7 + p)->getName(), names[p]);
    }
    EXPECT_EQ(rig.g.getPort(7)->impedance, 10000.0f);
    EXPECT_EQ(rig.g.getPort(14)->impedance, 680.0f);
    EXPECT_EQ(rig.chorusNode->getNumPorts(), 8);
}

TEST(ChorusNode, DepthZeroIsAFixedDelayWithSubtractedFeedback)
{
    // 0.1 in: the read-out 0.1 x 0.1 saturates back to 10 x 0.01, so the echo sums to the
    // impulse; the next repeat is -0.2 of it.
    ChorusRig rig;
    rig.set(ChorusNode::portMix, 1.0f);
    rig.signal = impulseAt(kSettle, Float4(0.1f));
    rig.render(1.1);
    EXPECT_EQ(rig.out()[kSettle][0], 0.1f);  // the dry signal passes at unity
    expectEchoAndRepeat(rig, kSettle, kBaseDelay, 0.005);
    EXPECT_NEAR(kBaseDelay / kRate, 0.0168, 1e-5);
}

TEST(ChorusNode, LongestLineAt192kHzEchoesFromItsFarthestRead)
{
    // At 192 kHz the line is 1,075,200 frames and its base delay 12,902.4 frames, beyond the
    // ring that serves lower rates. Echo and the repeat must come from there, not from a clamp
    // at the end of a ring that holds too little.
    ChorusRig rig;
    constexpr double hostRate = 192000.0;
    constexpr int64_t settle = int64_t(4 * hostRate);
    const double base = (1075200 - 1) * 0.2 * 0.06;
    BlockDriver fast(rig.g, hostRate, 128);
    rig.set(ChorusNode::portMix, 1.0f);
    rig.signal = impulseAt(settle, Float4(0.1f));
    fast.render(int(hostRate * 1.05), 128);
    // The repeat's level only roughly: the wet high-pass shapes it more at this rate.
    expectEchoAndRepeat(rig, settle, base, 0.01);
}

TEST(ChorusNode, SilentStretchesSkipWorkAndTheNextNoteMatchesAFullRenderBitForBit)
{
    // Silence from the start (the wet high-pass keeps a floor far below audibility once it has
    // heard a signal, so only then are ring and feedback exactly zero and the short path runs),
    // then a burst: every frame the same as with the short path off, so the sweep, its
    // smoothing and the drift (which draws from the graph's generator) moved on exactly.
    const auto burst = [](int64_t f) {
        const bool on = f >= 900000 && f < 960000;
        return on ? Float4(float(0.3 * std::sin(0.01 * double(f))), float(-0.2 * std::sin(0.013 * double(f))), 0.0f,
                           -0.0f)
                  : Float4(-0.0f, 0.0f, 0.0f, -0.0f);
    };
    ChorusRig skipping, full;
    for (ChorusRig* rig : { &skipping, &full })
    {
        rig->set(ChorusNode::portMix, 0.7f);
        rig->set(ChorusNode::portDepth, 0.8f);
        rig->set(ChorusNode::portRate, 0.4f);
        rig->set(ChorusNode::portHpFreq, 0.2f);
        rig->signal = burst;
    }
    full.chorusNode->kernel.zeroSkip = false;
    skipping.render(5.6);
    full.render(5.6);
    EXPECT_GT(skipping.chorusNode->kernel.silentBlocks, 100u);
    EXPECT_EQ(full.chorusNode->kernel.silentBlocks, 0u);
    ASSERT_EQ(skipping.out().size(), full.out().size());
    int64_t firstDifference = -1;
    for (size_t i = 0; i < full.out().size() && firstDifference < 0; ++i)
        if (std::memcmp(&skipping.out()[i], &full.out()[i], sizeof(Float4)) != 0)
            firstDifference = int64_t(i);
    EXPECT_EQ(firstDifference, -1);
    const auto [wetSum, centre] = skipping.wet(0, 900000, int64_t(skipping.out().size()));
    EXPECT_GT(std::fabs(wetSum) + centre, 0.0);  // the burst came through wet
}

TEST(ChorusNode, MixLawAddsTheWetToAnUnchangedDry)
{
    struct Case
    {
        float mix, gain;
    };
    for (Case c : { Case { 0.0f, 0.0f }, Case { 0.5f, 0.375f }, Case { 1.0f, 1.0f }, Case { 3.0f, 1.0f },
                    Case { std::nanf(""), 1.0f }, Case { -2.0f, 0.0f } })
    {
        ChorusRig rig;
        rig.set(ChorusNode::portMix, c.mix);
        rig.signal = impulseAt(kSettle, Float4(0.1f));
        rig.render(1.05);
        const auto [echo, centre] = rig.wet(0, kSettle + 1, kSettle + int64_t(kBaseDelay) + 3);
        EXPECT_NEAR(echo, 0.1 * c.gain, 0.0005) << c.mix;
        if (c.gain == 0.0f)
            for (size_t i = 0; i < rig.out().size(); ++i)
            {
                ASSERT_EQ(rig.out()[i][0], rig.signal(int64_t(i))[0]) << i;
            }
    }
}

TEST(ChorusNode, FullDepthSweepsLaneZeroBetween2p6And16p8Milliseconds)
{
    ChorusRig rig;
    rig.set(ChorusNode::portMix, 1.0f);
    rig.set(ChorusNode::portDepth, 1.0f);
    rig.set(ChorusNode::portRate, 0.531f);  // about 1 Hz
    const int64_t spacing = 8820;      // 50 ms between impulses
    rig.signal = [=](int64_t f) { return f >= kSettle && (f - kSettle) % spacing == 0 ? Float4(0.1f) : Float4(0.0f); };
    rig.render(3.2);
    double lo = 1e9, hi = 0.0;
    for (int64_t start = kSettle; start + spacing < int64_t(rig.out().size()); start += spacing)
    {
        // The echo (at least half the impulse on one of its two frames) outweighs its -0.2
        // repeat, which may fall inside the same span.
        const double at = double(rig.wetPeak(0, start + 1, start + spacing - 1) - start);
        lo = std::min(lo, at);
        hi = std::max(hi, at);
    }
    EXPECT_GT(lo / kRate, 0.0026 - 0.0001);
    EXPECT_LT(hi / kRate, 0.0168 + 0.00001);
    EXPECT_LT(lo / kRate, 0.0040);  // the swing covers most of the range
    EXPECT_GT(hi / kRate, 0.0155);
}

// The sweep is a span of time: the same milliseconds, at the same rate, at every host rate.
TEST(ChorusNode, SweepSpansTheSameMillisecondsAtEveryHostRate)
{
    for (const double hostRate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE(hostRate);
        ChorusRig rig;
        BlockDriver driver(rig.g, hostRate, 128);
        const double rate = 4.0 * hostRate;
        rig.set(ChorusNode::portMix, 1.0f);
        rig.set(ChorusNode::portDepth, 1.0f);
        rig.set(ChorusNode::portRate, 0.531f); // about 1 Hz
        const int64_t settle = int64_t(rate);
        const int64_t spacing = int64_t(0.05 * rate);
        rig.signal = [=](int64_t f) { return f >= settle && (f - settle) % spacing == 0 ? Float4(0.1f) : Float4(0.0f); };
        driver.render(int(3.2 * hostRate), 128);
        double lo = 1e9, hi = 0.0;
        for (int64_t start = settle; start + spacing < int64_t(rig.out().size()); start += spacing)
        {
            const double at = double(rig.wetPeak(0, start + 1, start + spacing - 1) - start) / rate;
            lo = std::min(lo, at);
            hi = std::max(hi, at);
        }
        // 16.8 ms less a swing of 12.5 x 200 x 1.002 frames at 176.4 kHz (14.2 ms), within 5 %.
        EXPECT_NEAR(hi, 0.0168, 0.05 * 0.0168);
        EXPECT_NEAR(hi - lo, 0.0142, 0.05 * 0.0142);
    }
}

// The slowest sweep (0.05 Hz, a step of a few dozen of the accumulator's units per frame) takes
// its 20 s at every host rate, within 5 %: the sweep's phase is followed from block to block until
// it has come back to where it was after the first block.
TEST(ChorusNode, SlowestSweepLastsItsPeriodAtEveryHostRate)
{
    ScopedFlushDenormals ftz;
    for (const double hostRate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE(hostRate);
        // No sink: 20 s of output would only be stored.
        TestGraph g({ .nodeIndexMax = 2, .portIndexMax = 15 });
        ChorusNode* chorusNode = nullptr;
        g.build = [&](TestGraph& t) {
            SourceNode* src = t.add("src", new SourceNode(&t, 0, 7, 0.0f));
            chorusNode = t.add("synth2ChorusNode", new ChorusNode(&t, 7));
            for (int p = 0; p < 7; ++p)
                t.getPort(7 + p)->connect(src->out(p));
            src->setConstant(ChorusNode::portDepth, Float4(1.0f));
        };
        g.start();
        BlockDriver driver(g, hostRate, 128);
        const auto phase = [&] { return double(chorusNode->kernel.accumulator) / 268435456.0; };
        const double blockSeconds = 128.0 / hostRate;
        const double period = cycleSeconds([&] { driver.render(128, 128); }, phase, blockSeconds,
                                           int(24.0 / blockSeconds));
        EXPECT_NEAR(period, 20.0, 0.05 * 20.0);
    }
}

// The expand model's sweep keeps its rate, and its lines their delays, at every host rate.
TEST(ChorusNode, ExpandModelKeepsItsRateAndDelaysAtEveryHostRate)
{
    const float hz = 0.05f + 49.895905f * std::pow(0.8f, 6.265364f);
    std::vector<double> centres;
    for (const double hostRate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE(hostRate);
        ChorusRig rig;
        BlockDriver driver(rig.g, hostRate, 32);
        rig.chorusNode->setExpand(true);
        rig.set(ChorusNode::portRate, 0.8f);
        rig.set(ChorusNode::portMix, 1.0f);
        std::vector<float> display;
        driver.render(int(2.0 * hostRate), 32, [&](int, int) { display.push_back(rig.chorusNode->getLfoDisplay()); });
        EXPECT_NEAR(sampledFrequency(display, hostRate / 32), hz, 0.05 * hz);

        // The sweep stopped at its start (switching the model back on restarts it): an impulse
        // into lane 0 comes out of lane 0 after the shortest delay of the table's column.
        rig.set(ChorusNode::portRateCv, -1.0f);
        rig.chorusNode->setExpand(false);
        driver.render(32, 32);
        rig.chorusNode->setExpand(true);
        const int64_t at = int64_t(rig.out().size()) + int64_t(0.5 * 4.0 * hostRate);
        rig.signal = impulseAt(at, Float4(0.1f, 0.0f, 0.0f, 0.0f));
        driver.render(int(0.6 * hostRate), 32);
        centres.push_back(double(rig.wetPeak(0, at + 1, at + int64_t(0.05 * 4.0 * hostRate)) - at) / (4.0 * hostRate));
    }
    for (double centre : centres)
        EXPECT_NEAR(centre, centres[1], 0.05 * centres[1]) << "the delay at 44.1 kHz is " << centres[1] << " s";
}

TEST(ChorusNode, SyncedRateUsesTheInternalTempoAndCvCanStopTheLfo)
{
    struct Case
    {
        float tempo, hostTempo, expectedHz;
    };
    // Knob 1 is the "1/64" division: 32 Hz at 120 bpm, 16 Hz at 60 bpm; a host tempo is ignored.
    for (Case c : { Case { 120.0f, 0.0f, 32.0f }, Case { 60.0f, 0.0f, 16.0f }, Case { 60.0f, 150.0f, 16.0f } })
    {
        ChorusRig rig;
        rig.g.setTempo(c.tempo);
        rig.set(ChorusNode::portSync, 1.0f);
        rig.set(ChorusNode::portRate, 1.0f);
        std::vector<float> display;
        rig.render(2.0, 32, [&](int, int) {
            rig.g.hostSync = c.hostTempo > 0.0f;
            rig.g.hostTempoValid = c.hostTempo > 0.0f;
            rig.g.hostTempo = c.hostTempo;
            display.push_back(rig.chorusNode->getLfoDisplay());
        });
        EXPECT_TRUE(rig.chorusNode->isSynced());
        const std::vector<float> tail(display.begin() + display.size() / 4, display.end());
        EXPECT_NEAR(sampledFrequency(tail, kHostRate / 32), c.expectedHz, 0.02 * c.expectedHz) << c.tempo;
    }

    ChorusRig stopped;
    stopped.set(ChorusNode::portRate, 0.773f);  // about 10 Hz
    stopped.set(ChorusNode::portRateCv, -1.0f);
    stopped.render(1.0);
    const float held = stopped.chorusNode->getLfoDisplay();
    std::vector<float> later;
    stopped.render(0.5, 128, [&](int, int) { later.push_back(stopped.chorusNode->getLfoDisplay()); });
    for (float v : later)
    {
        ASSERT_NEAR(v, held, 1e-6f);
    }
    EXPECT_FALSE(stopped.chorusNode->isSynced());
}

TEST(ChorusNode, SuspendedGraphRunsTheNormalModelOnSilence)
{
    ChorusRig rig;
    rig.set(ChorusNode::portMix, 1.0f);
    rig.set(ChorusNode::portDepth, 0.5f);
    rig.signal = sine(300.0, 0.5f);
    rig.render(1.0);
    rig.g.setSuspended(true);
    const size_t before = rig.out().size();
    rig.render(0.3);
    // The wet high-pass's state (a 40 Hz corner) decays within the first milliseconds.
    for (size_t i = before + size_t(0.03 * kRate); i < rig.out().size(); ++i)
    {
        ASSERT_LT(std::fabs(rig.out()[i][0]), 1e-3f) << i - before;
    }
    rig.g.setSuspended(false);
    rig.signal = {};
    const size_t resumed = rig.out().size();
    rig.render(0.5);
    for (size_t i = resumed; i < rig.out().size(); ++i)
    {
        ASSERT_LT(std::fabs(rig.out()[i][0]), 1e-3f) << i - resumed;
    }
}

TEST(ChorusNode, ExpandModelWidensLanesZeroAndOneAndPassesTheRest)
{
    // Mono input on lanes 0 and 1, other material on lanes 2 and 3.
    auto input = [](int64_t f) {
        const float s = float(0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(f) / kRate));
        return Float4(s, s, 0.25f * s, -0.5f);
    };

    ChorusRig wide;
    wide.chorusNode->setExpand(true);
    wide.set(ChorusNode::portDepth, 1.0f);
    wide.set(ChorusNode::portMix, 0.4f);
    wide.set(ChorusNode::portRate, 0.7f);  // 5.4 Hz
    wide.signal = input;
    wide.render(1.0);
    std::vector<float> wetL, wetR;
    for (size_t i = kSettle / 2; i < wide.out().size(); ++i)
    {
        const Float4 x = input(int64_t(i));
        wetL.push_back(wide.out()[i][0] - x[0]);
        wetR.push_back(wide.out()[i][1] - x[1]);
        ASSERT_EQ(wide.out()[i][2], x[2]);  // the wet high-pass of a silent lane stays at 0
        ASSERT_EQ(wide.out()[i][3], x[3]);
    }
    double dot = 0.0;
    for (size_t i = 0; i < wetL.size(); ++i)
        dot += double(wetL[i]) * wetR[i];
    const double correlation = dot / (rms(wetL) * rms(wetR) * double(wetL.size()));
    EXPECT_GT(rms(wetL), 0.05);
    EXPECT_LT(correlation, 0.5);  // the counter-phase sweeps decorrelate the sides

    // Width 0 ("depth" 0): both sides carry the same wet signal.
    ChorusRig mono;
    mono.chorusNode->setExpand(true);
    mono.set(ChorusNode::portMix, 0.4f);
    mono.signal = [](int64_t f) { return Float4(float(0.3 * std::sin(0.02 * double(f))), 0.0f, 0.0f, 0.0f); };
    mono.render(0.5);
    for (size_t i = 0; i < mono.out().size(); ++i)
    {
        ASSERT_NEAR(mono.out()[i][0] - mono.signal(int64_t(i))[0], mono.out()[i][1], 1e-6f) << i;
    }

    // Level 0 ("mix" 0): only the dry signal.
    ChorusRig silent;
    silent.chorusNode->setExpand(true);
    silent.set(ChorusNode::portDepth, 1.0f);
    silent.signal = input;
    silent.render(0.3);
    for (size_t i = 0; i < silent.out().size(); ++i)
        for (int lane = 0; lane < 4; ++lane)
        {
            ASSERT_EQ(silent.out()[i][lane], input(int64_t(i))[lane]);
        }
}

TEST(ChorusNode, ExpandLfoRunsAtTheFreeRateAndRestartsWhenSwitchedOn)
{
    // At a 44.1 kHz construction rate the ensemble's triangle completes one cycle per 1/rate s.
    ChorusRig rig;
    rig.chorusNode->setExpand(true);
    rig.set(ChorusNode::portRate, 0.8f);
    const float hz = 0.05f + 49.895905f * std::pow(0.8f, 6.265364f);
    std::vector<float> display;
    rig.render(2.0, 32, [&](int, int) { display.push_back(rig.chorusNode->getLfoDisplay()); });
    EXPECT_NEAR(sampledFrequency(display, kHostRate / 32), hz, 0.02 * hz);

    rig.chorusNode->setExpand(false);
    rig.render(0.01);
    rig.chorusNode->setExpand(true);
    rig.renderFrames(32, 32);  // one block of 128 frames
    const float perFrame = hz / (2.0f * 44100.0f);
    EXPECT_NEAR(rig.chorusNode->getLfoDisplay(), 128 * perFrame, 1e-5f);
}

TEST(ChorusNode, NonFiniteControlsKeepTheOutputFinite)
{
    const float nan = std::nanf("");
    for (bool expand : { false, true })
    {
        ChorusRig rig;
        rig.chorusNode->setExpand(expand);
        for (auto input : { ChorusNode::portRate, ChorusNode::portDepth, ChorusNode::portRateCv, ChorusNode::portHpFreq, ChorusNode::portMix })
            rig.set(input, nan);
        rig.signal = sine(500.0, 0.5f);
        rig.render(0.2);
        rig.set(ChorusNode::portRateCv, 1e30f);
        rig.set(ChorusNode::portDepth, INFINITY);
        rig.render(0.2);
        EXPECT_TRUE(allFinite(reinterpret_cast<const float*>(rig.out().data()), rig.out().size() * 4)) << expand;
    }
}

TEST(ChorusNode, TwoStoredLanesGiveLanesZeroAndOneBitForBit)
{
    // The swept, drifting read positions with feedback, the wet high-pass and a mix that moves:
    // a ring of lanes 0 and 1 only gives the full ring's lanes 0 and 1 exactly.
    ChorusRig full, pair;
    pair.chorusNode->kernel.setStoredLanes(2);
    for (ChorusRig* rig : { &full, &pair })
    {
        rig->set(ChorusNode::portRate, 0.4f);
        rig->set(ChorusNode::portDepth, 0.8f);
        rig->set(ChorusNode::portHpFreq, 0.3f);
        rig->set(ChorusNode::portMix, 0.7f);
        rig->signal = [](int64_t f) {
            const double t = double(f) / kRate;
            const float burst = f % 30000 < 8000 ? 1.0f : 0.0f;
            return Float4(burst * float(0.5 * std::sin(1500.0 * t)), burst * float(0.4 * std::sin(2300.0 * t)),
                          -0.3f * burst, 0.2f);
        };
        rig->render(0.5);
        rig->set(ChorusNode::portMix, 0.3f);
        rig->render(0.5);
    }
    ASSERT_EQ(full.out().size(), pair.out().size());
    for (size_t i = 0; i < full.out().size(); ++i)
        for (int lane : { 0, 1 })
            ASSERT_EQ(std::bit_cast<uint32_t>(full.out()[i][lane]), std::bit_cast<uint32_t>(pair.out()[i][lane]))
                << "frame " << i << " lane " << lane;
}

// Resting skips the sweep's frames by runs: the accumulator must land where frame-by-frame
// advancing puts it, for states across the whole cycle (every binade, the wrap, the top),
// increments from none to beyond the cycle, ties of the rounding included.
TEST(ChorusNode, RestingSweepLandsWhereFrameByFrameAdvancingDoes)
{
    EngineTiming timing;
    syncedEffect effect(&timing);
    uint32_t seed = 12345u;
    const auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    const float increments[] = { 0.0f, 1.0f, 7.0f, 24.0f, 1000.0f, 12582912.0f, 100663296.0f, 268435456.0f,
                                 2147483520.0f };
    int wrong = 0;
    for (int t = 0; t < 200000; ++t)
    {
        const int32_t start = t % 3 == 0 ? int32_t((1u << 28) - next() % 4096) : int32_t(next() & 0x0fffffffu);
        const float increment = t % 2 == 0 ? increments[t / 2 % std::size(increments)]
                                           : std::ldexp(float(next() % 4096 + 1), int(next() % 18));
        const int frames = int(next() % 1100);
        effect.accumulator = start;
        syncedEffect::Runner lfo(effect);
        bool wrapped = false;
        for (int i = 0; i < frames; ++i)
            lfo.advance<syncedEffect::sine>(increment, 0.0f, wrapped);
        wrong += lfo_detail::jumpAccumulator(start, uint32_t(int32_t(increment)), frames, [](int) {}) != lfo.accumulator;
    }
    EXPECT_EQ(wrong, 0);
}

// The sine sweep shaped for the block before the frames gives what shaping it frame by frame
// gives: a rate control that moves every frame (through stops and wraps of the sweep), a
// synced rate, odd host blocks, sound in and out of the ring.
TEST(ChorusNode, BlockSweepGivesTheFrameByFrameBits)
{
    ChorusRig block, frame;
    frame.chorusNode->kernel.blockSweep = false;
    for (ChorusRig* rig : { &block, &frame })
    {
        rig->set(ChorusNode::portRate, 0.6f);
        rig->set(ChorusNode::portDepth, 0.9f);
        rig->set(ChorusNode::portHpFreq, 0.2f);
        rig->set(ChorusNode::portMix, 0.8f);
        rig->src->setGenerator([rig](int port, int64_t f) {
            const double t = double(f) / kRate;
            if (port == ChorusNode::portIn)
                return f % 50000 < 20000 ? Float4(float(0.5 * std::sin(900.0 * t)), float(0.4 * std::cos(1300.0 * t)), 0.1f, -0.2f)
                                         : Float4(0.0f);
            if (port == ChorusNode::portRateCv)
            {
                // Now and then a rate past the increment's limit, or not a number.
                const int64_t stretch = f / 3001 % 11;
                if (stretch == 4)
                    return Float4(1e30f);
                if (stretch == 7)
                    return Float4(std::nanf(""));
                return Float4(float(0.3 * std::sin(40.0 * t)) - 0.05f);
            }
            return rig->values[port];
        });
        rig->render(0.4, 37);
        rig->render(0.3, 300);
        rig->set(ChorusNode::portSync, 1.0f);
        rig->render(0.3, 128);
    }
    ASSERT_EQ(block.out().size(), frame.out().size());
    for (size_t i = 0; i < block.out().size(); ++i)
        ASSERT_TRUE(sameBits(block.out()[i], frame.out()[i])) << "frame " << i;
    EXPECT_EQ(block.chorusNode->kernel.lfoValue, frame.chorusNode->kernel.lfoValue);
    EXPECT_EQ(block.chorusNode->kernel.accumulator, frame.chorusNode->kernel.accumulator);
}

// Settled smoothers with the sweep shaped for the block, and steady mix and high-pass controls,
// take frame loops that test none of them. A kernel driven that way must give the bits of one
// whose sweep runs frame by frame and whose mix and high-pass controls come as whole blocks,
// through odd block sizes, a high-pass control that moves between blocks and a depth change that
// unsettles its smoother for a while.
TEST(ChorusNode, SteadyControlsGiveTheBitsOfSteppedOnes)
{
    ChorusRig steady, stepped;
    stepped.chorusNode->kernel.blockSweep = false;
    std::vector<Float4> outputs[2];
    int rigIndex = 0;
    for (ChorusRig* rig : { &steady, &stepped })
    {
        chorus& kernel = rig->chorusNode->kernel;
        kernel.setStoredLanes(2);
        const bool blocks = rig == &stepped;
        std::vector<Float4> in(maxBlockFrames), out(maxBlockFrames), rateCv(maxBlockFrames, Float4(0.02f)),
            hp(maxBlockFrames), mix(maxBlockFrames, Float4(0.7f));
        int64_t frame = 0;
        for (const float depth : { 0.8f, 0.3f })
            for (int block : { 512, 77, 1, 256, 33, 511 })
                for (int repeat = 0; repeat < 150; ++repeat, frame += block)
                {
                    fillStereoBursts(in, frame, block, kRate);
                    std::fill(hp.begin(), hp.end(), Float4(repeat % 50 < 25 ? 0.2f : 0.45f));
                    const chorus::Inputs inputs { in.data(), 0.5f, depth, rateCv.data(), false,
                                                  { hp.data(), blocks ? 1 : 0 }, { mix.data(), blocks ? 1 : 0 },
                                                  120.0f };
                    kernel.process(inputs, out.data(), block);
                    outputs[rigIndex].insert(outputs[rigIndex].end(), out.begin(), out.begin() + block);
                }
        ++rigIndex;
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    EXPECT_EQ(stereoBitMismatches(outputs[0], outputs[1]), 0u);
}
