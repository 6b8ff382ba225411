// Favourites in the settings file, and tags of the current preset.

#include "preset_test_support.h"

using namespace velmora;
using namespace velmora::testing;

namespace
{
class FavouritesTest : public PresetTest
{
};
} // namespace

TEST_F(FavouritesTest, SettingTextParseTable)
{
    struct Case
    {
        const char* text;
        juce::StringArray keys;
    };
    const Case cases[] = {
        {"", {}},
        {"User:A;User:B", {"User:A", "User:B"}},
        {"User:A;;User:B", {"User:A", "", "User:B"}},
        {"User:A;User:A", {"User:A", "User:A"}},
        // A double quote is part of a key, not a quoting mark that would swallow the next key.
        {"User:Say \"Hi;User:B", {"User:Say \"Hi", "User:B"}},
        {"Zarn:\"A\";User:B;", {"Zarn:\"A\"", "User:B", ""}},
    };
    FakeHost host;
    auto& library = *host.library;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        host.settings.setValue("favorites", c.text);
        library.reloadFavourites();
        EXPECT_EQ(library.getFavourites(), c.keys);
        EXPECT_FALSE(library.isFavourite(""));
    }
}

TEST_F(FavouritesTest, ConstructionReadsTheSetting)
{
    {
        UserSettings settings("Velmora", ".prefs", "Zarn");
        settings.setValue("favorites", "User:A;Zarn:B");
        settings.flush();
    }
    FakeHost host;
    EXPECT_EQ(host.library->getFavourites(), juce::StringArray("User:A", "Zarn:B"));
}

// Two instances open at once share one list: marking or unmarking in one never drops what the
// other marked, whichever writes last.
TEST_F(FavouritesTest, TwoInstancesKeepEachOthersFavourites)
{
    FakeHost first;
    FakeHost second;
    first.library->toggleFavourite("User:A");
    second.library->toggleFavourite("Zarn:B");
    first.library->toggleFavourite("User:C");
    second.library->removeFavourite("User:C");
    first.settings.flush();
    second.settings.flush();

    FakeHost third;
    EXPECT_EQ(third.library->getFavourites(), juce::StringArray("User:A", "Zarn:B"));
}

TEST_F(FavouritesTest, ToggleRemoveRenameAndCase)
{
    FakeHost host;
    auto& library = *host.library;
    const auto setting = [&] { return host.settings.getValue("favorites"); };

    library.toggleFavourite("User:Bass");
    EXPECT_EQ(setting(), "User:Bass");
    library.toggleFavourite("User:bass");
    EXPECT_TRUE(library.isFavourite("User:Bass"));
    EXPECT_TRUE(library.isFavourite("User:bass"));
    library.toggleFavourite("User:bass");
    EXPECT_EQ(setting(), "User:Bass");
    // The setting holds the shared list: a change starts from what was last written there.
    host.settings.setValue("favorites", "User:Other;User:Bass");
    library.toggleFavourite("User:Bass");
    EXPECT_EQ(setting(), "User:Other");
    library.toggleFavourite("");
    EXPECT_EQ(setting(), "User:Other");
    library.removeFavourite("User:Other");
    EXPECT_EQ(setting(), "");
    EXPECT_TRUE(library.getFavourites().isEmpty());

    // Duplicates from the setting all go with one toggle.
    host.settings.setValue("favorites", "User:A;User:A;User:B");
    library.reloadFavourites();
    library.toggleFavourite("User:A");
    EXPECT_EQ(library.getFavourites(), juce::StringArray("User:B"));

    library.renameFavourite("User:B", "User:C");
    EXPECT_EQ(library.getFavourites(), juce::StringArray("User:C"));
    library.renameFavourite("User:Missing", "User:D");
    EXPECT_EQ(library.getFavourites(), juce::StringArray("User:C"));
    library.removeFavourite("User:C");
    EXPECT_EQ(setting(), "");
}

TEST_F(FavouritesTest, QuoteInANameSurvivesSaving)
{
    FakeHost host;
    auto& library = *host.library;
    library.toggleFavourite("User:Say \"Hi");
    library.toggleFavourite("User:B");
    // Keys with ";" (say from the settings migration) are written as the library keys them.
    library.setFavourites({"User:Say \"Hi", "User:B", "Zarn:Deep;Sub"});
    host.settings.flush();

    FakeHost reopened;
    EXPECT_EQ(reopened.library->getFavourites(), juce::StringArray({"User:Say \"Hi", "User:B", "Zarn:Deep_Sub"}));
    EXPECT_TRUE(reopened.library->isFavourite("User:B"));
}

TEST_F(FavouritesTest, AddingTagsToTheCurrentPreset)
{
    FakeHost host({presetText("Tagged", "Zarn", "Bass")});
    auto& library = *host.library;
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(0));
    ChangeRecorder recorder;
    library.addPresetModifyListener(&recorder);

    library.addTagToCurrentPreset("Dark");
    EXPECT_EQ(library.getAllTags(), juce::StringArray("Bass", "Dark"));
    EXPECT_EQ(library.getCurrentPreset().tags, juce::StringArray("Bass", "Dark"));
    EXPECT_EQ(recorder.modified, juce::StringArray("Tagged"));

    // A tag the record has is added again; the tag list keeps one.
    library.addTagToCurrentPreset("Bass");
    EXPECT_EQ(library.getCurrentPreset().tags, juce::StringArray("Bass", "Bass", "Dark"));
    EXPECT_EQ(library.getAllTags(), juce::StringArray("Bass", "Dark"));

    // Empty tags are not added.
    library.addTagToCurrentPreset("");
    library.addTagToCurrentPreset("   ");
    EXPECT_EQ(library.getCurrentPreset().tags.size(), 3);
    EXPECT_EQ(recorder.modified.size(), 2);

    // Nothing was saved: a rescan forgets the new tag.
    library.rebuildLibrary();
    EXPECT_EQ(library.getAllTags(), juce::StringArray("Bass"));
    library.removePresetModifyListener(&recorder);
}

// A favourite deleted or renamed is gone from (or moved in) the setting at once; a library made
// afresh on the same settings folder, as after a restart, shows what was shown before.
TEST_F(FavouritesTest, DeleteAndRenameCarryOverARestart)
{
    struct Case
    {
        const char* what;
        bool rename;
        juce::StringArray afterwards;
    };
    const Case cases[] = {
        {"delete", false, {"User:Other"}},
        {"rename", true, {"User:Other", "User:Renamed"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            FakeHost host;
            auto& library = *host.library;
            library.setFavourites({});
            ASSERT_TRUE(library.saveCurrentPresetAs("Other"));
            library.toggleFavourite(library.getCurrentPreset().key);
            ASSERT_TRUE(library.saveCurrentPresetAs("Starred"));
            library.toggleFavourite(library.getCurrentPreset().key);
            library.applyFilter();
            ASSERT_TRUE(library.isFavourite("User:Starred"));

            if (c.rename)
                ASSERT_TRUE(library.renamePreset("Starred", "Renamed"));
            else
                ASSERT_TRUE(library.deleteCurrentPreset());
            EXPECT_EQ(library.getFavourites(), c.afterwards);
            EXPECT_FALSE(library.isFavourite("User:Starred"));
        }

        // The restart: a new library on the same settings file, given a saved state of that name
        // (the host's session, or the app's state when nothing else was selected).
        FakeHost restarted;
        EXPECT_EQ(restarted.library->getFavourites(), c.afterwards);
        juce::ValueTree state("Tyrn");
        state.setProperty("name", c.rename ? "Renamed" : "Starred", nullptr);
        state.setProperty("author", "User", nullptr);
        restarted.library->setCurrentPresetFromState(state);
        EXPECT_EQ(restarted.library->isFavourite(restarted.library->getCurrentPreset().key), c.rename);
        restarted.userFolder().deleteRecursively();
        restarted.userFolder().createDirectory();
    }
}
