// The undo history over long sessions: preset loads of every kind stay undoable (the last 30 of
// them, each back to the sound before it), while what the history holds stays bounded however
// many loads, restores or host automation changes fill it.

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

// A host automating parameters writes each change into the parameter tree, and the framework
// records it in the current step, since no gesture begins one. Such a step never grows past a
// bound, and the history holds a bounded number of them; a knob gesture afterwards is still one
// step of its own that undo takes back.
TEST(UndoHistory, AutomationNoGestureBeginsAStepForStaysBounded)
{
    auto p = freshProcessor();
    juce::UndoManager& undo = *p->getUndoManager();
    auto& state = p->getValueTreeState();
    juce::RangedAudioParameter* cutoff = state.getParameter("synth1LowPassCutoff");
    juce::RangedAudioParameter* resonance = state.getParameter("synth1LowPassRes");
    ASSERT_TRUE(cutoff != nullptr && resonance != nullptr);

    // Enough for more steps than the history keeps.
    int mostActions = 0;
    for (int i = 0; i < 16000; ++i)
    {
        // Two parameters in turn: a change never merges with the one before it.
        juce::RangedAudioParameter* moved = (i % 2 == 0) ? cutoff : resonance;
        moved->setValueNotifyingHost(0.25f + 0.5f * float((i / 2) % 97) / 96.0f);
        state.copyState(); // the framework's flush into the tree, as its timer and every save run it
        if (i % 8 == 7)
            p->runHousekeeping();
        mostActions = std::max(mostActions, undo.getNumActionsInCurrentTransaction());
    }
    EXPECT_LE(mostActions, 520);
    EXPECT_LE(undo.getUndoDescriptions().size(), kKeptSteps);

    const float before = cutoff->getValue();
    undo.beginNewTransaction("a knob gesture");
    cutoff->beginChangeGesture();
    cutoff->setValueNotifyingHost(before < 0.5f ? 0.9f : 0.1f);
    cutoff->endChangeGesture();
    state.copyState();
    ASSERT_EQ(undo.getUndoDescription(), "a knob gesture");
    ASSERT_TRUE(undo.undo());
    EXPECT_NEAR(cutoff->getValue(), before, 1.0e-6f);
}
