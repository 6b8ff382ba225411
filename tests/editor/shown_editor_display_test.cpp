// The editor's popups on a display, where a popup takes the keyboard focus: each one opened
// from the editor takes it, so that Return confirms and Escape closes it, and the focus comes back
// to the editor for its shortcuts. ctest runs these on an Xvfb of their own; without a display
// they skip.

#include "editor_fixture.h"

#include "engine/midi_client.h"
#include "engine/param.h"
#include "widgets/headless.h"
#include "widgets/midi_learn_overlay.h"

namespace velmora::test
{
// Puts a real editor window on the display with the keyboard focus, and drives it through its
// peer, so that a key takes JUCE's own path to the popups.
class ShownEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here leaves rig null and the test body out, but TearDown() still runs.
        if (!hasDisplay())
            GTEST_SKIP() << "no display";
        rig = std::make_unique<EditorRig>();
        editor().addToDesktop(0);
        editor().setVisible(true);
        // The window system grants the focus in its own time, so the request is repeated until it
        // holds. If it never does, the assertion keeps the test body from running.
        ASSERT_TRUE(runMessagesUntil([this] {
            editor().grabKeyboardFocus();
            return editor().hasKeyboardFocus(true);
        }));
    }

    void TearDown() override
    {
        // The window goes before the rig that owns the editor is destroyed. The rig is null after
        // a skip.
        if (rig != nullptr && rig->editor != nullptr)
            editor().removeFromDesktop();
        rig.reset();
    }

    VelmoraEditor& editor() { return *rig->editor; }
    PluginPresetManager& library() { return rig->processor->getPresetManager(); }

    // As the window system delivers a key: to the focused component, then up its parents.
    void press(int keyCode)
    {
        // Ends this helper alone, not the test that called it.
        ASSERT_NE(editor().getPeer(), nullptr);
        editor().getPeer()->handleKeyPress(juce::KeyPress(keyCode));
        // Lets messages posted by the key run before the caller looks at the result.
        runMessages(20);
    }

    // True for the component itself or anything inside it, since a popup may pass the focus on to
    // its text field.
    static bool hasFocusInside(juce::Component& c)
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != nullptr && (focused == &c || c.isParentOf(focused));
    }

    // The focus is back on the editor itself, so its shortcuts work again.
    bool focusIsOnTheEditor() { return juce::Component::getCurrentlyFocusedComponent() == &editor(); }

    std::unique_ptr<EditorRig> rig;
};

TEST_F(ShownEditor, SaveAsConfirmsWithReturnAndCancelsWithEscape)
{
    auto& e = editor();
    auto& saveAs = *e.getSaveAsPopup();

    // The first round opens the popup the way a save does, the second shows it directly.
    e.saveCurrentPreset(); // a factory preset: Save As opens
    ASSERT_TRUE(saveAs.isVisible());
    EXPECT_TRUE(hasFocusInside(saveAs));
    saveAs.getTextField().setText("Dropped");
    press(juce::KeyPress::escapeKey);
    EXPECT_FALSE(saveAs.isVisible());
    // Escape must drop the typed name, not just close the popup.
    EXPECT_FALSE(library().userPresetFileExists("Dropped"));
    EXPECT_TRUE(focusIsOnTheEditor());

    saveAs.show();
    ASSERT_TRUE(hasFocusInside(saveAs));
    saveAs.getTextField().setText("Kept");
    press(juce::KeyPress::returnKey);
    EXPECT_FALSE(saveAs.isVisible());
    EXPECT_TRUE(library().userPresetFileExists("Kept"));
    EXPECT_TRUE(focusIsOnTheEditor());
}

TEST_F(ShownEditor, OverwriteAsksAndAnswersReturnAndEscape)
{
    auto& e = editor();
    ASSERT_TRUE(library().saveCurrentPresetAs("Taken"));
    const auto file = library().getUserPresetFile("Taken");
    // An old date makes a rewrite visible: the year moves past 2001 as soon as the file is written
    // again. Months count from 0, so this is January.
    file.setLastModificationTime(juce::Time(2001, 0, 1, 0, 0));

    // Escape has to come first. After Return the file carries today's date, and the check that
    // Escape left it alone would fail.
    for (const int key : { (int) juce::KeyPress::escapeKey, (int) juce::KeyPress::returnKey })
    {
        SCOPED_TRACE(key);
        e.getSaveAsPopup()->show();
        e.getSaveAsPopup()->getTextField().setText("Taken");
        // This Return confirms Save As in both rounds; the key under test answers the question
        // that follows.
        press(juce::KeyPress::returnKey);
        // The name exists: the overwrite question follows, with the focus.
        EXPECT_FALSE(e.getSaveAsPopup()->isVisible());
        ASSERT_TRUE(e.getOverwritePopup()->isVisible());
        EXPECT_TRUE(hasFocusInside(*e.getOverwritePopup()));
        press(key);
        EXPECT_FALSE(e.getOverwritePopup()->isVisible());
        // Compares two truths: the file was written again exactly when the answer was Return.
        EXPECT_EQ(file.getLastModificationTime().getYear() > 2001, key == juce::KeyPress::returnKey);
        EXPECT_TRUE(focusIsOnTheEditor());
    }
}

// The window system may report the window's focus late, after a popup already took it; JUCE then
// hands the focus to the editor itself. The popup on top must keep the keys.
TEST_F(ShownEditor, AFocusReturningToTheWindowStaysWithTheOpenPopup)
{
    auto& e = editor();
    ASSERT_TRUE(library().saveCurrentPresetAs("Doomed"));
    e.getDeletePopup()->show();
    ASSERT_TRUE(hasFocusInside(*e.getDeletePopup()));
    // Told to the peer directly, so the late focus report comes at a known moment.
    e.getPeer()->handleFocusLoss();
    e.getPeer()->handleFocusGain();
    EXPECT_TRUE(hasFocusInside(*e.getDeletePopup()));
    // Even an outright request by the editor has to end up in the popup while that is open.
    e.grabKeyboardFocus();
    EXPECT_TRUE(hasFocusInside(*e.getDeletePopup()));
    press(juce::KeyPress::escapeKey);
    // The keys still reach the popup after both attempts, and Escape keeps the preset.
    EXPECT_FALSE(e.getDeletePopup()->isVisible());
    EXPECT_TRUE(library().userPresetFileExists("Doomed"));
    EXPECT_TRUE(focusIsOnTheEditor());
}

// The popup acts on the current preset, which is the one just saved. Escape is tried first because
// Return removes the file that its check needs.
TEST_F(ShownEditor, DeleteAsksFirst)
{
    auto& e = editor();
    ASSERT_TRUE(library().saveCurrentPresetAs("Doomed"));
    e.getDeletePopup()->show();
    ASSERT_TRUE(hasFocusInside(*e.getDeletePopup()));
    press(juce::KeyPress::escapeKey);
    EXPECT_FALSE(e.getDeletePopup()->isVisible());
    EXPECT_TRUE(library().userPresetFileExists("Doomed"));

    e.getDeletePopup()->show();
    press(juce::KeyPress::returnKey);
    EXPECT_FALSE(e.getDeletePopup()->isVisible());
    EXPECT_FALSE(library().userPresetFileExists("Doomed"));
    EXPECT_TRUE(focusIsOnTheEditor());
}

TEST_F(ShownEditor, NewTagAndRenameConfirmWithReturn)
{
    auto& e = editor();
    // Gives the tag and the rename a user preset of their own to work on.
    ASSERT_TRUE(library().saveCurrentPresetAs("Old"));

    e.getNewTagPopup().show();
    ASSERT_TRUE(hasFocusInside(e.getNewTagPopup()));
    e.getNewTagPopup().getTextField().setText("Deep");
    press(juce::KeyPress::returnKey);
    EXPECT_FALSE(e.getNewTagPopup().isVisible());
    // Return puts the tag into the current preset itself, not just into a list of known tags.
    EXPECT_TRUE(library().getCurrentPreset().tags.contains("Deep"));

    e.getNewTagPopup().show();
    e.getNewTagPopup().getTextField().setText("Never");
    press(juce::KeyPress::escapeKey);
    EXPECT_FALSE(e.getNewTagPopup().isVisible());
    EXPECT_FALSE(library().getCurrentPreset().tags.contains("Never"));

    // The new name typed into the open field: Escape drops it, Return renames at once.
    auto& rename = e.getRenamePopup();
    // Escape first again: it must leave "Old" in place for Return to rename.
    for (const int key : { (int) juce::KeyPress::escapeKey, (int) juce::KeyPress::returnKey })
    {
        rename.setWantsKeyboardFocus(true);
        // The first round typed "New", so the label is set back. No notification is sent, so the
        // label's listeners do not take this for an edit.
        rename.getNameLabel().setText("Old", juce::dontSendNotification);
        rename.setVisible(true);
        ASSERT_TRUE(hasFocusInside(rename));
        // A label has a text editor only while it is being edited, so it is opened before anything
        // can be typed.
        rename.getNameLabel().showEditor();
        ASSERT_NE(rename.getNameLabel().getCurrentTextEditor(), nullptr);
        rename.getNameLabel().getCurrentTextEditor()->setText("New");
        // A single key has to finish the edit in the label and close the popup as well.
        press(key);
        EXPECT_FALSE(rename.isVisible());
        EXPECT_EQ(library().userPresetFileExists("New"), key == juce::KeyPress::returnKey);
    }
    EXPECT_FALSE(rename.isVisible());
    EXPECT_TRUE(library().userPresetFileExists("New"));
    // The file was renamed, not copied.
    EXPECT_FALSE(library().userPresetFileExists("Old"));
    EXPECT_TRUE(focusIsOnTheEditor());
}

TEST_F(ShownEditor, AlertClosesWithEscapeOnly)
{
    auto& e = editor();
    e.getAlertPopup().show("Title", "Message");
    ASSERT_TRUE(hasFocusInside(e.getAlertPopup()));
    // Return must not close a message; the popup still has to be there for Escape.
    press(juce::KeyPress::returnKey);
    EXPECT_TRUE(e.getAlertPopup().isVisible());
    press(juce::KeyPress::escapeKey);
    EXPECT_FALSE(e.getAlertPopup().isVisible());
    EXPECT_TRUE(focusIsOnTheEditor());
}

TEST_F(ShownEditor, ControllerNumberTypedAndConfirmedWithReturn)
{
    auto& e = editor();
    const int index = paramIndexOf(*rig->processor, "syn_hold_t");
    ASSERT_GE(index, 0);
    const Param* param = rig->processor->getEngine()->getParamByIndex(index);
    const int before = MidiClient::controllerOf(param);
    // Were it 21 already, the checks below could not tell a change from none.
    ASSERT_NE(before, 21);
    // Enters MIDI learn first; its overlay has to outlast the popup, as checked after Return.
    e.handleCommandMessage(VelmoraEditor::commandStartMidiLearn);

    // Escape leaves the controller as it was.
    e.showMidiLearnPopup(index, before, false);
    auto& popup = e.getMidiLearnPopup();
    ASSERT_TRUE(popup.isVisible());
    // The popup opens with the number already being edited, so no click is needed before typing.
    ASSERT_NE(popup.getCcLabel().getCurrentTextEditor(), nullptr);
    EXPECT_TRUE(hasFocusInside(popup));
    popup.getCcLabel().getCurrentTextEditor()->setText("21");
    press(juce::KeyPress::escapeKey);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(MidiClient::controllerOf(param), before);

    // The number typed straight into the open field, then Return.
    e.showMidiLearnPopup(index, before, false);
    // Looked up again because the label's editor from the round before went away when editing
    // ended.
    ASSERT_NE(popup.getCcLabel().getCurrentTextEditor(), nullptr);
    popup.getCcLabel().getCurrentTextEditor()->setText("21");
    press(juce::KeyPress::returnKey);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(MidiClient::controllerOf(param), 21);
    EXPECT_TRUE(e.getMidiLearnOverlay().isVisible());
    EXPECT_TRUE(focusIsOnTheEditor());

    // No controller number: the message says why, takes the keys, and the assignment stays.
    e.showMidiLearnPopup(index, 21, false);
    ASSERT_NE(popup.getCcLabel().getCurrentTextEditor(), nullptr);
    // Not accepted as a controller number. The popup closes all the same, and the refusal is told
    // in the alert while the parameter stays on 21.
    popup.getCcLabel().getCurrentTextEditor()->setText(juce::String::fromUTF8("\u0662\u0665\u066b\u0665"));
    press(juce::KeyPress::returnKey);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(MidiClient::controllerOf(param), 21);
    auto& alert = e.getAlertPopup();
    ASSERT_TRUE(alert.isVisible());
    EXPECT_EQ(alert.getTitleText(), "Controller not changed");
    EXPECT_TRUE(hasFocusInside(alert));
    // Taken before Escape, while the alert is still on the screen.
    saveShot(e, "controller-number-refused");
    press(juce::KeyPress::escapeKey);
    EXPECT_FALSE(alert.isVisible());
    EXPECT_TRUE(focusIsOnTheEditor());
}

TEST_F(ShownEditor, ShortcutsWorkAgainOnceAPopupCloses)
{
    auto& e = editor();
    e.getAlertPopup().show("Title", "Message");
    press(juce::KeyPress::escapeKey);
    // Goes by the same path as the Escape before it, so it reaches the editor only if the focus
    // has come back.
    press('7'); // the settings panel's shortcut
    EXPECT_TRUE(e.isSettingsVisible());
}

TEST_F(ShownEditor, AMidiMapImportThatDropsLinesOrTakesNothingTellsTheUser)
{
    VelmoraProcessor& processor = *rig->processor;
    ZNJucePopupAlert& alert = editor().getAlertPopup();
    // This yields an unused name and creates nothing, so the folder is made in the next line.
    const juce::File folder = juce::File::createTempFile("maps");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File partly = folder.getChildFile("partly.ccmap");
    // The first line is good. The second has the same name with 400, which is out of range, so the
    // file is taken in part.
    partly.replaceWithText("\t\t\"synth1Glide\": [40, 0],\r\n\t\t\"synth1Glide\": [400, 0],\r\n");
    const juce::File nothing = folder.getChildFile("nothing.ccmap");
    // No usable line at all, which brings the other title.
    nothing.replaceWithText("\t\t\"nothing\": [40, 0],\r\n");
    // The longest account the user can be given: a good line, then many junk ones.
    const juce::File junk = folder.getChildFile("a rather long file name of junk lines.ccmap");
    juce::String junkText = "\t\t\"synth1Glide\": [40, 0],\r\n";
    for (int i = 0; i < 30; ++i)
        junkText << "\t\t\"synth1LowPassResonanceOfNoSuchLayer" << i << "\": [" << i << ", 0],\r\n";
    junk.replaceWithText(junkText);

    const struct
    {
        juce::File file;
        const char* title;
        // A part of the message, matched with contains(), so the rest of the wording is free to
        // change.
        const char* told;
    } cases[] = {
        { partly, VelmoraProcessor::kMapPartlyImportedTitle, "line 2 has controller 400, not -1 to 127" },
        { nothing, VelmoraProcessor::kMapNotImportedTitle, "line 1 names no parameter (\"nothing\")" },
        { junk, VelmoraProcessor::kMapPartlyImportedTitle, "line 2 names no parameter (\"synth1LowPassResonanceOfNoSuchLayer0\"); and 29 more" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        // Hands the file over as if it had just been chosen, without opening a file dialog.
        processor.midiMapFileChosen(c.file, editor().importOutcomeAlert());
        runMessages(20);
        ASSERT_TRUE(alert.isVisible());
        EXPECT_EQ(alert.getTitleLabel().getText(), c.title);
        EXPECT_TRUE(alert.getMessageLabel().getText().contains(c.told)) << alert.getMessageLabel().getText();
        // The name of the picture comes from the file's name, with hyphens for its spaces.
        saveShot(editor(), "map-import-" + c.file.getFileNameWithoutExtension().replaceCharacter(' ', '-'));
        // Closing the alert lets the next round prove that it was shown anew.
        press(juce::KeyPress::escapeKey);
        EXPECT_FALSE(alert.isVisible());
    }
    // A file taken whole says nothing.
    partly.replaceWithText("\t\t\"synth1Glide\": [40, 0],\r\n");
    // The alert was closed in the last round, so if it were visible now, this import would have
    // opened it.
    processor.midiMapFileChosen(partly, editor().importOutcomeAlert());
    runMessages(20);
    EXPECT_FALSE(alert.isVisible());
    folder.deleteRecursively();
}
} // namespace velmora::test
