// What the user sees when a save, a favourite or a link cannot be carried out: the editor's alert
// says what did not happen and why, through the same controls the user pressed.

#include "editor/preset_selector.h"
#include "editor/section_panel_notifications.h"
#include "editor/top_menu.h"
#include "editor_fixture.h"
#include "support/unwritable_folder.h"

namespace velmora::test
{
namespace
{
// The strings are held by value, so an Alert still tells what was shown after the popup is hidden
// or shown again.
struct Alert
{
    bool visible;
    juce::String title;
    juce::String message;
};

Alert alertOf(VelmoraEditor& e)
{
    auto& popup = e.getAlertPopup();
    return { popup.isVisible(), popup.getTitleText(), popup.getMessageText() };
}
} // namespace

TEST(WriteFailuresInTheEditor, SaveAsIntoAFolderThatIsGoneSaysSo)
{
    EditorRig rig;
    auto& library = rig.processor->getPresetManager();
    // Taken before the attempt: a save that fails must leave the current preset under its old
    // name, which is compared at the end.
    const juce::String before = library.getCurrentPreset().name;
    UnwritableFolder place(library.getUserPresetFolder(), Unwritable::folderGone);
    // Stops the test when the folder cannot be put in that state, since the save could then
    // succeed and the checks below would say nothing about failures.
    ASSERT_TRUE(place.available());

    auto& saveAs = *rig.editor->getSaveAsPopup();
    saveAs.show();
    saveAs.setFieldText("Fresh");
    saveAs.confirm();

    // Read without running any messages, so the alert has to be up by the time confirm() returns.
    const Alert alert = alertOf(*rig.editor);
    EXPECT_TRUE(alert.visible);
    EXPECT_EQ(alert.title, "\"Fresh\" was not saved");
    EXPECT_EQ(alert.message, "The folder does not exist.");
    EXPECT_FALSE(saveAs.isVisible());
    EXPECT_EQ(library.getCurrentPreset().name, before);
    saveShot(*rig.editor, "alert-preset-not-saved");
}

TEST(WriteFailuresInTheEditor, AFavouriteThatCannotBeKeptSaysSo)
{
    EditorRig rig;
    const juce::File settingsFolder = rig.processor->getSettings().getFile().getParentDirectory();
    settingsFolder.createDirectory();
    UnwritableFolder place(settingsFolder, Unwritable::folderGone);
    ASSERT_TRUE(place.available());

    // JUCE's triggerClick queues the click instead of carrying it out, so messages have to run
    // before the alert can appear.
    rig.editor->getTopMenu().getPresetSelector().getFavouriteButton().triggerClick();
    runMessagesUntil([&] { return rig.editor->getAlertPopup().isVisible(); });

    const Alert alert = alertOf(*rig.editor);
    EXPECT_TRUE(alert.visible);
    EXPECT_EQ(alert.title, "Settings and favourites were not saved");
    EXPECT_TRUE(alert.message.startsWith("The folder does not exist.")) << alert.message;
    saveShot(*rig.editor, "alert-settings-not-saved");
}

// After a first failure (a setting written at start-up, say), every later change that cannot be
// kept says so again: the star pressed twice in a row shows the alert each time.
TEST(WriteFailuresInTheEditor, EveryFavouriteThatCannotBeKeptSaysSo)
{
    for (const Unwritable shape : { Unwritable::diskFull, Unwritable::folderGone })
    {
        SCOPED_TRACE(nameOf(shape));
        // A fresh rig for each shape, so that no alert or failed write carries over from the shape
        // before.
        EditorRig rig;
        auto& settings = rig.processor->getSettings();
        const juce::File settingsFolder = settings.getFile().getParentDirectory();
        settingsFolder.createDirectory();
        UnwritableFolder place(settingsFolder, shape);
        if (!place.available())
        {
            std::printf("[ SKIPPED  ] %s\n", place.unavailableReason().toRawUTF8());
            // Leaves out this shape alone; GTEST_SKIP would return from the whole test, shapes
            // still to come included.
            continue;
        }
        auto& alert = rig.editor->getAlertPopup();
        // Forces a first failure, so that the presses below come after one already reported.
        settings.setValue("welcomeShown", "1");
        EXPECT_FALSE(settings.flush());
        runMessagesUntil([&] { return alert.isVisible(); });
        EXPECT_TRUE(alert.isVisible());

        auto& star = rig.editor->getTopMenu().getPresetSelector().getFavouriteButton();
        for (int press = 1; press <= 2; ++press)
        {
            SCOPED_TRACE(press);
            // Hides the alert of the failure before. Left visible, it would end the wait below at
            // once and pass for the answer to this press.
            alert.setVisible(false);
            star.triggerClick();
            runMessagesUntil([&] { return alert.isVisible(); });
            const Alert shown = alertOf(*rig.editor);
            EXPECT_TRUE(shown.visible);
            EXPECT_EQ(shown.title, "Settings and favourites were not saved");
            EXPECT_TRUE(shown.message.startsWith(place.expectedSentence())) << shown.message;
        }
    }
}

TEST(WriteFailuresInTheEditor, ARefusedLinkSaysSo)
{
    EditorRig rig;
    auto& panel = rig.editor->getNotificationsPanel();
    ASSERT_TRUE(panel.openLink);
    // Goes through the handler the panel itself holds, with a javascript: address as the link to
    // refuse.
    panel.openLink("javascript:alert(1)");

    const Alert alert = alertOf(*rig.editor);
    EXPECT_TRUE(alert.visible);
    EXPECT_EQ(alert.title, "The link was not opened");
    EXPECT_EQ(alert.message, "It is not a plain web address.");
}
} // namespace velmora::test
