// The settings overlay: tab switching, the Advanced tab's undoable settings (also across a
// closed and reopened editor), the MIDI control keys in the settings file, the stored audio
// settings, the rows each deliverable shows, and an offscreen picture of every tab.

#include "widgets/headless.h"

#include "browser/settings_panel.h"
#include "editor/editor_fixture.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
// Drives the settings overlay through an EditorRig, which holds a processor and its editor, and
// checks each user action where it lands: the widget, the engine or graph, the undo history or the
// settings file. Button clicks go through the message loop, while box and slider changes are sent
// synchronously. A StandaloneScope has to exist before the rig, because it decides which rows the
// pages build. The audio tests put fake devices behind a real AudioDeviceManager, lend it to the
// config page, and take it back with a null pointer before the manager dies. References into the
// panel last no longer than the editor they came from.
SettingsPanel& panelOf(EditorRig& rig) { return static_cast<SettingsPanel&>(rig.editor->getSettingsPanel()); }

// Replaces the editor while the processor, its settings and its undo history live on. Every
// pointer or reference taken from the old panel dangles afterwards, so callers fetch them again
// through panelOf.
void reopenEditor(EditorRig& rig)
{
    // The processor has to forget the old editor first. createEditorIfNeeded returns the editor it
    // still remembers, which would hand back a pointer to the one deleted on the next line.
    rig.processor->editorBeingDeleted(rig.editor.get());
    rig.editor.reset();
    rig.editor.reset(static_cast<VelmoraEditor*>(rig.processor->createEditorIfNeeded()));
}

// A user's click: the button toggles and tells its listeners through the message loop.
void click(juce::Button& button)
{
    // triggerClick only posts a message, so nothing has toggled when it returns. Without the loop
    // running afterwards, the checks would see the state from before the click.
    button.triggerClick();
    runMessages(20);
}

// Reads the normalised value, so off is 0.0 and on is 1.0. The lookup is by ID and is not checked,
// so the ID must exist in the processor's parameter tree.
float holdParameter(VelmoraProcessor& p) { return p.getValueTreeState().getParameter("syn_hold_t")->getValue(); }

// Counts the pages' own visible flags. isVisible ignores parents, so a page can count here while
// the whole panel is hidden. Pages are numbered from 1 to kNumTabs inclusive.
int countVisiblePages(SettingsPanel& panel)
{
    int n = 0;
    for (int k = 1; k <= SettingsPanel::kNumTabs; ++k)
        n += panel.getPage(k).isVisible() ? 1 : 0;
    return n;
}

// Counted apart from the pages, so that a button left lit after its page has gone, or two buttons
// lit together, shows up even when the page count is right.
int countTabsOn(SettingsPanel& panel)
{
    int n = 0;
    for (int k = 1; k <= SettingsPanel::kNumTabs; ++k)
        n += panel.getTabButton(k).getToggleState() ? 1 : 0;
    return n;
}
} // namespace

TEST(SettingsPanel, OpensOnAdvancedThenOnTheLastTabAndIgnoresUpdatesWhileHidden)
{
    EditorRig rig;
    auto& panel = panelOf(rig);
    EXPECT_FALSE(panel.isVisible());
    // Tab 0 means that none has been chosen yet, since real tabs start at 1. The first opening
    // turns this into tab 1.
    EXPECT_EQ(panel.getSelectedTab(), 0);

    rig.editor->toggleSettings();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.getPage(1).isVisible());
    EXPECT_TRUE(panel.getTabButton(1).getToggleState());
    EXPECT_EQ(countVisiblePages(panel), 1);
    EXPECT_EQ(countTabsOn(panel), 1);

    click(panel.getTabButton(3));
    EXPECT_TRUE(panel.getPage(3).isVisible());
    EXPECT_EQ(countVisiblePages(panel), 1);
    EXPECT_EQ(countTabsOn(panel), 1);
    // A second click on the current tab is the edge case of a toggling button: it must not switch
    // itself off and leave the panel without a page.
    click(panel.getTabButton(3));
    EXPECT_TRUE(panel.getPage(3).isVisible());
    EXPECT_TRUE(panel.getTabButton(3).getToggleState());

    rig.editor->toggleSettings();
    EXPECT_FALSE(panel.isVisible());
    // Hidden: the 1 s update changes nothing, not even which page would show.
    panel.getPage(3).setVisible(false);
    // Called directly rather than waiting for the timer. Page 3 was hidden by hand just above, so
    // an update that ignored the hidden panel would show it again and make the count 1.
    panel.updateTabs();
    EXPECT_EQ(countVisiblePages(panel), 0);

    // Opening has to restore page 3 even though its own flag was cleared, so the remembered tab
    // decides what shows, not the flags left over from last time.
    rig.editor->toggleSettings();
    EXPECT_TRUE(panel.getPage(3).isVisible());
    EXPECT_EQ(panel.getSelectedTab(), 3);
}

TEST(SettingsPanel, OpeningTheEditorChangesNoVoiceAllocationAndRecordsNothing)
{
    EditorRig rig;
    // The mode is set before the new editor is built. If filling the mode box sent a change, the
    // graph could lose this 3 or the history could gain an entry.
    rig.processor->getGraph().setVoiceAllocationMode(3);
    rig.processor->getUndoManager()->clearUndoHistory();
    reopenEditor(rig);
    rig.editor->toggleSettings();
    // Gives notifications posted while the editor was being built time to arrive. Checking at once
    // could miss a late write to the mode or the history.
    runMessages(30);
    EXPECT_EQ(rig.processor->getGraph().getVoiceAllocationMode(), 3);
    EXPECT_FALSE(rig.processor->getUndoManager()->canUndo());
    EXPECT_EQ(panelOf(rig).getAdvancedPage().getModeBox().getSelectedId(), 3);
}

TEST(SettingsPanelAdvanced, EachToggleClickIsOneNamedTransaction)
{
    EditorRig rig;
    rig.editor->toggleSettings();
    auto& page = panelOf(rig).getAdvancedPage();
    auto* undo = rig.processor->getUndoManager();
    // Cleared after the panel is open, so that whatever canUndo reports later comes from the
    // clicks alone.
    undo->clearUndoHistory();

    using Row = SettingsPanelAdvanced::Row;
    struct Case
    {
        Row row;
        const char* name;
    };
    // The name in each case is the word expected in the undo text. A toggle that starts off must
    // record, for example, "set defaultAccent to on"; one that starts on must record "to off".
    for (const Case c : { Case { Row::defaultAccent, "defaultAccent" }, Case { Row::glideOnLegato, "glideOnLegato" },
                          Case { Row::duophonic, "duophonic" }, Case { Row::hold, "hold" } })
    {
        auto* toggle = page.getToggle(c.row);
        ASSERT_NE(toggle, nullptr) << c.name;
        // The starting state is read rather than assumed, because both the expected text and the
        // state after the undo depend on it.
        const bool before = toggle->getToggleState();
        click(*toggle);
        EXPECT_EQ(undo->getUndoDescription(), juce::String("set ") + c.name + " to " + (before ? "off" : "on"));
        undo->undo();
        EXPECT_EQ(toggle->getToggleState(), before) << c.name;
        // A single undo must empty the history. Had the click opened two transactions, one would
        // still be waiting here.
        EXPECT_FALSE(undo->canUndo()) << c.name << ": one gesture, one transaction";
        // Also drops the redo step left by the undo, so the next row starts from a blank history.
        undo->clearUndoHistory();
    }

    // The engine follows the switches.
    click(*page.getToggle(Row::glideOnLegato));
    // Compares the graph with the toggle instead of a fixed value, so the check holds whichever
    // way the switch started.
    EXPECT_EQ(rig.processor->getGraph().isGlideOnLegato(), page.getToggle(Row::glideOnLegato)->getToggleState());
    click(*page.getToggle(Row::defaultAccent));
    EXPECT_EQ(rig.processor->getGraph().isDefaultAccentEnabled(),
              page.getToggle(Row::defaultAccent)->getToggleState());
}

TEST(SettingsPanelAdvanced, UndoAndRedoOfHoldReachTheParameterTheToggleAndTheGraphAcrossAReopenedEditor)
{
    EditorRig rig;
    rig.editor->toggleSettings();
    auto* undo = rig.processor->getUndoManager();
    undo->clearUndoHistory();
    auto* toggle = panelOf(rig).getAdvancedPage().getToggle(SettingsPanelAdvanced::Row::hold);
    ASSERT_NE(toggle, nullptr);
    // The test needs hold to start off: the expected text "set hold to on" and the values 1 and
    // then 0 all follow from it.
    ASSERT_FALSE(toggle->getToggleState());

    click(*toggle);
    EXPECT_EQ(undo->getUndoDescription(), "set hold to on");
    EXPECT_EQ(holdParameter(*rig.processor), 1.0f);
    // The parameter is checked straight after the click, but isHoldOn is asked only once MIDI has
    // been rendered. Keep that order in each step of this test.
    rig.renderMidi();
    EXPECT_TRUE(rig.processor->isHoldOn());

    undo->undo();
    EXPECT_EQ(holdParameter(*rig.processor), 0.0f);
    EXPECT_FALSE(toggle->getToggleState());
    rig.renderMidi();
    EXPECT_FALSE(rig.processor->isHoldOn());

    // The history outlives the editor: redo and undo reach the new editor's toggle.
    reopenEditor(rig);
    rig.editor->toggleSettings();
    // Fetched again because the earlier toggle pointer died with the old editor. The undo action
    // was recorded under that editor, so it must find the current toggle rather than keep the old
    // one.
    auto* reopened = panelOf(rig).getAdvancedPage().getToggle(SettingsPanelAdvanced::Row::hold);
    undo->redo();
    EXPECT_EQ(holdParameter(*rig.processor), 1.0f);
    EXPECT_TRUE(reopened->getToggleState());
    rig.renderMidi();
    EXPECT_TRUE(rig.processor->isHoldOn());

    // And with no editor at all.
    rig.processor->editorBeingDeleted(rig.editor.get());
    rig.editor.reset();
    undo->undo();
    EXPECT_EQ(holdParameter(*rig.processor), 0.0f);
}

TEST(SettingsPanelAdvanced, ChoosingAModeRecordsItAndUndoShowsThePreviousOne)
{
    EditorRig rig;
    rig.editor->toggleSettings();
    auto& page = panelOf(rig).getAdvancedPage();
    auto* undo = rig.processor->getUndoManager();
    undo->clearUndoHistory();
    const int before = rig.processor->getGraph().getVoiceAllocationMode();
    // Mode 3 has to be a real change. Choosing the ID already selected makes a combo box send
    // nothing, and there would be no transaction to check.
    ASSERT_NE(before, 3);

    // The synchronous notification runs the listeners before the call returns, so the next lines
    // can check without running the message loop.
    page.getModeBox().setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(undo->getUndoDescription(), "set voiceallocation to 3");
    EXPECT_EQ(rig.processor->getGraph().getVoiceAllocationMode(), 3);
    undo->undo();
    EXPECT_EQ(rig.processor->getGraph().getVoiceAllocationMode(), before);
    EXPECT_EQ(page.getModeBox().getSelectedId(), before);
    EXPECT_FALSE(undo->canUndo());
}

TEST(SettingsPanelAdvanced, ATypedTempoRecordsNothingAndADragRecordsOneStep)
{
    // Declared before the rig because the tempo slider exists in the standalone only; in the
    // plugin getTempoSlider returns null.
    StandaloneScope standalone;
    EditorRig rig;
    rig.editor->toggleSettings();
    auto& page = panelOf(rig).getAdvancedPage();
    auto* slider = page.getTempoSlider();
    ASSERT_NE(slider, nullptr);
    auto* undo = rig.processor->getUndoManager();
    undo->clearUndoHistory();
    EXPECT_EQ(slider->getTextFromValue(slider->getValue()), "120.00 bpm");

    // Typing into the text box applies the value without a drag gesture.
    slider->setValue(133.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(rig.processor->getTempo(), 133.0f);
    EXPECT_FALSE(undo->canUndo());
    // Puts the tempo back to 120 outside a gesture. The drag below then starts from 120, which is
    // the value its undo has to restore.
    slider->setValue(120.0, juce::sendNotificationSync);

    {
        // Sends drag start here and drag end when the block closes. The braces matter: the undo
        // text is read after them, once the gesture is complete.
        juce::Slider::ScopedDragNotification drag(*slider);
        slider->setValue(125.0, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(rig.processor->getTempo(), 125.0f) << "the tempo follows the drag";
        slider->setValue(130.0, juce::sendNotificationSync);
    }
    // The drag passed through 125 and ended at 130, and one step covers both: the text names the
    // last value, and the undo goes straight back to 120 without stopping at 125.
    EXPECT_EQ(undo->getUndoDescription(), "set tempo to 130");
    undo->undo();
    EXPECT_FLOAT_EQ(rig.processor->getTempo(), 120.0f);
    EXPECT_DOUBLE_EQ(slider->getValue(), 120.0);
    EXPECT_FALSE(undo->canUndo());

    // The undo text uses the shortest form, unlike the slider's fixed two decimals: 440 stays
    // "440" here, while the tuning slider shows "440.00 Hz".
    EXPECT_EQ(SettingsPanelAdvanced::valueText(123.45), "123.45");
    EXPECT_EQ(SettingsPanelAdvanced::valueText(440.0), "440");
}

TEST(SettingsPanelAdvanced, TheSlidersReturnToTheirDefaults)
{
    {
        // The inner block ends the standalone scope before the second rig is built. The tuning
        // slider belongs to the plugin, so it would be null if the scope were still active.
        StandaloneScope standalone;
        EditorRig rig;
        auto* tempo = panelOf(rig).getAdvancedPage().getTempoSlider();
        ASSERT_NE(tempo, nullptr);
        EXPECT_TRUE(tempo->isDoubleClickReturnEnabled());
        EXPECT_DOUBLE_EQ(tempo->getDoubleClickReturnValue(), 120.0);
    }
    EditorRig rig;
    auto* tuning = panelOf(rig).getAdvancedPage().getTuningSlider();
    ASSERT_NE(tuning, nullptr);
    EXPECT_TRUE(tuning->isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ(tuning->getDoubleClickReturnValue(), 440.0);
    EXPECT_EQ(tuning->getTextFromValue(440.0), "440.00 Hz");
}

// The tempo and tuning fields read typed numbers as the parameters do: a decimal comma and a
// unit prefix as a musician means them; what cannot be told apart keeps the value.
TEST(SettingsPanelAdvanced, TypedTempoAndTuningReadAsTheyAreMeant)
{
    struct Row
    {
        const char* typed;
        double value; // 0: refused, the slider keeps its value
    };
    {
        StandaloneScope standalone;
        EditorRig rig;
        auto* tempo = panelOf(rig).getAdvancedPage().getTempoSlider();
        ASSERT_NE(tempo, nullptr);
        // A comma is judged by what follows it: "133,5" reads as 133.5, while the three digits in
        // "1,500" could be a thousands group, so it is refused. A wrong unit, a space between
        // digits or text after the unit refuses the whole entry, even where a number could be
        // picked out.
        const Row rows[] = { { "133", 133.0 }, { "133.5 bpm", 133.5 }, { "133,5", 133.5 }, { "1,500", 0.0 },
                             { "fast", 0.0 }, { "2k", 0.0 }, { "120.00 bpm", 120.0 },
                             { "99\u066b9", 99.9 },                                  // Arabic decimal separator
                             { "101\uff0e5", 101.5 },                                // full-width point
                             { "\u0661\u0660\u0660\u066b\u0665", 100.5 },         // Arabic-Indic digits
                             { "\u06f1\u06f2\u06f0", 120.0 },                       // Extended Arabic-Indic
                             { "1 2 0", 0.0 }, { "1\u00a020", 0.0 }, { "120 bpm x", 0.0 }, { "120 Hz", 0.0 } };
        // getValueFromText only converts and does not move the slider, so a refused row is
        // compared with the slider's unchanged value. The text goes through CharPointer_UTF8
        // because several rows hold characters outside ASCII, which a plain char pointer would not
        // carry into a juce::String correctly.
        for (const Row& r : rows)
            EXPECT_NEAR(tempo->getValueFromText(juce::CharPointer_UTF8(r.typed)), r.value != 0.0 ? r.value : tempo->getValue(),
                        1e-9)
                << r.typed;
    }
    EditorRig rig;
    auto* tuning = panelOf(rig).getAdvancedPage().getTuningSlider();
    ASSERT_NE(tuning, nullptr);
    // The prefix scales the number: "0.442 kHz" is 0.442 times 1000, so 442. "440,5 Hz" has one
    // digit after the comma and is read as a decimal, while "4,400" has three and is refused.
    const Row rows[] = { { "441 Hz", 441.0 }, { "440,5 Hz", 440.5 }, { "0.442 kHz", 442.0 }, { "440.00 Hz", 440.0 },
                         { "4,400", 0.0 }, { "A4", 0.0 } };
    for (const Row& r : rows)
        EXPECT_NEAR(tuning->getValueFromText(r.typed), r.value != 0.0 ? r.value : tuning->getValue(), 1e-9) << r.typed;
}

// A typed tempo the box cannot read keeps the tempo and says why, naming what was typed.
TEST(SettingsPanelAdvanced, ARefusedTempoKeepsTheValueAndSaysWhy)
{
    StandaloneScope standalone;
    EditorRig rig;
    rig.editor->toggleSettings();
    auto* tempo = panelOf(rig).getAdvancedPage().getTempoSlider();
    ASSERT_NE(tempo, nullptr);
    const struct
    {
        const char* typed;
        const char* why;
    } rows[] = { { "1 2 0", "a space inside the number" },
                 { "1,500", "its comma may group thousands" },
                 { "120 bpm x", "something other than its unit follows the number" },
                 { "fast", "it does not start with a number" } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.typed);
        auto& alert = rig.editor->getAlertPopup();
        // Hides the popup left by the previous row. Otherwise a row that raised no message would
        // still pass the visibility check.
        alert.setVisible(false);
        // 133 differs from the default of 120, so a refusal that fell back to the default instead
        // of keeping the value would be noticed.
        tempo->setValue(133.0, juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ(tempo->getValueFromText(juce::CharPointer_UTF8(r.typed)), 133.0);
        // The popup is looked at only after the message loop has run, so a message that is shown
        // asynchronously still counts.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_TRUE(alert.isVisible());
        EXPECT_EQ(alert.getTitleText(), "Tempo not changed");
        EXPECT_TRUE(alert.getMessageText().contains("\"" + juce::String(r.typed) + "\""));
        EXPECT_TRUE(alert.getMessageText().contains(r.why)) << alert.getMessageText();
        EXPECT_FLOAT_EQ(rig.processor->getTempo(), 133.0f);
    }
}

TEST(SettingsPanel, AboutPageShowsTheLicenceBelowItsButtons)
{
    EditorRig rig;
    rig.editor->toggleSettings();
    auto& panel = panelOf(rig);
    panel.getTabButton(7).triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    auto& about = panel.getAboutPage();
    ASSERT_TRUE(panel.isVisible() && about.isVisible());
    auto& licence = about.getLicenceText();
    EXPECT_TRUE(licence.isVisible());
    EXPECT_TRUE(licence.isReadOnly());
    // Below the page's own title, version and button, which keep their texts, and inside the page.
    EXPECT_EQ(about.getVersionLabel().getText(), "Version: 1.0.1");
    EXPECT_EQ(about.getContactButton().getButtonText(), "Contact Us");
    // Converts the licence's bounds into the page's coordinates. Its own position is relative to
    // its direct parent, which need not be the page, so it could not be compared with the button's
    // bottom edge.
    const auto licenceArea = about.getLocalArea(&licence, licence.getLocalBounds());
    EXPECT_GE(licenceArea.getY(), about.getContactButton().getBottom());
    EXPECT_TRUE(about.getLocalBounds().contains(licenceArea));
    // Tall enough for its text, or scrollable through it.
    EXPECT_GE(licence.getHeight(), 3 * licence.getFont().getHeight());
    const juce::String text = licence.getText();
    // The whole is GPL-3 only, as the framework it is built with; "or later" holds for our own files.
    EXPECT_TRUE(text.contains("GNU General Public License, version 3, as JUCE and the VST3 SDK"));
    EXPECT_FALSE(text.contains("version 3 or later"));
    for (const char* name : { "LICENSE", "NOTICE", "COPYING-AGPL-3", "share/doc/velmora", "Contents/Resources" })
        EXPECT_TRUE(text.contains(name)) << name;
}

TEST(SettingsPanel, PluginAndStandaloneShowTheirOwnRows)
{
    // A row counts as shown when it was added to a parent and its own flag is on. Parents'
    // visibility is not asked, so the rows can be checked here without opening the overlay or
    // choosing their tabs.
    auto shown = [](juce::Component& c) { return c.getParentComponent() != nullptr && c.isVisible(); };
    {
        EditorRig rig;
        auto& panel = panelOf(rig);
        auto& advanced = panel.getAdvancedPage();
        EXPECT_TRUE(shown(*advanced.getToggle(SettingsPanelAdvanced::Row::hold)));
        EXPECT_NE(advanced.getTuningSlider(), nullptr);
        EXPECT_TRUE(shown(*advanced.getTuningSlider()));
        // A missing Advanced row is a null pointer, while the rows of the other pages always exist
        // and are merely not shown. Code that uses the Advanced getters has to test for null.
        EXPECT_EQ(advanced.getTempoSlider(), nullptr);
        auto& midi = panel.getMidiPage();
        EXPECT_TRUE(shown(midi.getInputChannelGrid()));
        EXPECT_TRUE(shown(midi.getOutputChannelGrid()));
        EXPECT_FALSE(shown(midi.getInputDeviceList()));
        EXPECT_FALSE(shown(midi.getNoInputsLabel()));
        EXPECT_FALSE(shown(midi.getPanicButton()));
        EXPECT_FALSE(shown(panel.getConfigPage().getSampleRateBox()));
        EXPECT_FALSE(shown(panel.getSharePage().getPackButton()));
        EXPECT_EQ(panel.getAboutPage().getVersionLabel().getText(), "Version: 1.0.1");
        // Import on the left, Export on the right.
        auto& control = panel.getMidiControlPage();
        EXPECT_LT(control.getImportButton().getX(), control.getExportButton().getX());
    }
    // Starts after the plugin rig above has been destroyed, so the pages built below see the
    // standalone state from the beginning.
    StandaloneScope standalone;
    EditorRig rig;
    auto& panel = panelOf(rig);
    auto& advanced = panel.getAdvancedPage();
    EXPECT_EQ(advanced.getToggle(SettingsPanelAdvanced::Row::hold), nullptr);
    EXPECT_EQ(advanced.getTuningSlider(), nullptr);
    ASSERT_NE(advanced.getTempoSlider(), nullptr);
    EXPECT_TRUE(shown(*advanced.getTempoSlider()));
    EXPECT_TRUE(shown(panel.getMidiPage().getInputDeviceList()));
    // No devices: the lists say so instead of standing blank.
    for (auto* empty : { &panel.getMidiPage().getNoInputsLabel(), &panel.getMidiPage().getNoOutputsLabel() })
    {
        EXPECT_TRUE(shown(*empty));
        EXPECT_EQ(empty->getText(), "No MIDI devices");
    }
    EXPECT_TRUE(shown(panel.getMidiPage().getPanicButton()));
    EXPECT_TRUE(shown(panel.getConfigPage().getSampleRateBox()));
    EXPECT_TRUE(shown(panel.getConfigPage().getOutputBox()));
}

TEST(SettingsPanelMIDIControl, ChoicesReachTheEngineAndPersistInTheSettingsFile)
{
    using Page = SettingsPanelMIDIControl;
    {
        EditorRig rig;
        auto& settings = rig.processor->getSettings();
        // A fresh settings file gets the three defaults written.
        EXPECT_EQ(settings.getValue("loadMappingFromPreset"), "1");
        EXPECT_EQ(settings.getValue("ccMapActive"), "1");
        EXPECT_EQ(settings.getValue("pitchBendRange"), "2");

        rig.editor->toggleSettings();
        auto& panel = panelOf(rig);
        click(panel.getTabButton(4));
        auto& page = panel.getMidiControlPage();
        EXPECT_EQ(page.getRangeBox().getSelectedId(), 2);

        page.getRangeBox().setSelectedId(48, juce::sendNotificationSync);
        EXPECT_EQ(rig.processor->getEngine()->getPitchBendRange(), 48);
        EXPECT_EQ(settings.getValue("pitchBendRange"), "48");
        // A combo box uses ID 0 for "nothing selected", so "Off" needs another ID and takes -1.
        // The page has to turn it into a range of 0 for both the engine and the file.
        page.getRangeBox().setSelectedId(-1, juce::sendNotificationSync);
        EXPECT_EQ(rig.processor->getEngine()->getPitchBendRange(), 0);
        EXPECT_EQ(settings.getValue("pitchBendRange"), "0") << "\"Off\" is stored as 0";

        click(page.getToggle(Page::sendControls));
        EXPECT_TRUE(rig.processor->getEngine()->getSendControls());
        EXPECT_EQ(settings.getValue("sendControls"), "1");
        // This setting starts as "1", so one click turns it off, whereas the click on sendControls
        // above turns that one on. Together they cover storing both values.
        click(page.getToggle(Page::ccMapActive));
        EXPECT_FALSE(rig.processor->getEngine()->isCcMapActive());
        EXPECT_EQ(settings.getValue("ccMapActive"), "0");
        // Writes the file to disk now, since the processor made below can learn the choices from
        // nowhere else.
        ASSERT_TRUE(settings.flush());
    }
    // The next processor in the same configuration folder starts from the stored choices.
    auto again = std::make_unique<VelmoraProcessor>();
    EXPECT_EQ(again->getEngine()->getPitchBendRange(), 0);
    EXPECT_TRUE(again->getEngine()->getSendControls());
    EXPECT_FALSE(again->getEngine()->isCcMapActive());
    // Stores a word that many readers would accept as true. The next processor must still read it
    // as off.
    again->getSettings().setValue("sendControls", "true");
    ASSERT_TRUE(again->getSettings().flush());
    again.reset();
    again = std::make_unique<VelmoraProcessor>();
    EXPECT_FALSE(again->getEngine()->getSendControls()) << "only \"1\" reads as on";

    EditorRig rig(false);
    // The range is set in the engine before the settings are opened, so the box has to translate 0
    // back to its "Off" entry, the reverse of the choice made above.
    rig.processor->getEngine()->setPitchBendRange(0);
    rig.editor->toggleSettings();
    click(panelOf(rig).getTabButton(4));
    EXPECT_EQ(panelOf(rig).getMidiControlPage().getRangeBox().getText(), "Off");
}

TEST(SettingsPanelConfig, StoredAudioSettingsApplyOnlyWhatIsUsable)
{
    // Stands for the setup already in use. Each stored field that cannot be used must leave the
    // matching value here as it was.
    juce::AudioDeviceManager::AudioDeviceSetup opened;
    opened.outputDeviceName = "Card A";
    opened.sampleRate = 44100.0;
    opened.bufferSize = 256;
    const juce::StringArray outputs { "Card A", "Card B" };

    struct Case
    {
        const char* what;
        double rate;
        int size;
        const char* output;
        double expectedRate;
        int expectedSize;
        const char* expectedOutput;
    };
    // Each field is judged by itself. In "unknown output" the rate of 96000 is taken over, the
    // size 0 keeps 256, and "Gone Card" is not in the list, so "Card A" stays. Zero and negative
    // numbers both count as nothing stored.
    const Case cases[] = {
        { "nothing stored", 0.0, 0, "", 44100.0, 256, "Card A" },
        { "rate 0 alone", 0.0, 0, "", 44100.0, 256, "Card A" },
        { "everything usable", 48000.0, 512, "Card B", 48000.0, 512, "Card B" },
        { "unknown output", 96000.0, 0, "Gone Card", 96000.0, 256, "Card A" },
        { "negative size", 0.0, -5, "", 44100.0, 256, "Card A" },
    };
    for (const auto& c : cases)
    {
        StoredAudioSettings stored;
        stored.sampleRate = c.rate;
        stored.bufferSize = c.size;
        stored.output = c.output;
        const auto setup = stored.applyTo(opened, outputs);
        EXPECT_DOUBLE_EQ(setup.sampleRate, c.expectedRate) << c.what;
        EXPECT_EQ(setup.bufferSize, c.expectedSize) << c.what;
        EXPECT_EQ(setup.outputDeviceName, c.expectedOutput) << c.what;
    }

    // Reading the file: missing keys read as nothing stored.
    auto p = freshProcessor<VelmoraProcessor>(0);
    auto& settings = p->getSettings();
    // A zero written out as text must read the same as a missing key, so that applyTo leaves the
    // rate in use alone.
    settings.setValue("sampleRate", "0.000000");
    auto read = StoredAudioSettings::read(settings);
    EXPECT_EQ(read.sampleRate, 0.0);
    EXPECT_EQ(read.bufferSize, 0);
    EXPECT_TRUE(read.deviceType.isEmpty());
    EXPECT_TRUE(read.output.isEmpty());
    settings.setValue("sampleRate", "48000.000000");
    settings.setValue("bufferSize", "512");
    read = StoredAudioSettings::read(settings);
    EXPECT_EQ(read.sampleRate, 48000.0);
    EXPECT_EQ(read.bufferSize, 512);
}

TEST(SettingsPanelConfig, PreferencesAreStoredAndShown)
{
    EditorRig rig;
    rig.editor->toggleSettings();
    click(panelOf(rig).getTabButton(2));
    auto& page = panelOf(rig).getConfigPage();
    auto& settings = rig.processor->getSettings();
    click(page.getHighlightToggle());
    EXPECT_EQ(settings.getValue("knobPositionHighlight"), "1");
    click(page.getResetToggle());
    EXPECT_EQ(settings.getValue("knobResetUsePreset"), "1");
    // The starting value is read from the engine, and both expected results are its opposite: if
    // it was on, the click must give off and store "0".
    const bool silent = rig.processor->getEngine()->getSilentPresetChanges();
    click(page.getSilentToggle());
    EXPECT_EQ(rig.processor->getEngine()->getSilentPresetChanges(), !silent);
    EXPECT_EQ(settings.getValue("silentPresetChanges"), silent ? "0" : "1");

    // The new page has none of the old toggles' state, so the two checks below pass only if it
    // loads them from the settings.
    reopenEditor(rig);
    rig.editor->toggleSettings();
    click(panelOf(rig).getTabButton(2));
    EXPECT_TRUE(panelOf(rig).getConfigPage().getHighlightToggle().getToggleState());
    EXPECT_TRUE(panelOf(rig).getConfigPage().getResetToggle().getToggleState());
}

TEST(SettingsPanelShare, OnlyUserPresetsMayBeShared)
{
    // A source index of -1 marks a user preset, and 0 here marks a factory one. An empty list
    // passes, because it holds nothing that is barred, and a single factory preset in the middle
    // is enough to refuse the list.
    PresetRecord user;
    user.sourceIndex = -1;
    PresetRecord factory;
    factory.sourceIndex = 0;
    EXPECT_TRUE(SettingsPanelShare::holdsOnlyUserPresets({}));
    EXPECT_TRUE(SettingsPanelShare::holdsOnlyUserPresets({ user, user }));
    EXPECT_FALSE(SettingsPanelShare::holdsOnlyUserPresets({ user, factory, user }));
}

TEST(SettingsPanelManual, ShowQuickHelpClosesTheSettings)
{
    EditorRig rig;
    rig.editor->toggleSettings();
    click(panelOf(rig).getTabButton(6));
    click(panelOf(rig).getManualPage().getQuickHelpButton());
    EXPECT_FALSE(rig.editor->isSettingsVisible());
    EXPECT_TRUE(rig.editor->isQuickHelpVisible());
}

// Pictures of every tab for a person to look at; written next to the test program.
TEST(SettingsPanel, DrawsEveryTabOffscreen)
{
    for (bool standaloneApp : { false, true })
    {
        // Declared before the rig so that it is destroyed after it. The editor and its pages thus
        // spend their whole life in one mode.
        std::unique_ptr<StandaloneScope> scope;
        if (standaloneApp)
            scope = std::make_unique<StandaloneScope>();
        EditorRig rig;
        rig.editor->toggleSettings();
        auto& panel = panelOf(rig);
        for (int k = 1; k <= SettingsPanel::kNumTabs; ++k)
        {
            click(panel.getTabButton(k));
            // Past the pressed look a click leaves on the button for a moment.
            runMessages(150);
            // At scale 1.0 one component unit is one pixel, so the width check below is also a
            // check of the panel's own width.
            const auto image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
            EXPECT_EQ(image.getWidth(), 704);
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(
                juce::String("settings-") + (standaloneApp ? "standalone-" : "plugin-") + juce::String(k) + ".png");
            // FileOutputStream writes at the end of an existing file. Without the deletion a
            // second run would append its picture to the old one.
            file.deleteFile();
            juce::FileOutputStream out(file);
            ASSERT_TRUE(out.openedOk());
            juce::PNGImageFormat().writeImageToStream(image, out);
        }
    }
}
} // namespace velmora::test

// ---------------------------------------------------------------- audio devices without a sound card

namespace velmora::test
{
namespace
{
// An output device that plays nothing: it remembers what open was asked for and reports it back,
// which lets the tests see what the manager requested. start ignores its callback, so no audio is
// ever pulled through it.
class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice(const juce::String& name, const juce::String& type) : juce::AudioIODevice(name, type) {}
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 512 }; }
    int getDefaultBufferSize() override { return 256; }
    // Zero or negative requests fall back to the defaults: a rate of 0 with a size of 512 opens at
    // 44100 and 512. The empty string returned is how a JUCE device reports success.
    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int size) override
    {
        active = outputs;
        sampleRate = rate > 0.0 ? rate : 44100.0;
        bufferSize = size > 0 ? size : 256;
        opened = true;
        return {};
    }
    void close() override { opened = playing = false; }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback*) override { playing = true; }
    void stop() override { playing = false; }
    bool isPlaying() override { return playing; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return active; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::BigInteger active;
    double sampleRate = 44100.0;
    int bufferSize = 256;
    bool opened = false, playing = false;
};

// Offers a fixed list of outputs and no inputs. The list may be empty, which gives the tests a
// device type with nothing to open.
class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    FakeDeviceType(const juce::String& name, juce::StringArray outputs)
        : juce::AudioIODeviceType(name), outputs(std::move(outputs))
    {
    }
    // Nothing to scan, since the names are set once in the constructor.
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : outputs;
    }
    // The first output is the default, which is why "A1" opens when nothing usable is stored.
    int getDefaultDeviceIndex(bool) const override { return 0; }
    // Matches by name, so the names within one type must differ. A null device or a question about
    // inputs gives -1, the value for "not found".
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr || asInput ? -1 : outputs.indexOf(device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // The caller owns the new device. An unknown or empty output name gives null, and the input
    // name is ignored because there are no inputs.
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String&) override
    {
        return outputs.contains(outputName) ? new FakeDevice(outputName, getTypeName()) : nullptr;
    }

private:
    juce::StringArray outputs;
};

// A real device manager with two fake types, opened on "Fake A". The types are added before
// anything else is asked of the manager, because one without types fills itself with the system's
// own, and the tests would then depend on the machine.
struct AudioRig
{
    AudioRig()
    {
        manager.addAudioDeviceType(std::make_unique<FakeDeviceType>("Fake A", juce::StringArray { "A1", "A2" }));
        manager.addAudioDeviceType(std::make_unique<FakeDeviceType>("Fake B", juce::StringArray { "B1", "B2" }));
        manager.setCurrentAudioDeviceType("Fake A", true);
        // No inputs, two outputs, no saved state, and no falling back to another device on
        // failure.
        manager.initialise(0, 2, nullptr, false);
    }
    juce::AudioDeviceManager manager;
};
} // namespace

TEST(SettingsPanelConfig, StoredAudioSettingsReachTheDeviceManager)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, const char*>> keys;
        const char* type;
        const char* output;
        double rate;
        int size;
    };
    // An unknown type does not discard the rest: with "Nope" and "A2" stored, the manager stays on
    // "Fake A" and still moves to "A2". The last row changes all four values at once, including an
    // output that exists only under the new type.
    const Case cases[] = {
        { "no keys", {}, "Fake A", "A1", 44100.0, 256 },
        { "rate 0 alone", { { "sampleRate", "0.000000" } }, "Fake A", "A1", 44100.0, 256 },
        { "unknown output", { { "audioOut", "Gone" } }, "Fake A", "A1", 44100.0, 256 },
        { "unknown type", { { "audioDeviceType", "Nope" }, { "audioOut", "A2" } }, "Fake A", "A2", 44100.0, 256 },
        { "all usable",
          { { "audioDeviceType", "Fake B" }, { "audioOut", "B2" }, { "sampleRate", "48000.000000" }, { "bufferSize", "512" } },
          "Fake B", "B2", 48000.0, 512 },
    };
    for (const auto& c : cases)
    {
        StandaloneScope standalone;
        EditorRig rig;
        // The keys go in before the manager is handed over, because handing it over is the step
        // that applies them.
        for (const auto& [key, value] : c.keys)
            rig.processor->getSettings().setValue(key, value);
        AudioRig audio;
        panelOf(rig).getConfigPage().setAudioDeviceManager(&audio.manager);
        auto* device = audio.manager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr) << c.what;
        EXPECT_EQ(audio.manager.getCurrentAudioDeviceType(), c.type) << c.what;
        EXPECT_EQ(device->getName(), c.output) << c.what;
        EXPECT_DOUBLE_EQ(device->getCurrentSampleRate(), c.rate) << c.what;
        EXPECT_EQ(device->getCurrentBufferSizeSamples(), c.size) << c.what;
        // The manager is declared after the rig and so dies first. Without this call the page
        // would be left holding a pointer to it.
        panelOf(rig).getConfigPage().setAudioDeviceManager(nullptr);
    }
}

TEST(SettingsPanelConfig, ChoosingADeviceStoresWhatTheManagerUses)
{
    StandaloneScope standalone;
    EditorRig rig;
    AudioRig audio;
    auto& settings = rig.processor->getSettings();
    rig.editor->toggleSettings();
    click(panelOf(rig).getTabButton(2));
    auto& page = panelOf(rig).getConfigPage();
    page.setAudioDeviceManager(&audio.manager);
    // Fills the boxes from the manager. It is called again before the output and type choices
    // below, so that their IDs refer to current lists.
    page.refreshDeviceLists();
    EXPECT_EQ(page.getOutputBox().getText(), "A1");
    EXPECT_EQ(page.getBufferSizeBox().getText(), "256");

    // The ID is the buffer size itself, and the rate box below likewise uses the rate in Hz, while
    // the output and type boxes number their entries from 1.
    page.getBufferSizeBox().setSelectedId(512, juce::sendNotificationSync);
    EXPECT_EQ(audio.manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 512);
    EXPECT_EQ(settings.getValue("bufferSize"), "512");
    page.getSampleRateBox().setSelectedId(48000, juce::sendNotificationSync);
    EXPECT_EQ(settings.getValue("sampleRate"), "48000.000000");

    page.refreshDeviceLists();
    // Entry 2 of the "Fake A" outputs is "A2". Both the open device and the stored name have to
    // follow.
    page.getOutputBox().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(audio.manager.getCurrentAudioDevice()->getName(), "A2");
    EXPECT_EQ(settings.getValue("audioOut"), "A2");

    // A new type: the output stored is the one the new type opened, not a name from the old list.
    page.refreshDeviceLists();
    // Entry 2 is "Fake B", whose outputs are "B1" and "B2". The stored "A2" has no match there, so
    // the page must store the name of the device that really opened.
    page.getDeviceTypeBox().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(audio.manager.getCurrentAudioDeviceType(), "Fake B");
    EXPECT_EQ(settings.getValue("audioDeviceType"), "Fake B");
    EXPECT_EQ(settings.getValue("audioOut"), audio.manager.getCurrentAudioDevice()->getName());
    EXPECT_TRUE(settings.getValue("audioOut").startsWith("B"));
    // The device manager announces changes through the message loop. The box must still show "Fake
    // B" after the page has handled that news.
    runMessages(30);
    EXPECT_EQ(page.getDeviceTypeBox().getText(), "Fake B");
    page.setAudioDeviceManager(nullptr);
}
} // namespace velmora::test

namespace velmora::test
{
// With no device open the Audio section says so and why, instead of dashes alone; once a device
// plays the message goes.
TEST(SettingsPanelConfig, SaysWhyNoAudioDeviceIsOpen)
{
    struct Case
    {
        const char* type;
        juce::StringArray outputs;
        const char* why; // empty: a device plays and no message shows
    };
    // The first two types both have an empty output list, so the reason given must depend on the
    // type's name. The third has a device that opens, and its message has to be empty.
    const Case cases[] = {
        { "ALSA", {}, "ALSA finds no output device" },
        { "JACK", {}, "the JACK server is not running" },
        { "Fake A", { "A1" }, "" },
    };
    for (const auto& c : cases)
    {
        StandaloneScope standalone;
        EditorRig rig;
        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType(std::make_unique<FakeDeviceType>(c.type, c.outputs));
        manager.setCurrentAudioDeviceType(c.type, true);
        manager.initialise(0, 2, nullptr, false);
        rig.editor->toggleSettings();
        click(panelOf(rig).getTabButton(2));
        auto& page = panelOf(rig).getConfigPage();
        page.setAudioDeviceManager(&manager);
        page.refresh();
        const auto text = page.getAudioStatusText();
        // Tests the first character, so an empty reason selects the branch that expects no message
        // at all.
        if (*c.why == 0)
        {
            EXPECT_TRUE(text.isEmpty()) << c.type << ": " << text;
        }
        else
        {
            EXPECT_TRUE(text.startsWith("No audio device is open")) << c.type << ": " << text;
            EXPECT_TRUE(text.contains(c.why)) << c.type << ": " << text;
        }
        page.setAudioDeviceManager(nullptr);
    }
}
} // namespace velmora::test
