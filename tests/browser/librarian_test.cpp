// The librarian over the real preset library: sorting, the star column, search, rename (with
// names that try to leave the user folder), notes, the detail buttons, the filter panel and the
// tag editor. Offscreen pictures of the top bar, the preset panel and the open filter panel go
// to VELMORA_SHOT_DIR when it is set.

#include "browser/librarian_component.h"
#include "common/string_fold.h"
#include "editor/editor_fixture.h"
#include "editor/top_menu.h"
#include "lookandfeel/reading_order.h"
#include "processor/state_fixture.h"
#include "support/pictures.h"
#include "support/unicode_text.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <map>

namespace velmora::test
{
namespace
{
struct ModifyCounter : PresetModifyListener
{
    void presetModified(const juce::String&) override { ++count; }
    int count = 0;
};

struct Rig : EditorRig
{
    Rig()
    {
        editor->togglePresetPanel();
        lib().refresh();
    }
    LibrarianComponent& lib() { return dynamic_cast<LibrarianComponent&>(editor->getPresetPanel().getLibrarian()); }
    PluginPresetManager& library() { return processor->getPresetManager(); }

    void click(juce::Button& b)
    {
        b.triggerClick();
        runMessages(20);
    }

    juce::MouseEvent rowClickAt(float x)
    {
        auto& list = lib().getList();
        return { juce::Desktop::getInstance().getMainMouseSource(), { x, 10.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &list, &list, juce::Time::getCurrentTime(), { x, 10.0f }, juce::Time::getCurrentTime(), 1, false };
    }

    // A user preset file of this author (a friend's preset in the user folder), loaded.
    void writeUserPresetOf(const juce::String& name, const juce::String& author)
    {
        saveUserPreset(name);
        const juce::File file = library().getUserPresetFile(name);
        const juce::String text = file.loadFileAsString();
        ASSERT_TRUE(text.contains("author=\"User\""));
        ASSERT_TRUE(file.replaceWithText(text.replace("author=\"User\"", "author=\"" + author + "\"")));
        library().rebuildLibrary();
        library().setFilter({}, false, false, {}, {});
        ASSERT_TRUE(library().selectPreset(library().indexOfFilteredPreset(author + ":" + name)));
        runMessages();
        lib().refresh();
        ASSERT_EQ(library().getCurrentPreset().author, author);
    }

    // A saved user preset, current, with these tags.
    void saveUserPreset(const juce::String& name, const juce::StringArray& tags = {})
    {
        library().getCurrentPreset().tags = tags;
        ASSERT_TRUE(library().saveCurrentPresetAs(name));
        // Let the change notifications rebuild the pane first, so the buttons found stay.
        runMessages();
        lib().refresh();
    }
};
} // namespace

TEST(Librarian, SortHeadersPickAscendingAndDescendingModes)
{
    Rig rig;
    auto& lib = rig.lib();
    ASSERT_EQ(rig.library().getSortMode(), 1);
    EXPECT_FLOAT_EQ(lib.getSortNameButton().getAlpha(), 1.0f);
    EXPECT_NEAR(lib.getSortTagsButton().getAlpha(), 0.5f, 0.01f);

    struct Step
    {
        ZNJuceButtonText& header;
        int mode;
    };
    const Step steps[] = { { lib.getSortTagsButton(), 4 }, { lib.getSortTagsButton(), 3 },
                           { lib.getSortNameButton(), 2 }, { lib.getSortAuthorButton(), 6 },
                           { lib.getSortAuthorButton(), 5 }, { lib.getSortAuthorButton(), 6 },
                           { lib.getSortNameButton(), 2 }, { lib.getSortNameButton(), 1 } };
    for (const auto& step : steps)
    {
        rig.click(step.header);
        EXPECT_EQ(rig.library().getSortMode(), step.mode) << step.header.getButtonText();
        EXPECT_FLOAT_EQ(step.header.getAlpha(), 1.0f);
        // Only the active header, and only in a descending mode, reads on.
        EXPECT_EQ(lib.getSortNameButton().getToggleState(), step.mode == 2);
        EXPECT_EQ(lib.getSortTagsButton().getToggleState(), step.mode == 4);
        EXPECT_EQ(lib.getSortAuthorButton().getToggleState(), step.mode == 6);
    }
}

TEST(Librarian, AClickInTheStarColumnOnlyTogglesTheFavourite)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    ASSERT_TRUE(library.selectPreset(0));
    lib.refresh();
    const auto current = library.getCurrentPreset().name;
    const auto rowKey = lib.getFilteredPresets()[4].key;
    ASSERT_FALSE(library.isFavourite(rowKey));
    const float edge = static_cast<float>(LibrarianComponent::kStarColumnShare * lib.getList().getWidth());

    lib.listBoxItemClicked(4, rig.rowClickAt(edge - 1.0f));
    EXPECT_TRUE(library.isFavourite(rowKey));
    EXPECT_EQ(library.getCurrentPreset().name, current);
    lib.listBoxItemClicked(4, rig.rowClickAt(2.0f));
    EXPECT_FALSE(library.isFavourite(rowKey));
    EXPECT_EQ(library.getCurrentPreset().name, current);

    // Just right of the column: the row's preset is loaded, its star untouched.
    lib.listBoxItemClicked(4, rig.rowClickAt(edge + 1.0f));
    EXPECT_FALSE(library.isFavourite(rowKey));
    EXPECT_EQ(library.getCurrentPreset().key, rowKey);
    runMessages();
    EXPECT_EQ(lib.getList().getSelectedRow(), 4);
}

// Rows of factory programs: documents 0 .. programs - 1; packs follow them.
int factoryRows(LibrarianComponent& lib, int programs)
{
    int n = 0;
    for (const auto& r : lib.getFilteredPresets())
        if (r.sourceIndex >= 0 && r.sourceIndex < programs)
            ++n;
    return n;
}

TEST(Librarian, SearchNarrowsTheFactoryPresets)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    EXPECT_EQ(lib.getNumRows(), library.getNumPresets());
    EXPECT_EQ(factoryRows(lib, rig.processor->getNumPrograms()), 201);
    lib.getSearchField().setText("  bass ", true);
    runMessages();
    const int n = factoryRows(lib, rig.processor->getNumPrograms());
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 201);
    for (const auto& r : lib.getFilteredPresets())
        EXPECT_TRUE(r.name.containsIgnoreCase("bass")) << r.name;
    runMessages(80);
    EXPECT_TRUE(lib.getFilterButton().getToggleState()) << "a search is an active filter";

    lib.getSearchField().setText("no preset is called this", true);
    runMessages(80);
    EXPECT_EQ(lib.getNumRows(), 0);
    EXPECT_EQ(lib.getList().getSelectedRow(), -1);
}

// Names in every script are kept as typed through the Preset Name pane; what a name cannot hold
// is refused with the editor's message, and the preset, its file and its author stay as they were.
TEST(Librarian, RenameThroughThePaneKeepsEveryScriptAndRefusesWhatANameCannotHold)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    auto& alert = rig.editor->getAlertPopup();
    struct Case
    {
        const char* what;
        juce::String typed;
        juce::String kept; // empty: refused
        const char* said;  // what the message names; null: no message
    };
    const Case cases[] = {
        { "Hebrew, with a Latin word typed after it", utf8("בס עמוק X"), utf8("בס עמוק X"), nullptr },
        { "Arabic with its vowel marks", utf8("مُوسِيقَى"), utf8("مُوسِيقَى"), nullptr },
        { "Hebrew with points and brackets", utf8("  שִׁיר (בס) "), utf8("שִׁיר (בס)"), nullptr },
        { "a sign beyond Cyrillic", utf8("Bass→Sub"), utf8("Bass→Sub"), nullptr },
        { "a tab pasted in", utf8("בס\tעמוק"), {}, "U+0009" },
        { "a line break pasted in", utf8("Deep\nSub"), {}, "U+000A" },
        { "a control character", "Deep" + juce::String::charToString(0x1b) + "Sub", {}, "U+001B" },
        { "marks alone", utf8("\u05b4\u05c1"), {}, "needs a letter" },
        { "the field emptied: the name stays, nothing said", "   ", {}, nullptr },
    };
    juce::String current = "Mine";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        rig.writeUserPresetOf(current, "Dana");
        alert.setVisible(false);
        const auto before = library.getUserPresetFile(current).loadFileAsString();

        lib.getNameLabel().setText(c.typed, juce::sendNotificationSync);
        runMessages();

        if (c.kept.isNotEmpty())
        {
            EXPECT_EQ(library.getCurrentPreset().name, c.kept);
            EXPECT_EQ(lib.getNameLabel().getText(), c.kept);
            EXPECT_TRUE(library.getUserPresetFile(c.kept).existsAsFile());
            EXPECT_FALSE(library.getUserPresetFile(current).exists());
            EXPECT_FALSE(alert.isVisible()) << alert.getMessageLabel().getText();
            current = c.kept;
            continue;
        }
        EXPECT_EQ(library.getCurrentPreset().name, current);
        EXPECT_EQ(library.getCurrentPreset().author, "Dana");
        EXPECT_EQ(lib.getNameLabel().getText(), current);
        EXPECT_EQ(library.getUserPresetFile(current).loadFileAsString(), before);
        EXPECT_EQ(alert.isVisible(), c.said != nullptr);
        if (c.said != nullptr)
        {
            EXPECT_TRUE(alert.getMessageLabel().getText().contains(c.said)) << alert.getMessageLabel().getText();
        }
    }
}

TEST(Librarian, RenameThroughTheNameLabel)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    rig.saveUserPreset("Mine");
    ASSERT_TRUE(lib.getNameLabel().isEditableOnSingleClick());

    // A refused character: the current name comes back.
    lib.getNameLabel().setText("Deep\tSub", juce::sendNotificationSync);
    EXPECT_EQ(library.getCurrentPreset().name, "Mine");
    EXPECT_EQ(lib.getNameLabel().getText(), "Mine");

    lib.getNameLabel().setText("  Yours ", juce::sendNotificationSync);
    EXPECT_EQ(library.getCurrentPreset().name, "Yours");
    EXPECT_TRUE(library.getUserPresetFile("Yours").existsAsFile());
    EXPECT_FALSE(library.getUserPresetFile("Mine").exists());

    // The name of another user preset: the overwrite question, nothing renamed yet.
    rig.saveUserPreset("Other");
    lib.getNameLabel().setText("Yours", juce::sendNotificationSync);
    EXPECT_EQ(library.getCurrentPreset().name, "Other");
    EXPECT_TRUE(rig.editor->getOverwritePopup()->isVisible());

    // A factory preset's name cannot be edited.
    ASSERT_TRUE(library.selectPreset(0));
    lib.refresh();
    EXPECT_FALSE(lib.getNameLabel().isEditableOnSingleClick());
}

// The Preset Name pane takes what is typed or pasted through the same gate as the popups: 32
// letters with their marks are one name of 32 characters, kept whole; a longer paste is cut
// between whole letters, and a line break refused, each with a note beside the pane's heading
// while it is edited.
TEST(Librarian, ThePresetNamePaneCountsWholeCharactersAndSaysWhatItRefuses)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    const juce::String pointed = codePoints({ 0x05E9, 0x05B8, 0x05C1, 0x05DC }); // marks in canonical order
    const juce::String xy = utf8("x\xCC\x82y\xCC\xB0");
    struct Case
    {
        const char* what;
        juce::String pasted;
        juce::String named; // the name afterwards; empty: unchanged
        const char* note;   // a part of the note; null: none
    };
    const Case cases[] = {
        { "32 pointed Hebrew letters (64 code points)", repeated(pointed, 16), repeated(pointed, 16), nullptr },
        { "x and y with their marks, 17 times", repeated(xy, 17), repeated(xy, 16), "left out" },
        { "a line break within", "Deep\nSub", {}, "line break" },
        { "a tab within", "Deep\tSub", {}, "tab" },
    };
    rig.saveUserPreset("Mine");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::String before = library.getCurrentPreset().name;
        auto& label = lib.getNameLabel();
        label.showEditor();
        juce::TextEditor* field = label.getCurrentTextEditor();
        ASSERT_NE(field, nullptr);
        field->selectAll();
        field->insertTextAtCaret(c.pasted);
        if (c.note == nullptr)
            EXPECT_EQ(lib.getNameNote(), juce::String());
        else
            EXPECT_TRUE(lib.getNameNote().contains(c.note)) << lib.getNameNote();
        label.hideEditor(false);
        runMessages();
        EXPECT_EQ(lib.getNameNote(), juce::String()); // the note goes with the pane's editing
        EXPECT_EQ(library.getCurrentPreset().name, c.named.isNotEmpty() ? c.named : before);
        EXPECT_TRUE(library.getUserPresetFile(library.getCurrentPreset().name).existsAsFile());
    }
}

TEST(Librarian, HostileNamesStayInsideTheUserFolder)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    const auto userFolder = library.getUserPresetFolder();
    const auto config = juce::File(juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {}));
    ASSERT_TRUE(userFolder.isAChildOf(config));
    rig.saveUserPreset("Start");

    const char* hostile[] = { "../../escaped", "/tmp/escaped", "..", "a/../../b", "~/x", "\\..\\y", ".hidden" };
    for (const char* name : hostile)
    {
        lib.getNameLabel().setText(name, juce::sendNotificationSync);
        const juce::File file(library.getCurrentPreset().filePath);
        EXPECT_TRUE(file.existsAsFile()) << name;
        EXPECT_EQ(file.getParentDirectory(), userFolder) << name;
    }
    // Nothing was written anywhere else in the configuration folder or next to it.
    for (const auto& f : config.getParentDirectory().findChildFiles(juce::File::findFiles, true, "*"))
        EXPECT_TRUE(f.isAChildOf(userFolder) || !f.getFileName().contains("escaped")) << f.getFullPathName();
    EXPECT_FALSE(juce::File("/tmp/escaped." + library.getFileExtension()).exists());
}

TEST(Librarian, NotesAreStoredOnceASecondAfterTheLastKey)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    rig.saveUserPreset("Noted");
    ModifyCounter counter;
    library.addPresetModifyListener(&counter);
    ASSERT_FALSE(lib.getNotesEditor().isReadOnly());

    auto lastKey = std::chrono::steady_clock::now();
    for (const char* text : { "w", "wa", "war", "warm " })
    {
        lib.getNotesEditor().setText(text, true);
        lastKey = std::chrono::steady_clock::now();
        runMessages(300);
    }
    EXPECT_EQ(counter.count, 0) << "nothing while typing goes on";
    runMessages(600);
    EXPECT_EQ(counter.count, 0);
    // A loaded machine may store them late, never early.
    EXPECT_TRUE(runMessagesUntil([&] { return counter.count > 0; }));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - lastKey).count(), 0.95);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(library.getCurrentPreset().notes, "warm");
    runMessages(1200);
    EXPECT_EQ(counter.count, 1);
    library.removePresetModifyListener(&counter);

    // A factory preset's notes take no clicks.
    ASSERT_TRUE(library.selectPreset(0));
    lib.refresh();
    EXPECT_TRUE(lib.getNotesEditor().isReadOnly());
    bool self = true, children = true;
    lib.getNotesEditor().getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}

TEST(Librarian, ExportAndDeleteAreShownOnlyWhereTheyCanAct)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    struct Case
    {
        const char* what;
        std::function<void()> setUp;
        bool exportVisible, deleteVisible;
    };
    const Case cases[] = {
        { "factory preset", [&] { ASSERT_TRUE(library.selectPreset(0)); }, true, false },
        { "user preset with its file", [&] { rig.saveUserPreset("Kept"); }, true, true },
        { "its file deleted", [&] { library.getUserPresetFile("Kept").deleteFile(); }, false, false },
        { "a folder in its place", [&] { library.getUserPresetFile("Kept").createDirectory(); }, false, false },
    };
    for (const auto& c : cases)
    {
        c.setUp();
        lib.updatePresetDetails();
        EXPECT_TRUE(lib.getInitButton().isVisible()) << c.what;
        EXPECT_EQ(lib.getExportButton().isVisible(), c.exportVisible) << c.what;
        EXPECT_EQ(lib.getDeleteButton().isVisible(), c.deleteVisible) << c.what;
    }
}

TEST(Librarian, FilterPanelGeometryAndSelections)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    EXPECT_FALSE(lib.getFilterPanel().getImage().isValid()); // a closed panel holds no picture
    rig.click(lib.getFilterButton());
    ASSERT_TRUE(lib.getFilterPanel().isVisible());
    EXPECT_EQ(lib.getFilterPanel().getBounds(), juce::Rectangle<int>(388, 107, 619, 441));
    EXPECT_EQ(lib.getFilterPanel().getImage().getBounds(), juce::Rectangle<int>(0, 0, 2 * 619, 2 * 441));
    EXPECT_EQ(lib.getUserOnlyToggle().getBounds(), juce::Rectangle<int>(94, 18, 60, 35));
    EXPECT_EQ(lib.getFavouritesOnlyToggle().getBounds(), juce::Rectangle<int>(338, 18, 60, 35));
    EXPECT_EQ(lib.getClearButton().getBounds(), juce::Rectangle<int>(472, 18, 100, 30));
    const int k = juce::jmax(library.getAllTags().size(), library.getAllAuthors().size());
    EXPECT_EQ(lib.getFilterViewport().getBounds(), juce::Rectangle<int>(18, 112, 583, juce::jmin(329, k * 47)));
    ASSERT_EQ(static_cast<int>(lib.getTagFilterButtons().size()), library.getAllTags().size());
    ASSERT_EQ(static_cast<int>(lib.getGroupFilterButtons().size()), library.getAllAuthors().size());
    if (!lib.getTagFilterButtons().empty())
    {
        EXPECT_EQ(lib.getTagFilterButtons()[1]->getBounds(), juce::Rectangle<int>(0, 47, 259, 40));
    }
    if (!lib.getGroupFilterButtons().empty())
    {
        EXPECT_EQ(lib.getGroupFilterButtons()[0]->getBounds(), juce::Rectangle<int>(295, 0, 259, 40));
    }

    // A tag selection narrows the list; "Clear" undoes every filter and the search text.
    ASSERT_FALSE(lib.getTagFilterButtons().empty());
    const auto tag = lib.getTagFilterButtons()[0]->getButtonText();
    rig.click(*lib.getTagFilterButtons()[0]);
    EXPECT_TRUE(lib.getSelectedTags().contains(tag));
    EXPECT_LT(lib.getNumRows(), library.getNumPresets());
    for (const auto& r : lib.getFilteredPresets())
        EXPECT_TRUE(r.tags.contains(tag)) << r.name;
    lib.getSearchField().setText("a", true);
    rig.click(lib.getUserOnlyToggle());
    EXPECT_TRUE(lib.getUserOnlyToggle().getToggleState());
    runMessages(80);
    EXPECT_TRUE(lib.getFilterButton().getToggleState());
    rig.click(lib.getClearButton());
    runMessages(30);
    EXPECT_TRUE(lib.getSelectedTags().isEmpty());
    EXPECT_TRUE(lib.getSearchField().isEmpty());
    EXPECT_FALSE(lib.getUserOnlyToggle().getToggleState());
    EXPECT_EQ(lib.getNumRows(), library.getNumPresets());
    EXPECT_FALSE(lib.getFilterButton().getToggleState());
    EXPECT_TRUE(lib.getFilterPanel().getImage().isValid()); // redrawn by the rebuild after "Clear"

    rig.click(lib.getFilterButton());
    EXPECT_FALSE(lib.getFilterPanel().isVisible());
    EXPECT_FALSE(lib.getFilterPanel().getImage().isValid());
}

TEST(Librarian, ASelectedTagThatVanishesIsDropped)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    rig.saveUserPreset("Tagged", { "Zzunique" });
    ASSERT_TRUE(library.getAllTags().contains("Zzunique"));
    rig.click(lib.getFilterButton());
    ZNJuceButtonText* button = nullptr;
    for (auto& b : lib.getTagFilterButtons())
        if (b->getButtonText() == "Zzunique")
            button = b.get();
    ASSERT_NE(button, nullptr);
    rig.click(*button);
    ASSERT_TRUE(lib.getSelectedTags().contains("Zzunique"));
    EXPECT_EQ(lib.getNumRows(), 1);

    library.getUserPresetFile("Tagged").deleteFile();
    library.rebuildLibrary();
    lib.refresh();
    EXPECT_FALSE(lib.getSelectedTags().contains("Zzunique"));
    for (auto& b : lib.getTagFilterButtons())
        EXPECT_NE(b->getButtonText(), "Zzunique");
    lib.applyFilters();
    EXPECT_EQ(lib.getNumRows(), library.getNumPresets());
}

TEST(Librarian, TagEditorHoldsAtMostThreeTags)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    rig.saveUserPreset("Three", { "Aa", "Bb", "Cc" });
    // "New Tag +" first, then one button per known tag.
    const auto& buttons = lib.getTagEditorButtons();
    ASSERT_GT(buttons.size(), 4u);
    EXPECT_EQ(buttons.front()->getButtonText(), "New Tag +");
    for (auto& b : buttons)
        EXPECT_EQ(b->isEnabled(), b->getToggleState()) << b->getButtonText();

    ZNJuceButtonText* bb = nullptr;
    for (auto& b : buttons)
        if (b->getButtonText() == "Bb")
            bb = b.get();
    ASSERT_NE(bb, nullptr);
    ASSERT_TRUE(bb->isEnabled());
    ASSERT_TRUE(bb->getToggleState());
    rig.click(*bb);
    EXPECT_EQ(library.getCurrentPreset().tags, juce::StringArray({ "Aa", "Cc" }));
    for (auto& b : lib.getTagEditorButtons())
        EXPECT_TRUE(b->isEnabled()) << b->getButtonText();

    // A factory preset shows its tags but the area takes no edits.
    ASSERT_TRUE(library.selectPreset(0));
    lib.refresh();
    ASSERT_FALSE(lib.getTagEditorButtons().empty());
    EXPECT_FALSE(lib.getTagEditorButtons().front()->getParentComponent()->isEnabled());
}

// Tag and note edits reach the preset file when the preset is saved. Until then the list and the
// file agree (both show what is stored) and the detail pane marks the edit as not saved, also
// after the panel is closed and opened again.
TEST(Librarian, TagsAndNotesShowWhatIsStored)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    rig.saveUserPreset("Other", { "Bb" });
    rig.saveUserPreset("Tagged", { "Aa" });
    library.getCurrentPreset().notes = "old";
    ASSERT_TRUE(library.saveCurrentPreset());
    runMessages();
    lib.refresh();

    const auto stored = [&] {
        auto record = PresetRecord::fromXmlText(library.getUserPresetFile("Tagged").loadFileAsString());
        record.tags.removeEmptyStrings();
        return record;
    };
    const auto listed = [&] {
        for (const auto& r : lib.getFilteredPresets())
            if (r.name == "Tagged")
            {
                auto tags = r.tags;
                tags.removeEmptyStrings();
                return tags;
            }
        return juce::StringArray("not listed");
    };
    const auto tagButton = [&](const juce::String& text) -> ZNJuceButtonText* {
        for (auto& b : lib.getTagEditorButtons())
            if (b->getButtonText() == text)
                return b.get();
        return nullptr;
    };
    EXPECT_FALSE(lib.hasUnsavedTags());
    EXPECT_FALSE(lib.hasUnsavedNotes());

    auto* bb = tagButton("Bb");
    ASSERT_NE(bb, nullptr);
    rig.click(*bb);
    lib.getNotesEditor().setText("warm", true);
    runMessages(50);
    EXPECT_TRUE(lib.hasUnsavedNotes()) << "marked while typing";
    runMessages(1200);

    for (int reopen = 0; reopen < 2; ++reopen)
    {
        SCOPED_TRACE(reopen);
        EXPECT_EQ(stored().tags, juce::StringArray("Aa"));
        EXPECT_EQ(stored().notes, "old");
        EXPECT_EQ(listed(), stored().tags);
        EXPECT_TRUE(lib.hasUnsavedTags());
        EXPECT_TRUE(lib.hasUnsavedNotes());
        ASSERT_NE(tagButton("Bb"), nullptr);
        EXPECT_TRUE(tagButton("Bb")->getToggleState());
        rig.editor->togglePresetPanel();
        runMessages();
        rig.editor->togglePresetPanel();
        runMessages();
        lib.refresh();
    }

    // Save, as the top bar's button does: the file, the list and the pane agree again.
    ASSERT_TRUE(library.saveCurrentPreset());
    runMessages();
    EXPECT_EQ(stored().tags, juce::StringArray("Aa", "Bb"));
    EXPECT_EQ(stored().notes, "warm");
    EXPECT_EQ(listed(), stored().tags);
    EXPECT_FALSE(lib.hasUnsavedTags());
    EXPECT_FALSE(lib.hasUnsavedNotes());

    // Taking a tag off again is an edit of its own.
    rig.click(*tagButton("Aa"));
    EXPECT_TRUE(lib.hasUnsavedTags());
    EXPECT_EQ(listed(), juce::StringArray("Aa", "Bb"));
}

// The export button of a pack preset is shown; a state that cannot be shared says why
// in the editor's alert instead of doing nothing.
TEST(Librarian, AStateThatCannotBeSharedSaysWhy)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    int pack = -1;
    for (int i = 0; i < library.getNumFilteredPresets(); ++i)
        if (library.getFilteredPreset(i).sourceIndex >= rig.processor->getNumPrograms())
            pack = i;
    ASSERT_GE(pack, 0) << "no pack preset in the library";
    ASSERT_TRUE(library.selectPreset(pack));
    runMessages();
    lib.refresh();
    ASSERT_TRUE(lib.getExportButton().isVisible());

    // The unsharable state first: no dialog, an alert that says why.
    library.getCurrentPreset().sourceIndex = -1;
    library.getCurrentPreset().author = "User";
    library.getCurrentPreset().name = "Never Saved";
    lib.getExportButton().triggerClick();
    runMessages(50);
    EXPECT_TRUE(rig.editor->getAlertPopup().isVisible());
}

// The top bar's star after deleting a starred preset, and after quitting and starting again (a new
// processor on the same settings folder given the saved state): off both times. A renamed star
// stays lit under its new name.
TEST(Librarian, TheStarShownBeforeARestartIsTheStarShownAfterIt)
{
    for (bool rename : { false, true })
    {
        SCOPED_TRACE(rename ? "rename" : "delete");
        juce::MemoryBlock state;
        bool starBefore = true;
        {
            Rig rig;
            auto& lib = rig.lib();
            auto& library = rig.library();
            rig.saveUserPreset("Starred");
            auto& star = rig.editor->getTopMenu().getPresetSelector().getFavouriteButton();
            rig.click(star);
            ASSERT_TRUE(library.isFavourite("User:Starred"));
            // Only this preset listed, so that deleting it leaves it the current state.
            rig.click(lib.getUserOnlyToggle());
            lib.getSearchField().setText("Starred", true);
            runMessages(100);
            ASSERT_EQ(lib.getNumRows(), 1);

            if (rename)
                ASSERT_TRUE(library.renamePreset("Starred", "Renamed"));
            else
                ASSERT_TRUE(library.deleteCurrentPreset());
            runMessages(100);
            starBefore = star.getToggleState();
            EXPECT_EQ(starBefore, rename);
            rig.processor->getStateInformation(state);
        }

        // The restart: the same settings folder (the environment still names it).
        auto restarted = std::make_unique<VelmoraProcessor>();
        restarted->prepareToPlay(48000.0, 256);
        restarted->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        std::unique_ptr<VelmoraEditor> editor(static_cast<VelmoraEditor*>(restarted->createEditorIfNeeded()));
        runMessages(100);
        editor->getTopMenu().getPresetSelector().refresh();
        EXPECT_EQ(restarted->getPresetManager().getCurrentPreset().name, rename ? "Renamed" : "Starred");
        EXPECT_EQ(editor->getTopMenu().getPresetSelector().getFavouriteButton().getToggleState(), starBefore);
        restarted->editorBeingDeleted(editor.get());
        editor.reset();
    }
}

// After a restart (a new processor on the same settings folder, given the saved state) the restored
// preset is the preset it was: a user preset is its file again (nothing marked unsaved, its export
// button shown, the file's own date), a factory preset shows its own date, not the moment the
// state was saved.
TEST(Librarian, ARestoredPresetIsThePresetItWas)
{
    for (const bool user : { true, false })
    {
        SCOPED_TRACE(user ? "user preset" : "factory preset");
        juce::MemoryBlock state;
        PresetRecord had;
        {
            Rig rig;
            auto& library = rig.library();
            if (user)
            {
                rig.saveUserPreset("Kept", { "Bass", "Acid" });
                library.getCurrentPreset().notes = "warm";
                ASSERT_TRUE(library.saveCurrentPreset());
                // A file saved long ago, as the library lists it.
                const juce::File file = library.getUserPresetFile("Kept");
                const juce::String text = file.loadFileAsString();
                const juce::String date = text.fromFirstOccurrenceOf("date=\"", false, false).upToFirstOccurrenceOf("\"", false, false);
                ASSERT_TRUE(file.replaceWithText(text.replace("date=\"" + date + "\"", "date=\"1600000000000\"")));
                library.rebuildLibrary();
            }
            else
                ASSERT_TRUE(library.selectPreset(library.indexOfFilteredPreset(library.getPreset(5).key)));
            runMessages();
            had = library.getPreset(library.indexOfPreset(library.getCurrentPreset().key));
            ASSERT_EQ(had.filePath, library.getCurrentPreset().filePath);
            rig.processor->getStateInformation(state);
        }
        ASSERT_LT(had.date, juce::Time::currentTimeMillis() - 1000);

        auto restarted = std::make_unique<VelmoraProcessor>();
        restarted->prepareToPlay(48000.0, 256);
        restarted->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        std::unique_ptr<VelmoraEditor> editor(static_cast<VelmoraEditor*>(restarted->createEditorIfNeeded()));
        editor->togglePresetPanel();
        runMessages(100);
        auto& lib = dynamic_cast<LibrarianComponent&>(editor->getPresetPanel().getLibrarian());
        lib.refresh();

        const auto& current = restarted->getPresetManager().getCurrentPreset();
        EXPECT_EQ(current.name, had.name);
        EXPECT_EQ(current.date, had.date);
        EXPECT_EQ(current.filePath, had.filePath);
        EXPECT_EQ(lib.getDateLabel().getText(), juce::Time(had.date).formatted("%Y/%m/%d %H:%M:%S"));
        EXPECT_TRUE(lib.getExportButton().isVisible());
        EXPECT_FALSE(lib.hasUnsavedTags());
        EXPECT_FALSE(lib.hasUnsavedNotes());
        if (user)
        {
            EXPECT_TRUE(restarted->getPresetManager().isCurrentPresetUserFile());
            EXPECT_TRUE(lib.getDeleteButton().isVisible());
        }
        restarted->editorBeingDeleted(editor.get());
        editor.reset();
    }
}

// Two files that share author and name (an earlier version kept a control character in one
// name, dropped now) are two rows with a star each: starring one stars only its row, choosing it
// marks only its row, and a host's saved state brings back that file with its star.
TEST(Librarian, TwoFilesOfOneNameKeepTheirOwnStarsAndRows)
{
    juce::MemoryBlock state;
    juce::String oldFile;
    {
        Rig rig;
        auto& lib = rig.lib();
        auto& library = rig.library();
        const juce::File folder = library.getUserPresetFolder();
        for (const auto& [leaf, name] : { std::pair { "Qx Twin.velmoraPreset", "Qx Twin" }, std::pair { "Qx Twin_.velmoraPreset", "Qx Twin&#1;" } })
            ASSERT_TRUE(folder.getChildFile(leaf).replaceWithText(juce::String("<Tyrn version=\"6\" name=\"") + name
                                                                   + "\" author=\"User\" date=\"1600000000000\"/>"));
        oldFile = folder.getChildFile("Qx Twin_.velmoraPreset").getFullPathName();
        library.rebuildLibrary();
        lib.getSearchField().setText("Qx Twin", true);
        runMessages(100);
        ASSERT_EQ(lib.getNumRows(), 2);
        const int oldRow = lib.getFilteredPresets()[0].filePath == oldFile ? 0 : 1;
        const int otherRow = 1 - oldRow;

        lib.listBoxItemClicked(oldRow, rig.rowClickAt(2.0f));
        EXPECT_TRUE(library.isFavourite(lib.getFilteredPresets()[oldRow].key));
        EXPECT_FALSE(library.isFavourite(lib.getFilteredPresets()[otherRow].key));

        lib.listBoxItemClicked(oldRow, rig.rowClickAt(500.0f));
        runMessages(100);
        EXPECT_EQ(library.getCurrentPreset().filePath, oldFile);
        EXPECT_TRUE(lib.isCurrentPresetRow(oldRow));
        EXPECT_FALSE(lib.isCurrentPresetRow(otherRow));
        EXPECT_EQ(lib.getList().getSelectedRow(), oldRow);
        auto& star = rig.editor->getTopMenu().getPresetSelector().getFavouriteButton();
        rig.editor->getTopMenu().getPresetSelector().refresh();
        EXPECT_TRUE(star.getToggleState());
        rig.processor->getStateInformation(state);
    }

    auto restarted = std::make_unique<VelmoraProcessor>();
    restarted->prepareToPlay(48000.0, 256);
    restarted->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    std::unique_ptr<VelmoraEditor> editor(static_cast<VelmoraEditor*>(restarted->createEditorIfNeeded()));
    runMessages(100);
    auto& library = restarted->getPresetManager();
    EXPECT_EQ(library.getCurrentPreset().filePath, oldFile);
    EXPECT_TRUE(library.isCurrentPresetUserFile());
    editor->getTopMenu().getPresetSelector().refresh();
    EXPECT_TRUE(editor->getTopMenu().getPresetSelector().getFavouriteButton().getToggleState());
    EXPECT_FALSE(library.isFavourite("User:Qx Twin"));
    restarted->editorBeingDeleted(editor.get());
    editor.reset();
}

// A state an earlier version saved for a preset whose name shows nothing (marks, joiners or
// direction marks alone, or no name at all) reopens with "No Name" wherever the current preset's
// name is shown, never blank: the top bar's selector and the Preset Name pane, in an editor opened
// after the restore and in one open during it.
TEST(Librarian, ARestoredNameThatShowsNothingIsShownAsNoName)
{
    juce::MemoryBlock saved;
    {
        Rig rig;
        saved = stateOf(*rig.processor);
    }
    const auto document = documentOf(saved);
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(document->hasAttribute("name"));
    const juce::String noName = "No Name";
    const juce::String blanks[] = {
        utf8("\xcc\x81\xcc\x88"),         // two combining marks
        utf8("\xe2\x80\x8b\xe2\x80\x8f"), // zero-width space, right-to-left mark
        utf8("\xe2\x80\x8d \xef\xbb\xbf"), // joiner, space, byte order mark
        {},
    };
    for (const auto& blank : blanks)
    {
        SCOPED_TRACE(juce::String::toHexString(blank.toRawUTF8(), static_cast<int>(blank.getNumBytesAsUTF8())));
        document->setAttribute("name", blank);
        const juce::MemoryBlock state = blobOf(*document);

        auto restarted = std::make_unique<VelmoraProcessor>();
        restarted->prepareToPlay(48000.0, 256);
        restore(*restarted, state);
        ASSERT_EQ(restarted->getPresetManager().getCurrentPreset().name, blank) << "the name as the state has it";
        std::unique_ptr<VelmoraEditor> editor(static_cast<VelmoraEditor*>(restarted->createEditorIfNeeded()));
        editor->togglePresetPanel();
        runMessages(100);
        auto& lib = dynamic_cast<LibrarianComponent&>(editor->getPresetPanel().getLibrarian());
        EXPECT_EQ(editor->getTopMenu().getPresetSelector().getNameButton().getButtonText(), noName);
        EXPECT_EQ(lib.getNameLabel().getText(), noName);
        restarted->editorBeingDeleted(editor.get());
        editor.reset();

        Rig rig;
        restore(*rig.processor, state);
        runMessages(100);
        EXPECT_EQ(rig.editor->getTopMenu().getPresetSelector().getNameButton().getButtonText(), noName);
        EXPECT_EQ(rig.lib().getNameLabel().getText(), noName);
    }
}

// Deleting the current preset marks nothing unsaved: the preset put in its place is as stored, and
// when the filter leaves none, the deleted preset's sound and name stay with their own tags and
// notes, not edits.
TEST(Librarian, DeletingThePresetLeavesNothingMarkedUnsaved)
{
    for (const bool another : { true, false })
    {
        SCOPED_TRACE(another ? "another preset takes its place" : "none left in the list");
        Rig rig;
        auto& lib = rig.lib();
        auto& library = rig.library();
        if (another)
            rig.saveUserPreset("Gone A", { "Bass" });
        rig.saveUserPreset("Gone B", { "Acid", "Bass" });
        library.getCurrentPreset().notes = "a note";
        ASSERT_TRUE(library.saveCurrentPreset());
        rig.click(lib.getUserOnlyToggle());
        lib.getSearchField().setText("Gone", true);
        runMessages(100);
        ASSERT_EQ(lib.getNumRows(), another ? 2 : 1);

        ASSERT_TRUE(library.deleteCurrentPreset());
        runMessages(100);
        lib.refresh();
        EXPECT_EQ(library.getCurrentPreset().name, another ? "Gone A" : "Gone B");
        EXPECT_FALSE(lib.hasUnsavedTags());
        EXPECT_FALSE(lib.hasUnsavedNotes());
    }
}

// Tags added in any order and then saved are saved: nothing stays marked.
TEST(Librarian, TagsAddedOutOfOrderAreNotMarkedOnceSaved)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    rig.saveUserPreset("Tag Source", { "Zed", "Alpha", "Mid" });
    rig.saveUserPreset("Mine");
    for (const char* tag : { "Zed", "Alpha", "Mid" })
        for (auto& b : lib.getTagEditorButtons())
            if (b->getButtonText() == tag)
            {
                rig.click(*b);
                break;
            }
    EXPECT_TRUE(lib.hasUnsavedTags());
    ASSERT_TRUE(library.saveCurrentPreset());
    runMessages();
    lib.refresh();
    EXPECT_FALSE(lib.hasUnsavedTags());
}

// A search that nothing matches leaves the arrows nothing to step through: the preset bar shows
// that a filter narrows them, and an arrow (or an arrow key) says why nothing happens.
TEST(Librarian, ArrowsWithAFilterThatMatchesNothingSaySo)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& selector = rig.editor->getTopMenu().getPresetSelector();
    const juce::String name = rig.library().getCurrentPreset().name;
    runMessages(100);
    EXPECT_FALSE(selector.isFilterMarked());

    lib.getSearchField().setText("nothing is called this", true);
    runMessages(100);
    ASSERT_EQ(lib.getNumRows(), 0);
    EXPECT_TRUE(selector.isFilterMarked());
    EXPECT_EQ(selector.getNextButton().getTooltip(), PresetSelector::kFilteredTooltip);

    rig.click(selector.getNextButton());
    EXPECT_EQ(selector.getNameButton().getButtonText(), PresetSelector::kNothingMatchesText);
    EXPECT_EQ(rig.library().getCurrentPreset().name, name);
    saveShot(rig.editor->getTopMenu(), "top-bar-filter-matches-nothing");
    EXPECT_TRUE(runMessagesUntil([&] { return !selector.isShowingNotice(); }));
    EXPECT_EQ(selector.getNameButton().getButtonText(), name);

    EXPECT_TRUE(rig.editor->keyPressed(juce::KeyPress(juce::KeyPress::leftKey), rig.editor.get()));
    EXPECT_EQ(selector.getNameButton().getButtonText(), PresetSelector::kNothingMatchesText);

    lib.getSearchField().setText("", true);
    runMessages(100);
    EXPECT_FALSE(selector.isFilterMarked());
}

// Preset names in other scripts (files from a friend, a host's state) are drawn wherever a name
// is shown: the list's rows and tags, the name in the detail pane, the top bar's selector and the
// search field. Each place is measured against itself blank: a name drawn as nothing, or three
// names that look alike, fail.
namespace
{
int inkOfPicture(const juce::Image& image)
{
    return inkIn(image, image.getBounds());
}

juce::Image pictureOf(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

// Saves the current sound as a user preset of that name with one tag, in `file` (by default the
// library's file for the name).
bool saveNamed(PluginPresetManager& library, const juce::String& name, const juce::String& tag, juce::File file = {})
{
    PresetRecord record = library.getCurrentPreset();
    record.name = name;
    record.tags = juce::StringArray(tag);
    return library.savePresetToFile(file == juce::File() ? library.getUserPresetFile(name) : file, record, false);
}

// Where the librarian lists the preset of that name, or -1.
int rowOf(LibrarianComponent& lib, const juce::String& name)
{
    const auto& presets = lib.getFilteredPresets();
    for (int i = 0; i < presets.size(); ++i)
        if (presets.getReference(i).name == name)
            return i;
    return -1;
}

// The librarian's row for the preset of that name as the list paints it, 1000 units wide.
juce::Image rowPicture(LibrarianComponent& lib, const juce::String& name)
{
    const int rowHeight = lib.getList().getRowHeight();
    juce::Image image(juce::Image::RGB, 1000, rowHeight, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    const int row = rowOf(lib, name);
    EXPECT_GE(row, 0) << name << " is not listed";
    lib.paintListBoxItem(row, g, image.getWidth(), rowHeight, false);
    return image;
}
} // namespace

TEST(Librarian, NamesInEveryScriptAreDrawnInTheListThePaneAndTheSelector)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    auto& selector = rig.editor->getTopMenu().getPresetSelector();

    const juce::String latin = "Cafe Bass";
    const juce::String accented = utf8("Cafe\xcc\x81 Bass");                                     // e + combining acute
    const juce::String hebrew = utf8("\xd7\x91\xd7\xa1 \xd7\xa2\xd7\x9e\xd7\x95\xd7\xa7");          // בס עמוק
    const juce::String arabic = utf8("\xd8\xa8\xd8\xa7\xd8\xb3 \xd8\xb9\xd9\x85\xd9\x8a\xd9\x82");  // باس عميق
    const juce::String japanese = utf8("\xe6\xb7\xb1\xe3\x81\x84\xe3\x83\x99\xe3\x83\xbc\xe3\x82\xb9"); // 深いベース
    const juce::String hebrewTag = utf8("\xd7\x9b\xd7\x94\xd7\x94");                             // כהה
    const juce::String others[] = { hebrew, arabic, japanese, accented };
    for (const auto& name : { latin, hebrew, arabic, japanese, accented })
    {
        ASSERT_TRUE(saveNamed(library, name, name == hebrew ? hebrewTag : juce::String("Bass"))) << name;
    }
    runMessages();
    lib.refresh();

    auto& list = lib.getList();
    const int rowHeight = list.getRowHeight();
    const juce::Rectangle<int> nameArea { 66, 2, 325, rowHeight - 4 }, tagArea { 393, 2, 335, rowHeight - 4 };

    // The rows: each name (and the Hebrew tag) has ink like a Latin name's, and no two alike.
    const auto latinRow = rowPicture(lib, latin);
    const int latinInk = inkIn(latinRow, nameArea);
    ASSERT_GT(latinInk, 200);
    std::map<juce::String, juce::Image> rows;
    for (const auto& name : others)
    {
        rows[name] = rowPicture(lib, name);
        EXPECT_GT(inkIn(rows[name], nameArea), latinInk / 3) << name << " drawn blank in its row";
    }
    EXPECT_GT(inkIn(rows[hebrew], tagArea), inkIn(latinRow, tagArea) / 3) << "the Hebrew tag drawn blank";
    for (const auto& a : { hebrew, arabic, japanese })
        for (const auto& b : { hebrew, arabic, japanese })
        {
            if (a != b)
                EXPECT_NE(inkIn(rows[a], nameArea), inkIn(rows[b], nameArea)) << a << " looks like " << b;
        }
    // The accent combines: no wider gap than between the words of the plain name.
    EXPECT_LE(widestGap(rows[accented], nameArea), widestGap(latinRow, nameArea) + 1);
    if (const auto dir = juce::SystemStats::getEnvironmentVariable("VELMORA_SHOT_DIR", {}); dir.isNotEmpty())
    {
        juce::Image stacked(juce::Image::RGB, 1000, rowHeight * 5, true);
        juce::Graphics g(stacked);
        g.drawImageAt(latinRow, 0, 0);
        for (int i = 0; i < 4; ++i)
            g.drawImageAt(rows[others[i]], 0, rowHeight * (i + 1));
        juce::File file = juce::File(dir).getChildFile("library-rows-in-scripts.png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(stacked, out);
    }

    // The detail pane's name and the selector, each against itself with no text.
    auto& nameLabel = lib.getNameLabel();
    auto& nameButton = selector.getNameButton();
    const auto showing = [&](const juce::String& name) {
        EXPECT_TRUE(library.selectPreset(rowOf(lib, name))) << name;
        runMessages();
        lib.updatePresetDetails();
        selector.refresh();
        EXPECT_EQ(nameLabel.getText(), name);
        EXPECT_EQ(nameButton.getButtonText(), name);
        return std::pair { pictureOf(nameLabel), pictureOf(nameButton) };
    };
    const auto [latinLabel, latinButton] = showing(latin);
    nameLabel.setText({}, juce::dontSendNotification);
    nameButton.setButtonText({});
    const int blankLabelInk = inkOfPicture(pictureOf(nameLabel)), blankButtonInk = inkOfPicture(pictureOf(nameButton));
    const int latinLabelInk = inkOfPicture(latinLabel) - blankLabelInk, latinButtonInk = inkOfPicture(latinButton) - blankButtonInk;
    ASSERT_GT(latinLabelInk, 200);
    ASSERT_GT(latinButtonInk, 100);
    for (const auto& name : others)
    {
        const auto [label, button] = showing(name);
        EXPECT_GT(inkOfPicture(label) - blankLabelInk, latinLabelInk / 3) << name << " blank in the preset panel";
        EXPECT_GT(inkOfPicture(button) - blankButtonInk, latinButtonInk / 3) << name << " blank in the selector";
        if (name == accented)
        {
            EXPECT_LE(widestGap(label, label.getBounds()), widestGap(latinLabel, latinLabel.getBounds()) + 1);
            EXPECT_LE(widestGap(button, button.getBounds()), widestGap(latinButton, latinButton.getBounds()) + 1);
        }
        if (name == japanese)
        {
            saveShot(rig.editor->getPresetPanel(), "preset-panel-japanese-name");
            saveShot(rig.editor->getTopMenu(), "top-bar-japanese-name");
        }
    }

    // A letter typed into the search shows in the field, and finds the one preset.
    auto& search = lib.getSearchField();
    search.setText(" ", true);
    runMessages();
    const int blankSearchInk = inkOfPicture(pictureOf(search));
    search.setText(utf8("\xd7\x91"), true); // ב
    runMessages();
    EXPECT_GT(inkOfPicture(pictureOf(search)) - blankSearchInk, 20) << "the typed letter is not shown";
    ASSERT_EQ(lib.getFilteredPresets().size(), 1);
    EXPECT_EQ(lib.getFilteredPresets().getReference(0).name, hebrew);
    saveShot(rig.editor->getPresetPanel(), "preset-panel-search-hebrew");
    search.setText({}, true);
    runMessages();
    lib.refresh();
    saveShot(rig.editor->getPresetPanel(), "preset-panel-names-in-scripts");
}

// Right-to-left names read from the right wherever a name is drawn, with Arabic letters joined:
// each place draws what JUCE draws for the name put in order by hand. The list's rows are held
// against JUCE drawing the ordered name in the row's layout; the pane's name, the selector and a
// tag button against themselves showing the ordered name with its order forced (the controls
// that force it draw nothing), and not as the letters are stored.
TEST(Librarian, RightToLeftNamesAreDrawnInReadingOrderInTheListThePaneTheSelectorAndTags)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    auto& selector = rig.editor->getTopMenu().getPresetSelector();
    const juce::String forceLeftToRight = utf8("\u202d"), endForce = utf8("\u202c");

    const juce::String tag = utf8("כהה"), tagDrawn = utf8("ההכ");
    const struct
    {
        juce::String name, drawn;
    } names[] = {
        { utf8("עמוק"), utf8("קומע") },
        { utf8("Bass עמוק 2"), utf8("Bass 2 קומע") }, // the number goes with the Hebrew word before it
        // Joined forms (ق final, ي and م medial, ع initial; س isolated, ا final, ب initial), the
        // first word on the right.
        { utf8("باس عميق"), codePoints({ 0xfed6, 0xfef4, 0xfee4, 0xfecb, ' ', 0xfeb1, 0xfe8e, 0xfe91 }) },
        // Marks stay after their letters: the brackets mirrored, the shin's points after it.
        { utf8("שִׁיר (בס)"), codePoints({ '(', 0x5e1, 0x5d1, ')', ' ', 0x5e8, 0x5d9, 0x5e9, 0x5b4, 0x5c1 }) },
        // ى final, ق medial with its fatha, ي medial, س initial with its kasra, و final, م initial
        // with its damma.
        { utf8("مُوسِيقَى"), codePoints({ 0xfef0, 0xfed8, 0x64e, 0xfef4, 0xfeb3, 0x650, 0xfeee, 0xfee3, 0x64f }) },
    };
    for (const auto& n : names)
    {
        ASSERT_TRUE(saveNamed(library, n.name, tag)) << n.name;
    }
    runMessages();
    lib.refresh();

    const int rowHeight = lib.getList().getRowHeight();
    const juce::Rectangle<int> nameArea { 66, 0, 325, rowHeight }, tagArea { 393, 0, 335, rowHeight };
    const auto asJuceDraws = [&](const juce::String& text, juce::Rectangle<int> area) {
        juce::Image image(juce::Image::RGB, 1000, rowHeight, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.setFont(fontForStyle("Book", 30.0f));
        g.setColour(juce::Colour(ZNColours::text));
        g.drawText(text, area, juce::Justification::centredLeft, true);
        return image;
    };
    const auto sameIn = [](const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area) {
        for (int y = area.getY() + 2; y < area.getBottom() - 2; ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };
    const auto same = [&](const juce::Image& a, const juce::Image& b) {
        return sameIn(a, b, a.getBounds().expanded(0, 2));
    };

    for (const auto& n : names)
    {
        const auto image = rowPicture(lib, n.name);
        EXPECT_TRUE(sameIn(image, asJuceDraws(n.drawn, nameArea), nameArea)) << n.name << ": the row's name";
        EXPECT_FALSE(sameIn(image, asJuceDraws(n.name, nameArea), nameArea)) << n.name << ": drawn as stored";
        EXPECT_TRUE(sameIn(image, asJuceDraws(tagDrawn, tagArea), tagArea)) << n.name << ": the row's tag";
    }

    auto& nameLabel = lib.getNameLabel();
    auto& nameButton = selector.getNameButton();
    for (const auto& n : names)
    {
        int index = -1;
        for (int i = 0; i < lib.getFilteredPresets().size(); ++i)
            if (lib.getFilteredPresets().getReference(i).name == n.name)
                index = i;
        ASSERT_TRUE(library.selectPreset(index)) << n.name;
        runMessages();
        lib.updatePresetDetails();
        selector.refresh();
        ASSERT_EQ(nameLabel.getText(), n.name);
        ASSERT_EQ(nameButton.getButtonText(), n.name);
        const auto label = pictureOf(nameLabel), button = pictureOf(nameButton);
        if (n.name == names[0].name)
        {
            saveShot(rig.editor->getPresetPanel(), "preset-panel-hebrew-name");
            saveShot(rig.editor->getTopMenu(), "top-bar-hebrew-name");
        }
        if (n.name == names[2].name)
        {
            saveShot(rig.editor->getPresetPanel(), "preset-panel-arabic-name");
            saveShot(rig.editor->getTopMenu(), "top-bar-arabic-name");
        }
        if (n.name == names[4].name)
        {
            saveShot(rig.editor->getPresetPanel(), "preset-panel-arabic-marked-name");
            saveShot(rig.editor->getTopMenu(), "top-bar-arabic-marked-name");
        }

        nameLabel.setText(forceLeftToRight + n.drawn + endForce, juce::dontSendNotification);
        nameButton.setButtonText(forceLeftToRight + n.drawn + endForce);
        EXPECT_TRUE(same(label, pictureOf(nameLabel))) << n.name << ": the pane's name";
        EXPECT_TRUE(same(button, pictureOf(nameButton))) << n.name << ": the selector";
        nameLabel.setText(forceLeftToRight + n.name + endForce, juce::dontSendNotification);
        nameButton.setButtonText(forceLeftToRight + n.name + endForce);
        EXPECT_FALSE(same(label, pictureOf(nameLabel))) << n.name << ": the pane's name drawn as stored";
        EXPECT_FALSE(same(button, pictureOf(nameButton))) << n.name << ": the selector drawn as stored";

        ZNJuceButtonText* tagButton = nullptr;
        for (auto& b : lib.getTagEditorButtons())
            if (b->getButtonText() == tag)
                tagButton = b.get();
        ASSERT_NE(tagButton, nullptr);
        const auto tagPicture = pictureOf(*tagButton);
        tagButton->setButtonText(forceLeftToRight + tagDrawn + endForce);
        EXPECT_TRUE(same(tagPicture, pictureOf(*tagButton))) << "the tag button";
        tagButton->setButtonText(tag);
    }

    // A long name keeps its beginning in the top bar: the first word on the right.
    const juce::String longName = utf8("באס עמוק מאוד עם פילטר סגור ומעטפת ארוכה");
    nameButton.setButtonText(longName);
    const auto longPicture = pictureOf(nameButton);
    saveShot(rig.editor->getTopMenu(), "top-bar-long-hebrew-name");
    nameButton.setButtonText(forceLeftToRight + toDrawingOrder(longName) + endForce);
    EXPECT_FALSE(same(longPicture, pictureOf(nameButton))) << "cut at the name's beginning";
    // The delete and overwrite questions name it from its beginning, line after line.
    library.getCurrentPreset().name = longName;
    rig.editor->getDeletePopup()->show();
    saveShot(*rig.editor->getDeletePopup(), "delete-long-hebrew-name");
    rig.editor->getDeletePopup()->setVisible(false);
    rig.editor->getOverwritePopup()->showForSaveAs(longName);
    saveShot(*rig.editor->getOverwritePopup(), "overwrite-long-hebrew-name");
    rig.editor->getOverwritePopup()->setVisible(false);
    selector.refresh();
    lib.refresh();
    saveShot(rig.editor->getPresetPanel(), "preset-panel-right-to-left-names");
}

// A user file whose name and file name both show nothing is listed as "No Name", as the top bar
// calls it, not as a blank row.
TEST(Librarian, APresetWhoseNameAndFileNameShowNothingIsListedAsNoName)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    const juce::String invisible = utf8("\u200b\u200d");
    ASSERT_TRUE(saveNamed(library, invisible, "Bass",
                          library.getUserPresetFolder().getChildFile(invisible + "." + library.getFileExtension())));
    library.rebuildLibrary();
    runMessages();
    lib.refresh();
    const int row = rowOf(lib, invisible);
    ASSERT_GE(row, 0) << "the file is not listed";

    const int rowHeight = lib.getList().getRowHeight();
    const juce::Rectangle<int> nameArea { 66, 0, 325, rowHeight };
    juce::Image noName(juce::Image::RGB, 1000, rowHeight, true, juce::SoftwareImageType());
    {
        juce::Graphics g(noName);
        g.setFont(fontForStyle("Book", 30.0f));
        g.setColour(juce::Colour(ZNColours::text));
        g.drawText("No Name", nameArea, juce::Justification::centredLeft, true);
    }
    const auto listed = rowPicture(lib, invisible);
    for (int y = 2; y < rowHeight - 2; ++y)
        for (int x = nameArea.getX(); x < nameArea.getRight(); ++x)
            ASSERT_EQ(listed.getPixelAt(x, y), noName.getPixelAt(x, y)) << "at " << x << ", " << y;

    ASSERT_TRUE(library.selectPreset(row));
    runMessages();
    EXPECT_EQ(rig.editor->getTopMenu().getPresetSelector().getNameButton().getButtonText(), "No Name");
}

// Names and tags typed or stored with their accents spelt either way (a composed letter, or a
// letter and a combining mark) are one: the search finds both, the filter panel and the tag
// editor show one button, and that button is on for either spelling.
TEST(Librarian, NamesAndTagsInEitherSpellingAreOne)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    const juce::String composed = utf8("Caf\xc3\xa9"), decomposed = utf8("Cafe\xcc\x81");
    for (const auto& [name, tag] : { std::pair { decomposed + " Sub", decomposed }, std::pair { "Deep " + composed, composed } })
    {
        ASSERT_TRUE(saveNamed(library, name, tag,
                              library.getUserPresetFolder().getChildFile(name.replaceCharacter(' ', '-') + ".velmoraPreset")));
    }
    runMessages();
    lib.refresh();

    auto& search = lib.getSearchField();
    for (const auto& typed : { composed, decomposed, utf8("CAF\xc3\x89") })
    {
        search.setText(typed, true);
        runMessages();
        EXPECT_EQ(lib.getFilteredPresets().size(), 2) << typed;
    }
    search.setText({}, true);
    runMessages();

    rig.click(lib.getFilterButton());
    int cafeButtons = 0;
    for (auto& b : lib.getTagFilterButtons())
        cafeButtons += fold::sameText(b->getButtonText(), composed) ? 1 : 0;
    EXPECT_EQ(cafeButtons, 1);
    rig.click(lib.getFilterButton());

    // The preset whose tag is spelt the other way: its one button is on, and a click takes it off.
    ASSERT_TRUE(library.selectPreset(rowOf(lib, decomposed + " Sub")));
    runMessages();
    lib.refresh();
    ZNJuceButtonText* cafe = nullptr;
    int shown = 0;
    for (auto& b : lib.getTagEditorButtons())
        if (fold::sameText(b->getButtonText(), composed))
        {
            cafe = b.get();
            ++shown;
        }
    EXPECT_EQ(shown, 1);
    ASSERT_NE(cafe, nullptr);
    EXPECT_TRUE(cafe->getToggleState());
    rig.click(*cafe);
    EXPECT_TRUE(library.getCurrentPreset().tags.isEmpty()) << library.getCurrentPreset().tags.joinIntoString(";");
}

// With 2,306 presets the count reads "2306 Presets" in full, at the smallest editor, the largest
// and on a screen that doubles it: its ink reaches as far as the whole text does.
TEST(Librarian, TheCountIsShownWholeAtEveryEditorSize)
{
    Rig rig;
    auto& lib = rig.lib();
    auto& library = rig.library();
    const int shipped = library.getNumPresets();
    ASSERT_LT(shipped, 2306);
    for (int i = shipped; i < 2306; ++i)
        library.getUserPresetFolder()
            .getChildFile("User " + juce::String(i) + ".velmoraPreset")
            .replaceWithText("<Tyrn version=\"6\" name=\"User " + juce::String(i) + "\" author=\"User\"/>");
    library.rebuildLibrary();
    lib.refresh();
    ASSERT_EQ(lib.getFilteredPresets().size(), 2306);

    const juce::String text = "2306 Presets";
    const float width = fontForStyle("Book", 28.0f).getStringWidthFloat(text);
    const juce::Rectangle<int> area { 50, 112, 400, 40 };
    for (const float scale : { 768.0f / 2048.0f, 0.5f, 0.75f, 1.0f, 2.0f })
    {
        const juce::Image shot = lib.createComponentSnapshot(area, true, scale);
        int right = -1, left = shot.getWidth();
        for (int x = 0; x < shot.getWidth(); ++x)
            if (inkIn(shot, { x, 0, 1, shot.getHeight() }) > 0)
            {
                left = std::min(left, x);
                right = x;
            }
        ASSERT_GE(right, 0) << "no count at scale " << scale;
        // Measured in the librarian's own units from where the text starts.
        EXPECT_GE((right - left + 1) / scale, width - 6.0f) << "the count is cut at scale " << scale;
        if (scale == 0.5f)
            saveShot(lib, "library-count-2306");
    }
}

TEST(Librarian, Pictures)
{
    Rig rig;
    auto& lib = rig.lib();
    ASSERT_TRUE(rig.library().selectPreset(7));
    runMessages();
    rig.click(lib.getFilterButton());
    auto& e = *rig.editor;
    saveShot(e.getTopMenu(), "top-bar-preset-panel");
    saveShot(e.getPresetPanel(), "preset-panel-filter-open");
    // The headers, and a tag edit not saved yet.
    rig.click(lib.getFilterButton());
    rig.saveUserPreset("Edited", { "Bass" });
    for (auto& b : lib.getTagEditorButtons())
        if (b->getButtonText() == "Dark")
        {
            rig.click(*b);
            break;
        }
    saveShot(e.getPresetPanel(), "preset-panel-unsaved-tags");
    e.togglePresetPanel();
    saveShot(e.getTopMenu(), "top-bar");
    SUCCEED();
}
} // namespace velmora::test
