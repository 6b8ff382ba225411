#pragma once

// Stereo ensemble: two short delay lines swept in counter-phase by one triangle LFO, with
// input conditioning, cross-feed of the read-outs, a low and a high shelf per side and a
// width blend. Built once for a construction rate fs0 and then run once per frame of the
// caller (at the oversampled rate, so its times and rates scale with the oversampling).

#include "engine/float4.h"
#include "nodes/filter_design.h"

#include <cmath>

namespace velmora
{
struct EnsembleSettings
{
    int mode = 1;     // table mode 0 or 1; any other value keeps the previous delay times
    int variant = 9;  // table column 0..9
    FilterSettings lowShelf { kLowShelf, 44100.0f, 100.0f, 1.259f, 0.7f, 0.5f };
    FilterSettings highShelf { kHighShelf, 44100.0f, 5000.0f, 1.778f, 0.7f, 1.0f };
    float width = 1.0f;  // 0 mono .. 1 full width
    float level = 0.4f;  // output gain
    float rate = 1.0f;   // LFO rate in Hz at the construction rate
};

// Delay times in seconds: [mode][0 shortest, 1 longest][variant].
inline constexpr float ensembleTable[2][2][10] = {
    { { 0.00442f, 0.00428f, 0.0045f, 0.00472f, 0.00408f, 0.00436f, 0.00432f, 0.00456f, 0.00508f, 0.00478f },
      { 0.00744f, 0.0082f, 0.00788f, 0.008f, 0.00904f, 0.00832f, 0.00842f, 0.00788f, 0.0081f, 0.00826f } },
    { { 0.00762f, 0.00582f, 0.00618f, 0.00762f, 0.00428f, 0.0045f, 0.00418f, 0.00498f, 0.00504f, 0.00528f },
      { 0.01016f, 0.00928f, 0.00878f, 0.01018f, 0.0085f, 0.00798f, 0.0084f, 0.00748f, 0.00826f, 0.00912f } },
};

// The sweep's triangle phase in [-1, 1], one frame on.
inline void stepSweepPhase(float& phase, float increment)
{
    phase += increment;
    if (phase > 1.0f)
    {
        phase -= 2.0f;
        if (phase > 1.0f)  // an increment above 2 (a very fast rate) must not run away
            phase = std::fmod(phase + 1.0f, 2.0f) - 1.0f;
    }
}

class EnsembleModel
{
public:
    struct Output
    {
        float a, b;
    };

    // Sets every field for fs0, designs the shelves and allocates the two lines.
    void build(EnsembleSettings& settings, float fs0);
    // Once per block.
    void update(const EnsembleSettings& settings);
    // Once per frame.
    Output processFrame(float xA, float xB);
    // `frames` frames of lanes 0 (side A) and 1 (side B) of `in`: wet[i] gets (a, b, 0, 0),
    // the same bits as processFrame frame by frame. `wet` must not overlap `in`.
    void processBlock(const Float4* in, Float4* wet, int frames);

    float sampleRate = 44100.0f;
    float centerDelay = 0.0f;  // frames
    float delaySwing = 0.0f;   // frames
    float lfoIncrement = 0.0f;
    float lfoPhase = 0.0f;  // (-1, 1]; |phase| is the triangle
    float weightDirect = 1.0f, weightCross = 0.0f, widthGain = 1.0f, level = 0.4f;
    float mainGain = 1.0f, bleedGain = 0.2f;
    float inputStagesA[4] {};
    float inputStagesB[4] {};
    float inputCoefficient = 0.0f;
    Biquad lowShelfA, lowShelfB, highShelfA, highShelfB;
    InterpolatingDelayLine lineA, lineB;
    float positionA = 0.0f, positionB = 0.0f;
    float positionCoefficient = 0.0f;
};
} // namespace velmora
