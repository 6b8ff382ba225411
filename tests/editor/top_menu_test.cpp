// The top menu's geometry in both states, its save button, and the preset selector's arrows,
// star and panel toggle, driven through the real editor.

#include "editor_fixture.h"
#include "editor/top_menu.h"

#include "browser/librarian_component.h"

namespace velmora::test
{
namespace
{
// Drives the top bar and preset panel of a live editor by handing a component's buttonClicked()
// the button that would have been pressed, so the handler runs before the next line. Every test
// builds its own rig, and the references it takes point into that rig's editor and processor.
// Changes to the preset library or to panel visibility are read straight after the call. The
// selector's star and name text, and the processor's preview state, are read only once
// runMessages() has let the message loop run.
struct Rig : EditorRig
{
    VelmoraEditor& e() { return *editor; }
    TopMenu& menu() { return editor->getTopMenu(); }
    PresetSelector& selector() { return menu().getPresetSelector(); }
    PluginPresetManager& library() { return processor->getPresetManager(); }
};
} // namespace

TEST(TopMenu, PositionsWithThePresetPanelClosedAndOpen)
{
    Rig rig;
    auto& m = rig.menu();
    // Every x below is measured against this 2048 width, so a wrong size ends the test here
    // instead of failing each position in turn.
    ASSERT_EQ(m.getBounds(), juce::Rectangle<int>(0, 0, 2048, 64));
    EXPECT_EQ(m.getModEditorButton().getBounds(), juce::Rectangle<int>(0, 0, 102, 64));
    // Each tab starts one width after the last, 132 + 116 * i, so tab 4 is at 132 + 464 = 596 and
    // ends at 712, short of the selector at 779.
    const int tabX[] = { 132, 248, 364, 480, 596 };
    for (int i = 0; i < TopMenu::kNumTabs; ++i)
    {
        EXPECT_EQ(m.getTab(i).getBounds(), juce::Rectangle<int>(tabX[i], 0, 116, 64)) << i;
        EXPECT_TRUE(m.getTab(i).isVisible());
    }
    // The selector ends at 779 + 482 = 1261, undo starts 20 further on at 1281, and redo touches
    // undo at 1281 + 57 = 1338.
    EXPECT_EQ(rig.selector().getBounds(), juce::Rectangle<int>(779, 0, 482, 64));
    EXPECT_EQ(m.getUndoButton().getBounds(), juce::Rectangle<int>(1281, 0, 57, 64));
    EXPECT_EQ(m.getRedoButton().getBounds(), juce::Rectangle<int>(1338, 0, 57, 64));
    // The right-hand group counts back from the bar's edge: 1946 + 102 = 2048, then the four
    // toggles step left by 72, from 1946 - 72 = 1874 down to 1658.
    EXPECT_EQ(m.getModSummaryButton().getBounds(), juce::Rectangle<int>(1946, 0, 102, 64));
    EXPECT_EQ(m.getQuickHelpButton().getX(), 1874);
    EXPECT_EQ(m.getSettingsButton().getX(), 1802);
    EXPECT_EQ(m.getCvButton().getX(), 1730);
    EXPECT_EQ(m.getNotificationButton().getX(), 1658);
    EXPECT_EQ(m.getTab(0).getToggleState(), true);
    for (auto* c : { (juce::Component*) &m.getLogo(), (juce::Component*) &m.getSaveButton(),
                     (juce::Component*) &m.getSaveAsButton(), (juce::Component*) &m.getCloseButton() })
        EXPECT_FALSE(c->isVisible());

    // The selector's own layout.
    auto& s = rig.selector();
    // These are relative to the selector: three buttons 47 wide at a step of 50, with the name
    // following at 150.
    EXPECT_EQ(s.getPreviousButton().getBounds(), juce::Rectangle<int>(0, 0, 47, 64));
    EXPECT_EQ(s.getNextButton().getBounds(), juce::Rectangle<int>(50, 0, 47, 64));
    EXPECT_EQ(s.getMenuButton().getBounds(), juce::Rectangle<int>(100, 0, 47, 64));
    EXPECT_EQ(s.getFavouriteButton().getBounds(), juce::Rectangle<int>(430, 7, 57, 50));
    EXPECT_EQ(s.getNameButton().getBounds(), juce::Rectangle<int>(150, 0, 285, 64));
    // The menu sizes its height to its twelve rows itself.
    EXPECT_EQ(s.getActionMenu().getPosition(), juce::Point<int>(879, 64));
    // The x of 879 above is the selector's 779 plus the menu button's 100, so the menu hangs below
    // that button in the bar's coordinates and not the selector's.
    EXPECT_EQ(s.getActionMenu().getWidth(), 376);

    rig.e().togglePresetPanel();
    ASSERT_TRUE(rig.e().isPresetPanelOpen());
    for (int i = 0; i < TopMenu::kNumTabs; ++i)
        EXPECT_FALSE(m.getTab(i).isVisible());
    for (auto* c : { (juce::Component*) &m.getModEditorButton(), (juce::Component*) &m.getModSummaryButton(),
                     (juce::Component*) &m.getUndoButton(), (juce::Component*) &m.getRedoButton() })
        EXPECT_FALSE(c->isVisible());
    // The four side toggles move 102 to the right.
    EXPECT_EQ(m.getQuickHelpButton().getX(), 1976);
    // Hiding the mod summary button frees those 102 pixels: 1802 + 102 = 1904 here, and quick
    // help's 1976 + 72 reaches the bar's edge at 2048.
    EXPECT_EQ(m.getSettingsButton().getX(), 1904);
    EXPECT_EQ(m.getCvButton().getX(), 1832);
    EXPECT_EQ(m.getNotificationButton().getX(), 1760);
    EXPECT_TRUE(m.getLogo().isVisible());
    EXPECT_EQ(m.getLogo().getBounds(), juce::Rectangle<int>(0, 0, 64, 64));
    EXPECT_TRUE(m.getSaveAsButton().isVisible());
    EXPECT_EQ(m.getSaveAsButton().getBounds(), juce::Rectangle<int>(683, 0, 64, 64));
    // Only the bounds are checked, because whether Save shows also depends on the current preset,
    // which the next test covers.
    EXPECT_EQ(m.getSaveButton().getBounds(), juce::Rectangle<int>(619, 0, 64, 64));
    EXPECT_TRUE(m.getCloseButton().isVisible());
    EXPECT_EQ(m.getCloseButton().getBounds(), juce::Rectangle<int>(1277, 0, 64, 64));

    // Close puts everything back.
    m.buttonClicked(&m.getCloseButton());
    EXPECT_FALSE(rig.e().isPresetPanelOpen());
    EXPECT_TRUE(m.getTab(0).isVisible());
    EXPECT_EQ(m.getQuickHelpButton().getX(), 1874);
}

TEST(TopMenu, SaveIsShownOnlyForAUserPresetWhoseFileExists)
{
    Rig rig;
    auto& m = rig.menu();
    auto& library = rig.library();
    ASSERT_GT(library.getNumPresets(), 0);

    // A row runs setUp, brings the panel to panelOpen, then compares the button with saveVisible;
    // what only labels a failure.
    struct Case
    {
        const char* what;
        std::function<void()> setUp;
        bool panelOpen;
        bool saveVisible;
    };
    // Rows run in order on one library, so each starts from what the one before left: row three
    // reuses the saved "Mine", row four deletes its file and row five puts a folder at the same
    // path. Reordering them changes what they test. An ASSERT inside a setUp lambda leaves only
    // that lambda, so the row's own check still runs.
    const Case cases[] = {
        { "factory preset", [&] { ASSERT_TRUE(library.selectPreset(0)); }, true, false },
        { "user preset with its file", [&] { ASSERT_TRUE(library.saveCurrentPresetAs("Mine")); }, true, true },
        { "same, panel closed", [] {}, false, false },
        { "user preset whose file is gone", [&] { library.getUserPresetFile("Mine").deleteFile(); }, true, false },
        { "a folder of its name", [&] { library.getUserPresetFile("Mine").createDirectory(); }, true, false },
    };
    for (const auto& c : cases)
    {
        c.setUp();
        // The panel can only be toggled, so its state is compared first; a blind toggle would open
        // or close it by turns.
        if (rig.e().isPresetPanelOpen() != c.panelOpen)
            rig.e().togglePresetPanel();
        // The last two rows change the disk alone, so the menu is told to look again before its
        // button is read.
        m.refresh();
        EXPECT_EQ(m.getSaveButton().isVisible(), c.saveVisible) << c.what;
    }
}

TEST(TopMenu, SaveNeverOverwritesAUserPresetNamedInit)
{
    Rig rig;
    auto& m = rig.menu();
    auto& library = rig.library();
    ASSERT_TRUE(library.saveCurrentPresetAs("Mine"));
    const auto mine = library.getUserPresetFile("Mine");
    // juce::Time counts months from 0, so this is 1 January 2001. The old date is a marker: a
    // later year afterwards shows that the file was written, the same year that it was not.
    mine.setLastModificationTime(juce::Time(2001, 0, 1, 0, 0));

    rig.e().togglePresetPanel();
    m.buttonClicked(&m.getSaveButton());
    EXPECT_GT(mine.getLastModificationTime().getYear(), 2001) << "a named user preset is saved in place";
    EXPECT_FALSE(rig.e().getSaveAsPopup()->isVisible());

    // The same current preset renamed "Init" with a file of that name: Save As, file untouched.
    const auto init = library.getUserPresetFile("Init");
    ASSERT_TRUE(mine.copyFileTo(init));
    // Set back after the copy, since making the file would replace an earlier date.
    init.setLastModificationTime(juce::Time(2001, 0, 1, 0, 0));
    // Name and path change on the live current preset with no save or selection, so a new date on
    // the file could come only from the Save click.
    library.getCurrentPreset().name = "Init";
    library.getCurrentPreset().filePath = init.getFullPathName();
    m.refresh();
    m.buttonClicked(&m.getSaveButton());
    EXPECT_EQ(init.getLastModificationTime().getYear(), 2001);
    EXPECT_TRUE(rig.e().getSaveAsPopup()->isVisible());
}

TEST(PresetSelector, PreviousAndNextWrapAroundTheFilteredList)
{
    Rig rig;
    auto& library = rig.library();
    auto& s = rig.selector();
    const int n = library.getNumFilteredPresets();
    // More than two, so that entries 0, 1 and n - 1 are three different presets; with two, the
    // last and the second would be the same one.
    ASSERT_GT(n, 2);
    // Has to land on the first filtered entry as well, since the expected names come from that
    // list: back from 0 gives n - 1, then forward gives 0 and 1.
    ASSERT_TRUE(library.selectPreset(0));
    const auto first = library.getFilteredPreset(0).name;
    const auto last = library.getFilteredPreset(n - 1).name;

    s.buttonClicked(&s.getPreviousButton());
    EXPECT_EQ(library.getCurrentPreset().name, last);
    s.buttonClicked(&s.getNextButton());
    EXPECT_EQ(library.getCurrentPreset().name, first);
    s.buttonClicked(&s.getNextButton());
    EXPECT_EQ(library.getCurrentPreset().name, library.getFilteredPreset(1).name);

    runMessages();
    EXPECT_EQ(s.getNameButton().getButtonText(), library.getFilteredPreset(1).name);
}

TEST(PresetSelector, NextWhileTheMenuIsOpenLeavesItClosed)
{
    Rig rig;
    auto& s = rig.selector();
    s.buttonClicked(&s.getMenuButton());
    EXPECT_TRUE(s.getActionMenu().isVisible());
    s.buttonClicked(&s.getMenuButton());
    EXPECT_FALSE(s.getActionMenu().isVisible());
    // Opened a third time so that Next has an open menu to close; otherwise the last check would
    // pass without it.
    s.buttonClicked(&s.getMenuButton());
    s.buttonClicked(&s.getNextButton());
    EXPECT_FALSE(s.getActionMenu().isVisible());
}

TEST(PresetSelector, FavouriteStarFollowsTheLibrary)
{
    Rig rig;
    auto& library = rig.library();
    auto& s = rig.selector();
    ASSERT_TRUE(library.selectPreset(3));
    runMessages();
    // Two clicks must cancel out, and comparing the whole list also catches a change to some other
    // entry.
    const auto before = library.getFavourites();

    s.buttonClicked(&s.getFavouriteButton());
    // Holds only if preset 3 is no favourite at the start, as the click would otherwise remove it.
    EXPECT_TRUE(library.isFavourite(library.getCurrentPreset().key));
    runMessages();
    EXPECT_TRUE(s.getFavouriteButton().getToggleState());
    s.buttonClicked(&s.getFavouriteButton());
    runMessages();
    EXPECT_FALSE(s.getFavouriteButton().getToggleState());
    EXPECT_EQ(library.getFavourites(), before);

    // No key (an unsaved state): the list stays as it was and the star stays off.
    library.getCurrentPreset().key = {};
    // Forced on first, so that the star being off at the end proves the selector corrected it. The
    // change is silent to keep it from counting as a click.
    s.getFavouriteButton().setToggleState(true, juce::dontSendNotification);
    s.buttonClicked(&s.getFavouriteButton());
    runMessages();
    EXPECT_EQ(library.getFavourites(), before);
    EXPECT_FALSE(s.getFavouriteButton().getToggleState());
}

TEST(PresetSelector, NameOpensAndClosesThePresetPanel)
{
    Rig rig;
    auto& s = rig.selector();
    s.buttonClicked(&s.getNameButton());
    EXPECT_TRUE(rig.e().isPresetPanelOpen());
    EXPECT_TRUE(rig.e().getPresetPanel().isVisible());
    s.buttonClicked(&s.getNameButton());
    EXPECT_FALSE(rig.e().isPresetPanelOpen());
}

TEST(PresetPanel, AuditionWithNoRowSelectedEndsThePreview)
{
    Rig rig;
    auto& library = rig.library();
    auto& panel = rig.e().getPresetPanel();
    rig.e().togglePresetPanel();
    library.previewPresetByKey(library.getPreset(5).key);
    runMessages();
    ASSERT_TRUE(rig.processor->isPreviewActive());
    // The preview was started through the library and not by this toggle, so the toggle has to
    // take its state from the running preview.
    panel.updateTabButtons();
    EXPECT_TRUE(panel.getPreviewToggle().getToggleState());

    dynamic_cast<LibrarianComponent&>(panel.getLibrarian()).getList().deselectAllRows();
    // A real click flips the toggle before the handler runs. Calling the handler directly skips
    // that, so the state is set by hand to ask for an audition with no row to play.
    panel.getPreviewToggle().setToggleState(true, juce::dontSendNotification);
    panel.buttonClicked(&panel.getPreviewToggle());
    runMessages();
    EXPECT_FALSE(rig.processor->isPreviewActive());

    // With a row selected it auditions that row; off ends it.
    dynamic_cast<LibrarianComponent&>(panel.getLibrarian()).getList().selectRow(2);
    panel.buttonClicked(&panel.getPreviewToggle());
    runMessages();
    EXPECT_TRUE(rig.processor->isPreviewActive());
    panel.getPreviewToggle().setToggleState(false, juce::dontSendNotification);
    panel.buttonClicked(&panel.getPreviewToggle());
    runMessages();
    EXPECT_FALSE(rig.processor->isPreviewActive());
}

TEST(PresetPanel, TabsSwitchBetweenLibraryAndStore)
{
    Rig rig;
    auto& panel = rig.e().getPresetPanel();
    rig.e().togglePresetPanel();
    EXPECT_TRUE(panel.getLibrarian().isVisible());
    EXPECT_FALSE(panel.getStore().isVisible());
    EXPECT_TRUE(panel.getLibraryTab().getToggleState());
    panel.buttonClicked(&panel.getStoreTab());
    EXPECT_FALSE(panel.getLibrarian().isVisible());
    EXPECT_TRUE(panel.getStore().isVisible());
    EXPECT_TRUE(panel.getStoreTab().getToggleState());
    // The tab survives closing and reopening.
    rig.e().togglePresetPanel();
    rig.e().togglePresetPanel();
    EXPECT_TRUE(panel.isShowingStore());
    EXPECT_TRUE(panel.getStore().isVisible());
    // The library view keeps its bounds while the store is showing: 196 + 1852 = 2048, the full
    // width.
    EXPECT_EQ(panel.getLibrarian().getBounds(), juce::Rectangle<int>(196, 0, 1852, 1209));
}
} // namespace velmora::test
