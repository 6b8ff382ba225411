// The computer keyboard's notes, the shortcuts and the controller echo, observed where they
// leave the editor: the MIDI the engine sends out after a rendered block.

#include "editor/computer_keyboard.h"
#include "editor/controller_echo.h"
#include "editor_fixture.h"
#include "engine/mod_matrix.h"
#include "widgets/midi_learn_overlay.h"

namespace velmora::test
{
namespace
{
using Bytes = std::vector<uint8_t>;

// Keeps the order of the messages and compares the upper four bits alone, so the channel does not
// matter: 0x93 & 0xf0 is 0x90 and counts as a note-on. The emptiness check has to come first, as
// m[0] is read right after it.
std::vector<Bytes> withStatus(const std::vector<Bytes>& messages, uint8_t status)
{
    std::vector<Bytes> out;
    for (const auto& m : messages)
        if (!m.empty() && (m[0] & 0xf0) == status)
            out.push_back(m);
    return out;
}

// The code also serves as the typed character. The tests press lower-case codes, while the rig's
// held list uses upper-case ones, the form in which the editor asks whether a key is down.
juce::KeyPress key(int code, juce::ModifierKeys mods = {})
{
    return juce::KeyPress(code, mods, static_cast<juce::juce_wchar>(code));
}
} // namespace

// Plays the keys one at a time, each released and confirmed before the next, so every capture
// holds one key's messages. Slots are semitones above base note 60: 'K' is at index 12 of the
// string and must sound 72.
TEST(ComputerKeyboard, EveryNoteKeyPlaysItsSlot)
{
    StandaloneScope standalone;
    EditorRig rig;
    const char keys[] = "AWSEDFTGYHUJKOLP;'";
    for (int slot = 0; slot < 18; ++slot)
    {
        EXPECT_EQ(computer_keyboard::slotOfKey(keys[slot]), slot);
        // Lower-casing changes the letters only; the semicolon and apostrophe go through as they
        // are.
        ASSERT_TRUE(rig.editor->keyPressed(key(juce::CharacterFunctions::toLowerCase(keys[slot])), rig.editor.get()));
        const auto on = withStatus(rig.renderMidi(), 0x90);
        ASSERT_EQ(on.size(), 1u) << keys[slot];
        EXPECT_EQ(on[0][1], 60 + slot);
        EXPECT_EQ(on[0][2], 95);
        // The rig's held list is empty here, so the editor finds the key up as soon as it is told
        // that some key changed.
        EXPECT_TRUE(rig.editor->keyStateChanged(false, rig.editor.get()));
        // The note-off waits for the release to be confirmed on the message loop; a block rendered
        // without this would not contain it.
        rig.settleKeys();
        const auto off = withStatus(rig.renderMidi(), 0x80);
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0][1], 60 + slot);
    }
    // Q lies among the note keys on the keyboard but has no slot, which is reported as -1.
    EXPECT_EQ(computer_keyboard::slotOfKey('Q'), -1);
}

// What JUCE passes on from an X server repeating a held key: every repeat whose key-down had
// not yet arrived when JUCE looked shows as a key-up (the key reads as up) followed at once by a
// key-down (down again, and a key press).
TEST(ComputerKeyboard, AutoRepeatSendsOneNoteOn)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& e = *rig.editor;
    // Held must be set before the press is followed by any state change, or the key would read as
    // released.
    rig.held = { 'A' };
    ASSERT_TRUE(e.keyPressed(key('a'), &e));
    for (int i = 0; i < 10; ++i)
    {
        // One repeat as the editor sees it: up, then down again with no message loop run in
        // between. The press has to cancel the pending release, which is why the note is still
        // held after the loop has run past the confirmation time.
        rig.held.clear();
        e.keyStateChanged(false, &e);
        rig.held = { 'A' };
        EXPECT_FALSE(e.keyPressed(key('a'), &e)) << "a held key is not handled again";
        rig.settleKeys();
        EXPECT_TRUE(e.isNoteKeyHeld(0));
    }
    // Repeats that JUCE did recognise: key presses alone.
    for (int i = 0; i < 5; ++i)
        e.keyPressed(key('a'), &e);
    EXPECT_FALSE(e.keyStateChanged(false, &e)); // another key went up; A is still down
    // Nothing was rendered until now, so this one capture covers all sixteen presses: the first,
    // ten with a false key-up and five without.
    auto messages = rig.renderMidi();
    EXPECT_EQ(withStatus(messages, 0x90).size(), 1u);
    EXPECT_EQ(withStatus(messages, 0x80).size(), 0u);

    // The real release ends the note once, after the confirmation wait and not before.
    rig.held.clear();
    EXPECT_TRUE(e.keyStateChanged(false, &e));
    // The release is known but not yet confirmed. Rendering does not run the message loop, so the
    // block below must come out without a note-off.
    EXPECT_TRUE(e.isKeyReleasePending(0));
    EXPECT_EQ(withStatus(rig.renderMidi(), 0x80).size(), 0u);
    rig.settleKeys();
    EXPECT_FALSE(e.isNoteKeyHeld(0));
    // With no note key held any more, a further state change is not handled and must not end the
    // note a second time.
    EXPECT_FALSE(e.keyStateChanged(false, &e));
    EXPECT_EQ(withStatus(rig.renderMidi(), 0x80).size(), 1u);
}

// Two keys let go together each end their note; closing the editor ends a note whose key was
// let go just before.
TEST(ComputerKeyboard, ReleasesOfSeveralKeysAndOnClosing)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& e = *rig.editor;
    rig.held = { 'A', 'S', 'D' };
    for (int code : { 'a', 's', 'd' })
        e.keyPressed(key(code), &e);
    rig.renderMidi();
    // A and S go up within a single state change, so the editor has to look at all its held keys
    // and not stop at the first one released.
    rig.held = { 'D' };
    e.keyStateChanged(false, &e);
    rig.settleKeys();
    auto off = withStatus(rig.renderMidi(), 0x80);
    ASSERT_EQ(off.size(), 2u);
    // Slot 4 is D, which is still down and must not be ended along with the others.
    EXPECT_TRUE(e.isNoteKeyHeld(4));

    rig.held.clear();
    e.keyStateChanged(false, &e);
    // The editor goes before the message loop has run, so the release of D is still unconfirmed.
    // The note-off must therefore come from the closing itself: 60 + 4 = 64. Processor and capture
    // live on in the rig, which skips its own editor clean-up once the pointer is null.
    rig.processor->editorBeingDeleted(rig.editor.get());
    rig.editor.reset();
    off = withStatus(rig.renderMidi(), 0x80);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0][1], 64);
}

// X and Z move the base note by 12 between 36 and 96, starting at 60. V and C move the velocity by
// 16 between 0 and 128, starting at 95. A press at an end is still handled but changes nothing.
TEST(ComputerKeyboard, OctaveAndVelocityKeysStopAtTheirEnds)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& e = *rig.editor;
    struct Step
    {
        int keyCode;
        int expected;
        bool velocity;
    };
    // The third V shows the clamp: 127 + 16 would be 143 and stops at 128. Going down then starts
    // from 128, giving 112 and 96 instead of returning through 127 and 111.
    const Step steps[] = { { 'x', 72, false }, { 'x', 84, false }, { 'x', 96, false }, { 'x', 96, false },
                           { 'z', 84, false }, { 'z', 72, false }, { 'z', 60, false }, { 'z', 48, false },
                           { 'z', 36, false }, { 'z', 36, false },
                           { 'v', 111, true }, { 'v', 127, true }, { 'v', 128, true }, { 'v', 128, true },
                           { 'c', 112, true }, { 'c', 96, true } };
    for (const auto& s : steps)
    {
        EXPECT_TRUE(e.keyPressed(key(s.keyCode), &e));
        EXPECT_EQ(s.velocity ? e.getNoteVelocity() : e.getBaseNote(), s.expected) << char(s.keyCode);
    }
    // A new editor starts at 95 again, so the steps miss zero and test the lower clamp: 15 - 16
    // becomes 0. From the 96 left above, six steps would land on 0 exactly.
    EditorRig fresh;
    for (int expected : { 79, 63, 47, 31, 15, 0, 0 })
    {
        fresh.editor->keyPressed(key('c'), fresh.editor.get());
        EXPECT_EQ(fresh.editor->getNoteVelocity(), expected);
    }
}

// Looks at the extremes where they become MIDI data bytes, which must stay within 0 to 127. The
// steps build on each other: velocity and base note carry over from one part to the next.
TEST(ComputerKeyboard, MidiVelocityAndNoteRange)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& e = *rig.editor;
    // Velocity 128 goes out as 127.
    for (int i = 0; i < 3; ++i)
        e.keyPressed(key('v'), &e);
    e.keyPressed(key('a'), &e);
    auto on = withStatus(rig.renderMidi(), 0x90);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0][2], 127);
    e.keyStateChanged(false, &e);
    rig.settleKeys();
    // Takes the note-off out of the capture before the next part.
    rig.renderMidi();

    // Velocity 0 never sends a note-on of velocity 0, which would be a note-off.
    for (int i = 0; i < 9; ++i)
        e.keyPressed(key('c'), &e);
    // Eight steps of 16 lead from 128 to 0; the ninth press stays there.
    ASSERT_EQ(e.getNoteVelocity(), 0);
    e.keyPressed(key('s'), &e);
    on = withStatus(rig.renderMidi(), 0x90);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_GE(on[0][2], 1);
    e.keyStateChanged(false, &e);
    rig.settleKeys();
    rig.renderMidi();

    // The top slot from the top base note stays within MIDI's range.
    for (int i = 0; i < 4; ++i)
        e.keyPressed(key('x'), &e);
    // Four presses of X reach the top base note, 96, with one to spare; the apostrophe is slot 17,
    // hence 96 + 17 = 113.
    e.keyPressed(key('\''), &e);
    on = withStatus(rig.renderMidi(), 0x90);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0][1], 113);
}

// The octave changes while D is down. A note-off worked out from the new base note would name 76
// and leave 64 sounding, so the editor has to remember the note it started.
TEST(ComputerKeyboard, NoteOffNamesThePressedNoteAfterAnOctaveChange)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& e = *rig.editor;
    rig.held = { 'D' };
    e.keyPressed(key('d'), &e);
    e.keyPressed(key('x'), &e);
    rig.held.clear();
    e.keyStateChanged(false, &e);
    rig.settleKeys();
    const auto messages = rig.renderMidi();
    const auto on = withStatus(messages, 0x90);
    const auto off = withStatus(messages, 0x80);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(on[0][1], 64);
    EXPECT_EQ(off[0][1], 64);
}

// Plays the same short note with hold off and on, in a new rig each time so that no sound carries
// over, and compares what is left long after the release.
TEST(ComputerKeyboard, WithHoldOnAReleasedKeyKeepsSounding)
{
    StandaloneScope standalone;
    double level[2] {};
    for (int hold : { 0, 1 })
    {
        EditorRig rig;
        rig.processor->getValueTreeState().getParameter("syn_hold_t")->setValueNotifyingHost(static_cast<float>(hold));
        // Lets the audio side take up the hold setting before the note starts.
        renderBlocks(*rig.processor, 4, 256, 2);
        auto& e = *rig.editor;
        e.keyPressed(key('a'), &e);
        renderBlocks(*rig.processor, 40, 256, 2);
        // Hold does not change the editor's part: the release is handled and confirmed the same
        // way in both runs.
        EXPECT_TRUE(e.keyStateChanged(false, &e));
        rig.settleKeys();
        // Two seconds after the key went up.
        renderBlocks(*rig.processor, 375, 256, 2);
        const auto tail = renderBlocks(*rig.processor, 20, 256, 2);
        level[hold] = rms(tail.getReadPointer(0), tail.getNumSamples());
    }
    // The limit, an RMS of 0.001, is 60 dB below full scale.
    EXPECT_LT(level[0], 1e-3);
    EXPECT_GT(level[1], 1e-3);
}

// Without a StandaloneScope the rig is a plug-in, so plain letters must be returned unhandled for
// the host to use, while digits and Ctrl shortcuts still work.
TEST(EditorShortcuts, KeysInThePluginAndTheStandalone)
{
    EditorRig plugin;
    auto& e = *plugin.editor;
    EXPECT_FALSE(e.keyPressed(key('z'), &e)); // no note keys in a plug-in
    EXPECT_FALSE(e.keyPressed(key('a'), &e));
    EXPECT_TRUE(e.keyPressed(key('3'), &e));
    // Pages count from 0, so key 3 shows page 2.
    EXPECT_EQ(e.getCurrentPage(), 2);
    EXPECT_TRUE(e.keyPressed(key('7', juce::ModifierKeys::shiftModifier), &e));
    EXPECT_TRUE(e.isSettingsVisible());
    EXPECT_FALSE(e.keyPressed(key('q', juce::ModifierKeys::ctrlModifier), &e));

    int value = 0;
    auto* undo = plugin.processor->getUndoManager();
    // A transaction opened before and after the action makes it an undo step of its own. The undo
    // manager owns the action and performs it at once, which is why value is already 1.
    undo->beginNewTransaction();
    undo->perform(new CountingAction(value));
    undo->beginNewTransaction();
    ASSERT_EQ(value, 1);
    EXPECT_TRUE(e.keyPressed(key('z', juce::ModifierKeys::ctrlModifier), &e));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(e.keyPressed(key('z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier), &e));
    EXPECT_EQ(value, 1);
    // Undone again so that Ctrl+Y, the second redo key, has something to redo.
    EXPECT_TRUE(e.keyPressed(key('z', juce::ModifierKeys::ctrlModifier), &e));
    EXPECT_TRUE(e.keyPressed(key('y', juce::ModifierKeys::ctrlModifier), &e));
    EXPECT_EQ(value, 1);

    // A factory preset cannot be saved over: Save As opens with the preset panel.
    EXPECT_TRUE(e.keyPressed(key('s', juce::ModifierKeys::ctrlModifier), &e));
    EXPECT_TRUE(e.isPresetPanelOpen());
    EXPECT_TRUE(e.getSaveAsPopup()->isVisible());
}

// Whether Ctrl+S saves silently depends on the current preset being a user preset whose file still
// exists; both cases are tried on the same preset.
TEST(EditorShortcuts, SaveGoesOverAnExistingUserPresetSilently)
{
    EditorRig rig;
    auto& library = rig.processor->getPresetManager();
    ASSERT_TRUE(library.saveCurrentPresetAs("Mine"));
    const auto file = library.getUserPresetFile("Mine");
    ASSERT_TRUE(file.existsAsFile());
    // Back-dated to January 2001 (months count from 0), so that a rewrite shows in the year,
    // however coarse the file system's times are.
    file.setLastModificationTime(juce::Time(2001, 0, 1, 0, 0));
    auto& e = *rig.editor;
    EXPECT_TRUE(e.keyPressed(key('s', juce::ModifierKeys::ctrlModifier), &e));
    EXPECT_FALSE(e.isPresetPanelOpen());
    EXPECT_FALSE(e.getSaveAsPopup()->isVisible());
    EXPECT_GT(file.getLastModificationTime().getYear(), 2001);

    // Its file gone: Save As instead.
    file.deleteFile();
    EXPECT_TRUE(e.keyPressed(key('s', juce::ModifierKeys::ctrlModifier), &e));
    EXPECT_TRUE(e.isPresetPanelOpen());
    EXPECT_TRUE(e.getSaveAsPopup()->isVisible());
}

// Routings are not in the undo history; a preset load is. Undoing the load and redoing it gives
// back what the user had when undoing: the preset and the routing made on it since.
TEST(EditorShortcuts, UndoThenRedoOfAPresetLoadKeepsTheRoutingMadeSince)
{
    EditorRig rig;
    auto& p = *rig.processor;
    auto& e = *rig.editor;
    auto& library = p.getPresetManager();
    auto& matrix = *p.getModMatrix();
    const ModEndpoint* lfo2 = nullptr;
    for (const ModEndpoint* s : matrix.getSortedSources())
        if (s->kind == kModSourceLfo && lfo2 == nullptr && juce::String(s->group + " " + s->name).contains("LFO 2"))
            lfo2 = s;
    const ModEndpoint* cutoff = nullptr;
    for (int i = 0; i < matrix.getNumDestinations() && cutoff == nullptr; ++i)
        if (juce::String(matrix.getDestination(i)->name).containsIgnoreCase("cutoff"))
            cutoff = matrix.getDestination(i);
    ASSERT_TRUE(lfo2 != nullptr && cutoff != nullptr);

    const juce::String before = library.getCurrentPreset().name;
    // Looks for the first listed preset with another name, so that the load is a real change; the
    // list must contain one.
    int row = 0;
    while (library.getFilteredPreset(row).name == before)
        ++row;
    ASSERT_TRUE(library.selectPreset(row));
    const juce::String loaded = library.getCurrentPreset().name;
    // Rendered for its effect on the routing, not for its MIDI: the matrix reports a requested
    // change once a block has carried it out.
    rig.renderMidi();
    // If the preset brought this routing itself, finding it after the redo would prove nothing.
    ASSERT_FALSE(matrix.isSlotEnabled(cutoff->port, lfo2->port)) << loaded << " routes it already";
    ASSERT_TRUE(matrix.requestEnable(cutoff->port, lfo2->port));
    rig.renderMidi();
    ASSERT_TRUE(matrix.isSlotEnabled(cutoff->port, lfo2->port));

    EXPECT_TRUE(e.keyPressed(key('z', juce::ModifierKeys::ctrlModifier), &e));
    rig.renderMidi();
    EXPECT_EQ(library.getCurrentPreset().name, before);
    EXPECT_FALSE(matrix.isSlotEnabled(cutoff->port, lfo2->port));

    EXPECT_TRUE(e.keyPressed(key('z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier), &e));
    rig.renderMidi();
    EXPECT_EQ(library.getCurrentPreset().name, loaded);
    EXPECT_TRUE(matrix.isSlotEnabled(cutoff->port, lfo2->port)) << "the routing made after the load is lost";

    // And again with the other redo key, the record the user had coming back with it.
    const PresetRecord had = library.getCurrentPreset();
    EXPECT_TRUE(e.keyPressed(key('z', juce::ModifierKeys::ctrlModifier), &e));
    // Follows the undo with no block rendered in between, so the redo must not depend on the audio
    // side having caught up.
    EXPECT_TRUE(e.keyPressed(key('y', juce::ModifierKeys::ctrlModifier), &e));
    rig.renderMidi();
    EXPECT_TRUE(matrix.isSlotEnabled(cutoff->port, lfo2->port));
    EXPECT_EQ(library.getCurrentPreset().key, had.key);
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, had.sourceIndex);
}

// As a click on the Hold button: one undo step.
TEST(EditorShortcuts, TabTogglesHoldThroughTheParameter)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto* hold = rig.processor->getValueTreeState().getParameter("syn_hold_t");
    ASSERT_NE(hold, nullptr);
    // With an empty history, the single undo below must use up all there is; canUndo() would stay
    // true if Tab had recorded more than one step.
    rig.processor->getUndoManager()->clearUndoHistory();
    const bool before = hold->getValue() >= 0.5f;
    EXPECT_TRUE(rig.editor->keyPressed(juce::KeyPress(juce::KeyPress::tabKey), rig.editor.get()));
    rig.renderMidi();
    EXPECT_EQ(hold->getValue() >= 0.5f, !before);
    // The parameter and the processor's own hold state are checked separately, the latter after a
    // block has been rendered.
    EXPECT_EQ(rig.processor->isHoldOn(), !before);

    rig.editor->undo();
    rig.renderMidi();
    EXPECT_EQ(rig.processor->isHoldOn(), before);
    EXPECT_FALSE(rig.processor->getUndoManager()->canUndo());
}

TEST(EditorCommands, PanicAndLearnCommands)
{
    EditorRig rig;
    auto& e = *rig.editor;
    e.handleCommandMessage(VelmoraEditor::commandStartMidiLearn);
    EXPECT_TRUE(e.getMidiLearnOverlay().isVisible());
    e.handleCommandMessage(VelmoraEditor::commandEndMidiLearn);
    EXPECT_FALSE(e.getMidiLearnOverlay().isVisible());
    // Panic and the unknown command carry no expectation of their own: they and the block after
    // them just have to run through.
    e.handleCommandMessage(VelmoraEditor::commandPanic);
    e.handleCommandMessage(12345); // unknown: nothing
    rig.renderMidi();
}

// The value is clamped to 0..1 and scaled to 14 bits, dropping the fraction: 0.51 * 16383 gives
// 8355, whose upper seven bits are 65. A 7-bit controller sends when those upper bits change, a
// 14-bit one when the whole number does. A lastSent of -1 means nothing has been sent yet.
TEST(ControllerEcho, SevenAndFourteenBitTable)
{
    using controller_echo::decide;
    struct Case
    {
        double value;
        int lastSent;
        int cc;
        bool is14;
        int count;
        int msb;
        int lsb;
        int newLast;
    };
    const Case cases[] = {
        { 0.5, -1, 7, false, 1, 63, 0, 8191 },        // first call always sends
        { 0.5 + 1e-5, 8191, 7, false, 0, 0, 0, 8191 }, // same upper seven bits: nothing
        { 0.51, 8191, 7, false, 1, 65, 0, 8355 },     // crossed a step
        { 0.5, 8191, 1, true, 0, 0, 0, 8191 },        // 14-bit, unchanged
        { 0.5001, 8191, 1, true, 2, 64, 1, 8193 },
        { 1.7, -1, 20, true, 2, 127, 127, 16383 },    // above the range
        { -0.3, -1, 20, false, 1, 0, 0, 0 },          // below it
        { 0.5, -1, -1, false, 0, 0, 0, -1 },          // no controller learned
    };
    for (const auto& c : cases)
    {
        const auto e = decide(c.value, c.lastSent, c.cc, c.is14);
        EXPECT_EQ(e.count, c.count) << c.value;
        EXPECT_EQ(e.newLastSent, c.newLast) << c.value;
        // The table's zeros for messages that are not sent are mere filler, so values are compared
        // only up to the count.
        if (e.count > 0)
        {
            EXPECT_EQ(e.controller[0], c.cc);
            EXPECT_EQ(e.value[0], c.msb);
        }
        if (e.count > 1)
        {
            // In MIDI the fine half of a 14-bit controller travels 32 numbers above the coarse
            // half: controller 20 pairs with 52.
            EXPECT_EQ(e.controller[1], c.cc + 32);
            EXPECT_EQ(e.value[1], c.lsb);
        }
    }
}

TEST(ControllerEcho, SendsOnlyWithEchoOnAndALearnedController)
{
    StandaloneScope standalone; // raw MIDI output exists in the standalone application only
    EditorRig rig;
    auto* engine = rig.processor->getEngine();
    auto& e = *rig.editor;
    // Passed by reference and updated by each send, so it shows whether anything went out without
    // rendering a block.
    int lastSent = -1;
    engine->setSendControls(false);
    e.sendControlAsMidiCc("synth1LowPassCutoff", lastSent);
    EXPECT_EQ(lastSent, -1);
    engine->setSendControls(true);
    engine->setCcMapActive(true);
    e.sendControlAsMidiCc("", lastSent);
    e.sendControlAsMidiCc("noSuchParameter", lastSent);
    EXPECT_EQ(lastSent, -1);

    const int index = engine->getGraph()->getParam("synth1LowPassCutoff") != nullptr
                          ? engine->getGraph()->getParam("synth1LowPassCutoff")->getParamIndex()
                          : -1;
    // Index -1 stands for a missing parameter; going on would assign the controller to nothing.
    ASSERT_GE(index, 0);
    engine->setParamController(index, 74);
    auto* p = rig.processor->getValueTreeState().getParameter("synth1LowPassCutoff");
    p->setValueNotifyingHost(1.0f);
    // Carries the new value to the engine and empties the capture, so that what follows holds the
    // echo alone.
    rig.renderMidi();
    e.sendControlAsMidiCc("synth1LowPassCutoff", lastSent);
    const auto all = rig.renderMidi();
    const auto cc = withStatus(all, 0xB0);
    ASSERT_EQ(cc.size(), 1u);
    EXPECT_EQ(cc[0][1], 74);
    EXPECT_EQ(cc[0][2], 127);
    // Although one 7-bit message went out, the full 14-bit value is remembered; the repeated call
    // below compares against it and stays silent.
    EXPECT_EQ(lastSent, 16383);
    e.sendControlAsMidiCc("synth1LowPassCutoff", lastSent); // unchanged: nothing
    EXPECT_TRUE(withStatus(rig.renderMidi(), 0xB0).empty());
}
} // namespace velmora::test
