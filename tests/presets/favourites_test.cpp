// Favourites in the settings file, shared by instances and processes, and tags of the current
// preset.

#include "preset_test_support.h"
#include "support/test_process.h"
#include "support/unicode_text.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

    // Empty tags are not added.
    library.addTagToCurrentPreset("");
    library.addTagToCurrentPreset("   ");
    EXPECT_EQ(library.getCurrentPreset().tags, juce::StringArray("Bass", "Dark"));
    EXPECT_EQ(recorder.modified.size(), 1);

    // Nothing was saved: a rescan forgets the new tag.
    library.rebuildLibrary();
    EXPECT_EQ(library.getAllTags(), juce::StringArray("Bass"));
    library.removePresetModifyListener(&recorder);
}

// A preset's tags are a set, compared as the librarian's tag buttons compare them (one spelling,
// letter case counting), and hold at most 256: a tag the preset has, typed again in any spelling,
// changes nothing, and a 257th is refused with a message when added, so that what Save writes is
// what the next load reads.
TEST_F(FavouritesTest, APresetsTagsAreASetOfAtMost256)
{
    using test::utf8;
    struct Problems final : PresetProblemListener
    {
        void presetOperationFailed(const juce::String& title, const juce::String& message) override
        {
            told.add(title + " | " + message);
        }
        juce::StringArray told;
    };
    const juce::String cafe = utf8("Caf\xC3\xA9"), cafeDecomposed = utf8("Cafe\xCC\x81");
    struct Case
    {
        juce::String had;   // the file's "tags"
        juce::String added;
        juce::StringArray after;
    };
    const Case cases[] = {
        { "Bass;Round", "Bass", { "Bass", "Round" } },
        { "Bass;Round", " Round ", { "Bass", "Round" } },
        { "Bass", "bass", { "Bass", "bass" } }, // letter case counts, as in the tag list
        { cafe, cafeDecomposed, { cafe } },
        { utf8("\xD7\x91\xD7\xA1"), utf8("\xD7\x91\xD7\xA1"), { utf8("\xD7\x91\xD7\xA1") } },
        { "same;same;Bass", "same", { "Bass", "same" } }, // as an earlier version could store them
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.had + " + " + c.added);
        FakeHost host({ presetText("Tagged", "Zarn", c.had) });
        host.library->rebuildLibrary();
        ASSERT_TRUE(host.library->selectPreset(0));
        host.library->addTagToCurrentPreset(c.added);
        juce::StringArray got = host.library->getCurrentPreset().tags, want = c.after;
        got.sort(false);
        want.sort(false);
        EXPECT_EQ(got, want);
    }

    FakeHost host;
    auto& library = *host.library;
    juce::StringArray full;
    for (int i = 0; i < kMaxTagsPerPreset; ++i)
        full.add("t" + juce::String(i));
    host.writeUserFile("Full.velmoraPreset", presetText("Full", "User", full.joinIntoString(";")));
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(library.indexOfFilteredPreset("User:Full")));
    ASSERT_EQ(library.getCurrentPreset().tags.size(), kMaxTagsPerPreset);
    Problems problems;
    library.addPresetProblemListener(&problems);
    library.addTagToCurrentPreset("One More");
    library.removePresetProblemListener(&problems);
    EXPECT_EQ(library.getCurrentPreset().tags.size(), kMaxTagsPerPreset);
    EXPECT_FALSE(library.getCurrentPreset().tags.contains("One More"));
    ASSERT_EQ(problems.told.size(), 1);
    EXPECT_TRUE(problems.told[0].contains("at most 256 tags")) << problems.told[0];
    EXPECT_FALSE(library.getAllTags().contains("One More"));

    // Saved and read back whole.
    ASSERT_TRUE(library.saveCurrentPreset());
    const PresetRecord back = PresetRecord::fromXmlText(library.getUserPresetFile("Full").loadFileAsString());
    EXPECT_EQ(back.tags.size(), kMaxTagsPerPreset);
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

// ---------------------------------------------------------------- several processes

namespace
{
// A writer process is this test program run again with the writer's part in its environment:
// "<writer>:<stars>:<start, ms since 1970>:<period ms>".
constexpr const char* kWriterVariable = "VELMORA_FAVOURITE_WRITER";
constexpr const char* kWriterTest = "FavouriteWriterProcess.MarksItsPresetsOnTheBeat";

juce::String starKey(int writer, int star)
{
    return "User:Writer " + juce::String(writer) + " preset " + juce::String(star);
}

juce::int64 wallMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

pid_t startWriter(const std::string& part, const juce::File& log)
{
    return velmora::test::startThisTestProgram(kWriterTest, kWriterVariable, part, log);
}

// Waits for the process to end; false when it did not end within the time (it is then ended).
bool waitForExit(pid_t pid, int& status, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}
} // namespace

// One of the writers of the test below; skipped when the program was not started as one.
TEST(FavouriteWriterProcess, MarksItsPresetsOnTheBeat)
{
    const char* part = std::getenv(kWriterVariable);
    if (part == nullptr)
        GTEST_SKIP() << "a writer process of ThreeProcessesMarkingAtOnceKeepEveryFavourite";
    const juce::StringArray fields = juce::StringArray::fromTokens(part, ":", "");
    ASSERT_EQ(fields.size(), 4) << part;
    const int writer = fields[0].getIntValue();
    const int stars = fields[1].getIntValue();
    const juce::int64 start = fields[2].getLargeIntValue();
    const int period = fields[3].getIntValue();
    if (JuceShutdown::instance() == nullptr)
        JuceShutdown::instance() = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    FakeHost host;
    for (int star = 0; star < stars; ++star)
    {
        // Every writer marks on the same beat of the wall clock.
        const juce::int64 wait = start + static_cast<juce::int64>(star) * period - wallMillis();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        host.library->toggleFavourite(starKey(writer, star));
    }
    EXPECT_TRUE(host.settings.flush());
    EXPECT_FALSE(host.settings.hasPendingChanges());
}

// Processes sharing a configuration folder (the application and plug-ins in two hosts) each mark
// a preset at the same moments: every mark is kept, whichever process writes last.
TEST_F(FavouritesTest, ThreeProcessesMarkingAtOnceKeepEveryFavourite)
{
    constexpr int writers = 3;
    constexpr int stars = 200;
    constexpr int periodMs = 15;
    // Time for the writers to start (a sanitizer build starts slowly); a late one catches up.
    const juce::int64 start = wallMillis() + 2000;
    std::vector<pid_t> pids;
    std::vector<juce::File> logs;
    for (int w = 0; w < writers; ++w)
    {
        logs.push_back(home.root.getChildFile("writer-" + juce::String(w) + ".log"));
        const std::string part = std::to_string(w) + ":" + std::to_string(stars) + ":" + std::to_string(start) + ":"
                                 + std::to_string(periodMs);
        pids.push_back(startWriter(part, logs.back()));
        ASSERT_GT(pids.back(), 0) << "writer " << w << " did not start";
    }
    for (int w = 0; w < writers; ++w)
    {
        int status = 0;
        const bool ended = waitForExit(pids[static_cast<size_t>(w)], status, std::chrono::seconds(300));
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "writer " << w << ":\n" << logs[static_cast<size_t>(w)].loadFileAsString();
        EXPECT_TRUE(logs[static_cast<size_t>(w)].loadFileAsString().contains("[  PASSED  ] 1 test"))
            << logs[static_cast<size_t>(w)].loadFileAsString();
    }

    FakeHost reader;
    const juce::StringArray kept = reader.library->getFavourites();
    EXPECT_EQ(kept.size(), writers * stars);
    int missing = 0;
    for (int w = 0; w < writers; ++w)
        for (int s = 0; s < stars; ++s)
            missing += kept.contains(starKey(w, s)) ? 0 : 1;
    EXPECT_EQ(missing, 0) << "of " << writers * stars << " favourites";
}
