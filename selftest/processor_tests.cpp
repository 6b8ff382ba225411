/*
 * Checks the processor from outside: silence without notes, factory preset values within their
 * parameter ranges, levels after note on and off, and the pitch output with and without glide.
 * runTest() sets the order, and the four tests defined here each build their own processor, so
 * none depends on what another left behind. Within a test the steps do build on each other, above
 * all in the glide test.
 */
#include "selftest/processor_rig.h"
#include "selftest/registered_tests.h"

namespace velmora::selftest
{
VelmoraProcessorTests::~VelmoraProcessorTests() = default;

void VelmoraProcessorTests::runTest()
{
    runInitTest();
    runPresetCompatibilityTest();
    runSimultaneousNotesTest();
    runGlideTest();
    // The title is given here because the same function serves both layers; the other tests open
    // their own.
    beginTest("Synth1 Stereo Level Test");
    runStereoLevelTest(0);
    beginTest("Synth2 Stereo Level Test");
    runStereoLevelTest(1);
    runDuophonicTest();
}

void VelmoraProcessorTests::runInitTest()
{
    beginTest("Init");
    // The start-up sound as the constructor leaves it: no reset.
    ProcessorRig rig(256, false);
    rig.set("synth1AmpDecay", 1.0f);
    // The rig skips its own preparation when told not to reset, so this call has to come before
    // the render, with the same 256 samples as the buffer.
    rig.processor->prepareToPlay(kTestSampleRate, 256);
    rig.render();
    // Signed on purpose: the check is that nothing sounds without a note.
    expect(rig.buffer.getSample(0, 0) < kSilence, "Error matching first sample");
    expect(rig.buffer.getSample(1, 255) < kSilence, "Error matching last sample");
}

void VelmoraProcessorTests::runPresetCompatibilityTest()
{
    beginTest("Preset Compatibility");
    VelmoraProcessor processor;
    auto& tree = processor.getValueTreeState();
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        auto xml = processor.getFactoryPresetXml(i);
        // An unreadable preset counts as one failure and the loop goes on, so the remaining
        // presets are still checked.
        if (xml == nullptr)
        {
            expect(false, "preset " + juce::String(i) + " could not be read");
            continue;
        }
        const auto preset = juce::ValueTree::fromXml(*xml);
        const juce::String presetName = preset.getProperty("name").toString();
        for (const auto& child : preset)
        {
            const juce::String id = child.getProperty("id").toString();
            const juce::var value = child.getProperty("value");
            const auto range = tree.getParameterRange(id);
            const float start = range.start;
            // Keeps the upper limit from falling below the lower one.
            const float end = juce::jmax(range.start, range.end);
            // The narrowing to float matters at the limits: 0.1 as a double is smaller than 0.1f,
            // so a value equal to a lower limit of 0.1f would be rejected without it.
            const auto v = static_cast<float>(static_cast<double>(value));
            // The closed range, compared as the parameter stores its values.
            const bool passed = start <= v && v <= end;
            expect(passed, "preset " + presetName + " param: " + id + " value " + value.toString()
                               + " is not within range " + sixDecimals(start) + " to " + sixDecimals(end));
        }
    }
}

void VelmoraProcessorTests::runSimultaneousNotesTest()
{
    beginTest("Test Simultaneous Notes");
    ProcessorRig rig;
    rig.set("synth1AmpRelease", 0.0f);

    rig.run(10);

    rig.add(noteOnMessage(60));
    // With false the buffer keeps its audio between blocks, so the silence checks further down
    // also fail if the processor leaves old output standing.
    rig.run(10, false);
    expect(rig.left > kSilence,
           "Note On sustaining - RMS Left Level should be present, instead was " + sixDecimals(rig.left));
    expect(rig.right > kSilence,
           "Note On sustaining - RMS Right Level should be present, instead was " + sixDecimals(rig.right));

    rig.add(noteOffMessage(60));
    rig.run(30, false);
    expect(rig.left < kSilence, "Note Off sent - RMS Left Level should be silent, instead was " + sixDecimals(rig.left));
    expect(rig.right < kSilence,
           "Note Off sent - RMS Right Level should be silent, instead was " + sixDecimals(rig.right));

    // Both events sit at sample 0, where the MIDI buffer keeps the order of adding; swapped, the
    // note would stay held.
    rig.add(noteOnMessage(60));
    rig.add(noteOffMessage(60));
    rig.run(30, false);
    expect(rig.left < kSilence, "Note On and Off sent at same time - RMS Left Level should be silent, instead was "
                                    + sixDecimals(rig.left));
    expect(rig.right < kSilence, "Note On and Off sent at same time - RMS Right Level should be silent, instead was "
                                     + sixDecimals(rig.right));
}

void VelmoraProcessorTests::runGlideTest()
{
    beginTest("Test Glide");
    ProcessorRig rig;
    // The first voice's pitch lane: 1.0 for note 60, 2.666 for note 80.
    constexpr float kPitch60 = 1.0f;
    // One unit per octave: 1 + (80 - 60) / 12 = 2.667, within kTolerance of this value.
    constexpr float kPitch80 = 2.666f;
    constexpr float kTolerance = 0.01f;

    // Renders a single block with the messages at its start and returns the pitch after it.
    // Clearing the MIDI keeps them from being played again in the next step.
    auto step = [&rig](std::initializer_list<juce::MidiMessage> messages) {
        for (const auto& m : messages)
            rig.add(m);
        rig.render();
        rig.buffer.clear();
        rig.midi.clear();
        return rig.processor->getPitchVoltageBuffer()[0];
    };
    auto expectPitch = [this](float pv, float expected) {
        expectWithinAbsoluteError(pv, expected, kTolerance,
                                  "pitch voltage incorrect - expected " + sixDecimals(expected) + ", was "
                                      + sixDecimals(pv));
    };
    auto expectGliding = [this](float pv) {
        expectLessThan(pv, kPitch80, {});
        expectGreaterThan(pv, kPitch60, {});
    };

    expectPitch(step({ noteOnMessage(60) }), kPitch60);
    // A released note keeps its pitch.
    expectPitch(step({ noteOffMessage(60) }), kPitch60);
    expectPitch(step({ noteOnMessage(80) }), kPitch80);
    expectPitch(step({ noteOffMessage(80) }), kPitch80);

    rig.set("synth1Glide", 0.8f);
    // Note 80 was released but its pitch stayed, so the glide runs down from there and must still
    // be under way after one block.
    expectGliding(step({ noteOnMessage(60) }));

    rig.set("synth1Glide", 0.0f);
    expectPitch(step({ noteOffMessage(60) }), kPitch60);

    // Glide on legato only, legato mode off: neither a new note nor one over a held note glides.
    rig.processor->setGraphOption(true);
    rig.set("synth1Glide", 0.8f);
    expectPitch(step({ noteOnMessage(80) }), kPitch80);
    expectPitch(step({ noteOnMessage(60) }), kPitch60);

    rig.set("synth1LegatoMode", 1.0f);
    // Lifts both held notes so that the next 60 starts with none under it; the pitch returned here
    // is not checked.
    step({ noteOffMessage(60), noteOffMessage(80) });
    expectPitch(step({ noteOnMessage(60) }), kPitch60);
    // With legato mode a note over a held one glides.
    expectGliding(step({ noteOnMessage(80) }));
}
} // namespace velmora::selftest
