// Oscillator kernel, VCODualNode, VCO4Node and the further oscillator nodes, measured as sound:
// pitch, level, waveform values, band-limiting, key reset and sync.

#include "nodes/oscillators.h"
#include "engine/param.h"
#include "nodes/oscillators_extra.h"

#include "support/block_driver.h"
#include "support/measure.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <type_traits>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kOscillatorsHostRate = 44100.0;
constexpr double kOscillatorsRate = 4.0 * kOscillatorsHostRate; // the oversampled rate the oscillators run at
constexpr int kOscillatorsBlock = 512;
constexpr int kSwitchNode = 12;
// The drift factor stays within 1 +- 0.0012: about 2.1 cents.
constexpr double kDriftCents = 1200.0 * 0.0017304; // log2(1.0012)
constexpr float kOscillatorsNaN = std::numeric_limits<float>::quiet_NaN();

double pitchFor(double hz) { return std::log2(hz / 8.1757994); }

void fillOscillators(Port* port, Float4 value)
{
    for (Float4& frame : port->block())
        frame = value;
}

std::vector<float> laneOf(const std::vector<Float4>& frames, int lane, size_t from = 0)
{
    std::vector<float> out;
    for (size_t i = from; i < frames.size(); ++i)
        out.push_back(frames[i][lane]);
    return out;
}

double mean(const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += v;
    return x.empty() ? 0.0 : s / double(x.size());
}

// 441 Hz has exactly 400 frames per cycle: statistics over whole cycles carry no partial-cycle bias.
constexpr double kCycleHz = 441.0;
constexpr size_t kCycleFrames = 400;
std::vector<float> wholeCycles(std::vector<float> x)
{
    x.resize(x.size() / kCycleFrames * kCycleFrames);
    return x;
}

double fundamental(std::vector<float> x)
{
    const double m = mean(x);
    for (float& v : x)
        v = float(v - m);
    return zeroCrossingFrequency(x, kOscillatorsRate);
}

// One node under test in a small graph: input ports are written directly (a port without
// sources returns its own buffer), outputs are captured block by block with their phase.
class Rig
{
public:
    static constexpr int kGatePort = 200;  // stands in for the voice front end's "gate"
    static constexpr int kPitchPort = 201; // and its "pitch"

    explicit Rig(std::optional<float> keyboardSwitch = 1.0f) : graph(TestGraph::Config { 32, 256, -1 })
    {
        this->keyboardSwitch = keyboardSwitch;
    }

    // Builds the graph: `make` adds the node under test (and anything it needs) and returns the
    // first port of each output to capture.
    void start(const std::function<std::vector<int>(TestGraph&)>& make)
    {
        graph.build = [this, make](TestGraph& g) {
            if (keyboardSwitch)
                g.addToggleParam("controlsto0_envelopes_t", kSwitchNode, 250, *keyboardSwitch, {});
            outputs = make(g);
        };
        {
            CaptureStdout quiet; // the sparse test graph leaves ports without owner
            graph.start();
        }
        driver = std::make_unique<BlockDriver>(graph, kOscillatorsHostRate, 128);
        captured.assign(outputs.size(), {});
        phases.assign(outputs.size(), {});
    }

    Port* port(int index) { return graph.getPort(index); }
    void set(int index, Float4 value) { fillOscillators(port(index), value); }

    // Renders `blocks` control blocks of 512 frames; `before` runs ahead of each.
    void run(int blocks, const std::function<void(int block)>& before = {})
    {
        for (int b = 0; b < blocks; ++b)
        {
            if (before)
                before(renderedBlocks);
            driver->render(kOscillatorsBlock / 4, kOscillatorsBlock / 4);
            for (size_t o = 0; o < outputs.size(); ++o)
            {
                Port* p = port(outputs[o]);
                captured[o].insert(captured[o].end(), p->buffer, p->buffer + kOscillatorsBlock);
                phases[o].insert(phases[o].end(), p->phase, p->phase + kOscillatorsBlock);
            }
            ++renderedBlocks;
        }
    }
    void runSeconds(double seconds) { run(int(std::ceil(seconds * kOscillatorsRate / kOscillatorsBlock))); }
    void clearCaptures()
    {
        for (auto& c : captured)
            c.clear();
        for (auto& p : phases)
            p.clear();
    }

    TestGraph graph;
    std::optional<float> keyboardSwitch;
    std::unique_ptr<BlockDriver> driver;
    std::vector<int> outputs;
    std::vector<std::vector<Float4>> captured;
    std::vector<std::vector<Float4>> phases;
    int renderedBlocks = 0;
};

// VCO4Node on ports 0..11.
struct Vco4Rig : Rig
{
    using enum VCO4Node::PortOffset;

    explicit Vco4Rig(std::optional<float> keyboardSwitch = 1.0f, bool widthSource = false) : Rig(keyboardSwitch)
    {
        start([this, widthSource](TestGraph& g) {
            if (widthSource)
                widthDriver = g.add("width", new SourceNode(&g, 100, 1, 0.0f));
            vco = g.add("vco", new VCO4Node(&g, "vco", 0, kGatePort, kGatePort + 1, kSwitchNode));
            if (widthSource)
                g.getPort(width)->connect(widthDriver->out());
            return std::vector<int> { out };
        });
    }
    std::vector<Float4>& output() { return captured[0]; }
    std::vector<Float4>& phaseOf() { return phases[0]; }

    VCO4Node* vco = nullptr;
    SourceNode* widthDriver = nullptr;
};

// VCODualNode on ports 0..12.
struct DualRig : Rig
{
    using enum VCODualNode::PortOffset;

    DualRig() : Rig(1.0f)
    {
        start([this](TestGraph& g) {
            vco = g.add("vco", new VCODualNode(&g, "vco", 0, kGatePort, kGatePort + 1, kSwitchNode));
            return std::vector<int> { out };
        });
    }
    VCODualNode* vco = nullptr;
};

// The saw at width 0.5 is 0.65 (1 - 2u) away from its wrap: its phase from a sample.
double sawPhase(float sample) { return (1.0 - sample / 0.65) / 2.0; }
} // namespace

// ---------------------------------------------------------------- kernel

TEST(OscillatorKernel, SinePolyAtTheQuarterPoints)
{
    struct Case
    {
        float y;
        double expected;
    };
    for (const Case c : { Case { -0.5f, 0.0 }, Case { -0.25f, -1.0 }, Case { 0.0f, 0.0 }, Case { 0.125f, 0.70710678 },
                          Case { 0.25f, 1.0 } })
        EXPECT_NEAR(sinePoly(c.y), c.expected, 0.004) << "y = " << c.y;
    // Within the range the polynomial is used for, it is far closer than that.
    for (float y = -0.25f; y <= 0.25f; y += 0.01f)
        EXPECT_NEAR(sinePoly(y), std::sin(2.0 * std::numbers::pi * y), 2e-7) << "y = " << y;
}

TEST(OscillatorKernel, BlepResidualMeetsTheStepMidpoint)
{
    // Both halves reach half the step height at the step and vanish one increment away.
    EXPECT_FLOAT_EQ(blepResidual(Float4(1e-7f))[0], -0.5f + 1e-7f);
    EXPECT_FLOAT_EQ(blepResidual(Float4(0.0f))[0], 0.5f);
    EXPECT_FLOAT_EQ(blepResidual(Float4(0.999999f))[0], 0.0f);
    EXPECT_FLOAT_EQ(blepResidual(Float4(-0.999999f))[0], 0.0f);
}

// The wave kernel that skips the residual away from the edges gives the full kernel's bits, at
// and around every edge, for increments from 0 to a whole cycle and widths in and out of range,
// with vectors whose lanes are all far from an edge and vectors that mix near and far lanes.
TEST(OscillatorKernel, WaveAwayFromEdgesMatchesTheFullKernel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float increments[] = { 0.0f, 1e-6f, 0.0011f, 0.013f, 0.37f, 1.0f };
    const float widths[] = { 0.5f, 0.0f, 0.3f, 0.93f, 1.0f, -0.2f, 1.5f, nan };
    int mismatches = 0;
    const auto compareAll = [&](auto waveConstant) {
        constexpr int wave = decltype(waveConstant)::value;
        for (const float inc : increments)
            for (const float width : widths)
            {
                // Phases on a fine grid, and at each edge and one increment either side of it,
                // nudged by an ulp each way.
                std::vector<float> phases;
                for (int k = 0; k < 4000; ++k)
                    phases.push_back(float(k) / 4000.0f);
                const float w = std::isnan(width) ? 0.0f : std::clamp(width, 0.0f, 1.0f);
                for (const float edge : { 0.0f, w, w - inc, w + inc, inc, 1.0f - inc })
                    for (const float p : { edge, std::nextafter(edge, 2.0f), std::nextafter(edge, -1.0f) })
                        if (p >= 0.0f && p < 1.0f)
                            phases.push_back(p);
                for (size_t i = 0; i + 3 < phases.size(); ++i)
                {
                    // Lanes far apart: some vectors hold one near lane among far ones.
                    const size_t j = (i * 7 + 1) % phases.size();
                    const Float4 u(phases[i], phases[i + 3], phases[j], phases[(j + 1999) % phases.size()]);
                    const Float4 incs(inc, inc, inc, inc);
                    const WidthSqueeze squeeze { Float4(width) };
                    const Float4 fast = oscillatorWaveAwayFromEdges<wave>(u, incs, Float4(width), squeeze);
                    const Float4 full = oscillatorWave<wave>(u, incs, reciprocal(incs), Float4(width), squeeze);
                    for (int lane = 0; lane < 4; ++lane)
                        mismatches += std::bit_cast<uint32_t>(fast[lane]) != std::bit_cast<uint32_t>(full[lane]);
                }
            }
    };
    compareAll(std::integral_constant<int, OscillatorCore::waveSine> {});
    compareAll(std::integral_constant<int, OscillatorCore::waveTriangle> {});
    compareAll(std::integral_constant<int, OscillatorCore::waveShape> {});
    compareAll(std::integral_constant<int, OscillatorCore::waveSaw> {});
    compareAll(std::integral_constant<int, OscillatorCore::wavePulse> {});
    EXPECT_EQ(mismatches, 0);
}

TEST(OscillatorKernel, SelectorsTruncateAndRejectNaN)
{
    EXPECT_EQ(OscillatorCore::truncateSelector(4.9f, 0), 4);
    EXPECT_EQ(OscillatorCore::truncateSelector(-0.9f, 7), 0);
    EXPECT_EQ(OscillatorCore::truncateSelector(kOscillatorsNaN, 0), 0);
    EXPECT_EQ(OscillatorCore::truncateSelector(1e20f, -1), -1);
    EXPECT_EQ(OscillatorCore::truncateSelector(-std::numeric_limits<float>::infinity(), -1), -1);
}

// ---------------------------------------------------------------- VCO4Node: pitch and level

// Each lane its own oscillator: pitch 5.75 is note 69 (440 Hz), pitch 0 is 8.1757994 Hz.
TEST(VCO4Node, PlaysTheFrequencyOfItsPitchInEveryLane)
{
    ScopedFlushDenormals ftz;
    const double expected[4] = { 440.0, 8.1757994, 466.16376, 65.406391 };
    for (int wave = 1; wave <= 5; ++wave)
    {
        Vco4Rig rig;
        rig.set(VCO4Node::in, Float4(5.75f, 0.0f, 5.75f + 1.0f / 12.0f, 3.0f));
        rig.set(VCO4Node::wave, Float4(float(wave)));
        rig.runSeconds(3.0);
        for (int lane = 0; lane < 4; ++lane)
        {
            const double f = fundamental(laneOf(rig.output(), lane));
            EXPECT_NEAR(centsBetween(f, expected[lane]), 0.0, kDriftCents + 0.3)
                << "wave " << wave << " lane " << lane << ": " << f << " Hz";
        }
    }
}

TEST(VCO4Node, RangeAndSemiAddToThePitch)
{
    ScopedFlushDenormals ftz;
    Vco4Rig rig;
    rig.set(VCO4Node::in, Float4(4.0f));
    rig.set(VCO4Node::semi, Float4(1.0f, 0.0f, 0.5f, -1.0f));
    rig.set(VCO4Node::range, Float4(0.75f, 1.75f, 0.25f, 0.0f));
    rig.set(VCO4Node::wave, Float4(1.0f));
    rig.runSeconds(1.0);
    const double base = 8.1757994 * 16.0;
    const double expected[4] = { base * std::pow(2.0, 1.75), base * std::pow(2.0, 1.75), base * std::pow(2.0, 0.75),
                                 base / 2.0 };
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_NEAR(centsBetween(fundamental(laneOf(rig.output(), lane)), expected[lane]), 0.0, kDriftCents + 0.3);
}

// Output levels follow from the wave definitions: the sine peaks at 0.975, the triangle at 1.105,
// the shape rises to 0.6 and steps to 1 (x 1.43), the saw spans +-0.65 and the pulse is 0 or 1.3.
TEST(VCO4Node, WaveLevels)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        int wave;
        double rms;
        double mean;
        double peak;
    };
    const double shapeMeanSquare = ((1.0 - 0.6 + 0.36) / 3.0 + 1.0 / 3.0) / 2.0;
    const Case cases[] = {
        { 1, 0.975 / std::sqrt(2.0), 0.0, 0.975 },
        { 2, 1.105 / std::sqrt(3.0), 0.0, 1.105 },
        { 3, 1.43 * std::sqrt(shapeMeanSquare), 1.43 * -0.2 / 2.0, 1.43 },
        { 4, 0.65 / std::sqrt(3.0), 0.0, 0.65 },
        { 5, 1.3 / std::sqrt(2.0), 0.65, 1.3 },
    };
    for (const Case& c : cases)
    {
        Vco4Rig rig;
        rig.set(VCO4Node::in, Float4(pitchFor(kCycleHz)));
        rig.set(VCO4Node::wave, Float4(float(c.wave)));
        rig.run(8);
        const std::vector<float> x = wholeCycles(laneOf(rig.output(), 0, 512));
        EXPECT_NEAR(rms(x), c.rms, 0.01 * c.rms) << "wave " << c.wave;
        EXPECT_NEAR(mean(x), c.mean, 0.01) << "wave " << c.wave;
        EXPECT_NEAR(peak(x), c.peak, 0.015 * c.peak) << "wave " << c.wave;
    }
}

// With width 0.5 the sine is -0.018 at phase 0, 0.975 at 0.25, 0 at 0.5 and -0.975 at 0.75;
// a pitch far below audio holds the phase where the phase input puts it.
TEST(VCO4Node, WaveValuesAtTheQuarterPhases)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        int wave;
        float values[4];
    };
    const Case cases[] = {
        { 1, { -0.018f, 0.975f, 0.0f, -0.975f } },
        { 2, { -0.01f * 1.105f, 1.105f, 0.0f, -1.105f } },
        { 3, { -0.2f * 1.43f, 1.43f, 0.0f, -1.43f } },
        { 4, { 0.65f, 0.325f, 0.0f, -0.325f } },
        // The pulse falls at 0.5: phase 0.5 is already low.
        { 5, { 1.3f, 1.3f, 0.0f, 0.0f } },
    };
    for (const Case& c : cases)
    {
        Vco4Rig rig;
        rig.set(VCO4Node::in, Float4(-30.0f));
        rig.set(VCO4Node::phase, Float4(0.0f, 0.25f, 0.5f, 0.75f));
        rig.set(VCO4Node::wave, Float4(float(c.wave)));
        rig.run(1);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_NEAR(rig.output()[100][lane], c.values[lane], 0.001) << "wave " << c.wave << " lane " << lane;
    }
}

TEST(VCO4Node, SawHarmonicsFallAsOneOverK)
{
    ScopedFlushDenormals ftz;
    Vco4Rig rig;
    const double f0 = 440.0;
    rig.set(VCO4Node::in, Float4(pitchFor(f0)));
    rig.set(VCO4Node::wave, Float4(4.0f));
    rig.vco->core.driftDepth = 0.0f;
    rig.run(33);
    const std::vector<float> x = laneOf(rig.output(), 0, 512);
    for (int k = 1; k <= 5; ++k)
        EXPECT_NEAR(toneAmplitude(x, k * f0, kOscillatorsRate), 0.65 * 2.0 / (std::numbers::pi * k), 0.01 * 0.65 * 2.0 / (std::numbers::pi * k))
            << "harmonic " << k;
}

// The naive saw of the same phase folds its partials above half the rate back as strong
// inharmonic lines; the band-limited saw's are far weaker.
TEST(VCO4Node, PolyBlepSawAliasesFarLessThanTheNaiveSaw)
{
    ScopedFlushDenormals ftz;
    Vco4Rig rig;
    const double f0 = 10000.0;
    rig.set(VCO4Node::in, Float4(pitchFor(f0)));
    rig.set(VCO4Node::wave, Float4(4.0f));
    rig.vco->core.driftDepth = 0.0f;
    rig.run(33);
    const std::vector<float> blep = laneOf(rig.output(), 0, 512);
    std::vector<float> naive;
    for (const Float4& u : std::vector<Float4>(rig.phaseOf().begin() + 512, rig.phaseOf().end()))
        naive.push_back(0.65f * (1.0f - 2.0f * u[0]));

    // Every partial above half the rate folds back; those landing below 22,050 Hz survive the
    // decimation to the host rate and are the ones heard.
    double blepAlias = 0.0, naiveAlias = 0.0, blepHeard = 0.0, naiveHeard = 0.0;
    for (int k = 9; k <= 80; ++k)
    {
        double f = std::fmod(k * f0, kOscillatorsRate);
        if (f > kOscillatorsRate / 2)
            f = kOscillatorsRate - f;
        const double b = std::pow(toneAmplitude(blep, f, kOscillatorsRate), 2.0);
        const double n = std::pow(toneAmplitude(naive, f, kOscillatorsRate), 2.0);
        blepAlias += b;
        naiveAlias += n;
        if (f < kOscillatorsHostRate / 2)
        {
            blepHeard += b;
            naiveHeard += n;
        }
    }
    const double reductionDb = 10.0 * std::log10(naiveAlias / blepAlias);
    const double heardReductionDb = 10.0 * std::log10(naiveHeard / blepHeard);
    // The residual acts most on the highest partials, which fold into the audible band.
    EXPECT_GT(reductionDb, 10.0) << "aliased power: naive " << naiveAlias << ", band-limited " << blepAlias;
    EXPECT_GT(heardReductionDb, 30.0) << "heard aliases: naive " << naiveHeard << ", band-limited " << blepHeard;
    // The wanted partials are untouched.
    EXPECT_NEAR(toneAmplitude(blep, f0, kOscillatorsRate), toneAmplitude(naive, f0, kOscillatorsRate), 0.02);
}

TEST(VCO4Node, WidthSqueezesThePeriodAndSetsThePulseDuty)
{
    ScopedFlushDenormals ftz;
    {
        // Width 0 (and 1) squeeze one period into the first 1/7 of the cycle, 0 after.
        Vco4Rig rig(1.0f, true);
        rig.widthDriver->setConstant(0, Float4(0.0f, 1.0f, 0.0f, 1.0f));
        rig.set(VCO4Node::in, Float4(pitchFor(kCycleHz)));
        rig.set(VCO4Node::wave, Float4(2.0f));
        rig.run(4);
        for (int lane = 0; lane < 2; ++lane)
        {
            int zeros = 0, outsideNonZero = 0;
            const size_t frames = 5 * kCycleFrames;
            for (size_t i = 0; i < frames; ++i)
            {
                const bool outside = rig.phaseOf()[i][lane] > 1.0f / 7.0f;
                zeros += rig.output()[i][lane] == 0.0f;
                outsideNonZero += outside && rig.output()[i][lane] != 0.0f;
            }
            EXPECT_EQ(outsideNonZero, 0);
            EXPECT_NEAR(double(zeros) / double(frames), 6.0 / 7.0, 0.005);
        }
    }
    {
        // The pulse width is its duty cycle: width 0 is silent but for the edge residuals,
        // width 1 a constant 1.3 but for the wrap.
        Vco4Rig rig(1.0f, true);
        rig.widthDriver->setConstant(0, Float4(0.25f, 0.0f, 1.0f, 0.75f));
        rig.set(VCO4Node::in, Float4(pitchFor(kCycleHz)));
        rig.set(VCO4Node::wave, Float4(5.0f));
        rig.run(9);
        EXPECT_NEAR(mean(wholeCycles(laneOf(rig.output(), 0, 512))), 0.25 * 1.3, 0.005);
        EXPECT_NEAR(mean(wholeCycles(laneOf(rig.output(), 3, 512))), 0.75 * 1.3, 0.005);
        int silentOff = 0, fullOff = 0;
        for (size_t i = 512; i < rig.output().size(); ++i)
        {
            silentOff += rig.output()[i][1] != 0.0f;
            fullOff += std::fabs(rig.output()[i][2] - 1.3f) > 1e-6f;
        }
        const double cycles = 441.0 * double(rig.output().size() - 512) / kOscillatorsRate;
        EXPECT_LE(silentOff, int(2 * cycles + 2));
        EXPECT_LE(fullOff, int(2 * cycles + 2));
    }
}

TEST(VCO4Node, IncrementAboveOneCycleHoldsTheOutput)
{
    ScopedFlushDenormals ftz;
    Vco4Rig rig;
    rig.set(VCO4Node::in, Float4(15.0f)); // 268 kHz: more than one cycle per frame
    rig.set(VCO4Node::wave, Float4(1.0f));
    rig.run(2);
    for (size_t i = 1; i < rig.output().size(); ++i)
        ASSERT_EQ(rig.output()[i][0], rig.output()[0][0]) << "frame " << i;
}

// An unknown wave code writes nothing: the output keeps the previous block. A NaN selector is
// an unknown code, not undefined behaviour.
TEST(VCO4Node, UnknownWaveCodesKeepThePreviousBlock)
{
    ScopedFlushDenormals ftz;
    for (const float wave : { 0.0f, 6.0f, -3.0f, kOscillatorsNaN, 1e30f })
    {
        Vco4Rig rig;
        rig.set(VCO4Node::in, Float4(5.0f));
        rig.set(VCO4Node::wave, Float4(4.0f));
        rig.run(1);
        rig.set(VCO4Node::wave, Float4(wave));
        rig.run(2);
        for (int i = 0; i < kOscillatorsBlock; ++i)
        {
            ASSERT_EQ(rig.output()[kOscillatorsBlock + i][0], rig.output()[i][0]) << "wave " << wave;
            ASSERT_EQ(rig.output()[2 * kOscillatorsBlock + i][0], rig.output()[i][0]) << "wave " << wave;
        }
    }
}

// A NaN pitch must not stick in the frequency cache or the phase: the oscillator plays its
// frequency again as soon as the pitch is valid.
TEST(VCO4Node, RecoversFromANaNPitch)
{
    ScopedFlushDenormals ftz;
    Vco4Rig rig;
    rig.set(VCO4Node::in, Float4(kOscillatorsNaN));
    rig.set(VCO4Node::wave, Float4(1.0f));
    rig.run(2);
    EXPECT_TRUE(allFinite(laneOf(rig.output(), 0)));
    rig.set(VCO4Node::in, Float4(5.75f));
    rig.clearCaptures();
    rig.runSeconds(0.5);
    EXPECT_NEAR(centsBetween(fundamental(laneOf(rig.output(), 0)), 440.0), 0.0, kDriftCents + 0.3);
    // A NaN sync sample restarts the lane, but the phase stays a number.
    rig.set(VCO4Node::syncEnabled, Float4(1.0f));
    rig.set(VCO4Node::sync, Float4(kOscillatorsNaN));
    rig.run(1);
    rig.set(VCO4Node::syncEnabled, Float4(0.0f));
    rig.clearCaptures();
    rig.runSeconds(0.5);
    EXPECT_TRUE(allFinite(laneOf(rig.output(), 0)));
    EXPECT_NEAR(centsBetween(fundamental(laneOf(rig.output(), 0)), 440.0), 0.0, kDriftCents + 0.3);
}

// ---------------------------------------------------------------- key reset

// A lane restarts at phase 0 only when its gate becomes exactly 1.0 and keyReset > 0.
TEST(VCO4Node, KeyResetOnlyWhenTheGateBecomesExactlyOne)
{
    ScopedFlushDenormals ftz;
    Vco4Rig rig;
    const double f = 100.0;
    const double inc = f / kOscillatorsRate;
    rig.set(VCO4Node::in, Float4(pitchFor(f)));
    rig.set(VCO4Node::wave, Float4(4.0f));
    rig.set(VCO4Node::keyReset, Float4(1.0f, 1.0f, 1.0f, 0.0f));
    rig.run(3);

    auto expectBlock = [&](const char* what, const bool restarted[4]) {
        const size_t first = rig.output().size() - kOscillatorsBlock;
        for (int lane = 0; lane < 4; ++lane)
        {
            const double before = rig.phaseOf()[first - 1][lane];
            double continued = before + inc;
            continued -= std::floor(continued);
            const double expected = restarted[lane] ? inc : continued;
            EXPECT_NEAR(rig.phaseOf()[first][lane], expected, 2e-6) << what << ", lane " << lane;
            // The sound agrees, away from the saw's band-limited wrap.
            double later = expected + 10 * inc;
            later -= std::floor(later);
            if (later > 0.01 && later < 0.99)
            {
                EXPECT_NEAR(sawPhase(rig.output()[first + 10][lane]), later, 1e-4) << what << ", lane " << lane;
            }
        }
    };
    // Lane 0 rises to 1.0, lane 1 to 2.0, lane 2 to 0.999, lane 3 to 1.0 without keyReset.
    rig.set(VCO4Node::gateIn, Float4(1.0f, 2.0f, 0.999f, 1.0f));
    rig.run(1);
    const bool rise[4] = { true, false, false, false };
    expectBlock("gate rises", rise);
    // A held gate does not restart again.
    rig.run(1);
    const bool none[4] = { false, false, false, false };
    expectBlock("gate held", none);
    // Release, then lanes 1 and 2 rise to exactly 1.0.
    rig.set(VCO4Node::gateIn, Float4(0.0f));
    rig.run(1);
    rig.set(VCO4Node::gateIn, Float4(0.0f, 1.0f, 1.0f, 0.0f));
    rig.run(1);
    const bool second[4] = { false, true, true, false };
    expectBlock("second rise", second);
}

// The keyboard gate counts only while the switch parameter at node index 12 maps to 0; with
// both the keyboard gate and "gateIn" at 1 the gate is 2.0 and never restarts.
TEST(VCO4Node, KeyboardGateFollowsTheSwitchParameter)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        std::optional<float> keyboardSwitch;
        float keyboardGate;
        float gateIn;
        bool restarts;
    };
    const Case cases[] = {
        { 1.0f, 1.0f, 0.0f, false }, // switch on: keyboard gate ignored
        { 1.0f, 0.0f, 1.0f, true },
        { 0.0f, 1.0f, 0.0f, true },  // switch off: keyboard gate added
        { 0.0f, 1.0f, 1.0f, false }, // 2.0 is not a rise to 1.0
        { std::nullopt, 1.0f, 0.0f, true }, // no switch parameter: nothing disables the keyboard gate
    };
    for (const Case& c : cases)
    {
        Vco4Rig rig(c.keyboardSwitch);
        const double inc = 100.0 / kOscillatorsRate;
        rig.set(VCO4Node::in, Float4(pitchFor(100.0)));
        rig.set(VCO4Node::wave, Float4(4.0f));
        rig.set(VCO4Node::keyReset, Float4(1.0f));
        rig.run(3);
        rig.port(Rig::kGatePort)->buffer[0] = Float4(c.keyboardGate);
        rig.set(VCO4Node::gateIn, Float4(c.gateIn));
        rig.run(1);
        const size_t first = rig.output().size() - kOscillatorsBlock;
        const bool restarted = std::fabs(rig.phaseOf()[first][0] - inc) < 2e-6;
        EXPECT_EQ(restarted, c.restarts) << "switch " << c.keyboardSwitch.value_or(-1.0f) << " keyboard gate "
                                         << c.keyboardGate << " gateIn " << c.gateIn;
    }
}

// ---------------------------------------------------------------- VCO4Node sync

TEST(VCO4Node, BipolarSyncRestartsTwicePerMasterPeriodUnipolarNever)
{
    ScopedFlushDenormals ftz;
    const double slave = 10.0, master = 100.0, seconds = 1.0;
    for (const bool bipolar : { true, false })
    {
        Vco4Rig rig;
        rig.set(VCO4Node::in, Float4(pitchFor(slave)));
        rig.set(VCO4Node::wave, Float4(4.0f));
        rig.set(VCO4Node::syncEnabled, Float4(1.0f));
        int64_t frame = 0;
        rig.run(int(seconds * kOscillatorsRate / kOscillatorsBlock), [&](int) {
            Float4* sync = rig.port(VCO4Node::sync)->buffer;
            for (int i = 0; i < kOscillatorsBlock; ++i, ++frame)
            {
                const float s = float(std::sin(2.0 * std::numbers::pi * master * double(frame) / kOscillatorsRate + 0.3));
                sync[i] = Float4(bipolar ? s : 0.5f * s + 0.6f);
            }
        });
        int drops = 0;
        for (size_t i = 1; i < rig.phaseOf().size(); ++i)
            drops += rig.phaseOf()[i][0] < rig.phaseOf()[i - 1][0];
        const double frames = double(rig.phaseOf().size());
        if (bipolar)
            EXPECT_NEAR(drops, 2.0 * master * frames / kOscillatorsRate, 2.0);
        else
            EXPECT_LE(drops, int(slave * frames / kOscillatorsRate) + 1); // its own wraps only
    }
}

// A sample of exactly 0 after a non-zero one restarts at phase 0; a non-zero sample after 0
// restarts at one increment. The restart shows from the next frame.
TEST(VCO4Node, SyncRestartPhaseFromTheInterpolatedCrossing)
{
    ScopedFlushDenormals ftz;
    Vco4Rig rig;
    const double inc = 100.0 / kOscillatorsRate;
    rig.set(VCO4Node::in, Float4(pitchFor(100.0)));
    rig.set(VCO4Node::wave, Float4(4.0f));
    rig.run(2);
    rig.set(VCO4Node::syncEnabled, Float4(1.0f));
    Float4* sync = rig.port(VCO4Node::sync)->buffer;
    for (int i = 0; i < kOscillatorsBlock; ++i)
        sync[i] = Float4(i < 100 ? 1.0f : i < 200 ? 0.0f : i < 300 ? 0.5f : -0.5f);
    rig.run(1);
    const size_t b = rig.phaseOf().size() - kOscillatorsBlock;
    auto u = [&](int i) { return rig.phaseOf()[b + size_t(i)][0]; };
    const double step = u(160) - u(159); // the increment with this moment's drift
    EXPECT_NEAR(step, inc, inc * 0.0013);
    EXPECT_NEAR(u(101), step, 1e-6);       // 1 -> 0 at frame 100: restart at 0
    EXPECT_NEAR(u(150), 50 * step, 1e-6);  // zeros in a row do not restart
    EXPECT_NEAR(u(201), 2 * step, 1e-6);   // 0 -> 0.5 at frame 200: restart at one increment
    EXPECT_NEAR(u(301), 1.5 * step, 1e-6); // 0.5 -> -0.5 crosses half way through the frame
}

// ---------------------------------------------------------------- VCODualNode

TEST(VCODualNode, LanesCarryTwoOscillatorsPerVoice)
{
    ScopedFlushDenormals ftz;
    // "freq" (5.75, 3), "semi" 0.5 and "range" 0.25 per voice lane. Oscillator 2 takes "semi"
    // lane 0 plus "semi2" and replaces "range" by "range2"; unconnected, only "semi" lane 0 counts.
    for (const bool secondOffsets : { true, false })
    {
        DualRig rig;
        rig.set(VCODualNode::freq, Float4(5.75f, 3.0f, 99.0f, 99.0f));
        rig.set(VCODualNode::semi, Float4(0.5f, 0.25f, 99.0f, 99.0f));
        rig.set(VCODualNode::range, Float4(0.25f, 0.25f, 99.0f, 99.0f));
        const double semi2 = secondOffsets ? 1.0 : 0.0, range2 = secondOffsets ? -0.5 : 0.0;
        rig.set(VCODualNode::semi2, Float4(float(semi2)));
        rig.set(VCODualNode::range2, Float4(float(range2)));
        rig.set(VCODualNode::wave, Float4(1.0f));
        rig.runSeconds(1.0);
        const double pitch[4] = { 5.75 + 0.75, 3.0 + 0.5, 5.75 + semi2 + 0.5 + range2, 3.0 + semi2 + 0.5 + range2 };
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_NEAR(centsBetween(fundamental(laneOf(rig.captured[0], lane)), 8.1757994 * std::pow(2.0, pitch[lane])),
                        0.0, kDriftCents + 0.3)
                << "lane " << lane << (secondOffsets ? " with" : " without") << " semi2/range2";
    }
}

// Oscillator 2 follows its voice's gate: lanes 0 and 2 restart with voice 1.
TEST(VCODualNode, KeyResetFollowsTheVoiceGate)
{
    ScopedFlushDenormals ftz;
    DualRig rig;
    const double inc = 100.0 / kOscillatorsRate;
    rig.set(VCODualNode::freq, Float4(float(pitchFor(100.0))));
    rig.set(VCODualNode::wave, Float4(4.0f));
    rig.set(VCODualNode::keyReset, Float4(1.0f));
    rig.run(3);
    rig.set(VCODualNode::gateIn, Float4(1.0f, 0.0f, 0.0f, 0.0f));
    rig.run(1);
    const size_t first = rig.phases[0].size() - kOscillatorsBlock;
    for (int lane = 0; lane < 4; ++lane)
    {
        const bool restarted = std::fabs(rig.phases[0][first][lane] - inc) < 2e-6;
        EXPECT_EQ(restarted, lane == 0 || lane == 2) << "lane " << lane;
    }
}

// Sync: each time oscillator 1 wraps, its voice's oscillator 2 restarts at the phase input p,
// so on the next frame its phase is p + inc + p (the offset counts twice after a restart).
TEST(VCODualNode, HardSyncRestartsOscillatorTwoAtItsPhaseInput)
{
    ScopedFlushDenormals ftz;
    DualRig rig;
    const float p = 0.3f;
    rig.set(VCODualNode::freq, Float4(float(pitchFor(220.0)), float(pitchFor(330.0)), 0.0f, 0.0f));
    rig.set(VCODualNode::semi2, Float4(1.0f)); // an octave above
    rig.set(VCODualNode::phase, Float4(0.7f, 0.7f, p, p)); // lanes 0 and 1 are zeroed by the node
    rig.set(VCODualNode::syncEnabled, Float4(1.0f));
    rig.set(VCODualNode::wave, Float4(4.0f));
    rig.run(10);
    const auto& u = rig.phases[0];
    int restarts[2] = { 0, 0 };
    for (size_t i = 1; i + 2 < u.size(); ++i)
        for (int voice = 0; voice < 2; ++voice)
        {
            if (!(u[i][voice] < u[i - 1][voice]))
                continue;
            const double inc2 = u[i + 2][voice + 2] - u[i + 1][voice + 2];
            double expected = 2.0 * p + inc2;
            expected -= std::floor(expected);
            EXPECT_NEAR(u[i + 1][voice + 2], expected, 1e-5) << "voice " << voice << " frame " << i;
            ++restarts[voice];
        }
    EXPECT_NEAR(restarts[0], 220.0 * double(u.size()) / kOscillatorsRate, 1.0);
    EXPECT_NEAR(restarts[1], 330.0 * double(u.size()) / kOscillatorsRate, 1.0);
    // Oscillator 1 has no phase offset.
    EXPECT_LT(u[5][0], 0.1f);
}

// ---------------------------------------------------------------- further oscillators

TEST(RangeVCONode, PositionHalfWayPlaysTheMiddleNote)
{
    ScopedFlushDenormals ftz;
    for (const int wave : { 1, 2 })
    {
        Rig rig;
        RangeVCONode* node = nullptr;
        rig.start([&](TestGraph& g) {
            node = g.add("range", new RangeVCONode(&g, "range", 0, 0.0f, 24.0f));
            return std::vector<int> { 2 };
        });
        rig.set(0, Float4(0.5f));
        rig.set(1, Float4(float(wave)));
        rig.runSeconds(2.0);
        EXPECT_NEAR(centsBetween(fundamental(laneOf(rig.captured[0], 0)), 16.351598), 0.0, kDriftCents + 0.3);
        // Positions outside 0..1 (and NaN) stay on the two notes.
        rig.set(0, Float4(kOscillatorsNaN));
        rig.clearCaptures();
        rig.runSeconds(2.0);
        EXPECT_NEAR(centsBetween(fundamental(laneOf(rig.captured[0], 1)), 8.1757994), 0.0, kDriftCents + 0.3);
        rig.set(0, Float4(3.0f));
        rig.clearCaptures();
        rig.runSeconds(0.5);
        EXPECT_NEAR(centsBetween(fundamental(laneOf(rig.captured[0], 2)), 32.703196), 0.0, kDriftCents + 0.3);
    }
}

// Octave exactly 1.0 with fine 0.5 cancels (octave -2, fine x 4): the pitch input plays as it is.
TEST(TwinOutVCONode, OutputsAndTheirInvertedCopies)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        int kind;
        int mode;
        double mainPeak;
        double inverseRatio; // inverted = ratio x main, for the bipolar kinds
    };
    const Case cases[] = {
        { 1, 0, 0.65 * 0.94, -0.52 / (0.65 * 0.94) },  { 2, 0, 0.65 * 0.71, -0.51 / (0.65 * 0.71) },
        { 2, 2, 0.65 * 0.88, -0.51 / (0.65 * 0.88) },  { 3, 1, 0.65 * 0.92, -0.52 / (0.65 * 0.92) },
        { 4, 0, 1.3, 0.0 }, { 5, 0, 1.3, 0.0 }, { 6, 0, 1.3, 0.0 },
    };
    for (const Case& c : cases)
    {
        Rig rig;
        rig.start([&](TestGraph& g) {
            g.add("twin", new TwinOutVCONode(&g, "twin", 0, c.mode));
            return std::vector<int> { 4, 5 };
        });
        rig.set(0, Float4(5.75f));
        rig.set(1, Float4(0.5f));
        rig.set(2, Float4(1.0f));
        rig.set(3, Float4(float(c.kind)));
        rig.runSeconds(0.5);
        const std::vector<float> main = laneOf(rig.captured[0], 0);
        const std::vector<float> inverted = laneOf(rig.captured[1], 0);
        EXPECT_NEAR(centsBetween(fundamental(main), 440.0), 0.0, kDriftCents + 0.3) << "kind " << c.kind;
        EXPECT_NEAR(peak(main), c.mainPeak, 0.03 * c.mainPeak) << "kind " << c.kind;
        for (size_t i = 0; i < main.size(); i += 37)
        {
            const double expected =
                c.kind >= 4 ? (2.0 - main[i] / 0.65) * 0.5 : c.inverseRatio * main[i];
            ASSERT_NEAR(inverted[i], expected, 1e-5) << "kind " << c.kind << " frame " << i;
        }
        if (c.kind >= 4)
        {
            const double duty[] = { 0.49, 0.30, 0.19 };
            EXPECT_NEAR(mean(main), duty[c.kind - 4] * 1.3, 0.01) << "kind " << c.kind;
        }
    }
    // A mode other than 0..2, or a kind outside 1..6, writes nothing.
    for (const auto& [kind, mode] : { std::pair { 1, 3 }, std::pair { 7, 0 }, std::pair { 0, 0 } })
    {
        Rig rig;
        rig.start([&](TestGraph& g) {
            g.add("twin", new TwinOutVCONode(&g, "twin", 0, mode));
            return std::vector<int> { 4, 5 };
        });
        rig.set(0, Float4(5.75f));
        rig.set(3, Float4(float(kind)));
        rig.run(2);
        EXPECT_EQ(peak(laneOf(rig.captured[0], 0)), 0.0);
        EXPECT_EQ(peak(laneOf(rig.captured[1], 0)), 0.0);
    }
}

// The low-frequency switch at 0 runs the oscillator at a hundredth of its frequency; a gate
// that rises to 1.0 restarts only its own lanes, at the start phase.
TEST(SelectVCONode, LowFrequencySwitchAndGateRestart)
{
    ScopedFlushDenormals ftz;
    for (const bool low : { false, true })
    {
        Rig rig;
        rig.start([&](TestGraph& g) {
            g.add("select", new SelectVCONode(&g, "select", 0));
            return std::vector<int> { 10, 15, 14 };
        });
        rig.set(1, Float4(low ? 0.0f : 1.0f));
        rig.set(6, Float4(float(5.75 / 1.01)));
        rig.set(7, Float4(0.0f)); // the sine through the amplitude input
        rig.set(8, Float4(0.5f));
        rig.runSeconds(low ? 2.0 : 0.5);
        const double f = fundamental(laneOf(rig.captured[0], 0));
        EXPECT_NEAR(centsBetween(f, low ? 4.4 : 440.0), 0.0, kDriftCents + 0.3);
        EXPECT_NEAR(peak(laneOf(rig.captured[1], 0)), 0.65 * 0.5, 0.01);
        for (size_t i = 0; i < rig.captured[1].size(); i += 101)
            ASSERT_EQ(rig.captured[2][i][1], -rig.captured[1][i][1]);
    }
    Rig rig;
    rig.start([&](TestGraph& g) {
        g.add("select", new SelectVCONode(&g, "select", 0));
        return std::vector<int> { 10 };
    });
    rig.set(1, Float4(1.0f));
    rig.set(6, Float4(float(pitchFor(100.0) / 1.01)));
    rig.set(9, Float4(0.25f));
    rig.run(3);
    rig.set(17, Float4(1.0f, 0.0f, 1.0f, 0.5f));
    rig.run(1);
    const size_t first = rig.phases[0].size() - kOscillatorsBlock;
    const double inc = 100.0 / kOscillatorsRate;
    for (int lane = 0; lane < 4; ++lane)
    {
        const bool restarted = std::fabs(rig.phases[0][first][lane] - (0.25 + inc)) < 2e-6;
        EXPECT_EQ(restarted, lane == 0 || lane == 2) << "lane " << lane;
    }
}

// The modulation is added to the width on a copy: an unconnected width (the port's own block)
// does not sum it up block after block, and a width source read in place keeps its block.
TEST(SelectVCONode, WidthModulationLeavesTheWidthBlockAlone)
{
    ScopedFlushDenormals ftz;
    for (const bool fromSource : { false, true })
    {
        Rig rig;
        SourceNode* source = nullptr;
        rig.start([&](TestGraph& g) {
            if (fromSource)
                source = g.add("width", new SourceNode(&g, 100, 1, 1.0f));
            g.add("select", new SelectVCONode(&g, "select", 0));
            if (fromSource)
                g.getPort(4)->connect(source->out());
            return std::vector<int> { 13 };
        });
        rig.set(1, Float4(1.0f));
        if (fromSource)
            source->setConstant(0, Float4(0.25f));
        else
            rig.set(4, Float4(0.25f));
        rig.set(5, Float4(1.0f)); // width 0.25 + 0.08
        rig.set(6, Float4(float(pitchFor(kCycleHz) / 1.01)));
        rig.run(20);
        // Pulse of duty 0.33 at 0.65 x 2 for the high part, over the last 8 cycles.
        const std::vector<float> x = laneOf(rig.captured[0], 0, 20 * kOscillatorsBlock - 8 * kCycleFrames);
        EXPECT_NEAR(mean(x), 0.33 * 1.3, 0.005) << (fromSource ? "width from a source" : "unconnected width");
        if (fromSource)
        {
            EXPECT_EQ(source->out()->buffer[kOscillatorsBlock - 1][0], 0.25f);
        }
    }
}

// In phase-lock mode a master in phase leaves the phase unchanged (d = 0); a master 0.1 behind
// pulls the output back by 8 d^4.
TEST(QuadOutVCONode, PhaseLockToTheMaster)
{
    ScopedFlushDenormals ftz;
    for (const float offset : { 0.0f, 0.1f })
    {
        Rig rig;
        QuadOutVCONode* master = nullptr;
        QuadOutVCONode* slave = nullptr;
        rig.start([&](TestGraph& g) {
            master = g.add("master", new QuadOutVCONode(&g, "master", 0, 0));
            slave = g.add("slave", new QuadOutVCONode(&g, "slave", 20, 0));
            g.getPort(20 + 9)->connect(g.getPort(6)); // the master's saw and its phase
            return std::vector<int> { 6, 26, 25 };
        });
        master->core.driftDepth = 0.0f;
        slave->core.driftDepth = 0.0f;
        slave->core.phaseAccumulator = Float4(offset);
        for (const int first : { 0, 20 })
        {
            rig.set(first + 0, Float4(float(pitchFor(kCycleHz))));
            rig.set(first + 3, Float4(0.5f));
        }
        rig.set(20 + 8, Float4(0.0f));
        rig.run(3);
        const auto& masterPhase = rig.phases[0];
        const auto& slavePhase = rig.phases[1];
        const double pull = 8.0 * std::pow(double(offset), 4.0);
        for (size_t i = 0; i < masterPhase.size(); i += 7)
        {
            // Distance around the cycle, so a wrap between the two does not count.
            double d = slavePhase[i][0] - (masterPhase[i][0] + offset - pull);
            d -= std::round(d);
            ASSERT_NEAR(d, 0.0, 1e-5) << "offset " << offset << " frame " << i;
        }
        if (offset == 0.0f)
        {
            for (size_t i = 0; i < masterPhase.size(); ++i)
                ASSERT_EQ(rig.captured[1][i][0], rig.captured[0][i][0]) << "frame " << i;
        }
    }
}

// Hard sync follows the master's signal delayed by 256 frames at 44.1 kHz, also when the delay
// is shorter than the control block: a sync input that turns positive once restarts the slave
// once, 256 frames later, and never again.
TEST(QuadOutVCONode, HardSyncOnTheDelayedSource)
{
    ScopedFlushDenormals ftz;
    Rig rig;
    SourceNode* source = nullptr;
    rig.start([&](TestGraph& g) {
        source = g.add("source", new SourceNode(&g, 40, 1, 0.0f));
        g.add("slave", new QuadOutVCONode(&g, "slave", 0, 0));
        g.getPort(9)->connect(source->out());
        return std::vector<int> { 6 };
    });
    const int onset = 700;
    source->setGenerator([&](int, int64_t frame) { return Float4(frame < onset ? 0.0f : 1.0f); });
    rig.set(0, Float4(float(pitchFor(20.0))));
    rig.set(8, Float4(2.0f));
    rig.run(6);
    const auto& u = rig.phases[0];
    std::vector<size_t> drops;
    for (size_t i = 1; i < u.size(); ++i)
        if (u[i][0] < u[i - 1][0])
            drops.push_back(i);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], size_t(onset + 256 + 1));
}

TEST(PitchSumNode, SumsPitchOffsetAndKeyboard)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        std::optional<float> keyboardSwitch;
        float scaleSwitch;
        bool keyboardAdded;
    };
    for (const Case c : { Case { 1.0f, 0.0f, false }, Case { 0.0f, 1.0f, true }, Case { std::nullopt, 0.0f, true } })
    {
        Rig rig(c.keyboardSwitch);
        rig.start([&](TestGraph& g) {
            g.add("sum", new PitchSumNode(&g, "sum", 0, kSwitchNode, Rig::kPitchPort));
            return std::vector<int> { 5, 6 };
        });
        rig.set(0, Float4(0.5f));
        rig.set(1, Float4(c.scaleSwitch));
        rig.set(2, Float4(1.0f, 2.0f, 3.0f, 4.0f));
        rig.set(3, Float4(0.25f));
        rig.set(4, Float4(1.0f, -1.0f, 2.0f, 0.0f));
        rig.set(Rig::kPitchPort, Float4(-0.5f, 0.5f, 0.0f, 1.0f));
        rig.run(1);
        const float offset = 0.5f * (c.scaleSwitch == 0.0f ? 1.0f : 6.0f);
        for (int lane = 0; lane < 4; ++lane)
        {
            const float keyboard = c.keyboardAdded ? rig.port(Rig::kPitchPort)->buffer[0][lane] : 0.0f;
            EXPECT_NEAR(rig.captured[1][7][lane], 1.01f * float(lane + 1) + offset + keyboard, 1e-6f);
            EXPECT_NEAR(rig.captured[0][7][lane], 0.25f + 0.08f * rig.port(4)->buffer[0][lane], 1e-6f);
        }
    }
}

// ---------------------------------------------------------------- one rendered voice

namespace
{
bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// An oscillator with a different pitch in every lane and a width that moves every frame (or,
// with heldWidth, steps every 700 frames: most blocks hold it, some step inside), over blocks
// whose rendered voice follows `voices` (-1: every lane).
template <typename Oscillator>
std::vector<Float4> renderVoices(int wave, bool sync, const std::vector<int>& voices, bool heldWidth = false)
{
    constexpr bool dual = std::is_same_v<Oscillator, VCODualNode>;
    const int widthPort = dual ? int(VCODualNode::width) : int(VCO4Node::width);
    const int outPort = dual ? int(VCODualNode::out) : int(VCO4Node::out);
    Rig rig;
    Oscillator* node = nullptr;
    SourceNode* width = nullptr;
    rig.start([&](TestGraph& g) {
        width = g.add("width", new SourceNode(&g, 100, 1, 0.0f));
        node = g.add("vco", new Oscillator(&g, "vco", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode));
        g.getPort(widthPort)->connect(width->out());
        return std::vector<int> { outPort };
    });
    width->setGenerator([heldWidth](int, int64_t frame) {
        const float t = heldWidth ? float(frame / 700 % 5) / 5.0f : float(frame % 997) / 997.0f;
        return Float4(t, 1.0f - t, 0.5f * t + 0.25f, 0.9f - 0.8f * t);
    });
    if constexpr (dual)
    {
        rig.set(VCODualNode::freq, Float4(float(pitchFor(220.0)), float(pitchFor(330.0)), 0.0f, 0.0f));
        rig.set(VCODualNode::semi2, Float4(0.37f));
        rig.set(VCODualNode::phase, Float4(0.0f, 0.0f, 0.3f, 0.6f));
        rig.set(VCODualNode::syncEnabled, Float4(sync ? 1.0f : 0.0f));
        rig.set(VCODualNode::wave, Float4(float(wave)));
    }
    else
    {
        rig.set(VCO4Node::in, Float4(float(pitchFor(110.0)), float(pitchFor(165.0)), float(pitchFor(500.0)),
                                    float(pitchFor(700.0))));
        rig.set(VCO4Node::phase, Float4(0.1f, 0.2f, 0.3f, 0.4f));
        rig.set(VCO4Node::wave, Float4(float(wave)));
        rig.set(VCO4Node::syncEnabled, Float4(sync ? 1.0f : 0.0f));
        Float4* master = rig.port(VCO4Node::sync)->buffer;
        for (int i = 0; i < maxBlockFrames; ++i)
            master[i] = Float4(float(std::sin(2.0 * std::numbers::pi * 73.0 * i / kRate)));
    }
    rig.run(int(voices.size()), [&](int block) { node->renderedVoice.store(voices[size_t(block)]); });
    return rig.captured[0];
}
} // namespace

// A node that renders one voice gives that voice's lanes exactly the samples of an every-lane
// render, copies them into the other voice's lanes, and keeps every lane's phase running: a voice
// taken up later (block 2) plays as if it had been rendered all along. A width that holds still
// through a block is taken once for it; the samples are the same.
TEST(OscillatorNodes, OneRenderedVoiceMatchesTheEveryLaneRender)
{
    ScopedFlushDenormals ftz;
    const std::vector<int> everyLane(6, -1);
    const std::vector<int> schedule { 0, 0, 1, 1, 0, -1 };
    for (const bool dual : { true, false })
        for (int wave = 1; wave <= 5; ++wave)
            for (const bool sync : { false, true })
                for (const bool heldWidth : { false, true })
            {
                const auto reference = dual ? renderVoices<VCODualNode>(wave, sync, everyLane, heldWidth)
                                            : renderVoices<VCO4Node>(wave, sync, everyLane, heldWidth);
                const auto rendered = dual ? renderVoices<VCODualNode>(wave, sync, schedule, heldWidth)
                                           : renderVoices<VCO4Node>(wave, sync, schedule, heldWidth);
                ASSERT_EQ(rendered.size(), reference.size());
                int mismatches = 0;
                for (size_t i = 0; i < rendered.size(); ++i)
                {
                    const int voice = schedule[i / kOscillatorsBlock];
                    for (int lane = 0; lane < 4; ++lane)
                    {
                        // The lane whose samples this lane must carry.
                        int source = lane;
                        if (voice >= 0)
                            source = dual ? voice + (lane & 2) : voice;
                        mismatches += !sameBits(rendered[i][lane], reference[i][source]);
                    }
                }
                EXPECT_EQ(mismatches, 0) << (dual ? "dual" : "four-lane") << " wave " << wave
                                         << (sync ? " with" : " without") << " sync"
                                         << (heldWidth ? ", held width" : "");
            }
}

// Two drifting oscillators, one with a pitch offset that moves every frame, render the same bits
// in control blocks of 128 and of 512 frames (host blocks of 32 and 128). Drawn from one shared
// sequence, each node's share of the draws followed the order of the blocks, and so their size;
// an offset read once per block stepped at the blocks' edges. Either moved the phases, and two
// layers on one pitch sum by their phases.
TEST(OscillatorNodes, TwoOscillatorsRenderTheSameBitsAtAnyBlockSize)
{
    ScopedFlushDenormals ftz;
    enum SourcePort
    {
        dualPitch = 0,
        dualSemi,
        quadPitch,
        sourcePorts,
    };
    const float pitch = float(pitchFor(220.0));
    const auto render = [&](int hostBlock) {
        TestGraph graph(TestGraph::Config { 32, 256, -1 });
        VCODualNode* dual = nullptr;
        VCO4Node* quad = nullptr;
        SinkNode* sink = nullptr;
        graph.build = [&](TestGraph& g) {
            g.addToggleParam("controlsto0_envelopes_t", kSwitchNode, 250, 1.0f, {});
            auto* source = g.add("source", new SourceNode(&g, 100, sourcePorts));
            source->setGenerator([pitch](int port, int64_t frame) {
                if (port == dualSemi) // a slow sweep of a fifth, as a glide or a routing moves it
                    return Float4(0.6f * float(std::sin(double(frame) * 2e-4)));
                return Float4(pitch);
            });
            dual = g.add("dual", new VCODualNode(&g, "dual", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode));
            quad = g.add("quad", new VCO4Node(&g, "quad", 20, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode));
            sink = g.add("sink", new SinkNode(&g, 110, 2, 0.0f)); // impedance 0: read unscaled
            g.getPort(VCODualNode::freq)->connect(source->out(dualPitch));
            g.getPort(VCODualNode::semi)->connect(source->out(dualSemi));
            g.getPort(20 + VCO4Node::in)->connect(source->out(quadPitch));
            sink->in(0)->connect(g.getPort(VCODualNode::out));
            sink->in(1)->connect(g.getPort(20 + VCO4Node::out));
        };
        {
            CaptureStdout quiet; // the sparse test graph leaves ports without owner
            graph.start();
        }
        BlockDriver driver(graph, kOscillatorsHostRate, hostBlock);
        fillOscillators(graph.getPort(VCODualNode::wave), Float4(4.0f)); // saw
        fillOscillators(graph.getPort(20 + VCO4Node::wave), Float4(4.0f));
        driver.render(8192, hostBlock); // 0.19 s: hundreds of wraps of the fast drift
        return sink->captured;
    };
    const auto small = render(32);
    const auto large = render(128);
    for (int o = 0; o < 2; ++o)
    {
        const auto& a = small[size_t(o)];
        const auto& b = large[size_t(o)];
        ASSERT_EQ(a.size(), b.size());
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i)
            differing += !sameBits(a[i], b[i]);
        EXPECT_EQ(differing, 0u) << (o == 0 ? "dual" : "four-lane");
        EXPECT_GT(rms(laneOf(a, 0)), 0.1) << "it played";
    }
}

// The frame loops take the drift draws' skipped generator steps in one jump and leave the target
// and phase alone in frames without a wrap. Over blocks that hold several wraps of the fast
// generator, the drift and the oscillator's own generator match the frame-by-frame generators of
// the kernel (OscillatorCore::stepDrift) bit for bit; the dual node's voice lanes are lanes 0 and 1.
TEST(OscillatorNodes, DriftMatchesTheFrameByFrameGenerators)
{
    ScopedFlushDenormals ftz;
    for (const bool dual : { true, false })
    {
        Rig rig;
        OscillatorCore* core = nullptr;
        Int4 randomBefore;
        rig.start([&](TestGraph& g) {
            randomBefore = g.getTiming().random.load();
            if (dual)
                core = &g.add("vco", new VCODualNode(&g, "vco", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode))->core;
            else
                core = &g.add("vco", new VCO4Node(&g, "vco", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode))->core;
            return std::vector<int> { dual ? int(VCODualNode::out) : int(VCO4Node::out) };
        });
        rig.set(dual ? int(VCODualNode::wave) : int(VCO4Node::wave), Float4(4.0f));
        rig.set(0, Float4(float(pitchFor(220.0))));

        EngineTiming timing = rig.graph.timing;
        timing.random.store(randomBefore);
        OscillatorCore reference(&timing, false);
        int mismatches = 0;
        const auto differ = [](Float4 a, Float4 b, int lanes) {
            int n = 0;
            for (int lane = 0; lane < lanes; ++lane)
                n += !sameBits(a[lane], b[lane]);
            return n;
        };
        for (int block = 0; block < 24; ++block)
        {
            rig.run(1);
            reference.beginDriftBlock();
            for (int i = 0; i < kOscillatorsBlock; ++i)
                reference.stepDrift(timing.oversampledRateInverse);
            const int lanes = dual ? 2 : 4;
            mismatches += differ(core->fastDrift.value, reference.fastDrift.value, lanes);
            mismatches += differ(core->fastDrift.phase, reference.fastDrift.phase, lanes);
            mismatches += differ(core->slowDrift.value, reference.slowDrift.value, lanes);
            mismatches += differ(core->lastDrift, reference.lastDrift, lanes);
            mismatches += !allLanes(asFloat4(core->driftRandom.load() == reference.driftRandom.load()));
        }
        EXPECT_EQ(mismatches, 0) << (dual ? "dual" : "four-lane");
        // The blocks held wraps of the fast generator: its targets moved.
        EXPECT_NE(reference.fastDrift.target[0], 0.0f);
    }
}

// A pitch that moves within blocks goes through the one-entry frequency cache frame by frame: each
// lane's steps are below the cache's tolerance, above it, or a mix, with a burst of NaN in one
// lane and blocks that hold still between, in blocks of an odd length. The phase accumulator sums
// every frame's increment, so it only matches when every frame had the reference's frequency.
TEST(OscillatorNodes, MovingPitchTakesTheCachedFrequencyOfEveryFrame)
{
    ScopedFlushDenormals ftz;
    constexpr int kHostFrames = 37; // cut into sub-blocks of odd lengths
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Rig rig;
    VCO4Node* vco = nullptr;
    Int4 randomBefore;
    rig.start([&](TestGraph& g) {
        randomBefore = g.getTiming().random.load();
        vco = g.add("vco", new VCO4Node(&g, "vco", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode));
        return std::vector<int> { int(VCO4Node::out) };
    });
    rig.set(VCO4Node::wave, Float4(4.0f));
    EngineTiming timing = rig.graph.timing;
    timing.random.store(randomBefore);
    OscillatorCore reference(&timing, false);
    Float4 accumulator;
    const float base = float(pitchFor(220.0));
    // Per oversampled frame t and lane, in octaves: 0.3e-6 is about a third of the cache's
    // tolerance (1e-5 semitones); every fourth host block holds still.
    const auto pitchAt = [&](int block, int t) {
        const float u = float(block % 4 == 3 ? 4 * kHostFrames * block : t);
        const float lane3 = block == 2 && t % (4 * kHostFrames) >= 50 && t % (4 * kHostFrames) < 61 ? nan : base - 2e-6f * u;
        return Float4(base + 0.3e-6f * u, base, base + 1e-5f * std::floor(u / 7.0f) + 2e-7f * u, lane3);
    };
    int mismatches = 0;
    for (int block = 0; block < 12; ++block)
    {
        rig.driver->render(kHostFrames, kHostFrames, [&](int first, int hostFrames) {
            const int start = 4 * (block * kHostFrames + first);
            const int frames = 4 * hostFrames;
            Float4* pitch = rig.port(VCO4Node::in)->buffer;
            for (int i = 0; i < maxBlockFrames; ++i)
                pitch[i] = pitchAt(block, start + std::min(i, frames - 1));
            reference.beginDriftBlock();
            for (int i = 0; i < frames; ++i)
            {
                const Float4 drift = reference.stepDrift(timing.oversampledRateInverse);
                const Float4 frequency = reference.frequencyForNote(pitchAt(block, start + i) * 12.0f);
                accumulator = wrapAccumulator(accumulator + limitIncrement(drift * frequency * timing.oversampledRateInverse));
            }
        });
        for (int lane = 0; lane < 4; ++lane)
        {
            mismatches += !sameBits(vco->core.phaseAccumulator[lane], accumulator[lane]);
            mismatches += !sameBits(vco->core.cachedFrequency[lane], reference.cachedFrequency[lane]);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // It played: the accumulators moved on.
    EXPECT_GT(accumulator[0], 0.0f);
}

// Blocks whose pitch and phase inputs hold still are rendered with the pitch looked up and the
// phase offset clamped once, and blocks whose phase alone holds with the phase offset clamped
// once. A pitch block that alternates +0 and -0 (the same notes, other bits) takes the path of a
// moving pitch, and a phase block that does so as well the frame-by-frame path: all give the same
// samples, across pitch changes between and within blocks and blocks of odd length.
TEST(OscillatorNodes, SteadyInputsRenderAsFrameByFrame)
{
    ScopedFlushDenormals ftz;
    constexpr int kHostFrames = 37; // 148 oversampled frames: no multiple of the check's stride
    for (const bool dual : { true, false })
        for (int wave = 1; wave <= 5; ++wave)
            for (const int voice : { -1, 1 })
        {
            std::vector<Float4> rendered[3];
            for (const int signedZeros : { 0, 1, 2 }) // none, in the pitch, in the pitch and phase
            {
                Rig rig;
                rig.start([&](TestGraph& g) {
                    if (dual)
                        g.add("vco", new VCODualNode(&g, "vco", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode))
                            ->renderedVoice.store(voice);
                    else
                        g.add("vco", new VCO4Node(&g, "vco", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode))
                            ->renderedVoice.store(voice);
                    return std::vector<int> { dual ? int(VCODualNode::out) : int(VCO4Node::out) };
                });
                const int rangePort = dual ? int(VCODualNode::range) : int(VCO4Node::range);
                rig.set(dual ? int(VCODualNode::wave) : int(VCO4Node::wave), Float4(float(wave)));
                const int phasePort = dual ? int(VCODualNode::phase) : int(VCO4Node::phase);
                rig.set(phasePort, Float4(0.0f, 0.1f, dual ? 0.0f : 0.3f, 0.6f));
                if (dual)
                    rig.set(VCODualNode::semi2, Float4(0.37f));
                for (int block = 0; block < 40; ++block)
                {
                    // A new pitch every eighth block; a step inside blocks 5 and 21.
                    rig.set(rangePort, Float4(float(pitchFor(150.0 + 40.0 * (block / 8)))));
                    Float4* pitch = rig.port(0)->buffer;
                    for (int i = 0; i < maxBlockFrames; ++i)
                    {
                        const bool step = (block == 5 || block == 21) && i >= 60;
                        pitch[i] = Float4(step ? 0.25f : (signedZeros > 0 && i % 3 == 1 ? -0.0f : 0.0f));
                    }
                    // The same offsets, lanes 0 (and 2 of the dual oscillator) in other bits.
                    if (signedZeros == 2)
                        for (int i = 0; i < maxBlockFrames; ++i)
                            rig.port(phasePort)->buffer[i] = Float4(i % 3 == 1 ? -0.0f : 0.0f, 0.1f,
                                                                    dual ? (i % 3 == 2 ? -0.0f : 0.0f) : 0.3f, 0.6f);
                    rig.driver->render(kHostFrames, kHostFrames);
                    const Float4* out = rig.port(dual ? int(VCODualNode::out) : int(VCO4Node::out))->buffer;
                    rendered[signedZeros].insert(rendered[signedZeros].end(), out, out + 4 * kHostFrames);
                }
            }
            for (const int signedZeros : { 1, 2 })
            {
                int mismatches = 0;
                for (size_t i = 0; i < rendered[0].size(); ++i)
                    for (int lane = 0; lane < 4; ++lane)
                        mismatches += !sameBits(rendered[0][i][lane], rendered[signedZeros][i][lane]);
                EXPECT_EQ(mismatches, 0) << (dual ? "dual" : "four-lane") << " wave " << wave << " voice " << voice
                                         << " signed zeros " << signedZeros;
            }
            float low = 0.0f, high = 0.0f; // it plays
            for (const Float4& frame : rendered[0])
            {
                low = std::min(low, frame[0]);
                high = std::max(high, frame[0]);
            }
            EXPECT_GT(high - low, 0.5f) << (dual ? "dual" : "four-lane") << " wave " << wave;
        }
}

namespace
{
// Renders one host block of hostFrames; afterSubBlock(frames) runs after each of its sub-blocks
// with the sub-block's oversampled frames.
void renderSubBlocks(Rig& rig, int hostFrames, const std::function<void(int frames)>& afterSubBlock)
{
    int start = 0;
    rig.driver->render(hostFrames, hostFrames, [&](int done, int) {
        if (done > 0)
            afterSubBlock(4 * (done - start));
        start = done;
    });
    afterSubBlock(4 * (hostFrames - start));
}

// The pitch and phase inputs of either oscillator with the values of a parameter each (and the
// range 2 of the dual one), rendered in host blocks of 37 frames (sub-blocks of odd lengths) with
// the parameters moved before blocks 5 and 200. zeroSource adds a source of silence to every
// one of those inputs: their blocks are then gathered frame by frame. Counts the blocks whose
// pitch input the parameter held still.
std::vector<Float4> renderFromParameters(bool dual, int wave, bool zeroSource, int& steadyBlocks)
{
    constexpr int kHostFrames = 37;
    const std::vector<int> inputs = dual ? std::vector<int> { VCODualNode::freq, VCODualNode::range, VCODualNode::range2, VCODualNode::phase }
                                         : std::vector<int> { VCO4Node::in, VCO4Node::range, VCO4Node::phase };
    const float first[] = { float(pitchFor(220.0)), 0.25f, 0.5f, 0.3f };
    const float second[] = { float(pitchFor(165.0)), 0.5f, -0.25f, 0.7f };
    const float third[] = { float(pitchFor(300.0)), 0.0f, 0.0f, 0.05f };
    std::vector<Param*> params;
    Rig rig;
    rig.start([&](TestGraph& g) {
        Node* vco = dual ? static_cast<Node*>(new VCODualNode(&g, "vco", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode))
                         : static_cast<Node*>(new VCO4Node(&g, "vco", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode));
        SourceNode* zero = zeroSource ? g.add("zero", new SourceNode(&g, 240, 1, 1.0f)) : nullptr;
        g.add("vco", vco);
        for (size_t k = 0; k < inputs.size(); ++k)
        {
            const int port = 220 + int(k);
            params.push_back(static_cast<Param*>(
                g.addParam("input" + std::to_string(k), 20 + int(k), port, -20.0f, 20.0f, first[k], 0, {})));
            g.getPort(inputs[k])->connect(g.getPort(port));
            if (zero != nullptr)
                g.getPort(inputs[k])->connect(zero->out());
        }
        return std::vector<int> { dual ? int(VCODualNode::out) : int(VCO4Node::out) };
    });
    rig.set(dual ? int(VCODualNode::wave) : int(VCO4Node::wave), Float4(float(wave)));
    if (dual)
        rig.set(VCODualNode::semi2, Float4(0.37f));
    std::vector<Float4> rendered;
    steadyBlocks = 0;
    for (int block = 0; block < 400; ++block)
    {
        if (block == 5 || block == 200)
            for (size_t k = 0; k < params.size(); ++k)
                params[k]->setValue(block == 5 ? second[k] : third[k]);
        renderSubBlocks(rig, kHostFrames, [&](int frames) {
            const Float4* out = rig.port(dual ? int(VCODualNode::out) : int(VCO4Node::out))->buffer;
            rendered.insert(rendered.end(), out, out + frames);
            Float4 held;
            steadyBlocks += rig.port(inputs[0])->readSteady(held);
        });
    }
    return rendered;
}
} // namespace

// Inputs that parameters hold still are taken as one value, without a block: the samples are
// those of the same parameters gathered into blocks, while they hold and while they glide to
// new values.
TEST(OscillatorNodes, ParameterInputsRenderAsGatheredBlocks)
{
    ScopedFlushDenormals ftz;
    for (const bool dual : { true, false })
        for (int wave = 1; wave <= 5; ++wave)
        {
            int steadyBlocks[2] = {};
            const auto oneValue = renderFromParameters(dual, wave, false, steadyBlocks[0]);
            const auto gathered = renderFromParameters(dual, wave, true, steadyBlocks[1]);
            ASSERT_EQ(oneValue.size(), gathered.size());
            int mismatches = 0;
            for (size_t i = 0; i < oneValue.size(); ++i)
                for (int lane = 0; lane < 4; ++lane)
                    mismatches += !sameBits(oneValue[i][lane], gathered[i][lane]);
            EXPECT_EQ(mismatches, 0) << (dual ? "dual" : "four-lane") << " wave " << wave;
            // Both kinds of block happened: held and gliding.
            EXPECT_GT(steadyBlocks[0], 100) << (dual ? "dual" : "four-lane");
            EXPECT_LT(steadyBlocks[0], 700) << (dual ? "dual" : "four-lane");
            EXPECT_EQ(steadyBlocks[1], 0);
        }
}

// An input fed by a single source at unity gain reads that source's own block. The oscillators
// leave it as the source wrote it (other readers share it) and play what a copy of the same
// values would play.
TEST(OscillatorNodes, InputsReadInPlaceStayAsTheirSourceWroteThem)
{
    ScopedFlushDenormals ftz;
    const std::vector<int> dualInputs { VCODualNode::freq, VCODualNode::semi, VCODualNode::range, VCODualNode::semi2, VCODualNode::range2,
                                        VCODualNode::phase };
    const std::vector<int> quadInputs { VCO4Node::in, VCO4Node::semi, VCO4Node::range, VCO4Node::phase };
    const Float4 values[] = { Float4(float(pitchFor(110.0)), float(pitchFor(150.0)), 7.0f, 8.0f),
                              Float4(0.1f, 0.2f, 0.3f, 0.4f),
                              Float4(0.25f, 0.5f, 0.75f, 1.0f),
                              Float4(0.37f, 0.1f, 0.2f, 0.3f),
                              Float4(0.5f, 0.6f, 0.7f, 0.8f),
                              Float4(0.15f, 0.25f, 0.35f, 0.45f) };
    for (const bool dual : { true, false })
    {
        const std::vector<int>& inputs = dual ? dualInputs : quadInputs;
        const int outPort = dual ? int(VCODualNode::out) : int(VCO4Node::out);
        std::vector<Float4> rendered[2];
        for (const bool fromSource : { false, true })
        {
            SourceNode* source = nullptr;
            Rig rig;
            rig.start([&](TestGraph& g) {
                if (fromSource)
                    source = g.add("source", new SourceNode(&g, 220, int(inputs.size()), 1.0f));
                if (dual)
                    g.add("vco", new VCODualNode(&g, "vco", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode));
                else
                    g.add("vco", new VCO4Node(&g, "vco", 0, Rig::kGatePort, Rig::kGatePort + 1, kSwitchNode));
                if (fromSource)
                    for (size_t k = 0; k < inputs.size(); ++k)
                        g.getPort(inputs[k])->connect(source->out(int(k)));
                return std::vector<int> { outPort };
            });
            rig.set(dual ? int(VCODualNode::wave) : int(VCO4Node::wave), Float4(4.0f));
            for (size_t k = 0; k < inputs.size(); ++k)
            {
                if (fromSource)
                    source->setConstant(int(k), values[k]);
                else
                    rig.set(inputs[k], values[k]);
            }
            int rewritten = 0;
            for (int block = 0; block < 6; ++block)
            {
                renderSubBlocks(rig, 37, [&](int frames) {
                    const Float4* out = rig.port(outPort)->buffer;
                    rendered[fromSource].insert(rendered[fromSource].end(), out, out + frames);
                    if (!fromSource)
                        return;
                    EXPECT_EQ(rig.port(inputs[0])->read(), source->out(0)->buffer); // read in place
                    for (size_t k = 0; k < inputs.size(); ++k)
                        for (int i = 0; i < frames; ++i)
                            for (int lane = 0; lane < 4; ++lane)
                                rewritten += !sameBits(source->out(int(k))->buffer[i][lane], values[k][lane]);
                });
            }
            EXPECT_EQ(rewritten, 0) << (dual ? "dual" : "four-lane");
        }
        int mismatches = 0;
        for (size_t i = 0; i < rendered[0].size(); ++i)
            for (int lane = 0; lane < 4; ++lane)
                mismatches += !sameBits(rendered[0][i][lane], rendered[1][i][lane]);
        EXPECT_EQ(mismatches, 0) << (dual ? "dual" : "four-lane");
    }
}
