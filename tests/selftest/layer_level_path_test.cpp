// What the stereo level walk hears from one layer in the Init state, measured at the output:
// the pitches that set how much of each source the layer's filters pass and how steady a
// 1024-sample block's level is, and the output stage's DC blocker that sets the tail after
// the note-off.

#include "selftest/processor_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmora::selftest
{
namespace
{
// One layer sounding alone from the Init state: the level walk's set-up, with a held note 60.
struct SoloLayer
{
    explicit SoloLayer(int layer) : p(layer == 0 ? "synth1" : "synth2")
    {
        rig.set(p + "MixerMute", 0.0f);
        rig.set((layer == 0 ? "synth2" : "synth1") + juce::String("MixerMute"), 1.0f);
        rig.set(p + "AmpAttack", 0.0f);
        rig.set(p + "AmpDecay", 0.0f);
        rig.set(p + "AmpSustain", 1.0f);
        rig.set(p + "AmpRelease", 0.0f);
    }

    // Left channel of `blocks` blocks, the MIDI buffer reaching only the first.
    std::vector<float> record(int blocks)
    {
        std::vector<float> left;
        for (int i = 0; i < blocks; ++i)
        {
            rig.render();
            rig.midi.clear();
            const float* data = rig.buffer.getReadPointer(0);
            left.insert(left.end(), data, data + rig.buffer.getNumSamples());
            rig.buffer.clear();
        }
        return left;
    }

    // The processor's timers and asynchronous updates need JUCE up, as in the app; JUCE shuts
    // down again when the layer goes, not among the static destructors.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::String p;
    ProcessorRig rig;
};

// Frequency from the first and last upward zero crossings (linearly interpolated).
double frequencyOf(const std::vector<float>& x)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * kTestSampleRate / (last - first) : 0.0;
}

constexpr double kNoteZeroHz = 8.1757994; // pitch 0 of the oscillators

TEST(LayerLevelPath, Note60SoundsOscillatorOneAndTheSubAtTheirInitOctaves)
{
    // Oscillator 1: pitch 1 (note 60) plus its fixed range of 3 octaves. The sub: pitch 1 plus
    // range 2, the Init state's sub octave "-1". The drift stays within about 2 cents.
    struct Case
    {
        const char* source;
        double hz;
    };
    for (int layer = 0; layer < 2; ++layer)
        for (const Case& c : { Case { "Osc1Level", kNoteZeroHz * 16.0 }, Case { "SubLevel", kNoteZeroHz * 8.0 } })
        {
            SoloLayer solo(layer);
            solo.rig.set(solo.p + "Osc1Level", 0.0f);
            solo.rig.set(solo.p + c.source, 1.0f);
            solo.rig.add(noteOnMessage(60));
            solo.record(20); // the output stage's DC blocker settles
            const double hz = frequencyOf(solo.record(86)); // about 2 s
            EXPECT_NEAR(hz, c.hz, c.hz * 0.005) << solo.p << " " << c.source;
        }
}

TEST(LayerLevelPath, TailAfterTheNoteOffFallsAtTheOutputStageDcBlockerRate)
{
    // The amplifier closes within the shortest release, so what is left is the output stage's
    // one-pole DC blocker (corner 1 Hz) letting go of its state: a pure exponential with a time
    // constant of 1 / (2 pi) s, whatever the layer played.
    SoloLayer solo(0);
    solo.rig.set(solo.p + "Osc1Level", 0.5f);
    solo.rig.set(solo.p + "Osc2Level", 0.5f);
    solo.rig.set(solo.p + "NoiseLevel", 0.5f);
    solo.rig.set(solo.p + "SubLevel", 1.0f);
    solo.rig.add(noteOnMessage(60));
    solo.record(20);
    solo.rig.add(noteOffMessage(60));
    solo.record(10);
    const std::vector<float> tail = solo.record(21);
    auto blockRms = [&tail](int block) {
        double sum = 0.0;
        for (int i = 0; i < kTestBlockSize; ++i)
            sum += double(tail[size_t(block * kTestBlockSize + i)]) * tail[size_t(block * kTestBlockSize + i)];
        return std::sqrt(sum / kTestBlockSize);
    };
    const double expected = std::exp(-2.0 * juce::MathConstants<double>::pi * 1.0 * 20.0 * kTestBlockSize / kTestSampleRate);
    const double first = blockRms(0);
    ASSERT_GT(first, 1e-4); // the tail is there to measure
    EXPECT_NEAR(blockRms(20) / first, expected, expected * 0.05);
}
} // namespace
} // namespace velmora::selftest
