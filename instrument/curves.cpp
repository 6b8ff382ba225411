/*
 * Turns knob positions into engine inputs or into the Hz, seconds and decibels shown, and turns
 * shown values back into knob positions. The functions are stateless and work in single precision.
 * Frequencies pass through a note number, times through a six-knot table joined by straight lines,
 * and levels through natural logarithms. Forward and inverse functions share their ranges and
 * tables, so a constant changed on one side needs its counterpart changed too.
 */
#include "instrument/curves.h"

#include <cmath>

namespace velmora
{
namespace
{
constexpr float kSemitoneLog = 0.057762265f;    // ln 2 / 12
constexpr float kNoteZeroHz = 8.175799f;
constexpr float kSemitonesPerLog = 17.31234f;   // 12 / ln 2
constexpr float kInverseNoteZeroHz = 0.1223122f; // 1 / 8.175799
constexpr float kDbPerNeper = 8.685889f;        // 20 / ln 10
constexpr float kNeperPerDb = 0.115129255f;     // ln 10 / 20

// NaN fails both comparisons and comes back unchanged.
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
} // namespace

const TimeTable kAttackTimeTable = { 0.0f, 0.1f, 0.25f, 0.5f, 5.0f, 10.0f };
const TimeTable kDecayTimeTable = { 0.01f, 0.1f, 0.5f, 5.0f, 15.0f, 30.0f };

float levelCurve(float x) { return x * x; }

float effectHpfCurve(float x) { return std::sqrt(x); }

float glideCoefficient(float x, float oversampledRate)
{
    // 10^(3x - 3) seconds: 1 ms at 0 up to 1 s at 1.
    const float seconds = std::exp((x * 60.0f - 60.0f) * kNeperPerDb);
    return 1.0f - std::exp(-1.0f / (seconds * oversampledRate));
}

float masterVolumeCurve(float x)
{
    // Written negated so that NaN gives silence as well.
    if (!(x >= 0.00001f))
        return 0.0f;
    if (x >= 0.75f)
        return (16.0f - x * 44.0f + x * 32.0f * x) * 0.5f;
    // u rescales 0..0.75 to 0..1. At the joint this quartic gives about 0.4999 and the quadratic
    // above gives 0.5, so the level has no audible step; full knob gives 2.
    const float u = x * 1.3333334f;
    return (u * 0.2081076f + 0.00004437318f - u * 0.03936634f * u - u * 0.1932265f * u * u
            + u * 1.0242894f * u * u * u)
           * 0.5f;
}

float noteRangeToHertz(float x, const NoteRange& r)
{
    float note;
    // The ends are taken directly, free of interpolation rounding. For kCutoffRange they come out
    // near 16 Hz and 20 kHz.
    if (x == 0.0f)
        note = r.lo;
    else if (x == 1.0f)
        note = r.hi;
    else
        note = (r.hi - r.lo) * x + r.lo;
    note = clampf(note, r.lo, r.hi);
    return std::exp((note + r.offset) * kSemitoneLog) * kNoteZeroHz;
}

float hertzToNote(float hz) { return kSemitonesPerLog * std::log(kInverseNoteZeroHz * hz); }

// r.k must stay 1 / (hi - lo), or this no longer undoes noteRangeToHertz.
float hertzToNoteRange(float hz, const NoteRange& r) { return (hertzToNote(hz) - r.offset - r.lo) * r.k; }

float rateToHertz(float x) { return clampf(49.895905f * std::pow(x, 6.265364f) + 0.05f, 0.05f, 50.0f); }

float hertzToRate(float hz)
{
    // Below 0.05 the power would have a negative base and give NaN.
    if (!(hz >= 0.05f))
        return 0.0f;
    return clampf(std::pow(hz - 0.05f, 0.15960765f) * 0.5357669f, 0.0f, 1.0f);
}

float timeTableLookup(float x, const TimeTable& t)
{
    // Negative and NaN knobs never come from a descriptor; treat them as 0 so
    // the index below stays inside the table.
    if (!(x > 0.0f))
        return t[0];
    if (x >= 1.0f)
        return t[5];
    // x is inside 0..1 here, so i is 0 to 4 and i + 1 stays in the table. Attack at 0.5: i = 2,
    // halfway from 0.25 to 0.5, 0.375 s.
    const int i = int(std::floor(x * 5.0f));
    return (t[i + 1] - t[i]) * ((x - float(i) * 0.2f) * 5.0f) + t[i];
}

// scale is the knob position at the table's last knot. The knots must rise strictly for the search
// to find one segment.
float timeTableInverse(float seconds, const TimeTable& t, float scale)
{
    // NaN would otherwise match no segment and come out as scale.
    if (std::isnan(seconds))
        return seconds;
    if (seconds <= t[0])
        return 0.0f;
    if (seconds >= t[5])
        return scale;
    for (int i = 1; i <= 5; ++i)
    {
        if (seconds == t[i])
            return float(i) * 0.2f * scale;
        if (t[i - 1] < seconds && seconds < t[i])
            return (float(i - 1) + (seconds - t[i - 1]) / (t[i] - t[i - 1])) * 0.2f * scale;
    }
    return scale;
}

float attackTime(float x) { return timeTableLookup(x, kAttackTimeTable); }
float attackTimeInverse(float seconds) { return timeTableInverse(seconds, kAttackTimeTable, 1.0f); }
// 1.2987013 is 1 / 0.77: knob 0.462 looks up 0.6, 5 s, and the inverse gives 0.6 * 0.77 = 0.462.
float decayTime(float x) { return timeTableLookup(x * 1.2987013f, kDecayTimeTable); }
float decayTimeInverse(float seconds) { return timeTableInverse(seconds, kDecayTimeTable, 0.77f); }

float compAttackTime(float x) { return std::pow(x, 2.5f) * 0.99f + 0.01f; }
float compAttackTimeInverse(float seconds) { return std::pow((seconds - 0.01f) * 1.010101f, 0.4f); }

float gainToDecibels(float gain) { return std::log(gain) * kDbPerNeper; }
float decibelsToGain(float dB) { return std::exp(dB * kNeperPerDb); }

// Full knob shows about +12 dB, 0.707 shows 0 dB, and 0 gives minus infinity, which the inverse
// turns back into 0.
float masterVolumeDisplayDb(float x) { return gainToDecibels(x * x * x * x * 4.0f); }
float masterVolumeDisplayInverse(float dB) { return std::pow(decibelsToGain(dB) * 0.25f, 0.25f); }
} // namespace velmora
