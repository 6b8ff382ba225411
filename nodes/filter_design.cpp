/*
 * Turns filter settings into biquad coefficients, and reads a circular delay line at fractional
 * delays; the two halves share no state. The FilterSettings setters only store targets and raise
 * flags, which designFilter carries out: frequency and gain glide one step per call, q and output
 * gain are taken at once, and the design function picked for the type then computes the
 * coefficients from the current values. A glide therefore moves only while designFilter keeps
 * being called. On the delay side, configure sizes the line and stores the read function for the
 * chosen interpolation in readFn.
 */
#include "nodes/filter_design.h"

#include "engine/math_constants.h"

#include <cmath>

namespace velmora
{
namespace
{
constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23

// Normalises by a0 and scales the numerator by the output gain.
void setCoefficients(Biquad& f, float b0, float b1, float b2, float a0, float a1, float a2, float g)
{
    // Dividing by a0 makes the leading denominator term 1. g goes on the b terms only, so it
    // changes the level and leaves the poles where they are.
    const float inv = 1.0f / a0;
    f.b0 = b0 * inv * g;
    f.b1 = b1 * inv * g;
    f.b2 = b2 * inv * g;
    f.a1 = a1 * inv;
    f.a2 = a2 * inv;
}

// What the design formulas share: w in radians per sample with its cosine and sine, the bandwidth
// term alpha, and q and the output gain g. Filled only when shapeOf returns true.
struct Shape
{
    float w, cs, sn, alpha, q, g;
};

// Angular frequency kept inside (0, pi): a cutoff at or beyond Nyquist (or not a number)
// would give infinite or NaN coefficients that never recover.
bool shapeOf(const FilterSettings& s, Shape& out)
{
    const float fs = s.sampleRate.current;
    const float q = s.q.current;
    // Written as !(x > 0) so that NaN fails as well. On false the designs return without touching
    // the biquad, which keeps its last coefficients.
    if (!(fs > 0.0f) || !(q > 0.0f) || !std::isfinite(q) || !std::isfinite(s.frequency.current))
        return false;
    // 12,000 Hz at a rate of 48,000 Hz gives pi / 2; 30,000 Hz would give 1.25 pi and is held just
    // below pi. Zero and negative frequencies land on the lower bound.
    float w = kTwoPi * s.frequency.current / fs;
    if (w < 1e-5f)
        w = 1e-5f;
    if (w > kPi - 1e-4f)
        w = kPi - 1e-4f;
    out.w = w;
    out.cs = std::cos(w);
    out.sn = std::sin(w);
    out.q = q;
    out.alpha = out.sn / (2.0f * q);
    out.g = s.outputGain.current;
    return true;
}

// The gain is a linear factor, not decibels, and the formulas reach a * a at full effect: a gain
// of 4 gives a = 2 and a boost of 4. Zero would make designPeaking divide by zero, and a negative
// gain has no real root.
bool shelfGain(const FilterSettings& s, float& a)
{
    const float gain = s.gain.current;
    if (!(gain > 0.0f) || !std::isfinite(gain))
        return false;
    a = std::sqrt(gain);
    return true;
}

// Both zeros sit at Nyquist. At DC the b terms and the denominator both sum to 2 (1 - cs), so the
// gain there is g for any q.
void designLowPass(Biquad& f, const FilterSettings& s)
{
    Shape p;
    if (!shapeOf(s, p))
        return;
    const float b = (1.0f - p.cs) * 0.5f;
    setCoefficients(f, b, 1.0f - p.cs, b, 1.0f + p.alpha, -2.0f * p.cs, 1.0f - p.alpha, p.g);
}

// The mirror of the low-pass: both zeros sit at DC, and the gain at Nyquist is g.
void designHighPass(Biquad& f, const FilterSettings& s)
{
    Shape p;
    if (!shapeOf(s, p))
        return;
    const float b = (1.0f + p.cs) * 0.5f;
    setCoefficients(f, b, -(1.0f + p.cs), b, 1.0f + p.alpha, -2.0f * p.cs, 1.0f - p.alpha, p.g);
}

// The gain at the centre frequency is g whatever q is; q sets only the width of the band.
void designBandPass(Biquad& f, const FilterSettings& s)
{
    Shape p;
    if (!shapeOf(s, p))
        return;
    setCoefficients(f, p.alpha, 0.0f, -p.alpha, 1.0f + p.alpha, -2.0f * p.cs, 1.0f - p.alpha, p.g);
}

// The numerator is the denominator with alpha taken as 0, which puts its zeros on the unit circle
// at w and cancels that frequency.
void designNotch(Biquad& f, const FilterSettings& s)
{
    Shape p;
    if (!shapeOf(s, p))
        return;
    setCoefficients(f, 1.0f, -2.0f * p.cs, 1.0f, 1.0f + p.alpha, -2.0f * p.cs, 1.0f - p.alpha, p.g);
}

// At the centre the response is (alpha a) / (alpha / a) = a * a, the requested gain, and at DC and
// Nyquist it is 1, before g. A gain of 1 makes numerator and denominator equal, so the filter is
// flat.
void designPeaking(Biquad& f, const FilterSettings& s)
{
    Shape p;
    float a;
    if (!shapeOf(s, p) || !shelfGain(s, a))
        return;
    setCoefficients(f, 1.0f + p.alpha * a, -2.0f * p.cs, 1.0f - p.alpha * a, 1.0f + p.alpha / a,
                    -2.0f * p.cs, 1.0f - p.alpha / a, p.g);
}

// Before g, the response is the requested gain at DC and 1 at Nyquist.
void designLowShelf(Biquad& f, const FilterSettings& s)
{
    Shape p;
    float a;
    if (!shapeOf(s, p) || !shelfGain(s, a))
        return;
    const float k = std::sqrt(a) * p.sn / p.q;  // 2 sqrt(A) alpha
    const float ap = a + 1.0f, am = a - 1.0f;
    setCoefficients(f, a * (ap - am * p.cs + k), 2.0f * a * (am - ap * p.cs), a * (ap - am * p.cs - k),
                    ap + am * p.cs + k, -2.0f * (am + ap * p.cs), ap + am * p.cs - k, p.g);
}

// The low shelf mirrored: 1 at DC and the requested gain at Nyquist, before g.
void designHighShelf(Biquad& f, const FilterSettings& s)
{
    Shape p;
    float a;
    if (!shapeOf(s, p) || !shelfGain(s, a))
        return;
    const float k = std::sqrt(a) * p.sn / p.q;
    const float ap = a + 1.0f, am = a - 1.0f;
    setCoefficients(f, a * (ap + am * p.cs + k), -2.0f * a * (am + ap * p.cs), a * (ap + am * p.cs - k),
                    ap - am * p.cs + k, 2.0f * (am - ap * p.cs), ap - am * p.cs - k, p.g);
}

void designAllPass(Biquad& f, const FilterSettings& s)
{
    Shape p;
    if (!shapeOf(s, p))
        return;
    // Q is the bandwidth factor here; keep the tangent's argument below pi/2.
    const float arg = std::fmin(p.w * p.q * 0.5f, 1.5707f);
    // Past pi/2 the tangent turns negative and c leaves the range -1 to 1: t = -3 would give c =
    // -2, which as a2 puts a pole outside the unit circle.
    const float t = std::tan(arg);
    const float c = (1.0f - t) / (1.0f + t);
    f.a1 = -p.cs * (1.0f + c);
    f.a2 = c;
    // The numerator is the denominator in reverse order, so the magnitude is g at every frequency
    // and only the phase changes. a1 has to be set before b1 is built from it.
    f.b0 = c * p.g;
    f.b1 = f.a1 * p.g;
    f.b2 = p.g;
}

// Returns the a1 coefficient, which is minus the pole's position. It equals (tan(w/2) - 1) /
// (tan(w/2) + 1): near -1 for a low cutoff, 0 at w = pi/2, near 1 towards Nyquist. With w inside
// (0, pi) the divisor stays above 0.7.
float onePolePole(float w)
{
    return -std::sin(kPi * 0.25f - w * 0.5f) / std::sin(kPi * 0.25f + w * 0.5f);
}

void designOnePoleLowPass(Biquad& f, const FilterSettings& s)
{
    Shape p;
    if (!shapeOf(s, p))
        return;
    const float pole = onePolePole(p.w);
    f.a1 = pole;
    f.a2 = 0.0f;
    // The equal b terms put a zero at Nyquist, and the factor (1 + pole) / 2 makes the gain at DC
    // equal g.
    f.b0 = f.b1 = (1.0f + pole) * 0.5f * p.g;
    f.b2 = 0.0f;
}

void designOnePoleHighPass(Biquad& f, const FilterSettings& s)
{
    Shape p;
    if (!shapeOf(s, p))
        return;
    const float pole = onePolePole(p.w);
    f.a1 = pole;
    f.a2 = 0.0f;
    // Opposite b terms cancel DC; the factor (1 - pole) / 2 makes the gain at Nyquist equal g.
    f.b0 = (1.0f - pole) * 0.5f * p.g;
    f.b1 = -f.b0;
    f.b2 = 0.0f;
}

// Low-pass whose magnitude at DC is 1 and at Nyquist equals that of the analog prototype
// 1/(s^2 + s/Q + 1). Poles come from the tangent-prewarped bilinear map, so the resonance
// sits at the cutoff; the single numerator zero is placed to meet both magnitudes.
void designNyquistMatchedLowPass(Biquad& f, const FilterSettings& s)
{
    Shape p;
    if (!shapeOf(s, p))
        return;
    // With w = pi/2 and q = 1, omega is 2, re is -3 and im is 2, so nyquistGain is 1 / sqrt(13),
    // about 0.277.
    const float omega = kPi / p.w;  // Nyquist relative to the cutoff
    const float re = 1.0f - omega * omega;
    const float im = omega / p.q;
    const float nyquistGain = 1.0f / std::sqrt(re * re + im * im);

    const float k = std::tan(p.w * 0.5f);
    const float k2 = k * k;
    const float a0 = k2 + k / p.q + 1.0f;
    const float a1 = 2.0f * (k2 - 1.0f) / a0;
    const float a2 = (k2 - k / p.q + 1.0f) / a0;
    const float atDc = 1.0f + a1 + a2;       // denominator at z = 1
    const float atNyquist = 1.0f - a1 + a2;  // denominator at z = -1
    f.a1 = a1;
    f.a2 = a2;
    // Solves b0 + b1 = atDc and b0 - b1 = nyquistGain * atNyquist by half the sum and half the
    // difference.
    f.b0 = 0.5f * (atDc + nyquistGain * atNyquist) * p.g;
    f.b1 = 0.5f * (atDc - nyquistGain * atNyquist) * p.g;
    f.b2 = 0.0f;
}

void designPassThrough(Biquad& f, const FilterSettings&)
{
    // Neither this nor designMute reads the settings, so the output gain has no effect on them and
    // unusable values cannot stop them.
    f.b0 = 1.0f;
    f.b1 = f.b2 = f.a1 = f.a2 = 0.0f;
}

void designMute(Biquad& f, const FilterSettings&)
{
    f.b0 = f.b1 = f.b2 = f.a1 = f.a2 = 0.0f;
}

// One addition or subtraction covers an index less than a length outside the line. With length 8,
// index -12 is still -4 after it, and the modulo branch, whose remainder keeps the sign, then
// gives 4.
int64_t wrapIndex(int64_t i, int64_t length)
{
    if (i < 0)
        i += length;
    else if (i >= length)
        i -= length;
    if (i < 0 || i >= length)  // only a delay far beyond the line gets here
    {
        i %= length;
        if (i < 0)
            i += length;
    }
    return i;
}

// Splits a delay into whole frames and fraction, keeping it inside the line (a NaN or
// negative delay reads the newest sample).
inline void splitDelay(const InterpolatingDelayLine& line, float d, int64_t& n, float& frac)
{
    const float maxDelay = float(line.length());
    if (!(d > 0.0f))
        d = 0.0f;
    else if (d > maxDelay)
        d = maxDelay;
    n = int64_t(d);
    frac = d - float(n);
}

// Drops the fraction: a delay of 3.7 reads the frame 3 back.
float readNone(const InterpolatingDelayLine& line, float d)
{
    int64_t n;
    float f;
    splitDelay(line, d, n, f);
    return line.tap(int64_t(line.writePos) - n, 0);
}

// A delay of 3.25 gives 0.75 of the frame 3 back plus 0.25 of the one 4 back.
float readLinear(const InterpolatingDelayLine& line, float d)
{
    int64_t n;
    float f;
    splitDelay(line, d, n, f);
    const int64_t base = int64_t(line.writePos) - n;
    return (1.0f - f) * line.tap(base, 0) + f * line.tap(base, 1);
}

float readHermite(const InterpolatingDelayLine& line, float d)
{
    int64_t n;
    float f;
    splitDelay(line, d, n, f);
    const int64_t base = int64_t(line.writePos) - n;
    const float l0 = line.tap(base, 0), l1 = line.tap(base, 1);
    const float l2 = line.tap(base, 2), l3 = line.tap(base, 3);
    return hermite(l0, l1, l2, l3, f);
}

float readSixPoint(const InterpolatingDelayLine& line, float d)
{
    int64_t n;
    float f;
    splitDelay(line, d, n, f);
    const int64_t base = int64_t(line.writePos) - n;
    const float lm = line.tap(base, -1), l0 = line.tap(base, 0), l1 = line.tap(base, 1);
    const float l2 = line.tap(base, 2), l3 = line.tap(base, 3), l4 = line.tap(base, 4);
    // z is measured from the midpoint of l1 and l2, the centre of the six taps: f = 0 yields l1
    // and f = 1 yields l2, up to rounding.
    const float z = 0.5f - f;
    const float c3 = 0.083333336f * (l4 - lm) - 0.5833333f * (l3 - l0) + 1.3333334f * (l2 - l1);
    const float c2 = 0.375f * (l0 + l3) - 0.33333334f * (l1 + l2) - 0.041666668f * (lm + l4);
    const float c1 = 0.14583333f * (l3 - l0) - 1.3333334f * (l2 - l1) - 0.020833334f * (l4 - lm);
    const float c0 = 0.010416667f * (lm + l4) - 0.09375f * (l0 + l3) + 0.5833333f * (l1 + l2);
    return ((c3 * z + c2) * z + c1) * z + c0;
}

float readLagrange(const InterpolatingDelayLine& line, float d)
{
    int64_t n;
    float f;
    splitDelay(line, d, n, f);
    const int64_t base = int64_t(line.writePos) - n;
    const float lm = line.tap(base, -1), l0 = line.tap(base, 0);
    const float l1 = line.tap(base, 1), l2 = line.tap(base, 2);
    // u is the position counted from l2, the oldest tap, towards lm. At f = 0, u is 2 and only the
    // l0 weight is non-zero; at f = 1 only l1 remains.
    const float u = 2.0f - f;
    return l2 * (-(u - 1.0f) * (u - 2.0f) * (u - 3.0f) / 6.0f) + l1 * (u * (u - 2.0f) * (u - 3.0f) / 2.0f)
           + l0 * (-u * (u - 1.0f) * (u - 3.0f) / 2.0f) + lm * (u * (u - 1.0f) * (u - 2.0f) / 6.0f);
}

InterpolatingDelayLine::ReadFn readFor(uint8_t kind)
{
    switch (kind)
    {
    case kInterpolateLinear: return readLinear;
    case kInterpolateHermite: return readHermite;
    case kInterpolateSixPoint: return readSixPoint;
    case kInterpolateLagrange: return readLagrange;
    default: return readNone;
    }
}
} // namespace

// Advances the glide by one call. A changed target restarts the countdown from wherever current
// stands. The exponential approach never quite arrives, so the last counted step sets current to
// the target and clears active.
float SmoothedValue::step(uint64_t steps, float pole)
{
    if (stepsLeft == 0 || std::fabs(target - lastTarget) > kEpsilon)
    {
        // A value already at its target takes a single step: designFilter steps frequency and gain
        // together, and one may be settled while the other glides.
        stepsLeft = std::fabs(target - current) >= kEpsilon ? steps : 1;
        if (stepsLeft == 0)
            stepsLeft = 1;
        lastTarget = target;
    }
    if (stepsLeft-- == 1)
    {
        current = target;
        active = 0;
    }
    else
    {
        current = pole * current + (1.0f - pole) * target;
    }
    return current;
}

// Sets targets only; the current values, which the designs read, are filled in by designFilter.
FilterSettings::FilterSettings(uint8_t t, float fs, float hz, float g, float qValue, float out)
{
    type = t;
    sampleRate.target = fs;
    frequency.target = hz;
    gain.target = g;
    q.target = qValue;
    outputGain.target = out;
}

void FilterSettings::setType(uint8_t t)
{
    if (t != type)
    {
        type = t;
        typeChanged = 1;
    }
}

// Raising first makes the next designFilter jump every value to its target and recompute the
// smoothing, which depends on the rate.
void FilterSettings::setSampleRate(float fs)
{
    if (fs != sampleRate.current || sampleRate.first)
    {
        sampleRate.target = fs;
        sampleRate.first = 1;
    }
}

// The target is not compared with the old one: setting a settled frequency again costs one more
// design, after which step clears active.
void FilterSettings::setFrequency(float hz)
{
    frequency.target = hz;
    frequency.active = 1;
}

void FilterSettings::setGain(float g)
{
    gain.target = g;
    gain.active = 1;
}

void FilterSettings::setQ(float value)
{
    q.target = value;
    q.changed = 1;
}

void FilterSettings::setOutputGain(float g)
{
    outputGain.target = g;
    outputGain.changed = 1;
}

// An unknown type gets the low-pass, so the result is never null.
FilterDesign filterDesignFor(uint8_t type)
{
    switch (type)
    {
    case kHighPass: return designHighPass;
    case kBandPass: return designBandPass;
    case kNotch: return designNotch;
    case kPeaking: return designPeaking;
    case kLowShelf: return designLowShelf;
    case kHighShelf: return designHighShelf;
    case kAllPass: return designAllPass;
    case kOnePoleLowPass: return designOnePoleLowPass;
    case kOnePoleHighPass: return designOnePoleHighPass;
    case kNyquistMatchedLowPass: return designNyquistMatchedLowPass;
    case kPassThrough: return designPassThrough;
    case kMute: return designMute;
    default: return designLowPass;
    }
}

// Writes the biquad only when something is pending. Each settings object therefore belongs with
// one biquad: a second one passed in after the values settle would be left as it is.
void designFilter(Biquad& biquad, FilterSettings& s)
{
    if (s.sampleRate.first)
    {
        s.sampleRate.current = s.sampleRate.target;
        s.sampleRate.first = 0;
        s.frequency.current = s.frequency.target;
        s.frequency.lastTarget = s.frequency.target;
        s.frequency.active = 0;
        s.gain.current = s.gain.target;
        s.gain.lastTarget = s.gain.target;
        s.gain.active = 0;
        s.q.current = s.q.target;
        s.q.changed = 0;
        s.outputGain.current = s.outputGain.target;
        s.outputGain.changed = 0;
        s.typeChanged = 1;
        s.smoothing.initialised = 0;
    }
    if (s.smoothing.initialised != 1)
    {
        const float fs = s.sampleRate.current > 0.0f ? s.sampleRate.current : 1.0f;
        uint64_t n = uint64_t(std::ceil(double(fs) * 0.125));
        if (n == 0)
            n = 1;
        // At 48,000 Hz n is 6,000 and the pole about 0.99895. Over n steps the distance shrinks to
        // e^(-2 pi), about 0.2 %, so the final jump in step is small.
        const float pole = std::exp(-kTwoPi / float(n));
        s.smoothing.initialised = 1;
        s.smoothing.steps = n;
        s.smoothing.pole = pole;
        s.smoothing.oneMinusPole = 1.0f - pole;
    }
    if (s.typeChanged)
    {
        s.appliedType = s.type;
        s.typeChanged = 0;
        s.design = filterDesignFor(s.appliedType);
        // A new type alone would be stopped by the check below; marking the frequency active
        // forces a design with the new function.
        s.frequency.active = 1;
    }
    if (!s.frequency.active && !s.gain.active && !s.q.changed && !s.outputGain.changed)
        return;

    s.frequency.step(s.smoothing.steps, s.smoothing.pole);
    s.gain.step(s.smoothing.steps, s.smoothing.pole);
    s.q.current = s.q.target;
    s.q.changed = 0;
    s.outputGain.current = s.outputGain.target;
    s.outputGain.changed = 0;
    s.design(biquad, s);
}

// Starts with one silent frame, so a read before configure has something to index and wrapIndex
// never takes a remainder by zero.
InterpolatingDelayLine::InterpolatingDelayLine() : data(1, 0.0f), readFn(readNone) {}

// k counts frames back in time from newest, so k = -1 is the frame written after it.
float InterpolatingDelayLine::tap(int64_t newest, int64_t k) const
{
    return data[size_t(wrapIndex(newest - k, int64_t(data.size())))];
}

void InterpolatingDelayLine::configure(const Config& config)
{
    const bool lengthChanged = config.lengthTarget != cfg.lengthCurrent;
    const uint8_t kindBefore = cfg.appliedKind;
    const uint64_t lengthBefore = cfg.lengthCurrent;
    const float rateBefore = cfg.sampleRateCurrent;
    // The caller's config brings the wishes; what is in force now is put back over it, so the
    // changes can be told apart and a caller's stale copy cannot overwrite it.
    cfg = config;
    cfg.appliedKind = kindBefore;
    cfg.lengthCurrent = lengthBefore;
    cfg.sampleRateCurrent = rateBefore;
    if (cfg.kind != kindBefore)
        cfg.kindChanged = 1;

    // Resizing discards the stored sound and restarts writing at 0. A new sample rate is taken
    // over only here, so it needs resize or a new length to apply.
    if (cfg.resize || lengthChanged)
    {
        cfg.sampleRateCurrent = cfg.sampleRateTarget;
        cfg.lengthCurrent = cfg.lengthTarget > 0 ? cfg.lengthTarget : 1;
        cfg.resize = 0;
        data.assign(size_t(cfg.lengthCurrent), 0.0f);
        writePos = 0;
        // Makes the block below select the read function again even when the kind is the same.
        cfg.kindChanged = 1;
    }
    if (cfg.kindChanged)
    {
        cfg.appliedKind = cfg.kind;
        cfg.kindChanged = 0;
        readFn = readFor(cfg.appliedKind);
    }
}
} // namespace velmora
