/*
 * Holds one note on one synth layer and walks it through a table of mixer and oscillator settings,
 * checking the RMS level of both channels after every step. Settings pile up: a step changes just
 * the parameters it lists, on top of what earlier steps left, so the table's order is part of the
 * test. Silence is required before the note, and again after its release has fallen block by
 * block. Parameter ids are built from the layer's prefix, so the same walk serves both layers.
 */
#include "selftest/processor_rig.h"
#include "selftest/registered_tests.h"

#include <vector>

namespace velmora::selftest
{
namespace
{
// One step of the level walk: settings (id suffix, normalised value), blocks, then what each
// channel must show. A bound of 0 means silent, anything else "above the bound".
struct LevelStep
{
    // A suffix is joined to the layer's prefix to form the parameter id, as in "synth1OscSpread".
    // An empty list renders the state as it stands.
    std::vector<std::pair<const char*, float>> settings;
    // Steps in which a channel has to fall silent run for 25 to 50 blocks; those after the first
    // that only need signal run for 5. Step 8 also gets by with 5, as its left channel was already
    // silent in step 7.
    int blocks;
    float leftBound;
    const char* leftText;
    float rightBound;
    const char* rightText;
};

// Texts marked with a leading blank are preceded by "Synth" and the layer's prefix.
const std::vector<LevelStep>& levelSteps()
{
    // Steps lean on their predecessors: step 3 swaps the oscillators while the spread of step 2 is
    // still full, so the signal changes sides, and step 15 unmutes the levels of 0.5 that step 14
    // set under the mute. Moving or removing a step changes the starting state of those behind it.
    static const std::vector<LevelStep> steps {
        { {}, 40, 0.19f, "Note On - RMS Left Level is too quiet - there should be signal, instead was ", 0.19f,
          "Note On - RMS Right Level is too quiet - there should be signal, instead was " },
        { { { "OscSpread", 1.0f } }, 35, 0.19f, " Spread full - RMS Left Level should be present, instead was ", 0.0f,
          " Spread full - RMS Right Level should be silent, instead was " },
        { { { "Osc1Level", 0.0f }, { "Osc2Level", 1.0f } }, 35, 0.0f,
          " Spread full - RMS Left Level should be silent, instead was ", 0.19f,
          " Spread full - RMS Right Level should be present, instead was " },
        { { { "OscSpread", 0.0f } }, 5, 0.19f, " Spread off - RMS Left Level should be present, instead was ", 0.19f,
          " Spread off - RMS Right Level should be present, instead was " },
        { { { "Osc1Level", 1.0f } }, 5, 0.19f,
          " Spread off, both oscs on - RMS Left Level should be present, instead was ", 0.19f,
          " Spread off, both oscs on - RMS Right Level should be present, instead was " },
        { { { "MixerPan", 0.0f } }, 35, 0.19f, " Pan Full Left - RMS Left Level should be present, instead was ", 0.0f,
          " Pan Full Left - RMS Right Level should be silent, instead was " },
        { { { "MixerPan", 1.0f } }, 35, 0.0f, " Pan Full Right - RMS Left Level should be silent, instead was ",
          0.19f, " Pan Full Right - RMS Right Level should be present, instead was " },
        { { { "Osc1Level", 0.0f }, { "Osc2Level", 0.0f }, { "NoiseLevel", 1.0f } }, 5, 0.0f,
          " Pan Full Right - RMS Left Level should be silent, instead was ", 0.1f,
          " Pan Full Right - RMS Right Level should be present, instead was " },
        { { { "MixerPan", 0.0f } }, 35, 0.1f, " Pan Left - RMS Left Level should be present, instead was ", 0.0f,
          " Pan Left - RMS Right Level should be silent, instead was " },
        { { { "MixerPan", 0.5f } }, 5, 0.06f, " Pan Mid - RMS Left Level should be present, instead was ", 0.06f,
          " Pan Mid - RMS Right Level should be present, instead was " },
        { { { "NoiseLevel", 0.0f } }, 25, 0.0f, " all oscs off - RMS Left Level should be silent, instead was ", 0.0f,
          " all oscs off - RMS Right Level should be silent, instead was " },
        { { { "SubLevel", 1.0f } }, 5, 0.2f, " sub osc on - RMS Left Level should be present, instead was ", 0.2f,
          " sub osc on - RMS Right Level should be present, instead was " },
        { { { "OscSpread", 1.0f } }, 5, 0.2f, " pan spread up - RMS Left Level should be present, instead was ", 0.2f,
          " pan spread up - RMS Right Level should be present, instead was " },
        { { { "OscSpread", 0.0f },
            { "Osc1Level", 0.5f },
            { "Osc2Level", 0.5f },
            { "NoiseLevel", 0.5f },
            { "MixerMute", 1.0f } },
          50, 0.0f, " mixer mute - RMS Left Level should be silent, instead was ", 0.0f,
          " mixer mute - RMS Right Level should be silent, instead was " },
        { { { "MixerMute", 0.0f } }, 5, 0.2f, " mixer unmute - RMS Left Level should be present, instead was ", 0.2f,
          " mixer unmute - RMS Right Level should be present, instead was " },
        { { { "MixerLevel", 0.0f } }, 50, 0.0f, " mixer level down - RMS Left Level should be silent, instead was ",
          0.0f, " mixer level down - RMS Right Level should be silent, instead was " },
        { { { "MixerLevel", 0.7f } }, 5, 0.2f, " mixer level up - RMS Left Level should be present, instead was ",
          0.2f, " mixer level up - RMS Right Level should be present, instead was " },
    };
    return steps;
}
} // namespace

void VelmoraProcessorTests::runStereoLevelTest(int layer)
{
    // Layer 0 tests "synth1" and any other value tests "synth2".
    const juce::String p = layer == 0 ? "synth1" : "synth2";
    const juce::String o = layer == 0 ? "synth2" : "synth1";
    auto message = [&p](const char* text) {
        return text[0] == ' ' ? "Synth" + p + text : juce::String(text);
    };

    ProcessorRig rig;
    rig.set(p + "MixerMute", 0.0f);
    // The other layer is muted so that it can't add to the measured levels and hide a missing
    // signal.
    rig.set(o + "MixerMute", 1.0f);
    rig.set(p + "AmpAttack", 0.0f);
    rig.set(p + "AmpDecay", 0.0f);
    // Full sustain keeps the held note from fading during the walk, which the fixed bounds in the
    // table count on.
    rig.set(p + "AmpSustain", 1.0f);
    rig.set(p + "AmpRelease", 0.0f);

    // Nothing sounds before a note.
    rig.render();
    rig.measure();
    const int last = rig.buffer.getNumSamples() - 1;
    expect(rig.buffer.getSample(0, 0) < kSilence, "Error matching first sample");
    expect(rig.buffer.getSample(1, last) < kSilence, "Error matching last sample");
    expect(rig.left < kSilence, "Left channel RMS Level is not zero, instead is " + sixDecimals(rig.left));
    expect(rig.right < kSilence, "Right channel RMS Level is not zero, instead is " + sixDecimals(rig.right));

    // This one note is held until the last step is done. The note and the oscillator level both go
    // in before step 1 renders, because that step has no settings of its own.
    rig.add(noteOnMessage(60));
    rig.set(p + "Osc1Level", 1.0f);
    // Comparing with exactly 0 works because the bounds are literals from the table, never
    // computed. Step 2 has 0.19 and 0: left must exceed 0.19 and right must stay below kSilence.
    // Both comparisons are strict.
    auto check = [&](float level, float bound, const char* text) {
        if (bound == 0.0f)
            expect(level < kSilence, message(text) + sixDecimals(level));
        else
            expect(level > bound, message(text) + sixDecimals(level));
    };
    const auto& steps = levelSteps();
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto& step = steps[i];
        for (const auto& [suffix, value] : step.settings)
            rig.set(p + suffix, value);
        rig.run(step.blocks);
        check(rig.left, step.leftBound, step.leftText);
        check(rig.right, step.rightBound, step.rightText);

        // Counted from 1, so step 13 is the entry at index 12. The numbers below are tied to table
        // positions: adding or removing an earlier step means changing them too.
        const int number = static_cast<int>(i) + 1;
        // By step 13 both oscillators and the noise are at 0 and the sub sounds alone, so full
        // spread must leave the two channels within 0.001 of each other.
        if (number == 13)
            expectWithinAbsoluteError(rig.left, rig.right, 0.001f,
                                      "Synth" + p + " pan spread up sub only - RMS L/R Level should be similar, instead was "
                                          + sixDecimals(rig.right) + " and " + sixDecimals(rig.left));
        else if (number == 15)
            expectWithinAbsoluteError(rig.left, rig.right, 0.002f,
                                      "Synth" + p + " mixer unmute - RMS L/R Level should be similar, instead was L:"
                                          + sixDecimals(rig.left) + " and R:" + sixDecimals(rig.right));
        else if (number == 17)
            expectWithinAbsoluteError(rig.left, rig.right, 0.01f,
                                      "Synth" + p + " mixer level up - RMS L/R Level should be similar, instead was L:"
                                          + sixDecimals(rig.left) + " and R:" + sixDecimals(rig.right));
    }

    // The release falls block by block, then ends.
    rig.add(noteOffMessage(60));
    // The first comparison is against the level left by step 17, the later ones against the block
    // before. Each block must be strictly quieter in both channels, so the release has to span
    // these five blocks even with AmpRelease at 0; two equal levels in a row would fail.
    for (int i = 0; i < 5; ++i)
    {
        const float previousLeft = rig.left;
        const float previousRight = rig.right;
        rig.run(1);
        expect(previousLeft > rig.left, "Note Off - RMS Left Level should be decreasing");
        expect(previousRight > rig.right, "Note Off - RMS Right Level should be decreasing");
    }
    rig.run(40);
    expect(rig.left < kSilence, message(" note off - RMS Left Level should be silent, instead was ") + sixDecimals(rig.left));
    expect(rig.right < kSilence,
           message(" note off - RMS Right Level should be silent, instead was ") + sixDecimals(rig.right));
}
} // namespace velmora::selftest
