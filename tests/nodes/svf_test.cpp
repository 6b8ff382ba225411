/*
 * Tests a state-variable filter and a crossover in two ways: tones are measured after the start-up
 * transient and compared with analog transfer functions, and pairs of runs that take different
 * internal paths are compared bit for bit. Each rig turns its fields into generator frames, feeds
 * the node and records its output; the fields are read while frames are generated, so they can
 * change between runs. Generator frame numbers, recorded lanes and rate() are in oversampled
 * frames, whereas run takes host frames.
 */
#include "nodes/svf.h"

#include "filters_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
using Complex = std::complex<double>;

// Generators: 0 in, 1 freq, 2 res, 3 type, 4 control. Recorder: 0 out.
struct SvfRig : FilterRig<SVFNode>
{
    explicit SvfRig(double hostRate = 44100.0)
        : FilterRig<SVFNode>(6, { 0, 1, 2, 3, 4 }, { 5 }, [](Graph* g, int first) { return new SVFNode(g, first); },
                             hostRate)
    {
        apply();
    }

    // Needed after construction only to put this generator back or to pick up a new rate: the
    // fields themselves are read through the captured pointer.
    void apply()
    {
        const double osr = rate();
        generate([this, osr](int port, int64_t frame) {
            switch (port)
            {
            case 0:
                // Frame 0 occurs once in the life of the rig, so the impulse flag has to be set
                // before the first run.
                if (impulse)
                    return Float4(frame == 0 ? 1.0f : 0.0f);
                return Float4(sineAt(amplitude, hz, frame, osr), sineAt(amplitude, hz, frame, osr), 0.0f, 0.0f);
            case 1: return freq;
            case 2: return Float4(res);
            case 3: return Float4(type);
            default: return Float4(control);
            }
        });
    }

    double hz = 1000.0, amplitude = 0.1;
    bool impulse = false;
    Float4 freq { 0.0f };
    float res = 0.0f, type = 0.0f, control = 0.0f;
};

// Position of "freq" for a cutoff in Hz (16 Hz .. 8 kHz over 0..1).
float positionFor(double hz)
{
    // Inverts the filter's mapping, in which position p stands for note 11.623683 + 107.58941 p.
    // For example, 1000 Hz gives about 0.665 and 4000 Hz about 0.888.
    const double note = std::log(hz / noteZeroFrequency) / semitoneLogStep;
    return static_cast<float>((note - 11.623683) / 107.58941);
}

// The analog prototype of each response at the trapezoidal frequency mapping.
double svfMagnitude(int type, double f, double fc, double k, double osr)
{
    // Only the tone's frequency goes through tan; the cutoff enters as plain pi fc / osr. The
    // normalised frequency therefore reaches 1 slightly below fc, an effect that is tiny at 1 kHz
    // and about 4 percent at 19 kHz.
    const Complex s(0.0, std::tan(std::numbers::pi * f / osr) / (std::numbers::pi * fc / osr));
    // k is the damping. At the normalised frequency 1, s is j and den reduces to jk, so the gains
    // of types 0 to 5 are 1/k, 1/k, 1/k, 0, 2/k and 1.
    const Complex den = s * s + k * s + 1.0;
    Complex h;
    switch (type)
    {
    case 0: h = 1.0 / den; break;
    case 1: h = s / den; break;
    case 2: h = s * s / den; break;
    case 3: h = (s * s + 1.0) / den; break;
    case 4: h = (1.0 - s * s) / den; break;
    default: h = (s * s - k * s + 1.0) / den; break;
    }
    return std::abs(h);
}
} // namespace

TEST(Svf, LowPassIsSixDecibelsDownAtTheCutoffWithoutResonance)
{
    ScopedFlushDenormals ftz;
    SvfRig rig;
    rig.freq = Float4(positionFor(1000.0));
    rig.apply();
    rig.runSeconds(0.1);
    // Drops the first 0.05 s, half of the recording, so that the start-up transient does not enter
    // the measurement.
    const auto y = rig.lane(0, 0, static_cast<size_t>(0.05 * rig.rate()));
    // Without resonance k is 2 and den is (s + 1) squared, whose size at the cutoff is 2: a gain
    // of one half, or -6.02 dB.
    EXPECT_NEAR(toDb(toneAmplitude(y, 1000.0, rig.rate()) / rig.amplitude), -6.02, 0.05);
}

TEST(Svf, SixResponsesFollowTheirPrototypes)
{
    ScopedFlushDenormals ftz;
    const double fc = 1000.0;
    for (int type = 0; type < 6; ++type)
        for (float res : { 0.0f, 0.5f })
            for (double f : { 250.0, 900.0, 4000.0 })
            {
                SvfRig rig;
                rig.hz = f;
                rig.type = static_cast<float>(type) + 0.9f; // truncated toward zero
                rig.res = res;
                rig.freq = Float4(positionFor(fc));
                rig.apply();
                rig.runSeconds(0.1);
                const auto y = rig.lane(0, 0, static_cast<size_t>(0.05 * rig.rate()));
                const double expected = svfMagnitude(type, f, fc, 2.0 - 2.0 * res, rig.rate());
                // The absolute term matters where the response is small. Type 2 at 250 Hz without
                // resonance expects about 0.059, where 1 percent alone would allow only 0.0006.
                EXPECT_NEAR(toneAmplitude(y, f, rig.rate()) / rig.amplitude, expected, 0.01 * expected + 1e-3)
                    << "type " << type << " res " << res << " at " << f << " Hz";
                EXPECT_EQ(rig.node->getCurrentType(), type);
            }
}

TEST(Svf, CutoffPerLaneResonanceFromLaneZero)
{
    ScopedFlushDenormals ftz;
    SvfRig rig;
    rig.freq = Float4(positionFor(1000.0), positionFor(4000.0), 0.0f, 0.0f);
    rig.apply();
    // Lane 1 of "res" asks for resonance that must not be used.
    rig.generate([&, osr = rig.rate()](int port, int64_t frame) {
        if (port == 0)
            return Float4(sineAt(0.1, 1000.0, frame, osr), sineAt(0.1, 1000.0, frame, osr), 0.0f, 0.0f);
        if (port == 1)
            return rig.freq;
        if (port == 2)
            return Float4(0.0f, 0.9f, 0.0f, 0.0f);
        return Float4(0.0f);
    });
    rig.runSeconds(0.1);
    const size_t settle = static_cast<size_t>(0.05 * rig.rate());
    const double lane0 = toneAmplitude(rig.lane(0, 0, settle), 1000.0, rig.rate()) / 0.1;
    const double lane1 = toneAmplitude(rig.lane(0, 1, settle), 1000.0, rig.rate()) / 0.1;
    EXPECT_NEAR(lane0, svfMagnitude(0, 1000.0, 1000.0, 2.0, rig.rate()), 0.005);
    // The tone lies at a quarter of this lane's cutoff. With the damping of lane 0 the gain is
    // about 0.94; had lane 1's own resonance of 0.9 been used it would be about 1.07, far outside
    // the tolerance.
    EXPECT_NEAR(lane1, svfMagnitude(0, 1000.0, 4000.0, 2.0, rig.rate()), 0.005);
}

TEST(Svf, ControlMovesTheCutoffPastTheBounds)
{
    ScopedFlushDenormals ftz;
    // freq 1 is 8 kHz; +1 control is 15 semitones more (19 kHz), where the band-pass peaks.
    SvfRig rig;
    rig.type = 1.0f;
    rig.freq = Float4(1.0f);
    rig.control = 1.0f;
    // 119.21309 is the note at position 1, the sum of the two constants in positionFor, and 15 is
    // the shift in semitones for a control of 1.
    const double fc = noteZeroFrequency * std::exp(semitoneLogStep * (119.21309 + 15.0));
    rig.hz = fc;
    rig.apply();
    rig.runSeconds(0.05);
    const auto y = rig.lane(0, 0, static_cast<size_t>(0.02 * rig.rate()));
    // With k = 2 the band gain is w / (1 + w squared), which is flat around its peak: the 4
    // percent shift of w at this frequency still gives 0.4996.
    EXPECT_NEAR(toneAmplitude(y, fc, rig.rate()) / rig.amplitude, 0.5, 0.01); // band gain 1/k at fc
}

TEST(Svf, TypesOutOfRangeHoldThePreviousBlock)
{
    ScopedFlushDenormals ftz;
    // One past the last type, a negative one, a value too large for an int, and NaN.
    for (float bad : { 6.0f, -1.0f, 1e12f, std::numeric_limits<float>::quiet_NaN() })
    {
        SvfRig rig;
        rig.freq = Float4(0.5f);
        rig.apply();
        rig.run(128);
        Port* out = rig.port(5);
        // A copy is needed because the port's buffer is the very memory being watched for changes.
        std::vector<Float4> before(out->buffer, out->buffer + 512);
        rig.type = bad;
        rig.apply();
        rig.run(256);
        // The input tone keeps running, so a block equal to the saved one shows that the filter
        // left its output alone.
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(out->buffer[i][0], before[static_cast<size_t>(i)][0]) << "type " << bad;
        const int published = rig.node->getCurrentType();
        // The published type only has to lie outside 0 to 5; its exact value is not fixed here.
        EXPECT_TRUE(published < 0 || published > 5) << published;
    }
}

TEST(Svf, FullResonanceRingsButDecays)
{
    // With resonance 1 the damping would be 0: an undamped resonator. It keeps a floor of 0.001,
    // so an impulse rings at the cutoff with the envelope exp(-pi x 0.001 x fc x t).
    ScopedFlushDenormals ftz;
    SvfRig rig;
    rig.impulse = true;
    rig.type = 1.0f;
    rig.res = 1.0f;
    rig.freq = Float4(positionFor(1000.0));
    rig.apply();
    rig.runSeconds(2.2);
    const size_t second = static_cast<size_t>(rig.rate());
    // A tenth of a second. The windows begin at 1 s and 2 s, so the later one ends at 2.1 s,
    // inside the 2.2 s recorded.
    const size_t window = second / 10;
    const auto y = rig.lane(0, 0);
    const double first = peak(y.data() + second, window);
    const double later = peak(y.data() + 2 * second, window);
    // The windows are one second apart and 0.001 x 1000 Hz is 1, so the peak must shrink by
    // exp(-pi), about 0.043, give or take a tenth of that.
    EXPECT_NEAR(later / first, std::exp(-std::numbers::pi * 0.001 * 1000.0), 0.1 * std::exp(-std::numbers::pi * 0.001 * 1000.0));
    EXPECT_NEAR(zeroCrossingFrequency(y.data() + second, window, rig.rate()), 1000.0, 2.0);
}

TEST(Svf, StaysFiniteAndBoundedUnderAnyModulation)
{
    ScopedFlushDenormals ftz;
    for (double hostRate : { 8000.0, 44100.0, 384000.0 })
    for (int type = 0; type < 6; ++type)
    {
        SCOPED_TRACE(hostRate);
        SvfRig rig(hostRate);
        // A fixed seed for each type makes the draws repeatable. Which lane gets which draw is not
        // fixed, since C++ leaves the evaluation order of constructor arguments open; the checks
        // therefore rest on bounds and not on exact samples.
        std::mt19937 rng(7 + type);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const double osr = rig.rate();
        rig.generate([&](int port, int64_t frame) {
            switch (port)
            {
            case 0: return Float4(frame % 400 < 200 ? 1.0f : -1.0f, sineAt(1.0, 1000.0, frame, osr), 1.0f, -1.0f);
            case 1: return Float4(unit(rng), unit(rng), unit(rng), unit(rng));
            // The resonance jumps between 1, where the damping sits on its floor, and 5, which is
            // beyond its range.
            case 2: return Float4(frame % 3000 < 2000 ? 1.0f : 5.0f);
            case 3: return Float4(static_cast<float>(type));
            // Lane 0 moves at random within plus or minus 4, lane 1 is NaN throughout and lane 3
            // flips between 9 and -9 on every frame.
            default: return Float4(8.0f * unit(rng) - 4.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f,
                                   frame % 2 ? 9.0f : -9.0f);
            }
        });
        rig.runSeconds(hostRate == 44100.0 ? 3.0 : 0.3);
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto y = rig.lane(0, lane);
            ASSERT_TRUE(allFinite(y)) << "type " << type << " lane " << lane;
            // Type 4 has the largest resonant gain of the six prototypes, 2/k, which at the floor
            // of 0.001 makes 2000 for a unit tone.
            EXPECT_LT(peak(y), 2000.0) << "type " << type << " lane " << lane; // 2 / damping floor
        }
    }
}

// ----------------------------------------------------------------------------- crossover

namespace
{
// Generators: 0 inputLo, 1 inputHi, 2 xOverFrequency. Recorder: 0 mixed, 1 lo, 2 hi.
struct CrossoverRig : FilterRig<CrossoverNode>
{
    // The port lists are parameters so that a test can leave outputs unread or an input without
    // its generator.
    explicit CrossoverRig(std::vector<int> outputs = { 3, 4, 5 }, std::vector<int> inputs = { 0, 1, 2 })
        : FilterRig<CrossoverNode>(6, std::move(inputs), std::move(outputs),
                                   [](Graph* g, int first) { return new CrossoverNode(g, "xover", first); })
    {
        apply();
    }
    void apply()
    {
        const double osr = rate();
        generate([this, osr](int port, int64_t frame) {
            if (port == 2)
                return Float4(position);
            return Float4(sineAt(0.1, hz, frame, osr));
        });
    }
    double hz = 1000.0;
    float position = 0.5f;
};
} // namespace

TEST(Crossover, FourPoleBandsAndTheirSum)
{
    ScopedFlushDenormals ftz;
    const struct
    {
        float position;
        double corner;
    } corners[] = { { 0.0f, 39.98 }, { 1.0f, 7458.6 }, { 0.5f, 0.0 } };
    // A corner of 0 is a marker, not a frequency: it makes the loop compute the corner from the
    // position. For 0.5 the note is 72.74, about 546 Hz, the geometric mean of the two corners
    // written out.
    for (const auto& c : corners)
    {
        const double corner = c.corner > 0.0
                                  ? c.corner
                                  : noteZeroFrequency * std::exp(semitoneLogStep * (33.48 + 90.52 * 0.5 - 6.0));
        for (double ratio : { 0.25, 1.0, 4.0 })
        {
            CrossoverRig rig;
            rig.position = c.position;
            rig.hz = corner * ratio;
            rig.apply();
            // The lowest corner gets a full second because its lowest tone is only 10 Hz: the half
            // that is measured then holds about five cycles. The test for a corner above 0 keeps
            // the marker from selecting this longer run.
            rig.runSeconds(c.corner < 100.0 && c.corner > 0.0 ? 1.0 : 0.2);
            const size_t settle = rig.frames() / 2;
            const double osr = rig.rate();
            const double omega = std::tan(std::numbers::pi * rig.hz / osr) / (std::numbers::pi * corner / osr);
            const double lowExpected = 1.0 / std::pow(1.0 + omega * omega, 2.0);
            const double highExpected = std::pow(omega * omega / (1.0 + omega * omega), 2.0);
            // The four-pole bands are 1 / (1 + s)^4 and s^4 / (1 + s)^4. Since s^4 is real and
            // positive for a tone, they add in phase and the magnitudes simply sum. At the corner
            // each band is 1/4, or -12.04 dB, and the mix is 1/2, or -6.02 dB.
            const double mixedExpected = (1.0 + std::pow(omega, 4.0)) / std::pow(1.0 + omega * omega, 2.0);
            const double mixed = toneAmplitude(rig.lane(0, 0, settle), rig.hz, osr) / 0.1;
            const double low = toneAmplitude(rig.lane(1, 0, settle), rig.hz, osr) / 0.1;
            const double high = toneAmplitude(rig.lane(2, 0, settle), rig.hz, osr) / 0.1;
            EXPECT_NEAR(toDb(low), toDb(lowExpected), 0.1) << "corner " << corner << " ratio " << ratio;
            EXPECT_NEAR(toDb(high), toDb(highExpected), 0.1) << "corner " << corner << " ratio " << ratio;
            EXPECT_NEAR(toDb(mixed), toDb(mixedExpected), 0.1) << "corner " << corner << " ratio " << ratio;
        }
    }
}

TEST(Crossover, IdleSkipClearsMixedAndHoldsTheBands)
{
    ScopedFlushDenormals ftz;
    CrossoverRig rig({ 4, 5 }); // nothing reads "mixedOutput"
    rig.run(256);
    // Saved before the skip is requested, since the next run has to be compared with what the port
    // held at this moment.
    std::vector<Float4> lo(rig.port(4)->buffer, rig.port(4)->buffer + 512);
    rig.graph.requestIdleSkip();
    rig.run(256);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ(rig.port(4)->buffer[i][0], lo[static_cast<size_t>(i)][0]);
        ASSERT_EQ(rig.port(3)->buffer[i][0], 0.0f);
    }
}

TEST(Crossover, UnreadBandsStepTheSectionsAsReadOnes)
{
    // With nothing reading the bands (the instrument's usual topology) the node only steps its
    // sections: they, the coefficient and the mixed phase a later reader starts from must keep
    // the bits of a node whose bands are read, under a moving and a steady cutoff control, through
    // odd block sizes.
    ScopedFlushDenormals ftz;
    for (const bool moving : { true, false })
    {
        // With -1 in place of port 2 the generated control does not reach the node, so its cutoff
        // control holds still.
        const std::vector<int> inputs = moving ? std::vector<int> { 0, 1, 2 } : std::vector<int> { 0, 1, -1 };
        CrossoverRig read({ 3, 4, 5 }, inputs), unread({}, inputs);
        unread.graph.modulationStamp = 1; // as a matrix that routes none of the node's outputs
        for (CrossoverRig* rig : { &read, &unread })
            rig->generate([osr = rig->rate()](int port, int64_t f) {
                // Lane 0 holds 0.2, jumps to 0.5 at frame 3000, climbs by 1e-4 a frame and falls
                // back to 0.2 whenever the frame number reaches a multiple of 4000. Lane 2 steps
                // at 7000, and lanes 1 and 3 stay put, so the lanes do not move together.
                if (port == 2)
                    return Float4(f < 3000 ? 0.2f : 0.2f + float(f % 4000) * 1e-4f, 0.5f, f < 7000 ? 0.9f : 0.1f, 0.0f);
                const double hz = port == 0 ? 180.0 : 2500.0;
                return Float4(sineAt(0.3, hz, f, osr), sineAt(0.2, 3.0 * hz, f, osr), 0.1f, sineAt(0.5, 40.0, f, osr));
            });
        // Four host blocks of each size, down to a single host frame. Checking after each size
        // names the one at which the two nodes first part.
        for (int block : { 100, 77, 256, 33, 1, 255 })
        {
            read.run(4 * block, block);
            unread.run(4 * block, block);
            const std::string where = std::string(moving ? "moving" : "steady") + " block " + std::to_string(block);
            for (int k = 0; k < 8; ++k)
            {
                // The state is compared because the unread node has no output samples to look at;
                // any difference here would be heard by a later reader.
                EXPECT_TRUE(sameBits(read.node->sections[k].state, unread.node->sections[k].state)) << where << " section " << k;
                EXPECT_TRUE(sameBits(read.node->sections[k].coefficient, unread.node->sections[k].coefficient)) << where;
            }
            // Taken from the graph's timing after the run, since the length of a block changes
            // with each size.
            const int last = read.graph.timing.blockFrames - 1;
            EXPECT_TRUE(sameBits(read.port(3)->phase[last], unread.port(3)->phase[last])) << where;
            EXPECT_TRUE(sameBits(read.port(3)->phaseTail, unread.port(3)->phaseTail)) << where;
        }
    }
}

TEST(Svf, HeldControlsGiveTheBitsOfMovingOnes)
{
    // Blocks whose controls hold still skip the per-frame control work. A second run whose
    // control lane 3 jitters below the cutoff cache's tolerance takes the per-frame path every
    // block; lanes 0 to 2 must match it bit for bit through steps at and inside block edges, a
    // ramp and odd block sizes. With `moving`, the cutoff steps inside a block too, and the
    // resonance's lanes 1 to 3 (which the filter does not read) move while lane 0 holds.
    ScopedFlushDenormals ftz;
    const auto controlAt = [](int64_t f) {
        // At four times oversampling, four blocks of 100 host frames and four of 77 make 1600 +
        // 1232 = 2832 frames, so this step falls exactly between two blocks. Changing the block
        // list below moves the edge and this number with it.
        if (f < 2832) // a block edge
            return 0.2f;
        // Frame 7001 lies inside the first block of 33 host frames, which begins at 6928. The
        // control leaves 0.5 there and falls by 1e-4 a frame, to about 0.455 by the end of the
        // run.
        if (f < 7001)
            return 0.5f;
        if (f < 9000)
            return 0.5f - float(f - 7001) * 1e-4f;
        return 0.1f;
    };
    for (const bool moving : { false, true })
    for (const float type : { 0.0f, 2.0f, 5.0f })
    {
        std::vector<Float4> outputs[2];
        for (int jitter = 0; jitter < 2; ++jitter)
        {
            SvfRig rig;
            rig.generate([&, osr = rig.rate()](int port, int64_t f) {
                switch (port)
                {
                case 0: return Float4(sineAt(0.3, 220.0, f, osr), sineAt(0.2, 3000.0, f, osr), 0.1f, 0.0f);
                case 1:
                    // Frame 6101 is inside the block that spans 5904 to 6927, so the cutoff
                    // changes partway through.
                    return moving && f >= 6101 ? Float4(0.45f, 0.55f, 0.5f, 0.5f) : Float4(0.4f, 0.6f, 0.5f, 0.5f);
                case 2:
                    // The step at 5000 falls inside a block as well. Lane 1 moves on every third
                    // frame and must have no effect on the result.
                    return Float4(f < 5000 ? 0.3f : 0.8f, moving && f % 3 == 0 ? 0.9f : 0.3f, 0.3f, 0.3f);
                case 3: return Float4(type);
                default:
                    const float c = controlAt(f);
                    // The offset survives rounding: at 0.5 neighbouring floats are about 6e-8
                    // apart, so adding 1e-7 does give a different value on odd frames.
                    return Float4(c, c, c, jitter != 0 && f % 2 == 1 ? c + 1e-7f : c);
                }
            });
            for (int block : { 100, 77, 256, 33 })
                rig.run(4 * block, block);
            // Copied out because the rig and its recorder are destroyed at the end of each pass.
            outputs[jitter] = rig.sink->captured[0];
        }
        ASSERT_EQ(outputs[0].size(), outputs[1].size());
        size_t mismatches = 0;
        for (size_t f = 0; f < outputs[0].size(); ++f)
        {
            const Float4 a = outputs[0][f], b = outputs[1][f];
            // Lane 3 is replaced by 0 on both sides, since its control really differs between the
            // runs and its output may too.
            mismatches += sameBits(Float4(a[0], a[1], a[2], 0.0f), Float4(b[0], b[1], b[2], 0.0f)) ? 0 : 1;
        }
        EXPECT_EQ(mismatches, 0u) << "type " << type << (moving ? ", moving cutoff" : "");
    }
}
