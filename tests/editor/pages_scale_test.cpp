// The scale page: note toggles write the processor's mask and the boxes name it when they can.

#include "pages_fixture.h"
#include "editor/scale_panel.h"

namespace velmora::test
{
namespace
{
void setNotes(ScalePanel& page, std::initializer_list<int> on)
{
    for (int i = 0; i < 12; ++i)
    {
        auto& button = page.getNoteButton(i);
        const bool want = std::find(on.begin(), on.end(), i) != on.end();
        if (button.getToggleState() != want)
        {
            button.setToggleState(want, juce::dontSendNotification);
            page.buttonClicked(&button);
        }
    }
}
} // namespace

TEST(ScalePage, NoteTogglesWriteTheMaskAndTheBoxesNameIt)
{
    EditorRig rig;
    auto& page = rig.editor->getScalePanel();
    // The toggles mirror the processor's mask while the page shows.
    rig.editor->selectPage(VelmoraEditor::kScalePage);
    page.refresh();
    EXPECT_TRUE(page.getNoteButton(3).getToggleState());
    setNotes(page, {});
    EXPECT_EQ(rig.processor->getScaleMask(), 0);

    // C, E and G: no scale of the library has exactly these notes.
    setNotes(page, { 0, 4, 7 });
    EXPECT_EQ(rig.processor->getScaleMask(), 0x091);
    EXPECT_EQ(page.getScaleBox().getSelectedId(), 0);
    EXPECT_EQ(page.getRootBox().getSelectedId(), 0);

    setNotes(page, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 });
    EXPECT_EQ(rig.processor->getScaleMask(), 0xfff);
    EXPECT_EQ(page.getScaleBox().getText(), "CHROMATIC");
    EXPECT_EQ(page.getRootBox().getText(), "C");

    // The toggles follow the processor's mask on the next visible tick.
    rig.processor->setScaleMask(0x091);
    page.updateFromPreset();
    page.refresh();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(page.getNoteButton(i).getToggleState(), i == 0 || i == 4 || i == 7) << i;
}

TEST(ScalePage, ChoosingAScaleKeepsTheBoxesAndLockKeepsTheMask)
{
    EditorRig rig;
    auto& page = rig.editor->getScalePanel();
    page.getRootBox().setSelectedId(1, juce::sendNotificationSync);
    int lydian = 0;
    for (int i = 1; i <= page.getScaleBox().getNumItems(); ++i)
        if (page.getScaleBox().getItemText(i - 1) == "LYDIAN")
            lydian = page.getScaleBox().getItemId(i - 1);
    ASSERT_NE(lydian, 0);
    page.getScaleBox().setSelectedId(lydian, juce::sendNotificationSync);
    EXPECT_EQ(rig.processor->getScaleMask(), 0xad5);
    EXPECT_EQ(page.getScaleBox().getText(), "LYDIAN");
    EXPECT_EQ(page.getRootBox().getText(), "C");

    page.getLockButton().setToggleState(true, juce::dontSendNotification);
    page.buttonClicked(&page.getLockButton());
    EXPECT_TRUE(rig.processor->getEngine()->isScaleLocked());
    page.updateFromPreset();
    EXPECT_EQ(page.getScaleBox().getText(), "LYDIAN");
}
} // namespace velmora::test
