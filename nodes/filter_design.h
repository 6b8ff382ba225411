#pragma once

// Scalar DSP toolkit: a biquad section with a designer (cookbook designs plus a few
// first-order and utility types, with stepwise smoothing of frequency and gain), and a
// circular delay line with five fractional-read kinds. Single precision throughout; runs
// on its owner's thread.

#include <cstdint>
#include <vector>

namespace velmora
{
// A value that glides to a new target over N design calls and lands on it exactly.
struct SmoothedValue
{
    float target = 0.0f;
    float current = 0.0f;
    uint8_t active = 0;     // a new target waits to be applied
    uint64_t stepsLeft = 0;
    float lastTarget = 0.0f;

    float step(uint64_t steps, float pole);
};

// One direct-form-II step, a0 normalised to 1, for floats or for sections side by side in
// the lanes of a vector (the same operations per lane).
template <class T>
inline T biquadStep(T x, T a1, T a2, T b0, T b1, T b2, T& w1, T& w2)
{
    const T w = x - a1 * w1 - a2 * w2;
    const T y = b0 * w + b1 * w1 + b2 * w2;
    w2 = w1;
    w1 = w;
    return y;
}

// Four-point Hermite interpolation at fraction f between l1 and l2, for floats or for reads
// side by side in the lanes of a vector (the same operations per lane).
template <class T>
inline T hermite(T l0, T l1, T l2, T l3, T f)
{
    return l1
           + 0.5f * f
                 * ((l2 - l0)
                    + f * ((2.0f * l0 - 5.0f * l1 + 4.0f * l2 - l3) + f * (3.0f * (l1 - l2) + l3 - l0)));
}

// Second-order section, direct form II, a0 normalised to 1.
struct Biquad
{
    float w1 = 0.0f, w2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;

    float process(float x) { return biquadStep(x, a1, a2, b0, b1, b2, w1, w2); }
    void clearState() { w1 = w2 = 0.0f; }
};

// Design types of FilterSettings::type. Values outside 1..12 design a low-pass.
enum FilterType : uint8_t
{
    kLowPass = 0,
    kHighPass = 1,
    kBandPass = 2,
    kNotch = 3,
    kPeaking = 4,
    kLowShelf = 5,
    kHighShelf = 6,
    kAllPass = 7,
    kOnePoleLowPass = 8,
    kOnePoleHighPass = 9,
    kNyquistMatchedLowPass = 10,
    kPassThrough = 11,
    kMute = 12,
};

struct FilterSettings;
using FilterDesign = void (*)(Biquad&, const FilterSettings&);

struct FilterSettings
{
    FilterDesign design = nullptr;
    struct
    {
        uint8_t initialised = 0;
        uint64_t steps = 0;  // N: design calls over which frequency and gain glide
        float pole = 0.0f;
        float oneMinusPole = 1.0f;
    } smoothing;
    struct
    {
        float target = 44100.0f;
        float current = 44100.0f;
        uint8_t first = 1;  // nothing designed yet
    } sampleRate;
    uint8_t type = kLowPass;
    uint8_t appliedType = kLowPass;
    uint8_t typeChanged = 1;
    SmoothedValue frequency;  // Hz
    SmoothedValue gain;       // linear amplitude (shelves and peaking)
    struct
    {
        float target = 0.70710678f;
        float current = 0.70710678f;
        uint8_t changed = 0;
    } q;
    struct
    {
        float target = 1.0f;
        float current = 1.0f;
        uint8_t changed = 0;
    } outputGain;

    FilterSettings() = default;
    FilterSettings(uint8_t type, float sampleRate, float frequency, float gain, float q, float outputGain);

    void setType(uint8_t t);
    void setSampleRate(float fs);  // a new rate restarts the design without gliding
    void setFrequency(float hz);
    void setGain(float g);
    void setQ(float value);
    void setOutputGain(float g);
};

// Applies pending changes and, when anything changed, writes the five coefficients of
// `biquad` (its state is left alone).
void designFilter(Biquad& biquad, FilterSettings& settings);

// The design routine of a type (exposed for tests).
FilterDesign filterDesignFor(uint8_t type);

// Interpolation kinds of InterpolatingDelayLine::read.
enum DelayInterpolation : uint8_t
{
    kInterpolateNone = 0,
    kInterpolateLinear = 1,
    kInterpolateHermite = 2,   // four-point Catmull-Rom between L(1) and L(2)
    kInterpolateSixPoint = 3,  // six-point cubic around the middle of L(1) and L(2)
    kInterpolateLagrange = 4,  // four-point third order between L(0) and L(1)
};

// Circular delay line of floats. The owner writes data[writePos] and then calls advance();
// reads made before that write see the previous sample as the newest.
class InterpolatingDelayLine
{
public:
    struct Config
    {
        float sampleRateTarget = 44100.0f;
        float sampleRateCurrent = 0.0f;
        uint64_t lengthTarget = 1;
        uint64_t lengthCurrent = 0;
        uint8_t resize = 1;
        uint8_t kind = kInterpolateLinear;
        uint8_t appliedKind = kInterpolateNone;
        uint8_t kindChanged = 1;
    };
    using ReadFn = float (*)(const InterpolatingDelayLine&, float);

    InterpolatingDelayLine();

    // Applies a new length (zero-filling the whole line) and/or interpolation kind.
    // Allocates when the length grows: call it outside the audio thread.
    void configure(const Config& config);

    float read(float delay) const { return readFn(*this, delay); }
    void write(float x) { data[writePos] = x; }
    void advance()
    {
        if (++writePos >= data.size())
            writePos = 0;
    }
    void push(float x)
    {
        write(x);
        advance();
    }

    uint64_t length() const { return data.size(); }
    const Config& config() const { return cfg; }

    std::vector<float> data;
    uint64_t writePos = 0;

    // L(k): the sample k frames behind `newest`, wrapped into the line.
    float tap(int64_t newest, int64_t k) const;

private:
    ReadFn readFn;
    Config cfg;
};
} // namespace velmora
