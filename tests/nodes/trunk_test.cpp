#include "nodes/trunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "support/block_driver.h"
#include "support/measure.h"
#include "support/test_graph.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kHostRate = 44100.0;
constexpr double kRate = 4 * kHostRate;

// Sources for "left", "right" and "volume" (each connected or not) -> TrunkNode -> sink.
struct TrunkRig
{
    explicit TrunkRig(bool left = true, bool right = true, bool volume = true)
    {
        g.build = [=, this](TestGraph& t) {
            src = t.add("src", new SourceNode(&t, 0, 3, 0.0f));
            trunk = t.add("trunk", new TrunkNode(&t, 3));
            sink = t.add("sink", new SinkNode(&t, 7, 1, 0.0f));
            if (left)
                t.getPort(3)->connect(src->out(0));
            if (right)
                t.getPort(4)->connect(src->out(1));
            if (volume)
                t.getPort(5)->connect(src->out(2));
            sink->in()->connect(t.getPort(6));
        };
        g.start();
        src->setGenerator([this](int port, int64_t frame) {
            if (port == 2)
                return volumeValue;
            return port == 0 ? (leftSignal ? leftSignal(frame) : Float4(0.0f))
                             : (rightSignal ? rightSignal(frame) : Float4(0.0f));
        });
    }

    void render(double seconds) { driver.render(int(seconds * kHostRate), 128); }
    const std::vector<Float4>& out() const { return sink->captured[0]; }
    std::vector<float> lane(int l, size_t from) const
    {
        std::vector<float> v;
        for (size_t i = from; i < out().size(); ++i)
            v.push_back(out()[i][l]);
        return v;
    }

    ScopedFlushDenormals ftz;
    TestGraph g { { .nodeIndexMax = 3, .portIndexMax = 8 } };
    SourceNode* src = nullptr;
    TrunkNode* trunk = nullptr;
    SinkNode* sink = nullptr;
    std::function<Float4(int64_t)> leftSignal, rightSignal;
    Float4 volumeValue { 1.0f };
    BlockDriver driver { g, kHostRate, 128 };
};

std::function<Float4(int64_t)> sineIn(Float4 amplitude, double hz)
{
    return [=](int64_t f) { return amplitude * Float4(float(std::sin(2.0 * std::numbers::pi * hz * double(f) / kRate))); };
}

// Fundamental of the soft clip y = 1.5c - 0.5c^3 driven by a sine of amplitude a.
double clippedFundamental(double a) { return 1.5 * a - 0.375 * a * a * a; }

constexpr double kDither = 6e-8;  // about one unit of the last mantissa place near 1, and the zero floor
} // namespace

TEST(TrunkNode, PortsAndName)
{
    TrunkRig rig;
    const char* names[] = { "left", "right", "volume", "out" };
    for (int p = 0; p < 4; ++p)
    {
        EXPECT_EQ(rig.g.getPort(3 + p)->getName(), names[p]);
        EXPECT_EQ(rig.g.getPort(3 + p)->impedance, 0.0f);
    }
    EXPECT_EQ(TrunkNode(&rig.g, 3).getName(), "trunk");
    EXPECT_GE(rig.trunk->ditherState, 16386u);
}

TEST(TrunkNode, SoftClipCurve)
{
    // A Nyquist-rate square passes the DC blocker unchanged, so the clip sees +-x exactly.
    struct Case
    {
        float in, out;
    };
    for (Case c : { Case { 2.0f, 1.0f }, Case { 0.5f, 0.6875f }, Case { 1.0f, 1.0f }, Case { 0.25f, 0.3671875f },
                    Case { 100.0f, 1.0f } })
    {
        TrunkRig rig(true, false);
        rig.leftSignal = [c](int64_t f) { return Float4(f % 2 == 0 ? c.in : -c.in); };
        rig.render(0.5);  // the blocker's start-up transient fades with a 28,000-frame time constant
        for (size_t i = rig.out().size() - 1000; i < rig.out().size(); ++i)
        {
            const float want = i % 2 == 0 ? c.out : -c.out;
            ASSERT_NEAR(rig.out()[i][0], want, 2e-6f) << c.in;  // dithered lane
            ASSERT_NEAR(rig.out()[i][2], want, 1e-6f) << c.in;  // undithered
        }
    }
}

TEST(TrunkNode, VoiceFoldByVoicingAndConnection)
{
    // One voice in lane 0 of left and right; other lanes carry a second, quieter voice.
    const double hz = 1000.0;
    struct Case
    {
        bool poly, left, right;
        double lane[4];  // expected amplitude before the clip per output lane
    };
    const double vL = 0.2, vR = 0.1, other = 0.05;
    for (Case c : { Case { true, true, true, { 0.4 * (vL + other), 0.4 * (vR + other), 0, 0 } },
                    Case { false, true, true, { vL, vR, 0, 0 } },
                    Case { true, true, false, { 0.4 * (vL + other), 0.4 * (vL + other), 0.4 * (vL + other), 0.4 * (vL + other) } },
                    Case { false, false, true, { vR, vR, vR, vR } },
                    Case { true, false, false, { 0, 0, 0, 0 } } })
    {
        TrunkRig rig(c.left, c.right);
        rig.g.setMonoPoly(c.poly);
        rig.leftSignal = sineIn(Float4(float(vL), float(other), 0.0f, 0.0f), hz);
        rig.rightSignal = sineIn(Float4(float(vR), 0.0f, float(other), 0.0f), hz);
        rig.render(1.0);  // the fold gain glides from 1.0 to 0.4 within the first 0.2 s
        const size_t from = size_t(0.5 * kRate);
        for (int l = 0; l < 4; ++l)
            EXPECT_NEAR(toneAmplitude(rig.lane(l, from), hz, kRate), clippedFundamental(c.lane[l]), 2e-4)
                << c.poly << c.left << c.right << " lane " << l;
    }
}

TEST(TrunkNode, NegativeVolumeMutesAndVolumeScales)
{
    for (float volume : { -1.0f, 0.0f, 0.5f })
    {
        TrunkRig rig;
        rig.volumeValue = Float4(volume);
        rig.leftSignal = sineIn(Float4(0.3f), 500.0);
        rig.render(0.3);
        const double expected = clippedFundamental(0.3 * std::max(volume, 0.0f));
        EXPECT_NEAR(toneAmplitude(rig.lane(0, size_t(0.1 * kRate)), 500.0, kRate), expected, 2e-4) << volume;
    }
}

TEST(TrunkNode, SilentInputGivesDitherOnLanesZeroAndOneOnly)
{
    TrunkRig rig(false, false);
    rig.render(0.1);
    double peakDither = 0.0;
    int nonZero = 0;
    for (const Float4& f : rig.out())
    {
        peakDither = std::max({ peakDither, std::fabs(double(f[0])), std::fabs(double(f[1])) });
        nonZero += f[0] != 0.0f;
        ASSERT_EQ(f[2], 0.0f);
        ASSERT_EQ(f[3], 0.0f);
    }
    EXPECT_LE(peakDither, 5.5e-8);
    EXPECT_GT(peakDither, 1e-8);
    EXPECT_GT(nonZero, int(rig.out().size()) / 2);
}

TEST(TrunkNode, DitherIsAboutOneUnitInTheLastPlaceAtEveryLevel)
{
    // Left only: every lane carries the same sample, lanes 0 and 1 dithered, 2 undithered. The
    // dither is below one unit in the last place of the sample it is added to, so after rounding
    // a sample moves by one unit or stays; a dither half as large would never move it, one twice
    // as large would move it by two. A sine's zero crossings sweep the exponents from the
    // smallest normal ones to its peak's.
    for (const float amplitude : { 0.9f, 0.01f, 1e-5f })
    {
        TrunkRig rig(true, false);
        rig.leftSignal = sineIn(Float4(amplitude), 997.0);
        rig.render(0.1);
        int moved = 0, counted = 0;
        for (size_t i = size_t(0.02 * kRate); i < rig.out().size(); ++i)
        {
            const float x = rig.out()[i][2];
            if (x == 0.0f)
                continue;
            const float ulp = std::nextafter(std::fabs(x), INFINITY) - std::fabs(x);
            for (const int lane : { 0, 1 })
            {
                const float d = std::fabs(rig.out()[i][lane] - x);
                ASSERT_LE(d, ulp) << amplitude << " frame " << i << " lane " << lane << " x " << x;
                moved += d != 0.0f;
                ++counted;
            }
        }
        EXPECT_GT(moved, counted / 4) << amplitude;
    }
}

TEST(TrunkNode, DcIsRemoved)
{
    TrunkRig rig(true, false);  // left only: every lane carries it, lanes 2 and 3 undithered
    rig.leftSignal = [](int64_t f) { return Float4(0.3f) + sineIn(Float4(0.1f), 200.0)(f); };
    rig.render(3.0);
    std::vector<float> tail = rig.lane(2, rig.out().size() - size_t(0.5 * kRate));
    double mean = 0.0;
    for (float v : tail)
        mean += v;
    mean /= double(tail.size());
    EXPECT_LT(std::fabs(mean), 1e-3);  // a 1 Hz corner: e^-18 of the step is left after 3 s
    EXPECT_NEAR(toneAmplitude(tail, 200.0, kRate), clippedFundamental(0.1), 5e-4);
}

TEST(TrunkNode, FadeReachesExactlyZeroAndComesBack)
{
    TrunkRig rig;
    rig.leftSignal = sineIn(Float4(0.3f), 400.0);
    rig.rightSignal = sineIn(Float4(0.3f), 400.0);
    rig.render(0.2);
    EXPECT_EQ(rig.trunk->getFadeGainCurrent(), 1.0f);

    rig.trunk->setFadeGainTarget(0.0f);
    rig.render(0.2);
    EXPECT_EQ(rig.trunk->getFadeGainCurrent(), 0.0f);
    rig.render(2.0);  // the DC blocker's state decays to the dither floor
    for (size_t i = rig.out().size() - 1000; i < rig.out().size(); ++i)
        ASSERT_LT(std::fabs(rig.out()[i][0]), 1e-7f);

    rig.trunk->setFadeGainTarget(1.0f);
    rig.render(0.5);
    EXPECT_EQ(rig.trunk->getFadeGainCurrent(), 1.0f);
    EXPECT_NEAR(toneAmplitude(rig.lane(0, rig.out().size() - 20000), 400.0, kRate), clippedFundamental(0.3), 2e-4);
}

TEST(TrunkNode, NonFiniteInputRecovers)
{
    // A NaN frame clips to -1 for that frame; the DC blocker must not stay poisoned.
    TrunkRig rig(true, true);
    rig.leftSignal = [](int64_t f) { return f == 1000 ? Float4(std::nanf("")) : Float4(0.0f); };
    rig.rightSignal = [](int64_t f) { return f == 2000 ? Float4(INFINITY) : Float4(0.0f); };
    rig.render(0.05);
    for (size_t i = 3000; i < rig.out().size(); ++i)
        for (int l = 0; l < 4; ++l)
            ASSERT_LT(std::fabs(rig.out()[i][l]), kDither) << i << " lane " << l;
}

TEST(TrunkNode, NonFiniteInputLeavesEarlierFramesAsTheyWere)
{
    // A block that meets a non-finite value is worked again from its start: the frames before
    // the bad one, dither included, must come out as they would without it.
    const auto signal = [](int64_t f) { return Float4(0.25f * float(std::sin(0.01 * double(f)))); };
    for (const float bad : { std::nanf(""), INFINITY, -INFINITY })
    {
        TrunkRig clean(true, true), poisoned(true, true);
        clean.leftSignal = clean.rightSignal = signal;
        poisoned.rightSignal = signal;
        poisoned.leftSignal = [&](int64_t f) { return f == 1300 ? Float4(bad) : signal(f); };
        clean.render(0.05);
        poisoned.render(0.05);
        ASSERT_EQ(clean.out().size(), poisoned.out().size());
        for (size_t i = 0; i < 1300; ++i)
            for (int l = 0; l < 4; ++l)
                ASSERT_EQ(clean.out()[i][l], poisoned.out()[i][l]) << bad << " frame " << i << " lane " << l;
        EXPECT_NE(clean.out()[1300][0], poisoned.out()[1300][0]) << bad;
    }
}

// PanSpreadNode: two mono sources -> spread -> sink.
struct SpreadRig
{
    SpreadRig()
    {
        g.build = [this](TestGraph& t) {
            src = t.add("src", new SourceNode(&t, 0, 3, 0.0f));
            spread = t.add("synth1OscSpread", new PanSpreadNode(&t, "synth1OscSpread", 3));
            sink = t.add("sink", new SinkNode(&t, 7, 1, 0.0f));
            for (int p = 0; p < 3; ++p)
                t.getPort(3 + p)->connect(src->out(p));
            sink->in()->connect(t.getPort(6));
        };
        g.start();
    }
    Float4 render(Float4 inL, Float4 inR, float spreadValue)
    {
        src->setConstant(0, inL);
        src->setConstant(1, inR);
        src->setConstant(2, Float4(spreadValue));
        sink->captured[0].clear();
        driver.render(128, 128);
        return sink->captured[0].back();
    }

    TestGraph g { { .nodeIndexMax = 3, .portIndexMax = 8 } };
    SourceNode* src = nullptr;
    PanSpreadNode* spread = nullptr;
    SinkNode* sink = nullptr;
    BlockDriver driver { g, kHostRate, 128 };
};

TEST(PanSpreadNode, SpreadLaw)
{
    SpreadRig rig;
    const Float4 l(0.8f, 0.3f, 9.0f, 9.0f), r(0.2f, -0.5f, 9.0f, 9.0f);
    struct Case
    {
        int laneSelect;
        float spread, out0, out2;
    };
    for (Case c : { Case { 0, 1.0f, 0.8f, 0.2f }, Case { 0, 0.0f, 0.5f, 0.5f }, Case { 0, -1.0f, 0.2f, 0.8f },
                    Case { 0, 0.5f, 0.65f, 0.35f }, Case { 1, 1.0f, 0.3f, -0.5f }, Case { 1, 0.0f, -0.1f, -0.1f },
                    Case { 7, 1.0f, 0.8f, 0.2f } })
    {
        rig.spread->laneSelect = c.laneSelect;
        const Float4 out = rig.render(l, r, c.spread);
        EXPECT_FLOAT_EQ(out[0], c.out0) << c.laneSelect << " " << c.spread;
        EXPECT_FLOAT_EQ(out[2], c.out2) << c.laneSelect << " " << c.spread;
        EXPECT_EQ(out[1], 0.0f);
        EXPECT_EQ(out[3], 0.0f);
    }
    // A non-finite input reaches the pair's lanes only.
    rig.spread->laneSelect = 0;
    const Float4 out = rig.render(Float4(std::numeric_limits<float>::infinity()), r, 0.5f);
    EXPECT_EQ(out[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[3], 0.0f);
}

TEST(PanSpreadNode, IdleSkipClearsAnUnreadOutput)
{
    TestGraph g({ .nodeIndexMax = 4, .portIndexMax = 8 });
    SourceNode* src = nullptr;
    PanSpreadNode* spread = nullptr;
    g.build = [&](TestGraph& t) {
        src = t.add("src", new SourceNode(&t, 0, 1, 0.0f));
        spread = t.add("spread", new PanSpreadNode(&t, "spread", 1));
        t.getPort(1)->connect(src->out());
        t.getPort(3)->connect(src->out());
    };
    g.start();
    src->setConstant(0, Float4(0.5f));
    BlockDriver driver(g, kHostRate, 128);
    driver.render(128, 128);
    EXPECT_EQ(g.getPort(4)->buffer[0][0], 0.375f);  // 0.5 x (0.5 + 0.5 x 0.5)
    g.requestIdleSkip();
    driver.render(128, 128);
    EXPECT_EQ(g.getPort(4)->buffer[0][0], 0.0f);
}

TEST(PanSpreadNode, PhaseFollowsInLWhenTracked)
{
    TestGraph g({ .nodeIndexMax = 4, .portIndexMax = 8 });
    SourceNode* src = nullptr;
    g.build = [&](TestGraph& t) {
        src = t.add("src", new SourceNode(&t, 0, 1, 0.0f));
        t.add("spread", new PanSpreadNode(&t, "spread", 1));
        t.getPort(1)->connect(src->out());
    };
    g.start();
    ASSERT_TRUE(g.phaseTracking);
    BlockDriver driver(g, kHostRate, 128);
    for (int i = 0; i < 512; ++i)
        src->out()->phase[i] = Float4(float(i) / 512.0f);
    driver.render(128, 128);
    EXPECT_EQ(g.getPort(4)->phase[100][0], 100.0f / 512.0f);
    EXPECT_EQ(g.getPort(4)->phase[511][0], 511.0f / 512.0f);
}

TEST(TrunkNode, PresetThreadWaitsForTheFadeWhileAudioRenders)
{
    TrunkRig rig;
    rig.leftSignal = sineIn(Float4(0.3f), 400.0);
    rig.render(0.05);
    std::atomic<bool> silent { false };
    std::thread presetThread([&] {
        rig.trunk->setFadeGainTarget(0.0f);
        while (rig.trunk->getFadeGainCurrent() != 0.0f)
            std::this_thread::yield();
        silent.store(true);
    });
    for (int i = 0; i < 100000 && !silent.load(); ++i)
        rig.driver.render(128, 128);
    presetThread.join();
    EXPECT_TRUE(silent.load());
    EXPECT_EQ(rig.trunk->getFadeGainTarget(), 0.0f);
}
