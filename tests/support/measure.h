#pragma once
// Sound measurements for tests: level, tone magnitude, pitch. Plain DFT and
// Goertzel are exact enough for test lengths and need no FFT library.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace velmora::test
{
inline double rms(const float* x, size_t n)
{
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += double(x[i]) * double(x[i]);
    return std::sqrt(sum / double(n));
}
inline double rms(const std::vector<float>& x) { return rms(x.data(), x.size()); }

inline double peak(const float* x, size_t n)
{
    double p = 0.0;
    for (size_t i = 0; i < n; ++i)
        p = std::max(p, std::fabs(double(x[i])));
    return p;
}
inline double peak(const std::vector<float>& x) { return peak(x.data(), x.size()); }

inline bool allFinite(const float* x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            return false;
    return true;
}
inline bool allFinite(const std::vector<float>& x) { return allFinite(x.data(), x.size()); }

inline double toDb(double gain) { return 20.0 * std::log10(std::max(gain, 1e-30)); }

// Amplitude of the component at `freq` (a full-scale sine gives 1.0), with a
// Hann window so that leakage from other partials stays small.
inline double toneAmplitude(const float* x, size_t n, double freq, double sampleRate)
{
    if (n < 2)
        return 0.0;
    const double w = 2.0 * std::numbers::pi * freq / sampleRate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double win = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n - 1));
        re += win * x[i] * std::cos(w * double(i));
        im -= win * x[i] * std::sin(w * double(i));
        windowSum += win;
    }
    return 2.0 * std::sqrt(re * re + im * im) / windowSum;
}
inline double toneAmplitude(const std::vector<float>& x, double freq, double sampleRate)
{
    return toneAmplitude(x.data(), x.size(), freq, sampleRate);
}

// Strongest frequency between lo and hi Hz: coarse scan, then golden-section
// refinement of the windowed DFT magnitude. Accurate to a small fraction of a bin.
inline double peakFrequency(const float* x, size_t n, double sampleRate, double lo, double hi)
{
    const double bin = sampleRate / double(n);
    double best = lo, bestMag = -1.0;
    for (double f = lo; f <= hi; f += bin * 0.25)
    {
        const double m = toneAmplitude(x, n, f, sampleRate);
        if (m > bestMag)
        {
            bestMag = m;
            best = f;
        }
    }
    double a = std::max(lo, best - bin * 0.5), b = std::min(hi, best + bin * 0.5);
    const double g = 0.6180339887498949;
    for (int it = 0; it < 40; ++it)
    {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (toneAmplitude(x, n, c, sampleRate) > toneAmplitude(x, n, d, sampleRate))
            b = d;
        else
            a = c;
    }
    return 0.5 * (a + b);
}
inline double peakFrequency(const std::vector<float>& x, double sampleRate, double lo, double hi)
{
    return peakFrequency(x.data(), x.size(), sampleRate, lo, hi);
}

// Fundamental from rising zero crossings with linear interpolation; good for
// clean periodic signals whose DC is removed.
inline double zeroCrossingFrequency(const float* x, size_t n, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = 1; i < n; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2)
        return 0.0;
    return sampleRate * double(count - 1) / (last - first);
}
inline double zeroCrossingFrequency(const std::vector<float>& x, double sampleRate)
{
    return zeroCrossingFrequency(x.data(), x.size(), sampleRate);
}

inline double centsBetween(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// Energy of the signal above `cutoff` Hz relative to the whole, from a plain DFT
// over bins; used for aliasing and filter comparisons.
inline double energyAbove(const float* x, size_t n, double sampleRate, double cutoff)
{
    double above = 0.0, total = 0.0;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double f = double(k) * sampleRate / double(n);
        double re = 0.0, im = 0.0;
        const double w = 2.0 * std::numbers::pi * double(k) / double(n);
        for (size_t i = 0; i < n; ++i)
        {
            re += x[i] * std::cos(w * double(i));
            im -= x[i] * std::sin(w * double(i));
        }
        const double e = re * re + im * im;
        total += e;
        if (f > cutoff)
            above += e;
    }
    return total > 0.0 ? above / total : 0.0;
}
// The seconds one cycle of a phase in [0, 1) lasts: the time it takes to come back to where it
// stood after a first block, interpolated between block ends. renderBlock renders one block of
// blockSeconds; phase reads the phase at its end. 0 when no cycle ends within maxBlocks.
template <typename Render, typename Phase>
double cycleSeconds(Render&& renderBlock, Phase&& phase, double blockSeconds, int maxBlocks)
{
    renderBlock();
    const double start = phase();
    double previous = start;
    double turns = 0.0; // whole cycles behind the phase
    for (int b = 1; b < maxBlocks; ++b)
    {
        renderBlock();
        double now = phase() + turns;
        if (now < previous - 0.5)
        {
            turns += 1.0;
            now += 1.0;
        }
        if (now >= start + 1.0)
            return (b - 1 + (start + 1.0 - previous) / (now - previous)) * blockSeconds;
        previous = now;
    }
    return 0.0;
}

} // namespace velmora::test
