#pragma once
// Arpeggiator rules of the keyboard: step rates, note orders, velocity
// rules and the direction/octave walk. The block step itself is part of
// KeyBoard (nodes/keyboard.h); these are the pure pieces it uses.

#include <cstdint>
#include <functional>

namespace velmora
{
struct KeySlot;

namespace arp
{
// Step length in beats for each rate index; any other index is one beat.
float rateBeats(int rateIndex);

// Longest step the arpeggiator counts, in oversampled frames. At the tempo
// floor a step would be ~1.6e12 frames, which no 32-bit counter holds; 2^30
// keeps the 1.9x gate limit inside int as well (about 100 minutes at 176.4 kHz).
inline constexpr double kMaxStepFrames = 1073741824.0;

// Step timing for one block: L (frames, clamped), its truncation and the gate limit.
struct StepTiming
{
    double frames = 0.0; // L
    int stepLength = 0;
    int maxGate = 0;
};
StepTiming stepTiming(int rateIndex, float tempo, float oversampledRate);

// Gate length of a step in frames: ((offset x 0.5 + base) x L) truncated,
// kept within [0.1 L, maxGate]. Non-finite inputs fall back to L.
int gateFrames(float stepGateOffset, float gateLength, const StepTiming& timing);

// Octave window [lo, hi] for a direction and octave mode.
struct OctaveWindow
{
    int lo = 0;
    int hi = 0;
};
OctaveWindow octaveWindow(int direction, int octaveMode);

// Where the arpeggio stands: note index in the ordered list, octave offset
// and the phase of the up-and-down modes.
struct Cursor
{
    int noteIndex = 0;
    int octaveOffset = 0;
    int directionPhase = 0;
};

// Chooses the next note of a list of n (> 0) notes. A cursor whose note
// index is outside 0..n-1 starts afresh; otherwise it advances by the
// direction. `random` returns integers in 0..RAND_MAX (the graph's RandomInts).
void advance(Cursor& c, int direction, int octaveMode, int n, const std::function<int()>& random);

// Orders `count` notes in place by the order mode (0 reversed, 1 as
// collected, 2/3 note up/down, 4/5 velocity up/down, others as collected).
void orderNotes(KeySlot* notes, int count, int orderMode);

// Velocity value V of a step start by the velocity mode; `previous` is the
// V of the previous step start in this block (returned for unknown modes).
float stepVelocity(const KeySlot* notes, int count, int velocityMode, float velocityScale, float previous,
                   const std::function<int()>& random);
} // namespace arp
} // namespace velmora
