#pragma once

#include "engine/float4.h"
#include "engine/random_ints.h"

#include <cstdint>

namespace velmora
{
// Largest control block, in oversampled frames; every port buffer holds this many frames.
inline constexpr int maxBlockFrames = 512;

// The graph's record of rates and block sizes. The processor stores sampleRate and
// hostBlockSize (the host frames still to render), sets rateChanged and calls update()
// before each sub-block; every node reads it through its `timing` pointer.
struct EngineTiming
{
    float lowLevel = 0.0f;
    float highLevel = 1.0f;
    float sampleRate = 44100.0f;
    int32_t hostBlockSize = 256;
    int32_t rateChanged = 1;
    // Set by the caller with rateChanged when hostBlockSize holds the frames of a span between
    // cuts (events): up to maxBlockFrames they render as one control block of exactly that
    // length instead of power-of-two pieces, each of which costs a full pass over the graph.
    // Cleared by update.
    int32_t exactBlock = 0;
    int32_t hostBlockTicks = 15;
    int32_t voiceCount = 2;
    double blockTime = 0.0; // seconds when the current node pass started
    int32_t oversampling = 4;
    float referenceRate = 0.0f; // oversampling * 44,100
    float lastSampleRate = 0.0f;
    int32_t blockFrames = 0; // oversampled frames of the current control block
    float blockFramesInverse = 0.0f;
    int32_t blockBytes = 0;
    int32_t blockFloats = 0;
    int32_t rateFactor256 = 0;
    int32_t hostFrames = 0; // host frames of the current control block
    int32_t hostBytes = 0;
    int32_t hostFloats = 0;
    float sampleRateInverse = 0.0f;
    float oversampledRate = 0.0f;
    float oversampledRateInverse = 0.0f;
    float piOverRate = 0.0f;
    float piOverRate400 = 0.0f;
    float piOverRate400Inverse = 0.0f;
    int32_t samples300s = 0;
    int32_t samples10ms = 0;
    int32_t previousBlockFrames = 0; // blockFrames before its last change
    // The graph's drift and wander generator; here because every node that draws from it holds
    // this record. Nodes take their starting phases and, with RandomFloat4::branch, the generators
    // they draw from while rendering from it. Only the thread that builds or renders the graph
    // touches it.
    RandomFloat4 random;
    // The graph's integer generator (node seeds, dither, the arpeggiator's random steps), seeded
    // when the graph starts; same thread rule as `random`.
    RandomInts seeds;

    // Recomputes the derived fields; block sizes only when rateChanged is set (or the rate moved).
    void update();
};
} // namespace velmora
