// Random CV source: stepped hold times, noise range and slew, the wander curve's bound and
// speed, and selector and rate edge cases.

#include "nodes/random_cv.h"

#include "engine/graph.h"
#include "support/block_driver.h"
#include "support/measure.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kRandomCvRate = 176400.0;
constexpr int kRandomCvBlock = 512;

// Source inputs: 0 freq, 1 slew, 2 syncEnable, 3 type, 4 control.
struct RandomRig
{
    static constexpr int kFirst = 8;

    explicit RandomRig(bool connectSlew = true, bool connectControl = true)
        : graph({ .nodeIndexMax = 4, .portIndexMax = 14 })
    {
        graph.build = [&](TestGraph& t) {
            source = t.add("src", new SourceNode(&t, 0, 5, 0.0f));
            node = t.add("rnd", new RandomCVNode(&t, kFirst));
            for (int i = 0; i < 5; ++i)
                if ((i != RandomCVNode::slewIn || connectSlew) && (i != RandomCVNode::control || connectControl))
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
            const Float4* o = out();
            for (int i = 0; i < kRandomCvBlock; ++i)
                trace.push_back(o[i][0]);
        }
    }
    const Float4* out() { return graph.getPort(kFirst + RandomCVNode::output)->buffer; }

    TestGraph graph;
    SourceNode* source = nullptr;
    RandomCVNode* node = nullptr;
    std::unique_ptr<BlockDriver> driver;
    std::vector<float> trace;
};

float knobForHz(double hz) { return float(std::pow((hz - 0.05) / 49.895905, 1.0 / 6.265364)); }

double lagOneCorrelation(const std::vector<float>& v)
{
    double mean = 0.0;
    for (float x : v)
        mean += x;
    mean /= double(v.size());
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < v.size(); ++i)
    {
        den += (v[i] - mean) * (v[i] - mean);
        if (i > 0)
            num += (v[i] - mean) * (v[i - 1] - mean);
    }
    return num / den;
}

std::vector<size_t> changeFrames(const std::vector<float>& v)
{
    std::vector<size_t> c;
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] != v[i - 1])
            c.push_back(i);
    return c;
}
} // namespace

TEST(RandomCVNode, SteppedValueHoldsForOneCycleOfTheRate)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        bool synced;
        float knob;
        double hz;
    };
    // 1 Hz free; "Quarter" at 120 BPM is 2 Hz.
    for (const Case c : { Case { false, knobForHz(1.0), 1.0 }, Case { true, 1.0f - 12.5f / 20.0f, 2.0 } })
    {
        SCOPED_TRACE(c.hz);
        RandomRig r;
        r.set(0, c.knob);
        r.set(2, c.synced ? 1.0f : 0.0f);
        r.run(int(3.5 * kRandomCvRate / kRandomCvBlock));
        EXPECT_EQ(r.node->isSynced(), c.synced);
        const auto changes = changeFrames(r.trace);
        ASSERT_GE(changes.size(), 3u);
        for (size_t k = 1; k < changes.size(); ++k)
            EXPECT_NEAR(double(changes[k] - changes[k - 1]), kRandomCvRate / c.hz, kRandomCvRate / c.hz * 0.005);
        for (float v : r.trace)
        {
            ASSERT_GE(v, 0.0f);
            ASSERT_LT(v, 1.0f);
        }
    }
}

TEST(RandomCVNode, NoiseIsRectifiedWhiteNoiseAndSlewSoftensIt)
{
    ScopedFlushDenormals ftz;
    {
        RandomRig r;
        r.set(3, 1.0f);
        r.run(100);
        double sum = 0.0;
        for (float v : r.trace)
        {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
            sum += v;
        }
        EXPECT_NEAR(sum / double(r.trace.size()), 0.5, 0.01); // mean of |uniform(-1, 1)|
    }
    struct Case
    {
        bool connect;
        float slew;
        double correlation;
    };
    // A slewed white noise is a first-order process with coefficient 0.5: lag-1 correlation 0.5.
    // A positive value written into an unconnected slew port does nothing.
    for (const Case c : { Case { true, 0.0f, 0.0 }, Case { true, 1.0f, 0.5 }, Case { false, 1.0f, 0.0 } })
    {
        SCOPED_TRACE(testing::Message() << "connected " << c.connect << " slew " << c.slew);
        RandomRig r(c.connect);
        r.node->bipolar = true;
        r.set(3, 1.0f);
        r.set(1, c.slew);
        if (!c.connect)
            for (Float4& f : r.graph.getPort(RandomRig::kFirst + RandomCVNode::slewIn)->block())
                f = Float4(c.slew);
        r.run(100);
        EXPECT_NEAR(lagOneCorrelation(r.trace), c.correlation, 0.03);
    }
}

TEST(RandomCVNode, SlowSlewGlidesBetweenSteps)
{
    ScopedFlushDenormals ftz;
    RandomRig r;
    r.set(0, 1.0f); // about 50 Hz steps
    r.set(1, 1.0f);
    r.run(200);
    // Coefficient 0.0001 per frame: a time constant of 10,000 frames, far longer than a step.
    const auto changes = changeFrames(r.trace);
    EXPECT_GT(changes.size(), r.trace.size() / 2);
    double largest = 0.0;
    for (size_t i = 1; i < r.trace.size(); ++i)
        largest = std::max(largest, double(std::fabs(r.trace[i] - r.trace[i - 1])));
    EXPECT_LT(largest, 1.01e-4);
}

TEST(RandomCVNode, WanderStartsAtZeroStaysBoundedAndRunsAtTheRate)
{
    ScopedFlushDenormals ftz;
    RandomRig r;
    r.node->bipolar = true;
    r.set(3, 2.0f);
    r.set(0, knobForHz(8.0));
    r.run(int(10.0 * kRandomCvRate / kRandomCvBlock));
    EXPECT_NEAR(r.trace[0], 0.0f, 1e-3f);
    double lo = 0.0, hi = 0.0;
    for (float v : r.trace)
    {
        lo = std::min(lo, double(v));
        hi = std::max(hi, double(v));
    }
    EXPECT_LT(std::max(-lo, hi), 1.26);
    EXPECT_GT(hi - lo, 1.0);
    // The curve's argument advances by the rate per second.
    const double rate = 0.05 + 49.895905 * std::pow(double(knobForHz(8.0)), 6.265364);
    EXPECT_NEAR(r.node->wanderTime, rate * double(r.trace.size()) / kRandomCvRate, 0.001 * rate * 10.0);
    // Wandering, not repeating: the second half is not a copy of the first.
    const size_t half = r.trace.size() / 2;
    double difference = 0.0;
    for (size_t i = 0; i < half; ++i)
        difference = std::max(difference, double(std::fabs(r.trace[i] - r.trace[i + half])));
    EXPECT_GT(difference, 0.1);
}

TEST(RandomCVNode, WanderStepFollowsTheRateWhenItChanges)
{
    ScopedFlushDenormals ftz;
    RandomRig r;
    // Before any block: the step of the initial 3 Hz.
    EXPECT_DOUBLE_EQ(r.node->wanderStep, double(3.0f * 0.25f / 44100.0f));
    r.set(3, 2.0f);
    for (const double hz : { 2.0, 2.0, 6.0 })
    {
        r.set(0, knobForHz(hz));
        r.run(1);
        const float rate = r.node->lastRate;
        EXPECT_NEAR(rate, hz, hz * 1e-4);
        EXPECT_DOUBLE_EQ(r.node->wanderStep, double(1.0f / (44100.0f / (rate * 0.25f))));
    }
}

TEST(RandomCVNode, DisplayValueIsTheFirstOutputSample)
{
    ScopedFlushDenormals ftz;
    RandomRig r;
    r.set(3, 1.0f);
    for (int b = 0; b < 3; ++b)
    {
        r.run(1);
        EXPECT_EQ(r.node->getDisplayValue(), r.out()[0][0]);
    }
}

TEST(RandomCVNode, BadTypesAndRatesAreSafe)
{
    ScopedFlushDenormals ftz;
    for (const float type : { std::nanf(""), 3.0f, -1.0f, 1e30f, -INFINITY })
    {
        SCOPED_TRACE(type);
        RandomRig r;
        r.set(3, type);
        r.run(2);
        for (float v : r.trace)
            ASSERT_EQ(v, 0.0f);
    }
    for (const float cv : { std::nanf(""), -1e30f, 1e30f })
    {
        SCOPED_TRACE(cv);
        RandomRig r;
        r.set(4, cv);
        r.set(0, std::nanf(""));
        for (const float type : { 0.0f, 1.0f, 2.0f })
        {
            r.set(3, type);
            r.run(2);
        }
        EXPECT_TRUE(allFinite(r.trace));
        EXPECT_GE(r.node->lastRate, 0.05f);
    }
}

// A source whose output nothing reads only moves its state on. A routing added after a long
// unread stretch must find it exactly where a source that rendered all along is: the same bits
// from its first read block on, and the same display value on every block before.
TEST(RandomCVNode, AnUnreadSourceKeepsItsStateForALaterRouting)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        float type;
        float slew;
        float cv; // a moving rate when not zero
    };
    for (const Case c : { Case { 0.0f, 0.0f, 0.0f }, Case { 0.0f, 1.0f, 0.3f }, Case { 1.0f, 0.0f, 0.0f },
                          Case { 1.0f, 1.0f, 0.0f }, Case { 2.0f, 0.0f, 0.2f }, Case { 2.0f, 1.0f, 0.0f } })
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " slew " << c.slew << " cv " << c.cv);
        RandomRig always, later;
        for (RandomRig* r : { &always, &later })
        {
            r->set(RandomCVNode::freq, knobForHz(9.0));
            r->set(RandomCVNode::slewIn, c.slew);
            r->set(RandomCVNode::type, c.type);
            if (c.cv != 0.0f)
                r->source->setGenerator([&c](int port, int64_t frame) {
                    if (port == RandomCVNode::control)
                        return Float4(c.cv * float((frame / 1000) % 3));
                    return Float4(port == RandomCVNode::freq ? knobForHz(9.0) : port == RandomCVNode::slewIn ? c.slew
                                                                                     : port == RandomCVNode::type ? c.type
                                                                                                                  : 0.0f);
                });
        }
        std::vector<float> scratch;
        for (int block = 0; block < 300; ++block)
        {
            const bool routed = block >= 290;
            const int frames = block % 3 == 0 ? 300 : 128;
            // A transport restart (a pending draw) and a resync to a negative position (a
            // negative accumulator) while one of them is unread.
            for (RandomRig* r : { &always, &later })
            {
                if (block == 100)
                    r->node->effect.restartPhase();
                if (block == 200)
                    r->node->effect.resyncToPosition(-3.3, 0.6f);
            }
            // Stand-ins for the modulation matrix: a new stamp every block, the ports it reads marked.
            always.driver->renderHostBlock(frames, scratch, [&](int, int) {
                ++always.graph.modulationStamp;
                always.graph.getPort(RandomRig::kFirst + RandomCVNode::output)->modulationRead =
                    always.graph.modulationStamp;
            });
            later.driver->renderHostBlock(frames, scratch, [&](int, int) {
                ++later.graph.modulationStamp;
                if (routed)
                    later.graph.getPort(RandomRig::kFirst + RandomCVNode::output)->modulationRead =
                        later.graph.modulationStamp;
            });
            ASSERT_EQ(always.node->getDisplayValue(), later.node->getDisplayValue()) << "block " << block;
            if (routed)
            {
                ASSERT_EQ(0, std::memcmp(always.out(), later.out(), sizeof(Float4) * size_t(always.graph.timing.previousBlockFrames)))
                    << "block " << block;
            }
        }
        EXPECT_EQ(always.node->effect.accumulator, later.node->effect.accumulator);
        EXPECT_EQ(0, std::memcmp(&always.node->slew.current, &later.node->slew.current, sizeof(Float4)));
        EXPECT_EQ(always.node->wanderTime, later.node->wanderTime);
    }
}

// A stepped source whose rate holds still jumps from draw to draw and lets a settled slew hold
// its value; one whose cv flips between 0 and -0 has the same rate but runs frame by frame.
// Both write the same bits, across draws, restarts, resyncs and odd block sizes.
TEST(RandomCVNode, ASteadyRateWritesTheBitsOfTheFrameByFrameSteps)
{
    ScopedFlushDenormals ftz;
    // At 96 kHz the accumulator carries a fraction of its step from frame to frame.
    for (const double hostRate : { 44100.0, 96000.0 })
    for (const float slew : { 0.0f, 1.0f })
        for (const bool bipolar : { false, true })
        {
            SCOPED_TRACE(testing::Message() << hostRate << " Hz, slew " << slew << " bipolar " << bipolar);
            RandomRig still, flipping;
            for (RandomRig* r : { &still, &flipping })
            {
                r->driver = std::make_unique<BlockDriver>(r->graph, hostRate, 128);
                r->set(RandomCVNode::freq, knobForHz(23.0));
                r->set(RandomCVNode::slewIn, slew);
                r->set(RandomCVNode::type, 0.0f);
                r->node->bipolar = bipolar;
            }
            flipping.source->setGenerator([slew](int port, int64_t frame) {
                if (port == RandomCVNode::control)
                    return Float4(frame % 2 == 0 ? 0.0f : -0.0f);
                return Float4(port == RandomCVNode::freq ? knobForHz(23.0) : port == RandomCVNode::slewIn ? slew : 0.0f);
            });
            std::vector<float> scratch;
            for (int block = 0; block < 200; ++block)
            {
                const int frames = block % 4 == 0 ? 300 : (block % 4 == 1 ? 1 : (block % 4 == 2 ? 77 : 128));
                for (RandomRig* r : { &still, &flipping })
                {
                    if (block == 50)
                        r->node->effect.restartPhase();
                    if (block == 120)
                        r->node->effect.resyncToPosition(-1.7, 0.6f);
                    r->driver->renderHostBlock(frames, scratch, [r](int, int) {
                        ++r->graph.modulationStamp;
                        r->graph.getPort(RandomRig::kFirst + RandomCVNode::output)->modulationRead =
                            r->graph.modulationStamp;
                    });
                }
                ASSERT_EQ(still.node->getDisplayValue(), flipping.node->getDisplayValue()) << "block " << block;
                ASSERT_EQ(0, std::memcmp(still.out(), flipping.out(),
                                         sizeof(Float4) * size_t(still.graph.timing.previousBlockFrames)))
                    << "block " << block;
            }
            EXPECT_EQ(still.node->effect.accumulator, flipping.node->effect.accumulator);
            EXPECT_EQ(still.node->effect.accumulatorFraction, flipping.node->effect.accumulatorFraction);
            EXPECT_EQ(0, std::memcmp(&still.node->slew.current, &flipping.node->slew.current, sizeof(Float4)));
        }
}

// A control input without sources that nothing writes is taken as holding what it held before;
// a writer that clears the port's mark and writes it, and a block longer than the one looked at,
// are seen. The same bits as a source whose control input is connected to the same values.
TEST(RandomCVNode, AnUnwrittenControlInputIsNotScannedAgain)
{
    ScopedFlushDenormals ftz;
    RandomRig written(true, false), connected;
    for (RandomRig* r : { &written, &connected })
    {
        r->set(RandomCVNode::freq, knobForHz(31.0));
        r->set(RandomCVNode::slewIn, 1.0f);
        r->set(RandomCVNode::type, 0.0f);
    }
    Port* control = written.graph.getPort(RandomRig::kFirst + RandomCVNode::control);
    std::vector<float> scratch;
    for (int block = 0; block < 100; ++block)
    {
        const int frames = block % 4 == 0 ? 300 : (block % 4 == 1 ? 1 : (block % 4 == 2 ? 77 : 128));
        // What the written input holds before each sub-block, for the connected one's source.
        std::vector<std::vector<float>> held;
        written.driver->renderHostBlock(frames, scratch, [&](int, int subFrames) {
            ++written.graph.modulationStamp;
            written.graph.getPort(RandomRig::kFirst + RandomCVNode::output)->modulationRead =
                written.graph.modulationStamp;
            // A writer of an input without sources clears the mark first.
            const auto write = [&](auto value) {
                control->unchanged = false;
                for (int i = 0; i < maxBlockFrames; ++i)
                    control->buffer[i] = Float4(value(i));
            };
            const int n = 4 * subFrames;
            if (block >= 30 && block < 40)
                write([n](int i) { return 0.02f * float(i % (n + 1)); }); // a moving rate
            else if (block == 50)
                write([](int) { return 0.4f; });
            else if (block == 69)
                write([](int i) { return i < 10 ? 0.4f : 0.1f; }); // moves after the frames looked at
            held.emplace_back();
            for (int i = 0; i < maxBlockFrames; ++i)
                held.back().push_back(control->buffer[i][0]);
        });
        size_t sub = 0;
        connected.driver->renderHostBlock(frames, scratch, [&](int, int) {
            ++connected.graph.modulationStamp;
            connected.graph.getPort(RandomRig::kFirst + RandomCVNode::output)->modulationRead =
                connected.graph.modulationStamp;
            const std::vector<float> values = held[sub++];
            const int64_t start = connected.source->frameCounter;
            connected.source->setGenerator([values, start](int port, int64_t frame) {
                if (port == RandomCVNode::control)
                    return Float4(values[size_t(frame - start)]);
                return Float4(port == RandomCVNode::freq ? knobForHz(31.0) : port == RandomCVNode::slewIn ? 1.0f : 0.0f);
            });
        });
        ASSERT_EQ(written.node->getDisplayValue(), connected.node->getDisplayValue()) << "block " << block;
        ASSERT_EQ(0, std::memcmp(written.out(), connected.out(), sizeof(Float4) * size_t(written.graph.timing.previousBlockFrames)))
            << "block " << block;
    }
    EXPECT_EQ(written.node->effect.accumulator, connected.node->effect.accumulator);
    EXPECT_EQ(written.node->lastRate, connected.node->lastRate);
}

// A stepped source takes an earlier source's generator walk when it stands where that one
// stood, and walks itself once they part (the earlier one spends a while as a wander curve).
// Either way it writes the bits of a source alone in its graph.
TEST(RandomCVNode, ASourceTakingAnEarlierOnesGeneratorWalkWritesItsOwnBits)
{
    ScopedFlushDenormals ftz;
    constexpr int kFirstA = 10, kFirstB = 16;
    TestGraph pair({ .nodeIndexMax = 4, .portIndexMax = 22 });
    SourceNode* inputs = nullptr;
    RandomCVNode* earlier = nullptr;
    RandomCVNode* later = nullptr;
    pair.build = [&](TestGraph& t) {
        inputs = t.add("src", new SourceNode(&t, 0, 10, 0.0f));
        earlier = t.add("rndA", new RandomCVNode(&t, kFirstA));
        later = t.add("rndB", new RandomCVNode(&t, kFirstB));
        for (int i = 0; i < 5; ++i)
        {
            t.getPort(kFirstA + i)->connect(inputs->out(i));
            t.getPort(kFirstB + i)->connect(inputs->out(5 + i));
        }
    };
    {
        CaptureStdout quiet;
        pair.start();
    }
    BlockDriver pairDriver(pair, 44100.0, 128);
    RandomRig alone;
    const float laterKnob = knobForHz(40.0);
    alone.set(RandomCVNode::freq, laterKnob);
    inputs->setConstant(0, Float4(knobForHz(17.0)));
    inputs->setConstant(5, Float4(laterKnob));

    std::vector<float> scratch;
    for (int block = 0; block < 120; ++block)
    {
        // The earlier source leaves the stepped kind for a while: its generator stays behind.
        inputs->setConstant(RandomCVNode::type, Float4(block >= 40 && block < 60 ? 2.0f : 0.0f));
        const int frames = block % 4 == 0 ? 300 : (block % 4 == 1 ? 1 : (block % 4 == 2 ? 77 : 128));
        if (block == 90)
        {
            later->effect.restartPhase();
            alone.node->effect.restartPhase();
        }
        const auto markRead = [](TestGraph& g, int port) {
            return [&g, port](int, int) {
                ++g.modulationStamp;
                g.getPort(port)->modulationRead = g.modulationStamp;
            };
        };
        pairDriver.renderHostBlock(frames, scratch, markRead(pair, kFirstB + RandomCVNode::output));
        alone.driver->renderHostBlock(frames, scratch, markRead(alone.graph, RandomRig::kFirst + RandomCVNode::output));
        ASSERT_EQ(0, std::memcmp(pair.getPort(kFirstB + RandomCVNode::output)->buffer, alone.out(),
                                 sizeof(Float4) * size_t(alone.graph.timing.previousBlockFrames)))
            << "block " << block;
    }
    EXPECT_EQ(later->effect.randomA, alone.node->effect.randomA);
    EXPECT_EQ(later->effect.randomB, alone.node->effect.randomB);
    EXPECT_NE(earlier->effect.randomB, later->effect.randomB) << "the two parted";
}
