// An editor on screen runs the processor's housekeeping (and with it the panels' refresh) on the
// display's vertical blank, which the framework runs anyway: the timer that would wake the timer
// and message threads once more each period only watches. Taken off screen without notice, the
// timer takes the ticks back; in both states an edit still takes effect through the tick.

#include "editor_fixture.h"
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
} // namespace velmora::test
