// Tempo-synced LFO core and LFO node: division table, rate laws measured on the output, shapes,
// sample-and-hold timing, gate retrigger, position resync and bad selector values.

#include "nodes/lfo.h"

#include "engine/graph.h"
#include "support/block_driver.h"
#include "support/measure.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kLfoRate = 176400.0;
constexpr int kLfoBlock = 512;

// Input order of the source: shape, freq, phase, sync, gateEnable, gateIn, triggerIn, control.
struct LfoRig
{
    static constexpr int kFirst = 8;

    LfoRig() : graph({ .nodeIndexMax = 8, .portIndexMax = 17 })
    {
        graph.build = [&](TestGraph& t) {
            source = t.add("src", new SourceNode(&t, 0, 8, 0.0f));
            node = t.add("lfo", new LFOShapeNode(&t, kFirst));
            for (int i = 0; i < 8; ++i)
                t.getPort(kFirst + i)->connect(source->out(i));
        };
        {
            CaptureStdout quiet;
            graph.start();
        }
        driver = std::make_unique<BlockDriver>(graph, 44100.0, 128);
    }

    void set(int input, float v) { source->setConstant(input, Float4(v)); }
    void run(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            driver->render(128, 128);
            const Float4* o = graph.getPort(kFirst + LFOShapeNode::output)->buffer;
            for (int i = 0; i < kLfoBlock; ++i)
                trace.push_back(o[i][0]);
        }
    }
    const Float4* out() { return graph.getPort(kFirst + LFOShapeNode::output)->buffer; }

    TestGraph graph;
    SourceNode* source = nullptr;
    LFOShapeNode* node = nullptr;
    std::unique_ptr<BlockDriver> driver;
    std::vector<float> trace;
};

std::vector<float> centred(const std::vector<float>& v)
{
    std::vector<float> c(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        c[i] = v[i] - 0.5f;
    return c;
}

// A knob value that selects division i.
float knobFor(int i) { return i == 20 ? 0.0f : 1.0f - (float(i) + 0.5f) / 20.0f; }
} // namespace

TEST(SyncedEffect, DivisionNamesFollowTheKnobFromFastToSlow)
{
    const char* const names[21] = {
        "1/64",
        "Triplet 1/32",
        "Dotted 1/64",
        "1/32",
        "Triplet 1/16",
        "Dotted 1/32",
        "1/16",
        "Triplet 1/8",
        "Dotted 1/16",
        "1/8",
        "Triplet quarter",
        "Dotted 1/8",
        "Quarter",
        "Triplet Half",
        "Dotted Quarter",
        "Half",
        "Dotted Half",
        "1 Bar",
        "2 Bars",
        "4 Bars",
        "8 Bars",
    };
    TestGraph g;
    syncedEffect fx(&g.timing);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(fx.getSyncDivisionName(knobFor(i)), names[i]) << i;
    EXPECT_EQ(fx.getSyncDivisionName(1.0f), "1/64");
    EXPECT_EQ(fx.getSyncDivisionName(0.0f), "8 Bars");
    // Out of range and NaN knobs land on the nearest end.
    EXPECT_EQ(fx.getSyncDivisionName(7.0f), "1/64");
    EXPECT_EQ(fx.getSyncDivisionName(-7.0f), "8 Bars");
    EXPECT_EQ(fx.getSyncDivisionName(std::nanf("")), "1/64");
    EXPECT_EQ(fx.getSyncDivisionName(INFINITY), "1/64");
    EXPECT_EQ(fx.getSyncDivisionName(-INFINITY), "8 Bars");
}

TEST(SyncedEffect, RateLaws)
{
    TestGraph g;
    syncedEffect fx(&g.timing);
    EXPECT_FLOAT_EQ(fx.getTempo(), 111.0f); // until a node stores the graph's tempo
    fx.storeTempo(120.0f);
    struct Case
    {
        const char* division;
        double hz;
    };
    for (const Case c : { Case { "Quarter", 2.0 }, Case { "1 Bar", 0.5 }, Case { "1/64", 32.0 },
                          Case { "8 Bars", 0.0625 }, Case { "Dotted 1/8", 8.0 / 3.0 }, Case { "Triplet 1/16", 12.0 } })
    {
        for (int i = 0; i < 21; ++i)
        {
            if (fx.getSyncDivisionName(knobFor(i)) == c.division)
            {
                EXPECT_NEAR(fx.getSyncedRate(knobFor(i)), c.hz, c.hz * 1e-6) << c.division;
            }
        }
    }
    EXPECT_FLOAT_EQ(freeRate(0.0f), 0.05f);
    EXPECT_NEAR(freeRate(1.0f), 49.945905f, 1e-4f);
    EXPECT_FLOAT_EQ(freeRate(-1.0f), 0.05f);
    EXPECT_FLOAT_EQ(freeRate(std::nanf("")), 0.05f);
    EXPECT_NEAR(fx.getRate(false, 1.0f, 1.0f), 99.945905f, 1e-3f);
    EXPECT_FLOAT_EQ(fx.getRate(false, 0.5f, -10.0f), 0.05f);
    EXPECT_FLOAT_EQ(fx.getRate(false, 0.5f, std::nanf("")), 0.05f);
    fx.storeTempo(0.0f);
    EXPECT_GT(fx.getTempo(), 0.0f);
}

TEST(LFOShapeNode, MeasuredRatesMatchTheLaws)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        bool synced;
        float knob;
        float cv;
        double hz;
        double seconds;
    };
    // Synced at the graph's 120 BPM; free at the knob's ends; CV adds 50 Hz per unit.
    for (const Case c : { Case { true, knobFor(12), 0.0f, 2.0, 3.0 }, Case { true, knobFor(17), 0.0f, 0.5, 8.0 },
                          Case { false, 1.0f, 0.0f, 49.945905, 0.5 }, Case { false, 1.0f, 1.0f, 99.945905, 0.5 },
                          Case { false, 0.5f, 0.0f, 0.05 + 49.895905 * std::pow(0.5, 6.265364), 30.0 } })
    {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz");
        LfoRig r;
        r.set(0, 0.0f); // sine
        r.set(1, c.knob);
        r.set(3, c.synced ? 1.0f : 0.0f);
        r.set(7, c.cv);
        r.run(int(c.seconds * kLfoRate / kLfoBlock));
        const double measured = zeroCrossingFrequency(centred(r.trace), kLfoRate);
        // The per-frame increment is truncated to an integer, and the accumulator keeps 24
        // significant bits of its 28-bit phase: in the upper half of the cycle the increment
        // moves by up to 8, so the rate may be off by about (1 + 4) / increment.
        const double increment = c.hz * 268435456.0 / kLfoRate;
        EXPECT_NEAR(measured, c.hz, c.hz * 6.0 / increment);
        EXPECT_EQ(r.node->isSynced(), c.synced);
    }
}

// At 384 kHz the slowest free rate is a step of under 9 per frame, which rounding the accumulator
// in the top half of the cycle (to multiples of 16) would swallow: the LFO would stop half way
// and stay there. It comes round.
TEST(LFOShapeNode, SlowestRateKeepsCyclingAt384kHz)
{
    ScopedFlushDenormals ftz;
    LfoRig r;
    r.driver = std::make_unique<BlockDriver>(r.graph, 384000.0, 128);
    r.set(0, 2.0f); // rising ramp: the phase itself
    r.set(1, 0.0f); // 0.05 Hz
    float previous = 0.0f;
    int wraps = 0;
    for (int b = 0; b < int(30.0 * 384000.0 / 128.0) && wraps < 1; ++b)
    {
        r.driver->render(128, 128);
        const float now = r.out()[511][0];
        wraps += now < previous - 0.5f ? 1 : 0;
        previous = now;
    }
    EXPECT_EQ(wraps, 1) << "the ramp stopped at " << previous;
}

// A free cycle lasts 1 / rate at every host rate the plug-in accepts, the slowest ones too (where
// a step per frame is a few dozen of the accumulator's units), within 5 %. The rising ramp is the
// phase itself: one period is the time it takes to come back to where it was after the first
// block, interpolated between block ends.
TEST(LFOShapeNode, FreeCycleLastsOnePeriodAtEveryHostRate)
{
    ScopedFlushDenormals ftz;
    for (const double hostRate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const double hz : { 0.05, 0.1, 0.25, 1.0 })
        {
            SCOPED_TRACE(testing::Message() << hz << " Hz at " << hostRate << " Hz");
            LfoRig r;
            r.driver = std::make_unique<BlockDriver>(r.graph, hostRate, 128);
            r.set(LFOShapeNode::shapeIn, 2.0f);
            r.set(LFOShapeNode::freq, 0.0f); // 0.05 Hz, and the CV adds 50 Hz per unit
            r.set(LFOShapeNode::control, float((hz - 0.05) / 50.0));
            const double blockSeconds = 128.0 / hostRate;
            const double period = cycleSeconds([&] { r.driver->render(128, 128); },
                                               [&] { return double(r.out()[kLfoBlock - 1][0]); }, blockSeconds,
                                               int(1.2 / hz / blockSeconds));
            EXPECT_NEAR(period, 1.0 / hz, 0.05 / hz);
        }
}

TEST(LFOShapeNode, ShapesFollowTheirLawsFromTheStartOfTheCycle)
{
    ScopedFlushDenormals ftz;
    auto expected = [](int shape, double p) {
        switch (shape)
        {
        case 0:
            return 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * (p + 0.75)); // starts at its minimum
        case 1:
            return p < 0.5 ? 2.0 * p : 1.0 - (p - 0.5) * 2.0;
        case 2:
            return p;
        case 3:
            return 1.0 - p;
        default:
            return p < 0.5 ? 1.0 : 0.0;
        }
    };
    // 1 Hz free rate: a cycle is 176,400 frames.
    const float knob1Hz = float(std::pow((1.0 - 0.05) / 49.895905, 1.0 / 6.265364));
    for (int shape = 0; shape < 5; ++shape)
    {
        SCOPED_TRACE(shape);
        LfoRig r;
        r.set(0, float(shape));
        r.set(1, knob1Hz);
        r.run(int(0.8 * kLfoRate / kLfoBlock));
        for (const double p : { 0.0, 0.1, 0.25, 0.4, 0.6, 0.75 })
            EXPECT_NEAR(r.trace[size_t(p * kLfoRate)], expected(shape, p), 5e-3) << "phase " << p;
        // The same value in all four lanes.
        const Float4 f = r.out()[7];
        EXPECT_TRUE(f[0] == f[1] && f[1] == f[2] && f[2] == f[3]);
    }
}

TEST(LFOShapeNode, SineIsCloseToATrueSine)
{
    ScopedFlushDenormals ftz;
    LfoRig r;
    r.set(0, 0.0f);
    r.set(1, 1.0f);
    r.run(8);
    const double hz = 49.945905;
    double worst = 0.0;
    for (size_t i = 0; i < r.trace.size(); ++i)
    {
        const double phase = double(i) * hz / kLfoRate + 0.75;
        worst = std::max(worst, std::fabs(r.trace[i] - (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * phase))));
    }
    // Rate truncation drifts the phase by far less than this over 4096 frames.
    EXPECT_LT(worst, 2e-3);
    for (const float p : { 0.0f, 0.25f, 0.5f, 0.75f })
        EXPECT_NEAR(syncedEffect::sineShape(p), 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * p), 2e-3) << p;
}

TEST(LFOShapeNode, SampleAndHoldChangesOnlyWhenTheCycleWraps)
{
    ScopedFlushDenormals ftz;
    LfoRig r;
    r.set(0, 5.0f);
    r.set(1, 1.0f); // about 50 Hz
    r.run(300);
    std::vector<size_t> changes;
    for (size_t i = 1; i < r.trace.size(); ++i)
    {
        ASSERT_GE(r.trace[i], 0.0f);
        ASSERT_LT(r.trace[i], 1.0f);
        if (r.trace[i] != r.trace[i - 1])
            changes.push_back(i);
    }
    ASSERT_GT(changes.size(), 30u);
    const double period = kLfoRate / 49.945905;
    for (size_t k = 1; k < changes.size(); ++k)
        EXPECT_NEAR(double(changes[k] - changes[k - 1]), period, 2.0);
}

TEST(LFOShapeNode, RestartDrawsANewHeldValueOnTheFirstTick)
{
    TestGraph g;
    g.timing.update();
    syncedEffect fx(&g.timing);
    const float first = fx.tick(5, 1.0f, 0.0f, false);
    EXPECT_EQ(fx.tick(5, 1.0f, 0.0f, false), first); // no wrap: held
    fx.restartPhase();
    const float next = fx.tick(5, 1.0f, 0.0f, false);
    EXPECT_NE(next, first);
    EXPECT_EQ(fx.tick(5, 1.0f, 0.0f, false), next);
}

TEST(LFOShapeNode, GateRetriggersOnlyWhenEnabled)
{
    ScopedFlushDenormals ftz;
    for (const bool enabled : { true, false })
    {
        LfoRig r;
        r.set(0, 2.0f); // ramp up: the output is the phase
        r.set(1, 0.5f);
        r.set(4, enabled ? 1.0f : 0.0f);
        r.run(30);
        const float before = r.trace.back();
        ASSERT_GT(before, 0.01f);
        r.set(5, 1.0f);
        r.run(1);
        const float atGate = r.trace[r.trace.size() - kLfoBlock];
        if (enabled)
            EXPECT_EQ(atGate, 0.0f);
        else
            EXPECT_GT(atGate, before);
        // A held gate does not retrigger again.
        r.run(1);
        EXPECT_GT(r.trace[r.trace.size() - kLfoBlock], r.trace[r.trace.size() - kLfoBlock - 1]);
    }
}

// A note's trigger restarts the cycle in every block that carries one, also in the block right
// after another trigger (notes a few frames apart start blocks back to back), where a gate held
// over both restarts it only once; with the key reset off it restarts nothing.
TEST(LFOShapeNode, TriggerRestartsInEveryBlockThatCarriesOne)
{
    ScopedFlushDenormals ftz;
    for (const bool enabled : { true, false })
    {
        SCOPED_TRACE(enabled ? "key reset on" : "key reset off");
        LfoRig r;
        r.set(LFOShapeNode::shapeIn, 2.0f); // ramp up: the output is the phase
        r.set(LFOShapeNode::freq, 0.5f);
        r.set(LFOShapeNode::gateEnable, enabled ? 1.0f : 0.0f);
        r.run(30);
        ASSERT_GT(r.trace.back(), 0.01f);
        r.set(LFOShapeNode::triggerIn, 1.0f);
        for (int block = 0; block < 2; ++block)
        {
            const float before = r.trace.back();
            r.run(1);
            const float first = r.trace[r.trace.size() - kLfoBlock];
            if (enabled)
                EXPECT_EQ(first, 0.0f) << "block " << block;
            else
                EXPECT_GT(first, before) << "block " << block;
        }
    }
}

TEST(LFOShapeNode, PhaseInputOffsetsTheCycle)
{
    ScopedFlushDenormals ftz;
    LfoRig r;
    r.set(0, 2.0f);
    r.set(1, 0.0f); // 0.05 Hz: nearly still
    r.set(2, 0.25f);
    r.run(1);
    EXPECT_NEAR(r.trace[0], 0.25f, 1e-6f);
    r.set(2, -1.75f); // keeps the fraction, then wraps into [0, 1)
    r.run(1);
    EXPECT_NEAR(r.trace[r.trace.size() - kLfoBlock], 0.25f, 1e-3f);
}

TEST(SyncedEffect, ResyncToPositionSetsThePhaseOfTheDivision)
{
    TestGraph g;
    g.timing.update();
    syncedEffect fx(&g.timing);
    const float quarter = knobFor(12);
    struct Case
    {
        double ppq;
        float phase;
    };
    for (const Case c : { Case { 10.5, 0.5f }, Case { 3.0, 0.0f }, Case { -0.25, 0.75f } })
    {
        fx.resyncToPosition(c.ppq, quarter);
        EXPECT_NEAR(fx.tick(2, 0.05f, 0.0f, false), c.phase, 1e-6f) << c.ppq;
    }
    fx.resyncToPosition(10.5, knobFor(17)); // "1 Bar": 10.5 mod 4 = 2.5 beats
    EXPECT_NEAR(fx.tick(2, 0.05f, 0.0f, false), 0.625f, 1e-6f);
    fx.resyncToPosition(std::nan(""), quarter);
    EXPECT_FLOAT_EQ(fx.tick(2, 0.05f, 0.0f, false), 0.0f);
    fx.resyncToPosition(1e300, quarter);
    EXPECT_TRUE(std::isfinite(fx.tick(2, 0.05f, 0.0f, false)));
}

// The jump over unread frames must land on the accumulator, and report the wraps, that the
// tick's update gives frame by frame: from any start (negative after a resync, on and around
// binade edges and the wrap), for steps with and without rounding ties, tiny and over a cycle.
TEST(SyncedEffect, AccumulatorJumpMatchesTheFrameByFrameUpdate)
{
    std::mt19937 rng(20261214);
    const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const auto randomStart = [&]() -> int32_t {
        const int32_t span = int32_t(lfo_detail::phaseMask);
        switch (pick(4))
        {
        case 0: return int32_t(pick(2u * uint32_t(span) + 1u)) - span; // anywhere, negative too
        case 1: return int32_t((1u << (24 + pick(5))) + pick(65) - 32u) & span; // around an edge
        case 2: return span - int32_t(pick(64)); // just below the wrap
        default: return int32_t(pick(1u << 24));
        }
    };
    const auto randomStep = [&]() -> uint32_t {
        switch (pick(6))
        {
        case 0: return pick(4); // rounds to nothing in the upper binades
        case 1:
        {
            const uint32_t u = 2u << pick(4); // an odd half of a rounding unit: ties
            return u * pick(4096) + u / 2u;
        }
        case 2: return pick(1u << 20);
        case 3: return 0x10000000u + pick(0x70000000u); // a cycle or more per frame
        case 4: return uint32_t(int32_t(2147483520.0f));
        default: return pick(0x10000000u);
        }
    };
    for (int c = 0; c < 40000; ++c)
    {
        const int32_t start = randomStart();
        const uint32_t step = randomStep();
        const int steps = 1 + int(pick(c % 8 == 0 ? 4096u : 300u));
        int32_t a = start;
        std::vector<int> wraps;
        for (int i = 0; i < steps; ++i)
        {
            a = static_cast<int32_t>(static_cast<float>(a));
            const uint32_t sum = static_cast<uint32_t>(a) + step;
            a = static_cast<int32_t>(sum & lfo_detail::phaseMask);
            if ((sum & ~lfo_detail::phaseMask) != 0)
                wraps.push_back(i);
        }
        std::vector<int> jumpedWraps;
        const int32_t jumped =
            lfo_detail::jumpAccumulator(start, step, steps, [&jumpedWraps](int i) { jumpedWraps.push_back(i); });
        ASSERT_EQ(a, jumped) << "start " << start << " step " << step << " steps " << steps;
        ASSERT_EQ(wraps, jumpedWraps) << "start " << start << " step " << step << " steps " << steps;
    }
}

// Off 4 x 44.1 kHz the accumulator carries the increment's fraction: a step, and the walk and
// the jump over a block, must leave the accumulator, the fraction and the wraps of the update
// frame by frame, for increments tiny, fractional, just below and beyond a cycle, starts anywhere
// (negative or past the 28 bits after a resync, just below the wrap) and blocks of any length.
TEST(SyncedEffect, CarriedWalkAndJumpMatchTheFrameByFrameStep)
{
    std::mt19937 rng(20261217);
    const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const auto randomIncrement = [&]() -> float {
        switch (pick(6))
        {
        case 0: return 0.0f;
        case 1: return float(pick(1000)) / 997.0f; // below one unit: only the fraction moves
        case 2: return std::ldexp(float(pick(1u << 24)) + 0.37f, int(pick(7))); // fractional
        case 3: return float(lfo_detail::phaseMask) + float(pick(3)); // about a cycle a frame
        case 4: return lfo_detail::maxIncrement;
        default: return float(pick(1u << 20)) + float(pick(256)) / 256.0f;
        }
    };
    const auto randomStart = [&]() -> int32_t {
        switch (pick(4))
        {
        case 0: return int32_t(rng()); // anywhere, negative and past the 28 bits too
        case 1: return int32_t(lfo_detail::phaseMask) - int32_t(pick(64)); // just below the wrap
        default: return int32_t(pick(lfo_detail::phaseMask + 1u));
        }
    };
    syncedEffect effect(nullptr);
    for (int c = 0; c < 20000; ++c)
    {
        effect.accumulator = randomStart();
        effect.accumulatorFraction = pick(4) == 0 ? 0xFFFFFFFFu - pick(16) : uint32_t(rng());
        const float increment = randomIncrement();
        // Every other case the step alone, with an increment that changes from frame to frame.
        const bool changing = c % 2 == 1;
        const float other = changing ? randomIncrement() : increment;
        const int steps = int(pick(c % 8 == 0 ? 4096u : 600u));
        SCOPED_TRACE(testing::Message() << "start " << effect.accumulator << " fraction " << effect.accumulatorFraction
                                        << " increment " << increment << " and " << other << " steps " << steps);

        syncedEffect::Runner stepped(effect), walked(effect), jumped(effect);
        stepped.carry = walked.carry = jumped.carry = true;
        std::vector<int> wraps, steppedWraps, walkedWraps, jumpedWraps;
        std::vector<int32_t> held, walkedHeld;
        // The update as the tick defines it: whole units, then the fraction owed.
        int32_t a = effect.accumulator;
        uint32_t fraction = effect.accumulatorFraction;
        for (int i = 0; i < steps; ++i)
        {
            held.push_back(a);
            const float x = i % 3 == 2 ? other : increment;
            const int32_t whole = static_cast<int32_t>(x);
            const uint64_t owed = uint64_t { fraction }
                                  + static_cast<uint64_t>(static_cast<double>(x - static_cast<float>(whole)) * 4294967296.0);
            fraction = static_cast<uint32_t>(owed);
            const uint32_t sum = static_cast<uint32_t>(a) + static_cast<uint32_t>(whole)
                                 + static_cast<uint32_t>(owed >> 32);
            a = static_cast<int32_t>(sum & lfo_detail::phaseMask);
            if ((sum & ~lfo_detail::phaseMask) != 0)
                wraps.push_back(i);
            if (stepped.step(x))
                steppedWraps.push_back(i);
        }
        if (changing)
        {
            ASSERT_EQ(a, stepped.accumulator);
            ASSERT_EQ(fraction, stepped.fraction);
            ASSERT_EQ(wraps, steppedWraps);
            continue;
        }
        walked.walk(
            increment, steps,
            [&walkedHeld](int, int32_t b, uint32_t r, int t) {
                for (int j = 0; j < t; ++j)
                    walkedHeld.push_back(int32_t(uint32_t(b) + uint32_t(j) * r));
            },
            [&walkedWraps](int i) { walkedWraps.push_back(i); });
        jumped.jump(increment, steps, [&jumpedWraps](int i) { jumpedWraps.push_back(i); });

        for (const syncedEffect::Runner* r : { &stepped, &walked, &jumped })
        {
            ASSERT_EQ(a, r->accumulator);
            ASSERT_EQ(fraction, r->fraction);
        }
        ASSERT_EQ(held, walkedHeld);
        ASSERT_EQ(wraps, steppedWraps);
        ASSERT_EQ(wraps, walkedWraps);
        ASSERT_EQ(wraps, jumpedWraps);
    }
}

// A read LFO renders its block in runs (phases four at a time): every frame must be what the
// tick gives frame by frame, for each shape, at slow, fast and over-cycle rates, with a phase
// input that moves every frame (now and then beyond a cycle, or NaN), across resyncs to negative
// positions and blocks of every length.
TEST(LFOShapeNode, ARenderedBlockIsTheTickFrameByFrame)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        float knob;
        float cv;
    };
    const auto offsetAt = [](int64_t frame) {
        if (frame % 97 == 13)
            return std::nanf("");
        if (frame % 89 == 5)
            return 1.5f + float(frame % 3);
        if (frame % 83 == 7)
            return -0.7f - float(frame % 2);
        return 0.3f * float(std::sin(0.001 * double(frame)));
    };
    // At 44.1 kHz the accumulator rounds as the cycle times were set; at 96 kHz it carries a fraction.
    for (const double hostRate : { 44100.0, 96000.0 })
    for (int shape = 0; shape <= 5; ++shape)
        for (const Case c : { Case { 0.0f, 0.0f }, Case { 0.6f, 0.0f }, Case { 1.0f, 0.0f }, Case { 0.5f, 2000.0f } })
        {
            SCOPED_TRACE(testing::Message() << hostRate << " Hz, shape " << shape << " knob " << c.knob << " cv " << c.cv);
            LfoRig r;
            r.driver = std::make_unique<BlockDriver>(r.graph, hostRate, 128);
            r.set(LFOShapeNode::shapeIn, float(shape));
            r.set(LFOShapeNode::freq, c.knob);
            r.set(LFOShapeNode::control, c.cv);
            r.source->setGenerator([&](int port, int64_t frame) {
                if (port == LFOShapeNode::phaseIn)
                    return Float4(offsetAt(frame));
                return Float4(port == LFOShapeNode::shapeIn ? float(shape)
                                  : port == LFOShapeNode::freq ? c.knob
                                  : port == LFOShapeNode::control ? c.cv
                                                                  : 0.0f);
            });
            syncedEffect reference(&r.graph.timing);
            Port* out = r.graph.getPort(LfoRig::kFirst + LFOShapeNode::output);
            // Each sub-block is checked once it has rendered: before the next, and after the host block.
            int64_t subBlockStart = -1;
            int block = 0;
            const auto check = [&] {
                if (subBlockStart < 0)
                    return;
                reference.storeTempo(r.node->effect.getTempo());
                const float rate = reference.getRate(false, c.knob, c.cv);
                const int frames = int(r.source->frameCounter - subBlockStart);
                for (int i = 0; i < frames; ++i)
                {
                    const float expected = reference.tick(shape, rate, offsetAt(subBlockStart + i), false);
                    ASSERT_EQ(expected, out->buffer[i][0]) << "block " << block << " frame " << i;
                }
                ASSERT_EQ(reference.accumulator, r.node->effect.accumulator) << "block " << block;
                ASSERT_EQ(reference.accumulatorFraction, r.node->effect.accumulatorFraction) << "block " << block;
                ASSERT_EQ(reference.phase, r.node->effect.phase) << "block " << block;
                subBlockStart = -1;
            };
            std::vector<float> scratch;
            for (; block < 120; ++block)
            {
                if (block % 40 == 20)
                {
                    r.node->effect.resyncToPosition(-1.7 - block, c.knob);
                    reference.resyncToPosition(-1.7 - block, c.knob);
                }
                r.driver->renderHostBlock(1 + (block * 37) % 300, scratch, [&](int, int) {
                    check();
                    subBlockStart = r.source->frameCounter;
                    ++r.graph.modulationStamp;
                    out->modulationRead = r.graph.modulationStamp;
                });
                check();
                if (HasFatalFailure())
                    return;
            }
        }
}

TEST(LFOShapeNode, BadSelectorsAndControlsFreezeOrLimitWithoutUndefinedBehaviour)
{
    ScopedFlushDenormals ftz;
    for (const float shape : { std::nanf(""), 6.0f, 1e30f, -1.0f, -1e30f, INFINITY })
    {
        SCOPED_TRACE(shape);
        LfoRig r;
        r.set(0, 2.0f);
        r.set(1, 0.5f);
        r.run(4);
        const float last = r.trace.back();
        r.set(0, shape);
        r.run(2);
        for (size_t i = r.trace.size() - 2 * kLfoBlock; i < r.trace.size(); ++i)
            ASSERT_EQ(r.trace[i], last);
    }
    // A shape just above -1 truncates to 0: the sine.
    EXPECT_EQ(selectorIndex(-0.5f, 6, -1), 0);
    EXPECT_EQ(selectorIndex(5.99f, 6, -1), 5);

    for (const float cv : { std::nanf(""), 1e30f, -1e30f, INFINITY })
    {
        SCOPED_TRACE(cv);
        LfoRig r;
        r.set(0, 0.0f);
        r.set(1, std::nanf(""));
        r.set(2, std::nanf(""));
        r.set(7, cv);
        r.run(2);
        EXPECT_TRUE(allFinite(r.trace));
    }
}

TEST(LFOShapeNode, TakesTheGraphTempo)
{
    ScopedFlushDenormals ftz;
    LfoRig r;
    EXPECT_FLOAT_EQ(r.node->effect.getTempo(), 111.0f);
    r.graph.setTempo(90.0f);
    r.run(1);
    EXPECT_FLOAT_EQ(r.node->effect.getTempo(), 90.0f);
    r.graph.setTempo(0.0f);
    r.run(1);
    EXPECT_GT(r.node->effect.getTempo(), 0.0f);
    EXPECT_EQ(r.node->getDivisionName(0.0f), "8 Bars");
}

TEST(LFOShapeNode, OnDemandAndIdleSkipLeaveOrClearAnUnreadOutput)
{
    ScopedFlushDenormals ftz;
    LfoRig r; // nothing reads the output
    r.set(0, 2.0f);
    r.set(1, 0.5f);
    r.run(1);
    Float4* o = r.graph.getPort(LfoRig::kFirst + LFOShapeNode::output)->buffer;
    o[3] = Float4(9.0f);
    r.node->onDemand = 1;
    r.run(1);
    EXPECT_EQ(o[3][0], 9.0f); // left as it was
    r.node->onDemand = 0;
    r.graph.requestIdleSkip();
    r.run(1);
    EXPECT_EQ(o[3][0], 0.0f); // cleared
}

// An LFO whose output nothing reads only advances its phase. A routing added after a long
// unread stretch must find it exactly where an LFO that rendered all along is: the same bits
// from its first block on, and the same display value on every block before.
TEST(LFOShapeNode, AnUnreadLfoKeepsItsPhaseForALaterRouting)
{
    ScopedFlushDenormals ftz;
    for (const double hostRate : { 44100.0, 96000.0 })
    for (int shape : { int(syncedEffect::sine), int(syncedEffect::triangle), int(syncedEffect::square),
                       int(syncedEffect::sampleAndHold) })
    {
        SCOPED_TRACE(testing::Message() << hostRate << " Hz, shape " << shape);
        constexpr int kRead = 8, kUnread = 17;
        TestGraph graph({ .nodeIndexMax = 8, .portIndexMax = 26 });
        SourceNode* source = nullptr;
        LFOShapeNode* nodes[2] = {};
        graph.build = [&](TestGraph& t) {
            source = t.add("src", new SourceNode(&t, 0, 8, 0.0f));
            nodes[0] = t.add("read", new LFOShapeNode(&t, kRead));
            nodes[1] = t.add("unread", new LFOShapeNode(&t, kUnread));
            for (int first : { kRead, kUnread })
                for (int i = 0; i < 8; ++i)
                    t.getPort(first + i)->connect(source->out(i));
        };
        {
            CaptureStdout quiet;
            graph.start();
        }
        source->setConstant(LFOShapeNode::shapeIn, Float4(float(shape)));
        source->setConstant(LFOShapeNode::freq, Float4(0.83f));
        source->setConstant(LFOShapeNode::phaseIn, Float4(0.1f));
        BlockDriver driver(graph, hostRate, 128);
        Port* read = graph.getPort(kRead + LFOShapeNode::output);
        Port* unread = graph.getPort(kUnread + LFOShapeNode::output);
        bool routed = false;
        // Stands in for the modulation matrix: a new stamp every block, the ports it reads marked.
        const auto matrix = [&](int, int) {
            ++graph.modulationStamp;
            read->modulationRead = graph.modulationStamp;
            if (routed)
                unread->modulationRead = graph.modulationStamp;
        };
        std::vector<float> out;
        for (int block = 0; block < 400; ++block)
        {
            routed = block >= 390;
            // A transport restart (a pending draw) and a resync to a negative position (a
            // negative accumulator) while one of them is unread.
            for (LFOShapeNode* n : nodes)
            {
                if (block == 100)
                    n->effect.restartPhase();
                if (block == 200)
                    n->effect.resyncToPosition(-3.3, 0.6f);
            }
            driver.renderHostBlock(block % 3 == 0 ? 300 : 128, out, matrix);
            ASSERT_EQ(nodes[0]->getLastOutput(), nodes[1]->getLastOutput()) << "block " << block;
            EXPECT_EQ(nodes[0]->effect.accumulator, nodes[1]->effect.accumulator);
            EXPECT_EQ(nodes[0]->effect.accumulatorFraction, nodes[1]->effect.accumulatorFraction);
        }
        EXPECT_EQ(0, std::memcmp(read->buffer, unread->buffer, Port::blockBytes));
    }
}
