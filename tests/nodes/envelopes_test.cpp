// Envelope nodes: stage timings against the fitted laws, gate and trigger rules, the keyboard
// switch, lane modes, the delay and hold stages, and robustness of the continue branch.

#include "nodes/envelopes.h"

#include "engine/graph.h"
#include "support/block_driver.h"
#include "support/measure.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kRate = 176400.0; // oversampled rate at a 44.1 kHz host
constexpr double kFullScale = 6.7951;
constexpr double kChargedTarget = 2.5873015;
constexpr int kBlock = 512;

// The laws, transcribed in double precision.
double chargedAttack(double a)
{
    if (a >= 0.5980083)
    {
        const double p = std::pow(a, 11.321307);
        return 0.0028654495 - 0.0028651862 * p / (std::pow(0.3373629, 11.321307) + p);
    }
    return std::pow(a * 142195.44 + 139.23772, -1.0816332);
}
double lawA(double x) { return std::pow(x * 6.776544 + 1.9789066, -6.9392467); }
double lawB(double x)
{
    x = std::max(x, 0.005);
    double c;
    if (x >= 0.6098695)
    {
        const double q = std::pow(x, 14.495179);
        c = 6.12247e-05 - 5.88953e-05 * q / (std::pow(0.61657774, 14.495179) + q);
    }
    else
        c = std::pow(x * 10466.143 + 56.73422, -1.1728312);
    return c * 0.55;
}
double shape(double x) { return x * (4.0 - x) / 3.0; }
// Frames a charged attack from 0 needs to pass level 1.
double attackFrames(double c) { return std::log(1.0 - 1.0 / kChargedTarget) / std::log(1.0 - c); }

// One envelope fed by a six-output source (knobs, gate, trigger), optionally with the
// keyboard's gate/trigger source at ports 769/770 and the keyboard switch at node index 12.
template <class Env>
struct EnvRig
{
    static constexpr int kSource = 0;
    static constexpr int kFirst = 16;
    static constexpr int kKeyboard = 769;
    static constexpr int kSwitchPort = 780;

    enum class Switch
    {
        none,
        notAParam, // some other node at the switch's index
        on,  // keyboard gate ignored
        off, // keyboard gate counts
    };

    EnvRig(int knobCount, std::function<Env*(TestGraph&, int)> make, Switch keyboardSwitch = Switch::none,
           double sampleRate = 44100.0, bool phaseStreams = true)
        : graph({ .nodeIndexMax = 16, .portIndexMax = 813 })
    {
        graph.build = [&](TestGraph& t) {
            t.phaseTracking = phaseStreams ? 1 : 0;
            source = t.add("src", new SourceNode(&t, kSource, knobCount + 2, 0.0f));
            keyboard = t.add("kbd", new SourceNode(&t, kKeyboard, 2, 0.0f));
            node = t.add("env", make(t, kFirst));
            for (int i = 0; i < knobCount + 2; ++i)
                t.getPort(kFirst + i)->connect(source->out(i));
            if (keyboardSwitch == Switch::notAParam)
                t.addNode("other", new SourceNode(&t, kSwitchPort, 1, 0.0f), 12);
            else if (keyboardSwitch != Switch::none)
                toggle = static_cast<Param*>(t.addToggleParam("controlsto0_envelopes_t", 12, kSwitchPort,
                                                              keyboardSwitch == Switch::on ? 1.0f : 0.0f, {}));
        };
        {
            CaptureStdout quiet; // most of the 813 ports have no owner in this small graph
            graph.start();
        }
        driver = std::make_unique<BlockDriver>(graph, sampleRate, 128);
        gateInput = knobCount;
    }

    void knob(int i, float v) { source->setConstant(i, Float4(v)); }
    void gate(Float4 v) { source->setConstant(gateInput, v); }
    void trigger(Float4 v) { source->setConstant(gateInput + 1, v); }

    // Renders n control blocks of 512 frames and appends lane `lane` of p_out to trace.
    void run(int blocks, int lane = 0)
    {
        for (int b = 0; b < blocks; ++b)
        {
            driver->render(128, 128);
            const Float4* o = out();
            for (int i = 0; i < kBlock; ++i)
                trace.push_back(o[i][lane]);
            gateTrace.push_back(gateOut()[0][lane]);
        }
    }
    const Float4* out() { return graph.getPort(kFirst + Env::pOut)->buffer; }
    const Float4* gateOut() { return graph.getPort(kFirst + Env::gateOut)->buffer; }

    TestGraph graph;
    SourceNode* source = nullptr;
    SourceNode* keyboard = nullptr;
    Param* toggle = nullptr;
    Env* node = nullptr;
    std::unique_ptr<BlockDriver> driver;
    int gateInput = 0;
    std::vector<float> trace;
    std::vector<float> gateTrace;
};

ADSRNode* makeAdsr(TestGraph& t, int first) { return new ADSRNode(&t, "adsr", 2, first, 769, 770, 12, 1, false); }
DAHDSRNode* makeDahdsr(TestGraph& t, int first)
{
    return new DAHDSRNode(&t, "dahdsr", 1, first, 769, 770, 12, 2.0f, 2.0f, 1, false);
}

using AdsrRig = EnvRig<ADSRNode>;
using DahdsrRig = EnvRig<DAHDSRNode>;

// ADSR knob inputs: 0 att, 1 dec, 2 rel, 3 sus.
void setAdsr(AdsrRig& r, float a, float d, float s, float rel)
{
    r.knob(0, a);
    r.knob(1, d);
    r.knob(2, rel);
    r.knob(3, s);
}

// DAHDSR knob inputs: 0 del, 1 att, 2 hol, 3 dec, 4 rel, 5 sus.
void setDahdsr(DahdsrRig& r, float del, float a, float hold, float d, float s, float rel)
{
    r.knob(0, del);
    r.knob(1, a);
    r.knob(2, hold);
    r.knob(3, d);
    r.knob(4, rel);
    r.knob(5, s);
}

size_t argmax(const std::vector<float>& v)
{
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] > v[best])
            best = i;
    return best;
}

size_t firstAbove(const std::vector<float>& v, float threshold, size_t from = 0)
{
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] > threshold)
            return i;
    return v.size();
}

// Frames for the internal level (recovered from the output) to cover half the way from its
// value at `from` towards `target`.
double halfwayFrames(const std::vector<float>& out, size_t from, double target)
{
    auto level = [&](size_t i) { return 2.0 - std::sqrt(std::max(0.0, 4.0 - 3.0 * out[i] / kFullScale)); };
    const double start = level(from);
    const double half = (start + target) * 0.5;
    for (size_t i = from; i < out.size(); ++i)
        if ((start > target) ? level(i) <= half : level(i) >= half)
            return double(i - from);
    return -1.0;
}
} // namespace

// ------------------------------------------------------------------ ADSR timings

TEST(ADSRNode, AttackReachesItsPeakWhenTheFittedLawSays)
{
    ScopedFlushDenormals ftz;
    for (const float knob : { 0.0f, 0.3f, 0.6f, 1.0f })
    {
        SCOPED_TRACE(knob);
        // The last attack frame is the one before the charged level would pass 1.
        const double expected = std::ceil(attackFrames(chargedAttack(knob))) - 2.0;
        AdsrRig r(4, makeAdsr);
        setAdsr(r, knob, 0.3f, 0.5f, 0.3f);
        r.gate(Float4(1.0f));
        r.run(int(expected / kBlock) + 8);
        const double peak = double(argmax(r.trace));
        EXPECT_NEAR(peak, expected, std::max(2.0, expected * 0.003));
        EXPECT_NEAR(r.trace[argmax(r.trace)], kFullScale, kFullScale * 0.01);
    }
}

TEST(ADSRNode, FastestAttackPassesOneOnFrame102AndSlowestTakesTenSeconds)
{
    EXPECT_NEAR(chargedAttack(0.0), 0.0048, 1e-6);
    EXPECT_EQ(std::ceil(attackFrames(chargedAttack(0.0))), 102.0);
    EXPECT_NEAR(attackFrames(chargedAttack(1.0)) / kRate, 10.02, 0.01);
    EXPECT_NEAR(envelope_laws::chargedAttackCoefficient(0.0f), 0.0048f, 1e-6f);
}

TEST(ADSRNode, SustainLevelFollowsTheShapedLaw)
{
    ScopedFlushDenormals ftz;
    for (const float sustain : { 1.0f, 0.5f, 0.1f, 0.0f })
    {
        SCOPED_TRACE(sustain);
        AdsrRig r(4, makeAdsr);
        setAdsr(r, 0.0f, 0.0f, sustain, 0.5f);
        r.gate(Float4(1.0f));
        r.run(60);
        const double expected = kFullScale * shape(0.99 * sustain);
        EXPECT_NEAR(r.trace.back(), expected, 1e-3);
        EXPECT_EQ(r.gateOut()[0][0], sustain > 0.0f ? 1.0f : 0.0f);
    }
    // The documented full-sustain value.
    EXPECT_NEAR(kFullScale * shape(0.99), 6.7495733, 1e-6);
}

TEST(ADSRNode, DecayAndReleaseHalfTimesMatchLawA)
{
    ScopedFlushDenormals ftz;
    for (const float knob : { 0.2f, 0.4f, 0.6f })
    {
        SCOPED_TRACE(knob);
        const double c = lawA(knob);
        const double expectedHalf = std::log(0.5) / std::log(1.0 - c);
        const int holdBlocks = int(expectedHalf * 12.0 / kBlock) + 4;

        AdsrRig r(4, makeAdsr);
        setAdsr(r, 0.0f, knob, 0.2f, knob);
        r.gate(Float4(1.0f));
        r.run(holdBlocks);
        const size_t peak = argmax(r.trace);
        EXPECT_NEAR(halfwayFrames(r.trace, peak + 1, 0.99 * 0.2), expectedHalf, expectedHalf * 0.02 + 2.0);

        const size_t releaseStart = r.trace.size();
        r.gate(Float4(0.0f));
        r.run(holdBlocks);
        EXPECT_NEAR(halfwayFrames(r.trace, releaseStart, 0.0), expectedHalf, expectedHalf * 0.02 + 2.0);
    }
}

TEST(ADSRNode, ReleaseEndsInSilenceAndIdle)
{
    ScopedFlushDenormals ftz;
    AdsrRig r(4, makeAdsr);
    EXPECT_TRUE(r.node->isIdle()); // a new node is idle
    setAdsr(r, 0.0f, 0.0f, 1.0f, 0.0f);
    r.gate(Float4(1.0f));
    r.run(4);
    EXPECT_FALSE(r.node->isIdle());
    r.gate(Float4(0.0f));
    r.run(400);
    EXPECT_TRUE(r.node->isIdle());
    EXPECT_LT(r.trace.back(), 1e-6f * kFullScale);
    // gate_out falls exactly when the unscaled output drops below 1e-6.
    const Float4* o = r.out();
    for (int i = 0; i < kBlock; ++i)
        EXPECT_EQ(r.gateOut()[i][0], o[i][0] / kFullScale >= 1e-6 ? 1.0f : 0.0f);
}

// ------------------------------------------------------------------ gate and trigger rules

TEST(ADSRNode, OnlyAGateOfExactlyOneStartsTheAttack)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        float keyboard;
        float own;
        bool starts;
    };
    for (const Case c : { Case { 0.0f, 1.0f, true }, Case { 1.0f, 0.0f, true }, Case { 1.0f, 1.0f, false },
                          Case { 0.0f, 0.5f, false }, Case { 0.0f, 1.5f, false } })
    {
        SCOPED_TRACE(testing::Message() << c.keyboard << " + " << c.own);
        AdsrRig r(4, makeAdsr, AdsrRig::Switch::off);
        setAdsr(r, 0.0f, 0.0f, 1.0f, 0.0f);
        r.keyboard->setConstant(0, Float4(c.keyboard));
        r.gate(Float4(c.own));
        r.run(2);
        EXPECT_EQ(r.trace.back() > 1.0f, c.starts);
    }
}

TEST(ADSRNode, InBetweenGateValuesLeaveTheStageAlone)
{
    ScopedFlushDenormals ftz;
    AdsrRig r(4, makeAdsr);
    setAdsr(r, 0.0f, 0.0f, 1.0f, 0.2f);
    r.gate(Float4(1.0f));
    r.run(4);
    const float held = r.trace.back();
    r.gate(Float4(0.5f)); // neither 0 nor a rising 1: still sustaining
    r.run(4);
    EXPECT_NEAR(r.trace.back(), held, 1e-4f);
    r.gate(Float4(0.0f));
    r.run(4);
    EXPECT_LT(r.trace.back(), held * 0.9f);
}

TEST(ADSRNode, GateOnStartsFromTheCurrentLevelWithoutAStep)
{
    ScopedFlushDenormals ftz;
    AdsrRig r(4, makeAdsr);
    setAdsr(r, 0.4f, 0.0f, 1.0f, 0.6f);
    r.gate(Float4(1.0f));
    r.run(200);
    r.gate(Float4(0.0f));
    r.run(20);
    const float before = r.trace.back();
    ASSERT_GT(before, 1.0f);
    r.gate(Float4(1.0f));
    r.run(1);
    const float after = r.trace[r.trace.size() - kBlock];
    EXPECT_NEAR(after, before, 0.01f);
    EXPECT_GT(r.trace.back(), after);
}

TEST(ADSRNode, HardRetriggerDampsLinearlyThenRestartsTheAttack)
{
    ScopedFlushDenormals ftz;
    AdsrRig r(4, makeAdsr);
    setAdsr(r, 0.0f, 0.0f, 1.0f, 0.5f);
    r.gate(Float4(1.0f));
    r.run(20);
    const size_t start = r.trace.size();
    r.trigger(Float4(1.0f));
    r.run(1);
    r.trigger(Float4(0.0f));
    r.run(3);

    // The level falls by the damp step per frame: about 446 frames from full level.
    const double step = lawA(0.0634);
    EXPECT_NEAR(step, 0.0022434499, 1e-8);
    const size_t lowest = start + size_t(std::min_element(r.trace.begin() + long(start), r.trace.end()) -
                                         (r.trace.begin() + long(start)));
    EXPECT_NEAR(double(lowest - start), 0.99 / step, 3.0);
    EXPECT_LT(r.trace[lowest], 0.02f);
    // Linear in the level: the level drops by `step` per frame in the middle of the damp.
    auto level = [&](size_t i) { return 2.0 - std::sqrt(4.0 - 3.0 * r.trace[i] / kFullScale); };
    EXPECT_NEAR(level(start + 100) - level(start + 200), 100.0 * step, 1e-3);
    // Then a fresh attack back to the peak.
    EXPECT_GT(r.trace.back(), 6.5f);
}

TEST(ADSRNode, TriggerIsIgnoredUnderLegato)
{
    ScopedFlushDenormals ftz;
    AdsrRig r(4, makeAdsr);
    setAdsr(r, 0.0f, 0.0f, 1.0f, 0.5f);
    r.gate(Float4(1.0f));
    r.run(20);
    r.graph.setLegato(true);
    r.trigger(Float4(1.0f));
    r.run(2);
    EXPECT_GT(*std::min_element(r.trace.end() - 2 * kBlock, r.trace.end()), 6.7f);

    // The second layer's envelope asks the other legato query.
    AdsrRig aux(4, [](TestGraph& t, int first) { return new ADSRNode(&t, "adsr", 2, first, 0, 0, 0, 1, true); });
    setAdsr(aux, 0.0f, 0.0f, 1.0f, 0.5f);
    aux.gate(Float4(1.0f));
    aux.run(20);
    aux.graph.setLegato(true); // not the one it reads
    aux.trigger(Float4(1.0f));
    aux.run(1);
    EXPECT_LT(*std::min_element(aux.trace.end() - kBlock, aux.trace.end()), 5.0f);
}

TEST(ADSRNode, KeyboardSwitchDecidesWhetherTheKeyboardGateCounts)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        AdsrRig::Switch keyboardSwitch;
        bool keyboardCounts;
    };
    for (const Case c : { Case { AdsrRig::Switch::off, true }, Case { AdsrRig::Switch::on, false },
                          Case { AdsrRig::Switch::none, false }, Case { AdsrRig::Switch::notAParam, false } })
    {
        AdsrRig r(4, makeAdsr, c.keyboardSwitch);
        setAdsr(r, 0.0f, 0.0f, 1.0f, 0.0f);
        r.keyboard->setConstant(0, Float4(1.0f));
        r.run(2);
        EXPECT_EQ(r.trace.back() > 1.0f, c.keyboardCounts);
        // The node's own gate always counts.
        r.keyboard->setConstant(0, Float4(0.0f));
        r.gate(Float4(1.0f));
        r.run(2);
        if (!c.keyboardCounts)
        {
            EXPECT_GT(r.trace.back(), 1.0f);
        }
    }
}

TEST(ADSRNode, LaneModesSpreadTheFollowedLane)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        int mode;
        int followed;
        std::array<bool, 4> active;
    };
    const Float4 gates(0.0f, 1.0f, 1.0f, 0.0f);
    for (const Case c : { Case { 0, 1, { true, true, true, true } }, Case { 0, 0, { false, false, false, false } },
                          Case { 1, 0, { false, true, true, false } }, Case { 2, 2, { false, false, true, false } },
                          Case { 3, 2, { true, false, false, false } }, Case { 3, 0, { false, false, false, false } } })
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " follows " << c.followed);
        AdsrRig r(4, [&](TestGraph& t, int first) {
            return new ADSRNode(&t, "adsr", 2, first, 0, 0, 0, c.mode, false);
        });
        r.node->followedLane = c.followed;
        setAdsr(r, 0.0f, 0.0f, 1.0f, 0.0f);
        r.gate(gates);
        r.run(2);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(r.out()[kBlock - 1][lane] > 1.0f, c.active[size_t(lane)]) << "lane " << lane;
    }
}

TEST(ADSRNode, ForcedReleaseFadesEveryLaneToIdle)
{
    ScopedFlushDenormals ftz;
    AdsrRig r(4, makeAdsr);
    setAdsr(r, 0.0f, 0.0f, 1.0f, 0.3f);
    r.gate(Float4(1.0f));
    r.run(4);
    r.node->forceRelease();
    EXPECT_EQ(r.node->core.stage[0], EnvelopeCore::decay) << "carried out by the next block";
    r.run(1);
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(r.node->core.stage[lane], EnvelopeCore::release) << lane;
    EXPECT_LT(r.trace.back(), r.trace[r.trace.size() - kBlock]);
    r.run(600);
    EXPECT_TRUE(r.node->isIdle());
}

TEST(ADSRNode, ContinueFromOutputStaysFiniteAtTheTopOfTheShape)
{
    // A sustain above 1 drives the level to the top of the output shape, where the inverse in
    // the continue branch takes the square root of zero or of a tiny negative value.
    ScopedFlushDenormals ftz;
    for (const float sustain : { 2.0202f, 2.0203f, 2.5f, 1.0f })
    {
        SCOPED_TRACE(sustain);
        AdsrRig r(4, makeAdsr);
        r.node->setContinueFlag(true);
        setAdsr(r, 0.0f, 0.0f, sustain, 0.4f);
        r.gate(Float4(1.0f));
        r.run(40);
        const size_t releaseFrame = r.trace.size();
        r.gate(Float4(0.0f));
        r.run(4);
        r.gate(Float4(1.0f));
        r.run(40);
        EXPECT_TRUE(allFinite(r.trace));
        // The release continues from the last output, without a step.
        EXPECT_NEAR(r.trace[releaseFrame], r.trace[releaseFrame - 1], 0.01 * kFullScale);
    }
}

TEST(ADSRNode, ContinueFlagSkipsTheUnitClamp)
{
    ScopedFlushDenormals ftz;
    for (const bool continueFlag : { false, true })
    {
        AdsrRig r(4, makeAdsr);
        r.node->setContinueFlag(continueFlag);
        setAdsr(r, 0.0f, 0.0f, 1.2f, 0.4f); // decay target above 1
        r.gate(Float4(1.0f));
        r.run(40);
        if (continueFlag)
            EXPECT_NEAR(r.trace.back(), kFullScale * shape(0.99 * 1.2), 2e-3);
        else
            EXPECT_FLOAT_EQ(r.trace.back(), float(kFullScale));
    }
}

TEST(ADSRNode, BadKnobValuesCountAsZero)
{
    ScopedFlushDenormals ftz;
    AdsrRig r(4, makeAdsr);
    setAdsr(r, std::nanf(""), -3.0f, 1.0f, std::nanf(""));
    r.gate(Float4(1.0f));
    r.run(2);
    EXPECT_TRUE(allFinite(r.trace));
    EXPECT_NEAR(double(argmax(r.trace)), 100.0, 2.0); // attack knob 0
}

// ------------------------------------------------------------------ DAHDSR

TEST(DAHDSRNode, DelayKnobOneHoldsTheLevelForTwoSeconds)
{
    ScopedFlushDenormals ftz;
    DahdsrRig r(6, makeDahdsr);
    setDahdsr(r, 1.0f, 0.0f, 0.0f, 0.3f, 0.5f, 0.3f);
    r.gate(Float4(1.0f));
    const int blocks = int(2.0 * kRate / kBlock) + 4;
    r.run(blocks);
    const size_t onset = firstAbove(r.trace, 0.0f);
    EXPECT_NEAR(double(onset), 2.0 * kRate, 2.0);
    // The delay stage keeps the envelope silent, and gate_out low.
    EXPECT_EQ(r.gateTrace[100], 0.0f);
    EXPECT_GT(r.trace.back(), 1.0f);
}

TEST(DAHDSRNode, HoldKeepsThePeakForTheHoldTime)
{
    ScopedFlushDenormals ftz;
    // knobCurve(0.5) = 0.01, times the 2 s scale: 0.02 s.
    DahdsrRig r(6, makeDahdsr);
    setDahdsr(r, 0.0f, 0.0f, 0.5f, 0.2f, 0.3f, 0.3f);
    r.gate(Float4(1.0f));
    r.run(20);
    // The last attack frame and the hold frames share one value.
    const size_t peak = argmax(r.trace);
    size_t end = peak;
    while (end < r.trace.size() && r.trace[end] == r.trace[peak])
        ++end;
    EXPECT_NEAR(double(end - peak - 1), 0.02 * kRate, 3.0);
    EXPECT_GT(r.trace[peak], 0.99 * kFullScale);
}

TEST(DAHDSRNode, WithoutDelayAndHoldItIsTheChargedAttackEnvelope)
{
    ScopedFlushDenormals ftz;
    DahdsrRig r(6, makeDahdsr);
    setDahdsr(r, 0.0f, 0.0f, 0.0f, 0.5f, 0.4f, 0.5f);
    r.gate(Float4(1.0f));
    r.run(900);
    const size_t peak = argmax(r.trace);
    EXPECT_NEAR(double(peak), std::ceil(attackFrames(chargedAttack(0.0))) - 2.0, 2.0);
    // The decay runs by law B towards sustain x 0.99.
    const double c = lawB(0.5);
    const double expectedHalf = std::log(0.5) / std::log(1.0 - c);
    EXPECT_NEAR(halfwayFrames(r.trace, peak + 1, 0.99 * 0.4), expectedHalf, expectedHalf * 0.02 + 2.0);
    // A single-precision one-pole stops moving within ulp / (2c) of its target (about 1e-3
    // in level at this coefficient).
    EXPECT_NEAR(r.trace.back(), kFullScale * shape(0.99 * 0.4), 0.02);
}

TEST(DAHDSRNode, GateFallingDuringTheDelayReleasesAtOnce)
{
    ScopedFlushDenormals ftz;
    DahdsrRig r(6, makeDahdsr);
    setDahdsr(r, 0.6f, 0.0f, 0.0f, 0.3f, 0.5f, 0.3f); // about 0.08 s of delay
    r.gate(Float4(1.0f));
    r.run(4);
    r.gate(Float4(0.0f));
    r.run(60);
    EXPECT_EQ(*std::max_element(r.trace.begin(), r.trace.end()), 0.0f);
    EXPECT_TRUE(r.node->isIdle());
}

TEST(DAHDSRNode, HardRetriggerDampsAndRestartsAtTheDelay)
{
    ScopedFlushDenormals ftz;
    DahdsrRig r(6, makeDahdsr);
    setDahdsr(r, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.3f); // 0.02 s of delay
    r.gate(Float4(1.0f));
    r.run(30);
    const size_t start = r.trace.size();
    r.trigger(Float4(1.0f));
    r.run(1);
    r.trigger(Float4(0.0f));
    r.run(30);
    // The damp falls for about 0.99 / step frames; the delay then holds what is left.
    const double step = lawB(0.0);
    size_t plateau = start;
    while (plateau + 1 < r.trace.size() && r.trace[plateau + 1] != r.trace[plateau])
        ++plateau;
    EXPECT_NEAR(double(plateau - start), 0.99 / step, 3.0);
    EXPECT_LT(r.trace[plateau], 0.02f);
    const size_t restart = firstAbove(r.trace, r.trace[plateau], plateau);
    EXPECT_NEAR(double(restart - plateau), 0.02 * kRate, 3.0);
    EXPECT_GT(r.trace.back(), 6.5f);
}

TEST(DAHDSRNode, NewNodeIsIdleAndForcedReleaseReturnsToIdle)
{
    ScopedFlushDenormals ftz;
    DahdsrRig r(6, makeDahdsr);
    EXPECT_TRUE(r.node->isIdle());
    r.node->forceRelease();
    EXPECT_FALSE(r.node->isIdle()) << "a release asked for is not rendered yet";
    r.run(1);
    EXPECT_TRUE(r.node->isIdle());
    setDahdsr(r, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.2f);
    r.gate(Float4(1.0f));
    r.run(4);
    EXPECT_FALSE(r.node->isIdle());
    r.node->forceRelease();
    r.run(800);
    EXPECT_TRUE(r.node->isIdle());
}

TEST(ADSRNode, IdleSkipClearsTheOutputsAndForgetsTheGate)
{
    ScopedFlushDenormals ftz;
    AdsrRig r(4, makeAdsr); // nothing reads the outputs
    setAdsr(r, 0.0f, 0.0f, 1.0f, 0.5f);
    r.gate(Float4(1.0f));
    r.run(2);
    ASSERT_GT(r.trace.back(), 6.0f);
    r.graph.requestIdleSkip();
    r.run(1);
    EXPECT_EQ(r.trace.back(), 0.0f);
    EXPECT_EQ(r.gateOut()[0][0], 0.0f);
    EXPECT_EQ(r.node->previousGate[0], 0.0f);
}

// The frame an envelope says its block holds from: every later frame of p_out and gate_out
// repeats it (the rest check reads only up to it), and a settled envelope says so early.
template <class Rig>
void expectHeldFramesRepeat(Rig& r, const char* name)
{
    int settledBlocks = 0;
    const auto check = [&](int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            r.driver->render(128, 128);
            const int held = r.node->heldFrom();
            ASSERT_GE(held, 0) << name;
            ASSERT_LE(held, kBlock) << name;
            for (int i = held + 1; i < kBlock; ++i)
            {
                ASSERT_TRUE(sameBits(r.out()[i], r.out()[held])) << name << " frame " << i;
                ASSERT_TRUE(sameBits(r.gateOut()[i], r.gateOut()[held])) << name << " frame " << i;
            }
            settledBlocks += held == 0 ? 1 : 0;
        }
    };
    check(4); // idle from the start
    r.gate(Float4(1.0f, 1.0f, 0.0f, 1.0f));
    check(30); // attack, decay, sustain
    r.gate(Float4(0.0f));
    check(200); // release to silence
    r.node->setContinueFlag(true);
    r.gate(Float4(1.0f, 0.0f, 0.0f, 0.0f));
    check(10);
    EXPECT_GT(settledBlocks, 4) << name << ": an idle or settled envelope holds from its first frame";
}

TEST(ADSRNode, FramesAfterTheHeldOneRepeatIt)
{
    ScopedFlushDenormals ftz;
    // Without phase streams, as in the instrument: a written display phase moves on every frame.
    AdsrRig adsr(4, makeAdsr, AdsrRig::Switch::none, 44100.0, false);
    setAdsr(adsr, 0.1f, 0.2f, 0.5f, 0.0f);
    expectHeldFramesRepeat(adsr, "adsr");
    DahdsrRig dahdsr(6, makeDahdsr, DahdsrRig::Switch::none, 44100.0, false);
    setDahdsr(dahdsr, 0.1f, 0.1f, 0.1f, 0.2f, 0.5f, 0.0f);
    expectHeldFramesRepeat(dahdsr, "dahdsr");
}

// Without phase streams a block whose lanes only decay or release runs a shorter loop from
// there on (a release alone shorter still). It writes the bits the frame-by-frame stage machine
// writes with phase streams: through attacks, mixed and lone releases, a sustain of 0 and -0,
// the continue flag and odd block sizes.
template <class Rig>
void expectShortLoopsMatchTheStageMachine(Rig& framed, Rig& looped, const std::function<void(Rig&, float)>& sustain)
{
    struct Step
    {
        Float4 gate;
        float sustain;
        bool continueFlag;
        int blocks;
    };
    const Step steps[] = {
        { Float4(1.0f, 1.0f, 0.0f, 1.0f), 0.5f, false, 12 },  // attack and decay beside a released lane
        { Float4(1.0f, 0.0f, 0.0f, 1.0f), 0.5f, false, 12 },  // decay beside releases
        { Float4(0.0f), 0.5f, false, 40 },                    // releases alone, down to silence
        { Float4(1.0f), 0.0f, false, 30 },                    // a decay towards 0
        { Float4(0.0f), -0.0f, false, 6 },
        { Float4(1.0f), -0.0f, false, 30 },                   // towards -0
        { Float4(0.0f, 1.0f, 1.0f, 1.0f), 0.3f, true, 20 },   // continuing from the output
        { Float4(0.0f), 0.3f, true, 30 },
    };
    const int sizes[] = { 300, 1, 77, 128, 5 };
    std::vector<float> scratch;
    int block = 0;
    for (const Step& step : steps)
        for (int b = 0; b < step.blocks; ++b, ++block)
        {
            for (Rig* r : { &framed, &looped })
            {
                r->gate(step.gate);
                sustain(*r, step.sustain);
                r->node->setContinueFlag(step.continueFlag);
                r->driver->renderHostBlock(sizes[block % 5], scratch);
            }
            const int frames = framed.graph.timing.previousBlockFrames;
            ASSERT_EQ(frames, looped.graph.timing.previousBlockFrames);
            ASSERT_EQ(0, std::memcmp(framed.out(), looped.out(), sizeof(Float4) * size_t(frames))) << "block " << block;
            ASSERT_EQ(0, std::memcmp(framed.gateOut(), looped.gateOut(), sizeof(Float4) * size_t(frames)))
                << "block " << block;
        }
}

TEST(ADSRNode, ShortLoopsWriteTheBitsOfTheStageMachine)
{
    ScopedFlushDenormals ftz;
    AdsrRig framed(4, makeAdsr), looped(4, makeAdsr, AdsrRig::Switch::none, 44100.0, false);
    for (AdsrRig* r : { &framed, &looped })
        setAdsr(*r, 0.05f, 0.1f, 0.5f, 0.05f);
    expectShortLoopsMatchTheStageMachine<AdsrRig>(framed, looped, [](AdsrRig& r, float s) { r.knob(3, s); });
}

TEST(DAHDSRNode, ShortLoopsWriteTheBitsOfTheStageMachine)
{
    ScopedFlushDenormals ftz;
    DahdsrRig framed(6, makeDahdsr), looped(6, makeDahdsr, DahdsrRig::Switch::none, 44100.0, false);
    for (DahdsrRig* r : { &framed, &looped })
        setDahdsr(*r, 0.02f, 0.05f, 0.02f, 0.1f, 0.5f, 0.05f);
    expectShortLoopsMatchTheStageMachine<DahdsrRig>(framed, looped, [](DahdsrRig& r, float s) { r.knob(5, s); });
}

// Envelopes rendered as a group, their decaying and releasing tails one lane each, write the
// bits each writes alone: tails starting at different frames, stopping mid-block, one and two
// vectors of them, lanes that disagree or a continue flag (those render alone), odd block sizes,
// held frames their blocks already hold, and blocks cleared under them.
namespace
{
struct GroupedCoresCase
{
    const char* name;
    int adsrs;
    int dahdsrs;
};

template <class Core>
void setCoreStage(Core& core, int32_t stage, Float4 lanes = Float4(1.0f))
{
    for (int k = 0; k < 4; ++k)
        if (lanes[k] != 0.0f)
        {
            alignas(16) int32_t s[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(s), core.stage.v);
            s[k] = stage;
            core.stage.v = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
        }
}
} // namespace

TEST(EnvelopeGroup, TailsSideBySideWriteTheBitsOfEachEnvelopeAlone)
{
    ScopedFlushDenormals ftz;
    const GroupedCoresCase cases[] = { { "one", 1, 0 }, { "three", 2, 1 }, { "six", 4, 2 }, { "eight", 5, 3 } };
    const int sizes[] = { 512, 1, 77, 300, 5, 128 };
    for (const GroupedCoresCase& c : cases)
    {
        EngineTiming timing;
        timing.sampleRate = 44100.0f;
        timing.hostBlockSize = 128;
        timing.rateChanged = 1;
        timing.update();
        const int n = c.adsrs + c.dahdsrs;
        std::vector<std::unique_ptr<EnvelopeCore>> alone, grouped;
        std::vector<std::unique_ptr<DahdsrCore>> aloneD, groupedD;
        for (int e = 0; e < c.adsrs; ++e)
            for (auto* set : { &alone, &grouped })
            {
                set->push_back(std::make_unique<EnvelopeCore>(&timing));
                set->back()->setParameters(0.01f * float(e + 1), 0.05f + 0.05f * float(e), 0.5f - 0.1f * float(e),
                                           0.02f + 0.03f * float(e));
            }
        for (int e = 0; e < c.dahdsrs; ++e)
            for (auto* set : { &aloneD, &groupedD })
            {
                set->push_back(std::make_unique<DahdsrCore>(&timing));
                set->back()->setParameters(Float4(0.0f), Float4(0.02f), Float4(0.0f), Float4(0.08f + 0.04f * float(e)),
                                           Float4(e == 0 ? -0.0f : 0.4f), Float4(0.03f));
            }
        std::vector<Float4> outA(size_t(n) * maxBlockFrames), gateA(outA.size()), outG(outA.size()), gateG(outA.size());
        for (int block = 0; block < 160; ++block)
        {
            timing.hostBlockSize = sizes[block % 6];
            timing.rateChanged = 1;
            timing.update();
            const int frames = timing.blockFrames;
            // Gates on and off at staggered blocks, so attacks meet decays and releases.
            for (int e = 0; e < n; ++e)
            {
                const bool on = block % 40 == 3 * e % 17;
                const bool off = block % 40 == 20 + e;
                for (int s = 0; s < 2; ++s)
                {
                    if (e < c.adsrs)
                    {
                        EnvelopeCore& core = s == 0 ? *alone[size_t(e)] : *grouped[size_t(e)];
                        if (on)
                            setCoreStage(core, EnvelopeCore::attack, e == 1 ? Float4(1.0f, 0.0f, 1.0f, 1.0f) : Float4(1.0f));
                        if (off)
                        {
                            setCoreStage(core, EnvelopeCore::release);
                            core.releaseStart = Int4(1);
                        }
                        core.continueFromOutput = e == 2 && block >= 80;
                    }
                    else
                    {
                        DahdsrCore& core = s == 0 ? *aloneD[size_t(e - c.adsrs)] : *groupedD[size_t(e - c.adsrs)];
                        if (on)
                        {
                            setCoreStage(core, DahdsrCore::delay);
                            core.gateOnPulse = Int4(1);
                        }
                        if (off)
                        {
                            setCoreStage(core, DahdsrCore::release);
                            core.releaseStart = Int4(1);
                        }
                    }
                }
            }
            // Now and then the grouped blocks are cleared behind the cores' backs, as a port's
            // clear does: what they held before must not be taken as still there.
            if (block % 7 == 6)
            {
                std::fill(outG.begin(), outG.end(), Float4(0.0f));
                std::fill(gateG.begin(), gateG.end(), Float4(0.0f));
            }
            EnvelopeTail tails[8];
            int count = 0;
            for (int e = 0; e < n; ++e)
            {
                Float4* oA = outA.data() + size_t(e) * maxBlockFrames;
                Float4* gA = gateA.data() + size_t(e) * maxBlockFrames;
                Float4* oG = outG.data() + size_t(e) * maxBlockFrames;
                Float4* gG = gateG.data() + size_t(e) * maxBlockFrames;
                const bool handed = e < c.adsrs ? (alone[size_t(e)]->render(oA, nullptr, gA),
                                                   grouped[size_t(e)]->renderOrHandOff(oG, nullptr, gG, tails[count]))
                                                : (aloneD[size_t(e - c.adsrs)]->render(oA, nullptr, gA),
                                                   groupedD[size_t(e - c.adsrs)]->renderOrHandOff(oG, nullptr, gG,
                                                                                                  tails[count]));
                if (handed)
                {
                    // The blocks are the cores' own: fills they hold already may be skipped,
                    // except in some blocks, which fill regardless.
                    tails[count].outTrusted = tails[count].gateTrusted = block % 5 != 4;
                    ++count;
                }
            }
            renderEnvelopeTails(tails, count, frames);
            for (int e = 0; e < n; ++e)
            {
                const size_t at = size_t(e) * maxBlockFrames;
                ASSERT_EQ(0, std::memcmp(&outA[at], &outG[at], sizeof(Float4) * size_t(frames)))
                    << c.name << " envelope " << e << " block " << block;
                ASSERT_EQ(0, std::memcmp(&gateA[at], &gateG[at], sizeof(Float4) * size_t(frames)))
                    << c.name << " envelope " << e << " block " << block;
                if (e < c.adsrs)
                {
                    ASSERT_TRUE(sameBits(alone[size_t(e)]->level, grouped[size_t(e)]->level));
                    ASSERT_TRUE(sameBits(alone[size_t(e)]->lastOutput, grouped[size_t(e)]->lastOutput));
                    ASSERT_EQ(alone[size_t(e)]->heldFrom, grouped[size_t(e)]->heldFrom) << c.name << " block " << block;
                }
                else
                {
                    ASSERT_TRUE(sameBits(aloneD[size_t(e - c.adsrs)]->level, groupedD[size_t(e - c.adsrs)]->level));
                    ASSERT_TRUE(
                        sameBits(aloneD[size_t(e - c.adsrs)]->lastOutput, groupedD[size_t(e - c.adsrs)]->lastOutput));
                    ASSERT_EQ(aloneD[size_t(e - c.adsrs)]->heldFrom, groupedD[size_t(e - c.adsrs)]->heldFrom);
                }
            }
        }
    }
}
