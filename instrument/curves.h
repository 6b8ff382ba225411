#pragma once
// Response curves of the instrument's parameters: the mapping curves the
// engine applies to a parameter's output, and the display curves the value
// texts use. All single precision, constants as the sound was voiced with.

namespace velmora
{
// Mapping curves (value -> what the DSP input receives).
float levelCurve(float x);
float effectHpfCurve(float x);
// One-pole glide coefficient at the oversampled engine rate for knob x.
float glideCoefficient(float x, float oversampledRate);
float masterVolumeCurve(float x);

// Frequency display curves: knob -> Hz and back.
struct NoteRange
{
    float lo, hi, offset, k;
};
inline constexpr NoteRange kCutoffRange { 17.623684f, 141.07623f, -6.0f, 0.008100278f };
inline constexpr NoteRange kSubCutoffRange { 11.623683f, 119.21309f, 0.0f, 0.009294596f };
inline constexpr NoteRange kEffectHpfRange { 27.48682f, 95.2131f, 0.0f, 0.0147653185f };

float noteRangeToHertz(float x, const NoteRange& range);
float hertzToNote(float hz);
float hertzToNoteRange(float hz, const NoteRange& range); // not limited

// LFO, random and chorus rate display.
float rateToHertz(float x);
float hertzToRate(float hz);

// Envelope time tables (seconds at knots 0, 0.2 .. 1).
using TimeTable = float[6];
extern const TimeTable kAttackTimeTable;
extern const TimeTable kDecayTimeTable;
float timeTableLookup(float x, const TimeTable& table);
float timeTableInverse(float seconds, const TimeTable& table, float scale);
float attackTime(float x);
float attackTimeInverse(float seconds);
float decayTime(float x); // decay and release knobs range over 0..0.77
float decayTimeInverse(float seconds);

float compAttackTime(float x);
float compAttackTimeInverse(float seconds);

float gainToDecibels(float gain);
float decibelsToGain(float dB);

// Master-volume display only; differs from masterVolumeCurve on purpose.
float masterVolumeDisplayDb(float x);
float masterVolumeDisplayInverse(float dB);
} // namespace velmora
