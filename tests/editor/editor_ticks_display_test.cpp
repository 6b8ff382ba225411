// An editor on screen runs the processor's housekeeping (and with it the panels' refresh) on the
// display's vertical blank, which the framework runs anyway: the timer that would wake the timer
// and message threads once more each period only watches. Taken off screen without notice, the
// timer takes the ticks back; in both states an edit still takes effect through the tick.
// Text fields exist only while their panel shows: every text editor keeps a global mouse listener,
// and while one exists the framework asks the window system for the pointer ten times a second.

#include "editor_fixture.h"
#include "browser/librarian_component.h"
#include "editor/preset_panel.h"
#include "editor/welcome_component.h"
#include "processor/velmora_processor.h"
#include "widgets/headless.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
const ModEndpoint* firstLfo(ModMatrix& m)
{
    for (const ModEndpoint* s : m.getSortedSources())
        if (s->kind == kModSourceLfo)
            return s;
    return nullptr;
}

int textEditorsIn(juce::Component& c)
{
    int n = dynamic_cast<juce::TextEditor*>(&c) != nullptr ? 1 : 0;
    for (auto* child : c.getChildren())
        n += textEditorsIn(*child);
    return n;
}
} // namespace

TEST(ShownEditorTicks, RideTheVerticalBlankAndTheTimersSleep)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";
    EditorRig rig; // no audio: the tick itself carries modulation edits out
    auto& p = *rig.processor;
    auto& editor = *rig.editor;
    auto& matrix = *p.getModMatrix();
    const ModEndpoint* lfo = firstLfo(matrix);
    const ModEndpoint* destination = matrix.getDestination(0);
    ASSERT_TRUE(lfo != nullptr && destination != nullptr);
    ASSERT_TRUE(p.isTimerRunning(SynthBaseProcessor::kHousekeepingTimer));

    editor.addToDesktop(0);
    editor.setVisible(true);
    ASSERT_TRUE(runMessagesUntil([&] { return p.isHousekeepingDriven(); })) << "no vertical blank drove the tick";
    EXPECT_GT(p.getTimerInterval(SynthBaseProcessor::kHousekeepingTimer), SynthBaseProcessor::kHousekeepingPeriodMs)
        << "the timer still wakes at the refresh's own rate";
    EXPECT_FALSE(editor.isTimerRunning(VelmoraEditor::settingsTimer));
    ASSERT_TRUE(matrix.requestEnable(destination->port, lfo->port));
    EXPECT_TRUE(runMessagesUntil([&] { return matrix.isSlotEnabled(destination->port, lfo->port); }))
        << "on screen, the edit waits for a tick that never comes";

    editor.removeFromDesktop();
    ASSERT_TRUE(matrix.requestDisable(destination->port, lfo->port));
    EXPECT_TRUE(runMessagesUntil([&] { return !matrix.isSlotEnabled(destination->port, lfo->port); }))
        << "off screen, the edit waits for a tick that never comes";
    EXPECT_FALSE(p.isHousekeepingDriven());
    EXPECT_EQ(p.getTimerInterval(SynthBaseProcessor::kHousekeepingTimer), SynthBaseProcessor::kHousekeepingPeriodMs);
}

// At rest, with every panel built but only the page shown, no text editor exists. The library's
// fields come with its panel and go with it, and what was typed in them stays.
TEST(ShownEditorTicks, TextFieldsExistOnlyWhileTheirPanelShows)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";
    EditorRig rig;
    auto& editor = *rig.editor;
    editor.addToDesktop(0);
    editor.setVisible(true);
    editor.getWelcome().setVisible(false);
    runMessagesUntil([] { return false; }, 200);
    EXPECT_EQ(textEditorsIn(editor), 0) << "text editors exist at rest, and with them the pointer polling";

    editor.togglePresetPanel();
    ASSERT_TRUE(editor.getPresetPanel().isShowing());
    auto* librarian = dynamic_cast<LibrarianComponent*>(&editor.getPresetPanel().getLibrarian());
    ASSERT_NE(librarian, nullptr);
    EXPECT_GT(textEditorsIn(*librarian), 0) << "the shown library has no search field";
    const int all = librarian->getNumRows();
    ASSERT_GT(all, 0);
    librarian->getSearchField().setText("zzqxv", true);
    ASSERT_TRUE(runMessagesUntil([&] { return librarian->getNumRows() == 0; }, 3000)) << "the search field does not filter";

    editor.togglePresetPanel();
    ASSERT_FALSE(editor.getPresetPanel().isShowing());
    EXPECT_EQ(textEditorsIn(editor), 0) << "the library's fields stayed after it closed";

    editor.togglePresetPanel();
    ASSERT_TRUE(editor.getPresetPanel().isShowing());
    EXPECT_EQ(librarian->getSearchField().getText(), "zzqxv") << "the search text was lost with its field";
    EXPECT_EQ(librarian->getNumRows(), 0);
    // A field built again answers as the first did.
    librarian->getSearchField().setText("", true);
    EXPECT_TRUE(runMessagesUntil([&] { return librarian->getNumRows() == all; }, 3000));
    editor.togglePresetPanel();
    editor.removeFromDesktop();
}
} // namespace velmora::test
