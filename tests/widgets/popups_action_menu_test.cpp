// The action menu: rows enabled for factory and user presets and for a user preset whose file
// is gone, the click order, Save Preset's choice, its height, and closing on outside presses.

#include "popup_fixture.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
using testing::pumpMessages;

class ActionMenuTest : public testing::PresetTest
{
protected:
    void SetUp() override
    {
        editor = std::make_unique<FakeEditor>(std::vector<juce::String> { testing::presetText("Factory One") });
        library().rebuildLibrary();
        menu = std::make_unique<ActionMenu>(editor.get());
        editor->canvas.addChildComponent(*menu);
    }
    void TearDown() override
    {
        menu.reset();
        editor.reset();
        testing::PresetTest::TearDown();
    }
    PluginPresetManager& library() { return *editor->host.library; }
    void expectSaveAndDeleteEnabled(bool enabled)
    {
        for (int row = 0; row < ActionMenu::numRows; ++row)
        {
            const bool expected = (row == ActionMenu::savePreset || row == ActionMenu::deleteCurrentPreset) ? enabled : true;
            EXPECT_EQ(menu->getEntry(static_cast<ActionMenu::Row>(row)).isEnabled(), expected) << "row " << row;
        }
    }

    std::unique_ptr<FakeEditor> editor;
    std::unique_ptr<ActionMenu> menu;
};

TEST_F(ActionMenuTest, RowsInOrder)
{
    const char* texts[] = { "Init Preset",       "Save Preset",       "Save Preset As",   "Delete Current Preset",
                            "Copy Synth 1 -> 2", "Copy Synth 2 -> 1", "Swap Synth 1 & 2", "Import State...",
                            "Export State...",   "Open Presets Folder", "Open Manual",    "Contact Us For Help" };
    menu->setBounds(10, 20, 376, 402);
    EXPECT_EQ(menu->getHeight(), 600); // the menu's own height, whatever its owner asked
    EXPECT_EQ(menu->getWidth(), 376);
    for (int row = 0; row < ActionMenu::numRows; ++row)
    {
        auto& entry = menu->getEntry(static_cast<ActionMenu::Row>(row));
        EXPECT_EQ(entry.getButtonText(), juce::String(texts[row]));
        EXPECT_EQ(entry.getBounds(), juce::Rectangle<int>(0, 50 * row, 376, 50));
    }
}

TEST_F(ActionMenuTest, FactoryUserAndMissingFilePresets)
{
    ASSERT_TRUE(library().selectPreset(testing::filteredIndexOf(library(), "Factory One")));
    pumpMessages();
    expectSaveAndDeleteEnabled(false);

    // A saved user preset: the change notification enables both rows.
    ASSERT_TRUE(library().saveCurrentPresetAs("Mine"));
    pumpMessages();
    expectSaveAndDeleteEnabled(true);

    // Its file deleted outside the program: disabled from the next showing on.
    library().getUserPresetFile("Mine").deleteFile();
    menu->setVisible(true);
    expectSaveAndDeleteEnabled(false);
    menu->setVisible(false);
}

TEST_F(ActionMenuTest, AnEntryClosesTheMenuBeforeItsAction)
{
    ASSERT_TRUE(library().saveCurrentPresetAs("Init"));
    pumpMessages();
    menu->setVisible(true);
    // Save Preset with a preset named "Init" asks for a name instead of saving.
    menu->getEntry(ActionMenu::savePreset).triggerClick();
    pumpMessages();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(editor->saveAs.isVisible());

    menu->setVisible(true);
    menu->getEntry(ActionMenu::swapSynths).triggerClick();
    pumpMessages();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(editor->actions, juce::StringArray("swap"));

    menu->setVisible(true);
    menu->getEntry(ActionMenu::deleteCurrentPreset).triggerClick();
    pumpMessages();
    EXPECT_TRUE(editor->remove.isVisible());
}

TEST_F(ActionMenuTest, OutsidePressesCloseTheMenuForItsWholeLife)
{
    juce::Component elsewhere;
    editor->canvas.addAndMakeVisible(elsewhere);
    elsewhere.setBounds(1000, 1000, 50, 50);
    menu->setBounds(0, 0, 376, 600);

    auto press = [&](juce::Component& on, juce::Point<float> at) {
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(), 0.0f,
                                 0.0f, 0.0f, 0.0f, 0.0f, &on, &on, juce::Time::getCurrentTime(), at,
                                 juce::Time::getCurrentTime(), 1, false);
        menu->mouseDown(e);
        menu->mouseUp(e);
    };

    menu->setVisible(true);
    EXPECT_TRUE(menu->isListeningToDesktop());
    press(*menu, { 10.0f, 10.0f }); // inside: stays open
    EXPECT_TRUE(menu->isVisible());
    press(*menu, { 10.0f, 70.0f }); // a second press, after a release: still listening
    EXPECT_TRUE(menu->isListeningToDesktop());
    press(elsewhere, { 5.0f, 5.0f });
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(menu->isListeningToDesktop());

    // The control that toggles the menu keeps its own presses.
    menu->setToggleComponent(&elsewhere);
    menu->setVisible(true);
    press(elsewhere, { 5.0f, 5.0f });
    EXPECT_TRUE(menu->isVisible());
    menu->setVisible(false);
}
} // namespace
} // namespace velmora::test
