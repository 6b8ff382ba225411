/*
 * Renders constant, tonal and stepped signals through CompressorNode and checks the captured
 * outputs, make-up and gain reduction against decibel formulas. A test changes the rig's fields,
 * calls apply(), runs some host frames and reads the recorded lanes. Output 0 is judged on lane 0
 * and output 1 on lane 1, since those carry left and right. The closing test replays its input
 * through a per-frame model of the feedback detector and requires identical bits.
 */
#include "nodes/compressor.h"

#include "filters_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <limits>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Generators: 0 in0, 1 in1, 2 thresh, 3 ratio, 4 attack, 5 release (mix), 6 type.
// Recorder: 0 out0, 1 out1.
struct CompressorRig : FilterRig<CompressorNode>
{
    CompressorRig()
        : FilterRig<CompressorNode>(10,
                                    { CompressorNode::in0, CompressorNode::in1, CompressorNode::thresh,
                                      CompressorNode::ratioPort, CompressorNode::attack, CompressorNode::release,
                                      CompressorNode::type },
                                    { CompressorNode::out0, CompressorNode::out1 },
                                    [](Graph* g, int first) { return new CompressorNode(g, "comp", first); })
    {
        // Member initialisers have finished by now, so a rig nobody configures already renders
        // with the defaults below.
        apply();
    }

    void apply()
    {
        // The lambda captures this, so it reads the fields when called, and a copied rig's
        // generator would still read the original. Case numbers follow the order of the port list
        // in the constructor.
        generate([this](int port, int64_t frame) {
            switch (port)
            {
            case 0: return input ? input(frame) : left;
            case 1: return input ? input(frame) : right;
            case 2: return Float4(threshold);
            case 3: return Float4(ratio);
            case 4: return Float4(time);
            case 5: return Float4(mix);
            default: return Float4(type);
            }
        });
    }

    // When set, this feeds the same frame to both inputs and left and right are ignored. The index
    // counts oversampled frames, so tones are built with rate(). Locals captured by reference must
    // outlive the run.
    std::function<Float4(int64_t)> input;
    Float4 left { 0.0f }, right { 0.0f };
    // threshold is linear, and ratio is a knob position: for type 0, 1/3 means 4:1 and 1 means
    // 10:1. time goes to the attack port, from which the release time is derived too, which leaves
    // the release port free to carry the mix.
    float threshold = 0.1f, ratio = 1.0f / 3.0f, time = 0.01f, mix = 1.0f, type = 0.0f;
};

// Needs a positive level: 0.1 gives -20, while 0 gives minus infinity.
double db(double x) { return 20.0 * std::log10(x); }
} // namespace

TEST(Compressor, WorkedMakeupExampleBelowThreshold)
{
    // thresh 0.1 (-20 dB), ratio position 1/3 (4:1), attack 0.01: make-up
    // 0.995 x 0.707 x (-14) x (-0.75) = 7.386 dB, gain 2.3406.
    ScopedFlushDenormals ftz;
    CompressorRig rig;
    const double osr = rig.rate();
    // An amplitude of 0.01 is -40 dB, 20 dB under the threshold, so nothing but make-up may act
    // and the reported reduction must be exactly zero.
    rig.input = [osr](int64_t f) { return Float4(sineAt(0.01, 440.0, f, osr)); };
    rig.apply();
    rig.runSeconds(0.2);
    EXPECT_NEAR(rig.node->getMakeupGain(), 2.3406, 0.001);
    const auto y = rig.lane(0, 0, rig.frames() / 2);
    EXPECT_NEAR(toneAmplitude(y, 440.0, osr), 0.01 * 2.3406, 0.01 * 2.3406 * 0.005);
    EXPECT_EQ(rig.node->getGainReduction(), 0.0f);
}

TEST(Compressor, StaticCurveFeedForward)
{
    ScopedFlushDenormals ftz;
    // -14 is the -20 dB threshold plus 6, and -0.75 is the 4:1 slope, 1/4 - 1.
    const double makeupDb = 0.995 * 0.707 * -14.0 * -0.75;
    for (float level : { 0.05f, 0.1f, 0.2f, 0.5f, 1.0f })
    {
        CompressorRig rig;
        rig.left = Float4(level);       // the louder side sets the reduction for both
        rig.right = Float4(0.5f * level);
        rig.apply();
        rig.runSeconds(0.5);
        // Levels at or under the threshold give 0 here and keep only the make-up. Level 0.5 is
        // -6.02 dB, so 13.98 dB over, reduced by 10.48 dB and raised by 7.39 dB to about -9.12 dB.
        const double over = std::max(0.0, db(level) + 20.0);
        const double reduction = -0.75 * over;
        EXPECT_NEAR(db(rig.lane(0, 0).back()), db(level) + reduction + makeupDb, 0.01) << level;
        EXPECT_NEAR(db(rig.lane(1, 1).back()), db(0.5 * level) + reduction + makeupDb, 0.01) << level;
        EXPECT_NEAR(rig.node->getGainReduction(), reduction, 0.01) << level;
    }
}

TEST(Compressor, StaticCurveFeedbackDetectsItsOwnOutput)
{
    // Type 1: ratio 1 + 19 x position and the detector hears y, so in steady state
    // yDb - thr = (xDb - thr) / (1 - slope); make-up uses 0.49984902 instead of 0.707.
    ScopedFlushDenormals ftz;
    for (float level : { 0.3f, 1.0f })
    {
        CompressorRig rig;
        rig.type = 1.0f;
        rig.ratio = 0.5f;
        rig.left = Float4(level);
        rig.apply();
        rig.runSeconds(0.5);
        const double slope = 1.0 / (1.0 + 0.5 * 19.0) - 1.0;
        // Solves y = x + slope (y - thr) for y. At level 1 the slope is 1/10.5 - 1 = -0.905, so y
        // settles at -20 + 20/1.905 = -9.5 dB. The detector hears y before make-up, hence the
        // later addition of about 6.3 dB. Both levels exceed the threshold, so no clamp is needed.
        const double yDb = -20.0 + (db(level) + 20.0) / (1.0 - slope);
        const double makeupDb = 0.995 * 0.49984902 * -14.0 * slope;
        EXPECT_NEAR(db(rig.lane(0, 0).back()), yDb + makeupDb, 0.02) << level;
    }
}

TEST(Compressor, AttackAndReleaseTimeConstants)
{
    // The coefficients use the host rate but step per oversampled frame: time constants are
    // (attack + 0.01) / 4 and (2 attack + 0.1) / 4 seconds at four times oversampling.
    ScopedFlushDenormals ftz;
    CompressorRig rig;
    rig.time = 0.03f;
    rig.ratio = 1.0f; // 10:1
    const int64_t stepAt = 8192;
    const int64_t dropAt = 8 * 8192;
    rig.input = [&](int64_t f) { return Float4(f >= stepAt && f < dropAt ? 1.0f : 0.05f); };
    rig.apply();
    rig.run(24 * 2048);
    const auto y = rig.lane(0, 0);
    const double makeup = rig.node->getMakeupGain();
    const double osr = rig.rate();
    const double target = -20.0 * 0.9; // 20 dB over at 10:1
    // Dividing by make-up and by the input level leaves just the gain reduction in dB, so the
    // second argument must be the input level at that very frame.
    auto reductionAt = [&](int64_t f, double in) { return db(y[static_cast<size_t>(f)] / makeup / in); };

    const int64_t tauAttack = static_cast<int64_t>(0.04 / 4.0 * osr);
    // One time constant covers 63% of the way: -18 dB x 0.632 = -11.4 dB.
    EXPECT_NEAR(reductionAt(stepAt + tauAttack, 1.0), target * (1.0 - std::exp(-1.0)), 0.2);
    // After six time constants e^-6 of the 18 dB is still missing, about 0.045 dB, which the
    // tolerance just covers.
    EXPECT_NEAR(reductionAt(stepAt + 6 * tauAttack, 1.0), target, 0.05);

    // Released towards 0 dB (the quiet level is 6 dB under the threshold).
    const int64_t tauRelease = static_cast<int64_t>(0.16 / 4.0 * osr);
    EXPECT_NEAR(reductionAt(dropAt + tauRelease, 0.05), target * std::exp(-1.0), 0.2);
}

// Mix 0 and bypass must return all four lanes of each input untouched, whereas the compressed path
// spreads one lane per side over all four. The 1:1 case shows that spreading without any change of
// level, although the left side is well over the threshold.
TEST(Compressor, MixBypassAndNeutralSettings)
{
    ScopedFlushDenormals ftz;
    const Float4 left(0.7f, 0.1f, 0.2f, -0.3f), right(-0.4f, 0.6f, 0.5f, 0.25f);
    const struct
    {
        const char* name;
        float mix, ratio, threshold;
        bool bypass;
    } cases[] = {
        { "mix 0 is dry", 0.0f, 1.0f / 3.0f, 0.1f, false },
        { "bypass", 1.0f, 1.0f / 3.0f, 0.1f, true },
        { "ratio 0 is 1:1 without make-up", 1.0f, 0.0f, 0.1f, false },
    };
    for (const auto& c : cases)
    {
        CompressorRig rig;
        rig.left = left;
        rig.right = right;
        rig.mix = c.mix;
        rig.ratio = c.ratio;
        rig.threshold = c.threshold;
        rig.apply();
        rig.node->setEnabled(!c.bypass);
        rig.run(512);
        const Float4 o0 = rig.sink->captured[0].back();
        const Float4 o1 = rig.sink->captured[1].back();
        if (c.mix == 0.0f || c.bypass)
        {
            for (int lane = 0; lane < 4; ++lane)
            {
                EXPECT_FLOAT_EQ(o0[lane], left[lane]) << c.name;
                EXPECT_FLOAT_EQ(o1[lane], right[lane]) << c.name;
            }
        }
        else
        {
            // Compressed pair: left lane 0 and right lane 1, each in all four lanes.
            for (int lane = 0; lane < 4; ++lane)
            {
                EXPECT_FLOAT_EQ(o0[lane], left[0]) << c.name;
                EXPECT_FLOAT_EQ(o1[lane], right[1]) << c.name;
            }
        }
        if (c.bypass)
        {
            // Left lane 0 at 0.7 is about 17 dB over the threshold, so zero here comes from the
            // bypass and not from a quiet input.
            EXPECT_EQ(rig.node->getGainReduction(), 0.0f);
        }
    }
}

TEST(Compressor, NoMakeupFromMinusSixDecibels)
{
    ScopedFlushDenormals ftz;
    // 0.5012 lies just above -6 dB, where the threshold plus 6 dB stops being negative and make-up
    // ends. 5.0 covers a threshold beyond full scale.
    for (float threshold : { 0.5012f, 0.8f, 1.0f, 5.0f })
    {
        CompressorRig rig;
        rig.threshold = threshold;
        rig.apply();
        rig.run(256);
        EXPECT_FLOAT_EQ(rig.node->getMakeupGain(), 1.0f) << threshold;
    }
}

TEST(Compressor, FeedbackTypeLetsTheFirstFrameOfAStepThrough)
{
    ScopedFlushDenormals ftz;
    CompressorRig rig;
    rig.type = 1.0f;
    rig.ratio = 1.0f;
    rig.threshold = 0.01f;
    rig.input = [](int64_t f) { return Float4(f >= 1000 ? 1.0f : 0.0f); };
    rig.apply();
    rig.run(512);
    const auto y = rig.lane(0, 0);
    const double makeup = rig.node->getMakeupGain();
    // At frame 1000 the detector still hears the silent previous output, so the step leaves with
    // make-up alone. Ten frames later the attack must have begun to pull it down.
    EXPECT_NEAR(y[1000] / makeup, 1.0, 1e-6);
    EXPECT_LT(y[1010] / makeup, 1.0);
}

TEST(Compressor, SurvivesInfiniteInputAndNegativeTimes)
{
    ScopedFlushDenormals ftz;
    const float inf = std::numeric_limits<float>::infinity();
    // With -1, time + 0.01 turns negative, and an unclamped exp(-1 / (rate x time)) would exceed
    // 1, making the smoothed gain grow without bound.
    for (float time : { 0.01f, -1.0f })
    {
        CompressorRig rig;
        rig.time = time;
        rig.input = [&](int64_t f) { return Float4(f == 600 ? inf : 0.2f); };
        rig.apply();
        rig.run(4096);
        const auto y = rig.lane(0, 0, 4096);
        EXPECT_TRUE(allFinite(y)) << "time " << time;
        // The settled output would be near 0.28, so this loose bound leaves room for a gain that
        // is still recovering from the spike.
        EXPECT_GT(y.back(), 0.01f) << "time " << time; // not silenced for good
        EXPECT_TRUE(std::isfinite(rig.node->getGainReduction()));
    }
}

TEST(Compressor, EditorTogglesAndReadsWhileTheAudioThreadRenders)
{
    ScopedFlushDenormals ftz;
    CompressorRig rig;
    rig.left = Float4(0.9f);
    rig.apply();
    std::atomic<bool> stop { false };
    // A plain float is enough: the editor thread alone touches it until join(), which makes its
    // last value visible to this thread.
    float deepest = 0.0f;
    std::thread editor([&] {
        bool on = true;
        while (!stop.load())
        {
            rig.node->setEnabled(on = !on);
            deepest = std::min(deepest, rig.node->getGainReduction());
        }
        // Leaves the node enabled whichever way the last toggle went, as the final check expects
        // compression.
        rig.node->setEnabled(true);
    });
    rig.runSeconds(0.5);
    stop.store(true);
    editor.join();
    EXPECT_LE(deepest, 0.0f);
    rig.runSeconds(0.2);
    // 0.9 is -0.92 dB, so 19.08 dB over and reduced by 14.31 dB.
    EXPECT_NEAR(rig.node->getGainReduction(), -0.75 * (db(0.9) + 20.0), 0.05);
}

namespace
{
// The feedback detector and gain as plainly written: the log of both outputs and the exp of both
// gains on every frame, with the node's make-up and a full mix. Lanes share one time, so one
// gain serves both sides' coefficients. Left is lane 0 and right lane 1 of `in`.
std::vector<Float4> plainFeedbackCompressor(const std::vector<Float4>& in, float threshold, float ratioPosition,
                                            float time, float sampleRate, float makeup)
{
    const float dbPerNeper = 8.6858892f, neperPerDb = 0.115129255f;
    // The clamp keeps the threshold between -300 and 0 dB and keeps zero out of the logarithm.
    const float thr = dbPerNeper * std::log(std::min(std::max(threshold, 1e-15f), 1.0f));
    const float slope = 1.0f / (1.0f + std::min(std::max(ratioPosition, 0.0f), 1.0f) * 19.0f) - 1.0f;
    const float attackCoefficient = std::exp(-1.0f / (sampleRate * (time + 0.01f)));
    const float releaseCoefficient = std::exp(-1.0f / (sampleRate * (2.0f * time + 0.1f)));
    // gain is in dB and never positive. y0 and y1 hold the previous frame's outputs before
    // make-up, which is what makes this a feedback detector.
    float gain = 0.0f, y0 = 0.0f, y1 = 0.0f;
    std::vector<Float4> out;
    for (const Float4& x : in)
    {
        const float peak = std::max(dbPerNeper * std::log(std::fabs(y0)), dbPerNeper * std::log(std::fabs(y1)));
        float over = peak - thr;
        // A silent output has a logarithm of minus infinity and lands on 0 here, and the cap keeps
        // an infinite one from making the gain infinite.
        over = over > 0.0f ? std::min(over, 2000.0f) : 0.0f;
        const float b = over * slope;
        // Both values are negative: with gain at -10, a target of -4 needs less reduction and
        // takes the release, while -12 takes the attack.
        const float c = b >= gain ? releaseCoefficient : attackCoefficient;
        gain = (1.0f - c) * b + c * gain;
        y0 = x[0] * std::exp(neperPerDb * gain);
        y1 = x[1] * std::exp(neperPerDb * gain);
        out.push_back(Float4(y0 * makeup * 1.0f + 0.0f * x[0], y1 * makeup * 1.0f + 0.0f * x[1], 0.0f, 0.0f));
    }
    return out;
}
} // namespace

TEST(Compressor, FeedbackShortcutsGiveThePlainResultBitForBit)
{
    // Levels that hover around the threshold on one side and not the other, silence in which
    // the gain recovers all the way, and (without flush-to-zero) subnormal outputs; thresholds
    // from the clamped floor to the top.
    for (const bool flush : { true, false })
    {
        for (const float threshold : { 1e-20f, 0.01f, 0.3f, 1.0f })
        {
            // The optional makes flushing conditional yet keeps it active to the end of this
            // iteration, covering the node's run and the model alike.
            std::optional<ScopedFlushDenormals> ftz;
            if (flush)
                ftz.emplace();
            CompressorRig rig;
            rig.type = 1.0f;
            rig.threshold = threshold;
            rig.ratio = 0.5f;
            rig.time = 0.0f;
            const double osr = rig.rate();
            const float lin = std::max(threshold, 1e-15f);
            // Silent at first: the ratio follows the type from the second block on.
            const auto leftAt = [&](int64_t f) {
                if (f < 2048 || (f >= 30000 && f < 125000))
                    return 0.0f;
                if (f < 125400)
                    return 1e-39f;
                // Sweeps between 0.94 and 1.02 times the threshold, five times a second. Flipping
                // the sign on alternate frames leaves the magnitude smooth, so the detector sees a
                // level that slowly crosses the threshold.
                const double sweep = 0.98 + 0.04 * std::sin(2.0 * std::numbers::pi * 5.0 * double(f) / osr);
                return static_cast<float>(lin * sweep) * (f % 2 == 0 ? 1.0f : -1.0f);
            };
            const auto inputAt = [&](int64_t f) {
                // Right stays about 6 dB below left, and its exact zero on every seventh frame
                // takes the detector through the logarithm of zero.
                return Float4(leftAt(f), f % 7 == 0 ? 0.0f : 0.5f * leftAt(f), 0.0f, 0.0f);
            };
            rig.input = inputAt;
            rig.apply();
            rig.run(44100);
            std::vector<Float4> in;
            for (size_t f = 0; f < rig.frames(); ++f)
                in.push_back(inputAt(int64_t(f)));
            // Takes the host rate although it steps per oversampled frame, as the node does.
            // Make-up is read from the node, so this comparison tests the detector and gain but
            // not the make-up formula.
            const auto want = plainFeedbackCompressor(in, threshold, rig.ratio, rig.time, rig.graph.timing.sampleRate,
                                                      rig.node->getMakeupGain());
            const auto& left = rig.sink->captured[0];
            const auto& right = rig.sink->captured[1];
            size_t mismatches = 0, first = 0;
            for (size_t f = 0; f < want.size(); ++f)
            {
                // The increment runs on a mismatch alone, and its old value of 0 marks the first
                // one, so a failure gives a count and one frame instead of a message per frame.
                if (!sameBits(Float4(left[f][0], right[f][1], 0.0f, 0.0f), want[f]) && mismatches++ == 0)
                    first = f;
            }
            EXPECT_EQ(mismatches, 0u) << "threshold " << threshold << (flush ? " flushed" : "") << ", first at frame "
                                      << first;
        }
    }
}
