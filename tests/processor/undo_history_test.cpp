// The undo history over long sessions: preset loads of every kind stay undoable (the last 30 of
// them, each back to the sound before it), while what the history holds stays bounded however
// many loads or restores fill it; it holds the user's steps and nothing the host plays.

#include "state_fixture.h"

#include "processor/factory_presets.h"
#include "tools/processor_sound.h"

#include <functional>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The history's minimum number of steps: a load holds more than its share of the unit limit.
constexpr int kKeptSteps = 30;

using tools::Sound;
using tools::soundOf;

// The sound now is the one a load left.
void expectSound(VelmoraProcessor& p, const Sound& expected, const juce::String& when)
{
    EXPECT_EQ(tools::differenceOf(p, soundOf(p), expected), juce::String()) << when;
}

// The newest undo step is the load of `name`.
bool lastStepLoads(VelmoraProcessor& p, const juce::String& name)
{
    return p.getUndoManager()->canUndo() && p.getUndoManager()->getUndoDescription().endsWith(" -> " + name);
}

struct LoadKind
{
    const char* what;
    // Loads change `index`; returns the name of the preset it loads.
    std::function<juce::String(VelmoraProcessor&, int)> load;
};

juce::String loadProgram(VelmoraProcessor& p, int program, bool fromHostThread)
{
    const juce::String name = p.getProgramName(program);
    if (fromHostThread)
        std::thread([&p, program] { p.setCurrentProgram(program); }).join();
    else
        p.setCurrentProgram(program);
    // A load on a host thread is filed when the message thread installs its state.
    EXPECT_TRUE(runMessagesUntil([&] { return lastStepLoads(p, name); })) << "program " << program;
    return name;
}

const LoadKind kLoadKinds[] = {
    { "a program the host selects on the message thread",
      [](VelmoraProcessor& p, int i) { return loadProgram(p, (kStartupProgram + 1 + i) % p.getNumPrograms(), false); } },
    { "a program the host selects on a thread of its own (the plug-in's message thread being another)",
      [](VelmoraProcessor& p, int i) { return loadProgram(p, (kStartupProgram + 1 + i) % p.getNumPrograms(), true); } },
    { "a MIDI program change",
      [](VelmoraProcessor& p, int i) {
          const int entry = (i + 1) % 128;
          const juce::String name = p.getPresetManager().getFilteredPreset(entry).name;
          juce::MidiBuffer midi;
          midi.addEvent(juce::MidiMessage::programChange(1, entry), 0);
          juce::AudioBuffer<float> buffer(2, 256);
          p.processBlock(buffer, midi);
          p.takePendingProgram();
          EXPECT_TRUE(lastStepLoads(p, name)) << "entry " << entry;
          return name;
      } },
};
} // namespace

// However many loads come, the history keeps the last 30 and no more (each load holds more than a
// thirtieth of the unit limit), and undoing them one by one walks back through the sounds and
// names they replaced; redo walks forward again.
TEST(UndoHistory, KeepsTheLastLoadsOfEachKindEachUndoingToTheSoundBeforeIt)
{
    constexpr int kLoads = kKeptSteps + 15;
    for (const LoadKind& kind : kLoadKinds)
    {
        SCOPED_TRACE(kind.what);
        auto p = freshProcessor();
        juce::UndoManager& undo = *p->getUndoManager();
        std::vector<Sound> sounds { soundOf(*p) };
        for (int i = 0; i < kLoads; ++i)
        {
            const juce::String name = kind.load(*p, i);
            sounds.push_back(soundOf(*p));
            ASSERT_EQ(sounds.back().name, name);
        }
        EXPECT_EQ(undo.getUndoDescriptions().size(), kKeptSteps);

        for (int k = 1; k <= kKeptSteps; ++k)
        {
            ASSERT_TRUE(undo.undo()) << "undo " << k;
            expectSound(*p, sounds[size_t(kLoads - k)], "after undo " + juce::String(k));
        }
        EXPECT_FALSE(undo.canUndo());
        for (int k = kKeptSteps - 1; k >= 0; --k)
        {
            ASSERT_TRUE(undo.redo());
            expectSound(*p, sounds[size_t(kLoads - k)], "after redo to " + juce::String(kLoads - k));
        }
        EXPECT_FALSE(undo.canRedo());
        runMessages(10);
    }
}

// A restore and a program selection from the host's thread, both before the message thread has
// caught up: the history is cleared by the restore, and the selection after it is the one step,
// back to the restored sound; a restore after a selection leaves no step at all.
TEST(UndoHistory, HostThreadRestoresClearTheHistoryAndSelectionsAfterThemAreOneStep)
{
    auto p = freshProcessor();
    p->setCurrentProgram(kInitProgram);
    const juce::MemoryBlock initSaved = stateOf(*p);
    const Sound init = soundOf(*p);
    const int program = kStartupProgram - 1;

    for (const bool restoreFirst : { true, false })
    {
        SCOPED_TRACE(restoreFirst ? "restore, then a selection" : "a selection, then a restore");
        p->setCurrentProgram(kStartupProgram);
        p->setCurrentProgram(kStartupProgram + 1);
        ASSERT_EQ(p->getUndoManager()->getUndoDescriptions().size(), 3);
        std::thread([&] {
            if (restoreFirst)
                restore(*p, initSaved);
            p->setCurrentProgram(program);
            if (!restoreFirst)
                restore(*p, initSaved);
        }).join();
        if (!restoreFirst)
        {
            EXPECT_TRUE(runMessagesUntil([&] { return !p->getUndoManager()->canUndo(); }));
            expectSound(*p, init, "restored last");
            continue;
        }
        EXPECT_TRUE(runMessagesUntil([&] { return p->getUndoManager()->getUndoDescriptions().size() == 1; }));
        EXPECT_EQ(p->getUndoManager()->getUndoDescription(), "loadPrest Init -> " + p->getProgramName(program));
        ASSERT_TRUE(p->getUndoManager()->undo());
        expectSound(*p, init, "undone to the restored state");
        ASSERT_TRUE(p->getUndoManager()->redo());
        EXPECT_EQ(p->getPresetManager().getCurrentPreset().name, p->getProgramName(program));
        p->getUndoManager()->clearUndoHistory();
        p->setCurrentProgram(kInitProgram);
    }
}

namespace
{
// A knob gesture as the editor's attachment makes it: begin, the values of a drag, end.
void turn(juce::RangedAudioParameter& parameter, std::initializer_list<float> values)
{
    parameter.beginChangeGesture();
    for (float v : values)
        parameter.setValueNotifyingHost(v);
    parameter.endChangeGesture();
}

// What the host hears of one parameter: gesture begins and ends, and value changes.
struct HostEar final : juce::AudioProcessorListener
{
    explicit HostEar(int index) : parameterIndex(index) {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float v) override
    {
        if (index == parameterIndex)
            heard.add(juce::String(v));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex)
            heard.add("begin");
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex)
            heard.add("end");
    }
    int parameterIndex;
    juce::StringArray heard;
};
} // namespace

// Between two knob gestures of the user, with a program selection among them, the host plays:
// automation of both knobs from its audio thread and on the message thread, learned controllers,
// the parameter tree's flushes and saves. The history holds the user's three steps and nothing of
// the rest; undo takes back the last gesture (to where the automation had left the knob), then the
// load, then the first gesture, each telling the host as an edit does.
TEST(UndoHistory, HoldsTheUsersGesturesAndLoadsButNothingTheHostPlays)
{
    auto p = freshProcessor();
    juce::UndoManager& undo = *p->getUndoManager();
    auto& state = p->getValueTreeState();
    juce::RangedAudioParameter* cutoff = state.getParameter("synth1LowPassCutoff");
    juce::RangedAudioParameter* resonance = state.getParameter("synth1LowPassRes");
    ASSERT_TRUE(cutoff != nullptr && resonance != nullptr);
    ASSERT_FALSE(undo.canUndo());

    cutoff->setValueNotifyingHost(0.2f);
    const float cutoffBefore = cutoff->getValue();
    turn(*cutoff, { 0.25f, 0.4f, 0.55f, 0.7f });
    const float cutoffTurned = cutoff->getValue();
    ASSERT_EQ(undo.getUndoDescriptions().size(), 1);
    EXPECT_LE(undo.getNumberOfUnitsTakenUpByStoredCommands(), 100) << "a knob's step holds a few dozen bytes";
    p->setCurrentProgram(kInitProgram);
    ASSERT_EQ(undo.getUndoDescriptions().size(), 2);

    // The host plays for a while.
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        for (int i = 0; i < 2000; ++i)
        {
            (i % 2 == 0 ? cutoff : resonance)->setValueNotifyingHost(0.1f + 0.8f * float(i % 97) / 96.0f);
            if (i % 50 == 0)
            {
                juce::MidiBuffer midi;
                p->processBlock(buffer, midi);
                p->setParameter("synth1LowPassRes", 0.3f); // a learned controller
            }
        }
    });
    for (int i = 0; i < 300; ++i)
    {
        cutoff->setValueNotifyingHost(float(i % 89) / 88.0f);
        state.copyState(); // the framework's flush into the tree, as its timer and every save run it
        if (i % 30 == 0)
            stateOf(*p);
        p->runHousekeeping();
    }
    audio.join();
    p->runHousekeeping();
    runMessages(20);
    const float cutoffPlayed = cutoff->getValue();
    const float resonancePlayed = resonance->getValue();

    turn(*resonance, { resonancePlayed < 0.5f ? 0.9f : 0.1f });
    const float resonanceTurned = resonance->getValue();
    ASSERT_EQ(undo.getUndoDescriptions().size(), 3) << undo.getUndoDescriptions().joinIntoString(" | ");
    EXPECT_TRUE(undo.getUndoDescription().startsWith("set synth1LowPassRes to ")) << undo.getUndoDescription();

    HostEar ear(resonance->getParameterIndex());
    p->addListener(&ear);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(resonance->getValue(), resonancePlayed);
    EXPECT_EQ(cutoff->getValue(), cutoffPlayed);
    EXPECT_EQ(ear.heard.joinIntoString(" "), "begin " + juce::String(resonancePlayed) + " end");
    p->removeListener(&ear);

    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(undo.getRedoDescription().startsWith("loadPrest ")) << undo.getRedoDescription();
    EXPECT_NEAR(cutoff->getValue(), cutoffTurned, 1.0e-6f) << "the load undone: the sound after the first gesture";
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(cutoff->getValue(), cutoffBefore);
    EXPECT_FALSE(undo.canUndo());

    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(cutoff->getValue(), cutoffTurned);
    ASSERT_TRUE(undo.redo());
    // Redoing the load brings back what there was when it was undone, the host's last values.
    EXPECT_NEAR(cutoff->getValue(), cutoffPlayed, 1.0e-6f);
    EXPECT_NEAR(resonance->getValue(), resonancePlayed, 1.0e-6f);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(resonance->getValue(), resonanceTurned);
}

// A program selected while a knob is held: the load is a step, the gesture across it is none (the
// value it began from belongs to the sound before the load, which undoing the load brings back).
TEST(UndoHistory, AGestureAcrossAProgramSelectionIsNoStep)
{
    auto p = freshProcessor();
    juce::UndoManager& undo = *p->getUndoManager();
    juce::RangedAudioParameter* cutoff = p->getValueTreeState().getParameter("synth1LowPassCutoff");
    ASSERT_NE(cutoff, nullptr);
    cutoff->beginChangeGesture();
    cutoff->setValueNotifyingHost(0.3f);
    p->setCurrentProgram(kInitProgram);
    cutoff->setValueNotifyingHost(0.6f);
    cutoff->endChangeGesture();
    EXPECT_EQ(undo.getUndoDescriptions().size(), 1);
    EXPECT_TRUE(undo.getUndoDescription().startsWith("loadPrest ")) << undo.getUndoDescription();

    // The next gesture is a step again.
    turn(*cutoff, { 0.8f });
    EXPECT_EQ(undo.getUndoDescriptions().size(), 2);
}
