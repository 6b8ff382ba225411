/*
 * Drives one processor through a scripted series of parameter, allocation-mode and note changes,
 * and checks after each step whether the left and right channels sound or are silent. The script
 * is a table of rows that runDuophonicTest() plays in order. One rig serves the whole table, so
 * held notes, pans, mute and allocation mode carry over from row to row, and moving or dropping a
 * row changes what the later ones hear. Once the pans split the two layers, the pair of channel
 * levels tells which layer is playing.
 */
#include "selftest/processor_rig.h"
#include "selftest/registered_tests.h"

#include <vector>

namespace velmora::selftest
{
namespace
{
// The two outcomes leave a gap between them: silent needs a level under kSilence (0.00001),
// present one over the step's presence threshold (0.07 or 0.04). A level of 0.02 therefore fails
// whichever of the two is expected.
enum class Expect
{
    silent,
    present
};

// position is a sample offset into the first block of the step, so it has to stay below the rig's
// block size of 1024.
struct NoteEvent
{
    int note;
    bool on;
    int position;
};

// One row of the script, filled by position in the table, so the order of these fields must match
// the rows. The loop applies the mode first, then the settings, then the notes, and measures only
// after all blocks are rendered.
struct DuoStep
{
    int allocationMode; // 0: unchanged
    // Parameter id and normalised value, 0 to 1, handed to rig.set() in the order listed.
    std::vector<std::pair<const char*, float>> settings;
    std::vector<NoteEvent> notes;
    // The levels checked are those of the last block. At 1024 samples and 44100 Hz, 5 blocks last
    // about 0.12 s and 40 about 0.93 s; the rows that release a note use 40, so the sound has time
    // to die away. It must be at least 1: with 0 nothing is rendered or measured and the previous
    // row's levels would be checked again.
    int blocks;
    Expect left;
    const char* leftText;
    Expect right;
    const char* rightText;
};

constexpr auto S = Expect::silent;
constexpr auto P = Expect::present;

// The rows that start two notes in one step put the second at sample 10, which fixes the order in
// which the notes arrive within the block.
NoteEvent on(int note, int position = 0) { return { note, true, position }; }
NoteEvent off(int note) { return { note, false, 0 }; }

// Layer 1 is heard on the left and layer 2 on the right once the pans are set (step 6).
const std::vector<DuoStep>& duoSteps()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. An example of reading the rows: with 60 on the left and 64 on the right, 76 is added
    // as a third note. Releasing 60 silences the left while the right goes on, and releasing 64
    // changes nothing, so 76 has taken over layer 2 from 64. In the rows after mode 3 the sides
    // are swapped: 64 and then 76 sound on the left, and 60 on the right.
    static const std::vector<DuoStep> steps {
        { 0, {}, {}, 5, S, "Duophonic enabled - RMS Left Level should be silent, instead was ", S,
          "Duophonic enabled - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(60), on(64, 10) }, 5, P, "Duophonic notes on - RMS Left Level should be present, instead was ", P,
          "Duophonic notes on - RMS Right Level should be present, instead was " },
        { 0, {}, { off(60) }, 40, S, "Duophonic note1 off - RMS Left Level should be silent, instead was ", S,
          "Duophonic note1 off - RMS Right Level should be silent, instead was " },
        { 0, { { "synth2MixerMute", 0.0f } }, {}, 5, P,
          "Duophonic unmute synth2 - RMS Left Level should be present, instead was ", P,
          "Duophonic unmute synth2 - RMS Right Level should be present, instead was " },
        { 0, {}, { off(64) }, 40, S, "Duophonic all notes off - RMS Left Level should be silent, instead was ", S,
          "Duophonic all notes off - RMS Right Level should be silent, instead was " },
        { 0, { { "synth1MixerPan", 0.0f }, { "synth2MixerPan", 1.0f } }, { on(60) }, 40, P,
          "Duophonic panned note1 on - RMS Left Level should be present, instead was ", S,
          "Duophonic panned note1 on - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(64) }, 5, P, "Duophonic notes on - RMS Left Level should be present, instead was ", P,
          "Duophonic notes on - RMS Right Level should be present, instead was " },
        { 0, {}, { on(76) }, 5, P, "Duophonic 3rd note added - RMS Left Level should be present, instead was ", P,
          "Duophonic 3rd note added - RMS Right Level should be present, instead was " },
        { 0, {}, { off(60) }, 40, S, "Duophonic note 1 off - RMS Left Level should be silent, instead was ", P,
          "Duophonic note 1 off - RMS Right Level should still be present, instead was " },
        { 0, {}, { off(64) }, 40, S, "Duophonic note 2 off - RMS Left Level should still be silent, instead was ", P,
          "Duophonic note 2 off - RMS Right Level should still be present, instead was " },
        { 0, {}, { off(76) }, 40, S, "Duophonic all notes off - RMS Left Level should be silent, instead was ", S,
          "Duophonic all notes off - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(60) }, 5, P, "Duophonic note 1 on - RMS Left Level should be present, instead was ", S,
          "Duophonic note 1 on - RMS Right Level should be silent, instead was " },
        { 0, {}, { off(60) }, 40, S, "Duophonic note 1 off - RMS Left Level should be silent, instead was ", S,
          "Duophonic note 1 off - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(64) }, 5, S, "Duophonic note 2 on - RMS Left Level should be silent, instead was ", P,
          "Duophonic note 2 on - RMS Right Level should be present, instead was " },
        { 0, {}, { off(64) }, 40, S, "Duophonic note 2 off - RMS Left Level should be silent, instead was ", S,
          "Duophonic note 2 off - RMS Right Level should be silent, instead was " },
        { 2, {}, {}, 5, S,
          "Sanity check - voice allocation mode changed - RMS Left Level should be silent, instead was ", S,
          "Sanity check - voice allocation mode changed - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(60) }, 5, P, "Duophonic note 1 on - RMS Left Level should be present, instead was ", S,
          "Duophonic note 1 on - RMS Right Level should be silent, instead was " },
        { 0, {}, { off(60) }, 40, S, "Duophonic note 1 off - RMS Left Level should be silent, instead was ", S,
          "Duophonic note 1 off - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(64) }, 5, P, "Duophonic note 2 on - RMS Left Level should be present, instead was ", S,
          "Duophonic note 2 on - RMS Right Level should be silent, instead was " },
        { 0, {}, { off(64) }, 40, S, "Duophonic note 2 off - RMS Left Level should be silent, instead was ", S,
          "Duophonic note 2 off - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(60), on(64, 10) }, 5, P,
          "Duophonic both notes on - RMS Left Level should be present, instead was ", P,
          "Duophonic both notes on - RMS Right Level should be present, instead was " },
        { 0, {}, { off(64) }, 40, P, "Duophonic note 2 off - RMS Left Level should still be present, instead was ", S,
          "Duophonic note 2 off - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(64, 10) }, 5, P, "Duophonic both notes on - RMS Left Level should be present, instead was ", P,
          "Duophonic both notes on - RMS Right Level should be present, instead was " },
        { 0, {}, { on(76) }, 5, P, "Duophonic 3rd note added - RMS Left Level should be present, instead was ", P,
          "Duophonic 3rd note added - RMS Right Level should be present, instead was " },
        { 0, {}, { off(60) }, 40, S, "Duophonic note 1 off - RMS Left Level should be silent, instead was ", P,
          "Duophonic note 1 off - RMS Right Level should still be present, instead was " },
        { 0, {}, { off(64) }, 40, S, "Duophonic note 2 off - RMS Left Level should still be silent, instead was ", P,
          "Duophonic note 2 off - RMS Right Level should still be present, instead was " },
        { 0, {}, { off(76) }, 40, S, "Duophonic all notes off - RMS Left Level should be silent, instead was ", S,
          "Duophonic all notes off - RMS Right Level should be silent, instead was " },
        { 3, {}, {}, 5, S,
          "Sanity check - voice allocation mode changed - RMS Left Level should be silent, instead was ", S,
          "Sanity check - voice allocation mode changed - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(60) }, 5, S, "Duophonic note 1 on - RMS Left Level should be silent, instead was ", P,
          "Duophonic note 1 on - RMS Right Level should be present, instead was " },
        { 0, {}, { off(60) }, 40, S, "Duophonic note 1 off - RMS Left Level should be silent, instead was ", S,
          "Duophonic note 1 off - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(64) }, 5, S, "Duophonic note 2 on - RMS Left Level should be silent, instead was ", P,
          "Duophonic note 2 on - RMS Right Level should be present, instead was " },
        { 0, {}, { off(64) }, 40, S, "Duophonic note 2 off - RMS Left Level should be silent, instead was ", S,
          "Duophonic note 2 off - RMS Right Level should be silent, instead was " },
        { 0, {}, { on(60), on(64, 10) }, 5, P,
          "Duophonic both notes on - RMS Left Level should be present, instead was ", P,
          "Duophonic both notes on - RMS Right Level should be present, instead was " },
        { 0, {}, { off(64) }, 40, S, "Duophonic note 2 off - RMS Left Level should be silent, instead was ", P,
          "Duophonic note 2 off - RMS Right Level should be present, instead was " },
        { 0, {}, { on(64, 10) }, 5, P, "Duophonic both notes on - RMS Left Level should be present, instead was ", P,
          "Duophonic both notes on - RMS Right Level should be present, instead was " },
        { 0, {}, { on(76) }, 5, P, "Duophonic 3rd note added - RMS Left Level should be present, instead was ", P,
          "Duophonic 3rd note added - RMS Right Level should be present, instead was " },
        { 0, {}, { off(60) }, 40, P, "Duophonic note 1 off - RMS Left Level should still be present, instead was ", S,
          "Duophonic note 1 off - RMS Right Level should be silent, instead was " },
        { 0, {}, { off(60) }, 40, P, "Duophonic note 1 off - RMS Left Level should still be present, instead was ", S,
          "Duophonic note 1 off - RMS Right Level should be silent, instead was " },
        { 0, {}, { off(64) }, 40, P, "Duophonic note 2 off - RMS Left Level should still be present, instead was ", S,
          "Duophonic note 2 off - RMS Right Level should be silent, instead was " },
        { 0, {}, { off(76) }, 40, S, "Duophonic both notes off - RMS Left Level should be silent, instead was ", S,
          "Duophonic both notes off - RMS Right Level should be silent, instead was " },
    };
    return steps;
}
} // namespace

void VelmoraProcessorTests::runDuophonicTest()
{
    beginTest("Duophonic Test");
    ProcessorRig rig;
    // No attack, full sustain and no release make the level follow the held notes closely, which
    // lets a row expect plain sound or silence.
    rig.set("synth1AmpAttack", 0.0f);
    rig.set("synth1AmpDecay", 0.0f);
    rig.set("synth1AmpSustain", 1.0f);
    rig.set("synth1AmpRelease", 0.0f);
    // Comes after the envelope settings, so that the values copied are the ones set above.
    rig.processor->copySynth1ToSynth2();
    // Set after the copy, so nothing the copy writes can replace it. The third row depends on this
    // mute: with 60 released and 64 still held, both channels must be silent because layer 2
    // cannot be heard. The fourth row lifts it, and 64 becomes audible without a new note.
    rig.set("synth2MixerMute", 1.0f);
    rig.processor->getGraph().setMonoPoly(true);

    const auto& steps = duoSteps();
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto& step = steps[i];
        // The mode stays in force for the following rows. They show its effect on single notes:
        // before any change, 60 and then 64 sound left and right in turn; after mode 2 both sound
        // on the left, after mode 3 both on the right. Both changes happen while no note is held.
        if (step.allocationMode != 0)
            rig.processor->getGraph().setVoiceAllocationMode(step.allocationMode);
        for (const auto& [id, value] : step.settings)
            rig.set(id, value);
        // Only queued here; the notes take effect when run() renders its first block, after which
        // the queue is emptied so that the later blocks do not repeat them.
        for (const auto& n : step.notes)
            rig.add(n.on ? noteOnMessage(n.note) : noteOffMessage(n.note), n.position);
        rig.run(step.blocks);

        // Layer 1 alone through a centred pan carries more than a hard-panned layer does.
        const float presence = i == 1 ? 0.07f : 0.04f;
        // Tied to the row index above: a row inserted before the second one would move the higher
        // threshold to the wrong step. Both comparisons are strict and are false for NaN, so a
        // broken level fails either way. The text ends in "instead was ", which the measured value
        // completes.
        auto check = [&](float level, Expect expected, const char* text) {
            if (expected == Expect::silent)
                expect(level < kSilence, text + sixDecimals(level));
            else
                expect(level > presence, text + sixDecimals(level));
        };
        check(rig.left, step.left, step.leftText);
        check(rig.right, step.right, step.rightText);
    }
}
} // namespace velmora::selftest
