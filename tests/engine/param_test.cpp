#include "engine/graph.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;
using namespace velmora::test;

namespace
{
// A graph with one parameter (output port 0) read by a sink (port 1).
struct ParamFixture
{
    explicit ParamFixture(ParamRange range = { 0.0f, 1.0f, 0.0f, 0 }, bool toggle = false, ParamMapFn mapping = {},
                          float readerFixedGain = -1.0f)
        : graph(TestGraph::Config { 8, 8, -1 }, &host)
    {
        graph.build = [=, this](TestGraph& g) {
            const int idx = g.allocateNodeIndex();
            Node* n = toggle ? g.addToggleParam("level", idx, 0, range.defaultValue, mapping)
                             : g.addParam("level", idx, 0, range.min, range.max, range.defaultValue, range.steps,
                                          mapping);
            param = static_cast<Param*>(n);
            sink = g.add("sink", new SinkNode(&g, 1));
            sink->in()->connect(g.getPort(0));
            if (readerFixedGain >= 0.0f)
                sink->in()->setFixedGain(readerFixedGain);
        };
        graph.start();
    }

    // Prepares a control block of 512 frames, as the processor does before rendering.
    void beginBlock(double rate = 44100.0)
    {
        graph.timing.sampleRate = static_cast<float>(rate);
        graph.timing.hostBlockSize = 128;
        graph.timing.rateChanged = 1;
        graph.timing.update();
    }
    // Renders one sub-block of 512 frames; returns lane 0 of what the sink read.
    std::vector<float> block()
    {
        std::vector<float> out(2 * 128);
        const size_t before = sink->captured[0].size();
        graph.render(true, -1, out.data());
        std::vector<float> lane0;
        for (size_t i = before; i < sink->captured[0].size(); ++i)
            lane0.push_back(sink->captured[0][i][0]);
        return lane0;
    }

    FakeHost host;
    TestGraph graph;
    Param* param = nullptr;
    SinkNode* sink = nullptr;
};
} // namespace

TEST(Param, QuantiseRoundsToStepsAndClamps)
{
    struct Case
    {
        float min, max;
        int steps;
        float in, out;
    };
    const Case cases[] = {
        { 0, 1, 5, 0.6f, 0.5f },  { 0, 1, 5, 0.63f, 0.75f }, { 0, 1, 5, 0.0f, 0.0f },  { 0, 1, 5, 1.0f, 1.0f },
        { 0, 1, 5, -3.0f, 0.0f }, { 0, 1, 5, 7.0f, 1.0f },   { 0, 1, 0, 0.37f, 0.37f }, { 0, 1, 0, 1.5f, 1.0f },
        { 1, 0, 0, 2.0f, 1.0f },  { 1, 0, 0, -2.0f, 0.0f },  { 1, 0, 0, 0.3f, 0.3f },  { -24, 24, 49, 3.4f, 3.0f },
        // One step: no spacing to round to, and no division by zero.
        { 0, 10, 1, 3.3f, 3.3f }, { 0, 10, 1, 12.0f, 10.0f },
        { 0, 1, 0, std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };
    for (const Case& c : cases)
    {
        ParamFixture f({ c.min, c.max, c.min, c.steps });
        EXPECT_FLOAT_EQ(f.param->quantise(c.in), c.out)
            << c.min << ".." << c.max << " steps " << c.steps << " in " << c.in;
        f.param->setValue(c.in);
        EXPECT_TRUE(std::isfinite(f.param->getValue()));
    }
}

TEST(Param, SmoothingCoefficientKeepsTheGlideTimeAcrossRates)
{
    struct Case
    {
        double hostRate;
        float coefficient;
    };
    // At 4 x 44,100 the coefficient is the time constant; at 4 x 48,000 it is a / (a + 192,000) with
    // a = 0.0005 x 176,400 / 0.9995.
    const float a = 0.0005f * 176400.0f / 0.9995f;
    const Case cases[] = { { 44100.0, 0.0005f }, { 48000.0, a / (a + 192000.0f) } };
    for (const Case& c : cases)
    {
        ParamFixture f;
        f.beginBlock(c.hostRate);
        f.param->setValue(1.0f);
        const std::vector<float> ramp = f.block();
        ASSERT_EQ(ramp.size(), 512u);
        // Each frame holds the value before its step: 0, then 1 - (1 - c).
        EXPECT_EQ(ramp[0], 0.0f);
        EXPECT_NEAR(ramp[1], c.coefficient, 3e-7f) << c.hostRate;
        EXPECT_NEAR(f.param->smoother.coefficient, c.coefficient, 1e-9f);

        // The same time constant at both rates: distance to the target after 10 ms.
        const int framesIn10ms = static_cast<int>(c.hostRate * 4 * 0.01);
        double remaining = 1.0;
        for (int i = 0; i < framesIn10ms; ++i)
            remaining *= 1.0 - f.param->smoother.coefficient;
        EXPECT_NEAR(remaining, std::exp(-0.01 * 0.0005 * 176400.0 / 0.9995), 2e-3);
    }
}

TEST(Param, SettledValueIsAConstantAndRampsGlideToTheTarget)
{
    ParamFixture f;
    f.beginBlock();
    EXPECT_FALSE(f.param->isRamping());
    std::vector<float> b = f.block();
    EXPECT_EQ(b.front(), 0.0f);
    EXPECT_EQ(b.back(), 0.0f);

    f.beginBlock();
    f.param->setValue(1.0f);
    EXPECT_TRUE(f.param->isRamping());
    b = f.block();
    for (size_t i = 1; i < b.size(); ++i)
        ASSERT_GT(b[i], b[i - 1]);
    // 511 steps of 0.9995.
    EXPECT_NEAR(b.back(), 1.0 - std::pow(0.9995, 511), 1e-4);
    // writeToFrame sees the target at once.
    Float4 frame;
    int count = 0;
    f.param->writeToFrame(count, frame, 0.0f);
    EXPECT_EQ(frame[0], 1.0f);
    EXPECT_EQ(count, 1);

    // Render until the glide has snapped to the target.
    for (int i = 0; i < 80 && f.param->isRamping(); ++i)
    {
        f.beginBlock();
        f.block();
    }
    EXPECT_FALSE(f.param->isRamping());
    f.beginBlock();
    b = f.block();
    EXPECT_EQ(b.front(), 1.0f);
}

TEST(Param, RampFramesAreTheSmootherStepsBitForBit)
{
    // Each ramp frame against a copy of the smoother stepped one frame at a time: across a rate
    // change, a change at a frame offset, and on to the frame where the glide snaps.
    for (const bool mapped : { false, true })
    {
        SCOPED_TRACE(mapped);
        ParamMapFn cube = [](Sugar*, float x) { return x * x * x - 0.25f; };
        ParamFixture f({ 0.0f, 1.0f, 0.0f, 0 }, false, mapped ? cube : ParamMapFn());
        const auto expect = [&](float v) { return mapped ? v * v * v - 0.25f : v; };
        f.beginBlock(48000.0);
        f.param->setValue(1.0f);
        ParamSmoother ref = f.param->smoother;
        const float offset = f.param->smootherOffset;
        const auto check = [&](const std::vector<float>& b, int from, int to) {
            for (int i = from; i < to; ++i)
            {
                const float v = ref.current - offset;
                ref.step();
                ASSERT_EQ(b[static_cast<size_t>(i)], expect(v)) << "frame " << i;
            }
        };
        check(f.block(), 0, 512);
        f.beginBlock(96000.0);
        check(f.block(), 0, 512);

        f.beginBlock(96000.0);
        f.param->handleMessage(77, 2, 0.25f);
        const std::vector<float> b = f.block();
        check(b, 0, 77);
        ref.target = 0.25f + offset;
        check(b, 77, 512);

        int blocks = 0;
        bool snapped = false;
        while (!snapped && blocks++ < 400)
        {
            f.beginBlock(96000.0);
            snapped = !ref.isMoving();
            check(f.block(), 0, 512);
        }
        ASSERT_TRUE(snapped);
        EXPECT_FALSE(f.param->isRamping());
        EXPECT_EQ(f.param->smoother.current, ref.current);
    }
}

TEST(Param, SteadyReadGivesTheValueOfEveryFrameWithoutTheBlock)
{
    for (const float readerGain : { -1.0f, 0.5f })
    {
        ParamFixture f({ 0.0f, 1.0f, 0.25f, 0 }, false, {}, readerGain);
        f.beginBlock();
        f.block();
        Port* in = f.sink->in();

        f.beginBlock();
        Float4 steady;
        ASSERT_TRUE(in->readSteady(steady));
        const Float4* block = in->read();
        for (int i = 0; i < f.graph.timing.blockFrames; ++i)
            for (int lane = 0; lane < 4; ++lane)
                ASSERT_EQ(block[i][lane], steady[lane]) << i;
        EXPECT_EQ(steady[0], readerGain >= 0.0f ? 0.125f : 0.25f);

        // A gliding parameter gives a ramp, not one value.
        f.param->setValue(1.0f);
        EXPECT_FALSE(in->readSteady(steady));
    }
}

TEST(Param, SuspendedGraphMakesChangesJump)
{
    ParamFixture f;
    f.graph.startPresetChange();
    f.param->setValue(0.8f);
    f.beginBlock();
    const std::vector<float> b = f.block();
    EXPECT_FALSE(f.param->isRamping());
    EXPECT_FLOAT_EQ(b.front(), 0.8f);
    EXPECT_FLOAT_EQ(b.back(), 0.8f);
    f.graph.finishPresetChange();
}

TEST(Param, RequestedValueIsCarriedOutByTheNextRender)
{
    ParamFixture f;
    int changes = 0;
    f.param->onChange = [&](Sugar*, Param*, float) { ++changes; };
    f.graph.startPresetChange();
    f.param->requestValue(0.3f);
    f.param->requestValue(0.8f); // the latest request wins
    EXPECT_EQ(f.param->getValue(), 0.0f);
    EXPECT_TRUE(f.param->isValueRequestPending());
    EXPECT_EQ(changes, 0);

    f.beginBlock();
    const std::vector<float> b = f.block();
    EXPECT_FALSE(f.param->isValueRequestPending());
    EXPECT_EQ(f.param->getValue(), 0.8f);
    EXPECT_EQ(changes, 1);
    EXPECT_FLOAT_EQ(b.front(), 0.8f); // suspended: the whole block at the new value
    f.graph.finishPresetChange();

    f.beginBlock();
    f.block();
    EXPECT_EQ(changes, 1) << "a request is carried out once";
}

TEST(Param, SampleAccurateChangeAtAnOffset)
{
    ParamFixture f;
    f.beginBlock();
    f.param->setValue(1.0f); // a moving ramp toward 1
    // A type-2 change at frame 100 before the block is read: frames 0..99 continue the old ramp,
    // the rest glide from there toward the new target 0.
    f.param->handleMessage(100, 2, 0.0f);
    const std::vector<float> b = f.block();
    ASSERT_EQ(b.size(), 512u);
    for (int i = 1; i < 100; ++i)
        ASSERT_GT(b[i], b[i - 1]) << i;
    EXPECT_NEAR(b[99], 1.0 - std::pow(0.9995, 99), 1e-5);
    for (int i = 101; i < 512; ++i)
        ASSERT_LT(b[i], b[i - 1]) << i;
    EXPECT_EQ(f.param->getValue(), 0.0f);

    // Offsets outside the block, and toggles, only change the value.
    f.beginBlock();
    f.param->handleMessage(600, 2, 0.5f);
    EXPECT_EQ(f.param->writePosition, 0);
    EXPECT_EQ(f.param->getValue(), 0.5f);
}

TEST(Param, ControllerChangesNotifyTheHostOnlyWhenTheValueChanges)
{
    ParamFixture f;
    int changes = 0;
    f.param->onChange = [&](Sugar*, Param* p, float v) {
        ++changes;
        EXPECT_EQ(p, f.param);
    };
    f.param->setFromController(0.0f); // already stored
    EXPECT_TRUE(f.host.requests.empty());
    f.param->setFromController(0.4f);
    ASSERT_EQ(f.host.requests.size(), 1u);
    EXPECT_EQ(f.host.requests[0].first, "level");
    EXPECT_FLOAT_EQ(f.host.requests[0].second, 0.4f);
    EXPECT_EQ(changes, 0); // setFromController does not call onChange

    f.param->handleMessage(0, 1, 0.6f);
    EXPECT_EQ(f.host.requests.size(), 2u);
    EXPECT_EQ(changes, 1);
    f.param->handleMessage(0, 0, 0.7f);
    EXPECT_EQ(f.host.requests.size(), 2u);
    EXPECT_EQ(changes, 2);
    f.param->handleMessage(0, 9, 0.1f);
    EXPECT_FLOAT_EQ(f.param->getValue(), 0.7f);
}

TEST(Param, MappingIsCachedAndAppliedToPorts)
{
    int calls = 0;
    ParamMapFn square = [&](Sugar*, float x) {
        ++calls;
        return x * x;
    };
    ParamFixture f({ 0.0f, 4.0f, 3.0f, 0 }, false, square);
    EXPECT_EQ(calls, 1); // primed at construction
    f.beginBlock();
    EXPECT_FLOAT_EQ(f.block().front(), 9.0f);
    f.beginBlock();
    f.block();
    EXPECT_EQ(calls, 1);
    EXPECT_FLOAT_EQ(f.param->getMappedValue(), 9.0f);
}

TEST(Param, MappingThatReadsTheRateIsRecomputedWhenTheRateChanges)
{
    // Like the glide: a per-sample coefficient that depends on the oversampled rate.
    const EngineTiming* timing = nullptr;
    ParamMapFn perSample = [&](Sugar*, float x) { return timing != nullptr ? x / timing->oversampledRate : 0.0f; };
    ParamFixture f({ 0.0f, 1.0f, 0.5f, 0 }, false, perSample);
    timing = &f.graph.timing;
    for (double rate : { 96000.0, 48000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        f.beginBlock(rate);
        const float expected = static_cast<float>(0.5 / (4.0 * rate));
        EXPECT_FLOAT_EQ(f.block().front(), expected);
        EXPECT_FLOAT_EQ(f.param->getMappedValue(), expected);
    }
}

TEST(Param, ToggleReadsAsAConstantAndOwnsOnlyFrameZero)
{
    ParamFixture f({ 0.0f, 1.0f, 1.0f, 0 }, true);
    EXPECT_EQ(f.param->getRange().steps, 2);
    f.param->setValue(0.7f); // toggles quantise to 0 or 1
    EXPECT_EQ(f.param->getValue(), 1.0f);
    f.beginBlock();
    const std::vector<float> b = f.block();
    EXPECT_EQ(b.front(), 1.0f);
    EXPECT_EQ(b.back(), 1.0f);
    f.param->process();
    EXPECT_EQ(f.graph.getPort(0)->buffer[0][0], 1.0f);
    EXPECT_EQ(f.graph.getPort(0)->buffer[1][0], 0.0f);
}

TEST(Param, ReaderFixedGainScalesUnlessItIsZeroOrOne)
{
    struct Case
    {
        float gain;
        float expected;
    };
    for (const Case c : { Case { 0.0f, 0.5f }, Case { 1.0f, 0.5f }, Case { 0.5f, 0.25f }, Case { 3.0f, 1.5f } })
    {
        ParamFixture f({ 0.0f, 1.0f, 0.5f, 0 }, false, {}, c.gain);
        f.beginBlock();
        EXPECT_FLOAT_EQ(f.block()[10], c.expected) << c.gain;
        // A moving ramp is scaled the same way.
        f.beginBlock();
        f.graph.setSuspended(false);
        f.param->setValue(1.0f);
        const std::vector<float> ramp = f.block();
        EXPECT_FLOAT_EQ(ramp[0], c.expected) << c.gain;
    }
}
