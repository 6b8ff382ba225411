#include "processor_fixture.h"

#include "common/settings_file.h"

#include "support/block_driver.h"
#include "support/host_locale.h"
#include "support/hostile_files.h"

#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Velmora";
    o.filenameSuffix = ".prefs";
    o.folderName = "Zarn";
    o.ignoreCaseOfKeyNames = true;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    return o;
}

// Writes a settings file as an older or another program would have left it.
void writeSettings(const juce::File& config, const std::vector<std::pair<const char*, const char*>>& values)
{
    const juce::File file = settingsFileIn(config);
    file.getParentDirectory().createDirectory();
    juce::PropertiesFile props(file, fileOptions());
    for (const auto& [key, value] : values)
        props.setValue(key, value);
    ASSERT_TRUE(props.save());
}

std::unique_ptr<juce::PropertiesFile> readSettings(const juce::File& config)
{
    return std::make_unique<juce::PropertiesFile>(settingsFileIn(config), fileOptions());
}

void writeUserPreset(const juce::File& config, const juce::String& name)
{
    const juce::File folder = config.getChildFile("Zarn").getChildFile("User Presets").getChildFile("Velmora");
    folder.createDirectory();
    folder.getChildFile(name + ".velmoraPreset").replaceWithText("<Tyrn name=\"" + name + "\" author=\"Me\"/>");
}

class Settings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuce();
        config = freshConfigFolder();
    }
    juce::File config;
};
} // namespace

TEST_F(Settings, ANewUserGetsTheDefaultsWrittenInTheXdgFolder)
{
    {
        VelmoraProcessor p;
        Sugar& engine = *p.getEngine();
        EXPECT_FALSE(engine.getSilentPresetChanges());
        EXPECT_FALSE(engine.getSendNotes());
        EXPECT_FALSE(engine.getSendPolyPressure());
        EXPECT_FALSE(engine.getSendChannelPressure());
        EXPECT_FALSE(engine.getSendVelocity());
        EXPECT_FALSE(engine.getSendControls());
        EXPECT_FALSE(engine.getLoadPitchBendFromPreset());
        EXPECT_TRUE(engine.getLoadMappingFromPreset());
        EXPECT_TRUE(engine.isCcMapActive());
        EXPECT_EQ(engine.getPitchBendRange(), 2);
        EXPECT_EQ(engine.getMidiInputChannel(), 0);
        EXPECT_FALSE(p.getGraph().showOutputVu);
        EXPECT_EQ(p.getSettings().getFile(), settingsFileIn(config));
    }
    // Written when the processor goes away (or 3 s after the change).
    ASSERT_TRUE(settingsFileIn(config).existsAsFile());
    const auto props = readSettings(config);
    EXPECT_EQ(props->getValue("version"), "2");
    EXPECT_EQ(props->getValue("loadMappingFromPreset"), "1");
    EXPECT_EQ(props->getValue("ccMapActive"), "1");
    EXPECT_EQ(props->getValue("pitchBendRange"), "2");
    EXPECT_FALSE(props->containsKey("midiMap")); // the plug-in keeps its map in the host state
    EXPECT_FALSE(props->containsKey("silentPresetChanges"));
    EXPECT_FALSE(juce::File("~/Zarn").exists()); // never loose in the home folder
}

TEST_F(Settings, MigrationConvertsOldFavouritesOnce)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> before;
        const char* version;    // expected afterwards
        const char* favorites;  // expected, nullptr for absent
        bool favouritesRemoved; // the old key is gone
    };
    const Case cases[] = {
        { "version 1 with three old names", { { "version", "1" }, { "favourites", "Init;U;Nobody" } }, "1",
          "Zarn:Init;User:U", true },
        { "no version", { { "favourites", "Round Bottom" } }, "2", "Zarn:Round Bottom", true },
        { "already migrated", { { "version", "2" }, { "favourites", "Init" } }, "2", nullptr, false },
        { "new list joins the old", { { "version", "1" }, { "favorites", "Zarn:Old" }, { "favourites", "Init" } }, "1",
          "Zarn:Old;Zarn:Init", true },
        { "nothing to migrate", { { "version", "0" } }, "0", nullptr, true },
    };
    for (const Case& c : cases)
    {
        config = freshConfigFolder();
        writeUserPreset(config, "U");
        writeSettings(config, c.before);
        {
            VelmoraProcessor p;
        }
        const auto props = readSettings(config);
        EXPECT_EQ(props->getValue("version"), c.version) << c.name;
        if (c.favorites != nullptr)
            EXPECT_EQ(props->getValue("favorites"), c.favorites) << c.name;
        else
            EXPECT_FALSE(props->containsKey("favorites")) << c.name;
        EXPECT_EQ(!props->containsKey("favourites"), c.favouritesRemoved) << c.name;
    }
}

TEST_F(Settings, KeysMatchIgnoringCaseAndThePluginKeepsItsChannelsFromTheHost)
{
    writeSettings(config, { { "version", "2" },
                            { "PitchBendRange", "7" },
                            { "midiInChannel", "5" },
                            { "silentPresetChanges", "1" },
                            { "sendNotes", "1" },
                            { "ccMapActive", "0" },
                            { "showOutputVu", "1" } });
    {
        VelmoraProcessor p;
        Sugar& engine = *p.getEngine();
        EXPECT_EQ(engine.getPitchBendRange(), 7);
        EXPECT_EQ(engine.getMidiInputChannel(), 0);
        EXPECT_TRUE(engine.getSilentPresetChanges());
        EXPECT_TRUE(engine.getSendNotes());
        EXPECT_FALSE(engine.isCcMapActive());
        EXPECT_TRUE(p.getGraph().showOutputVu);
    }
    const auto props = readSettings(config);
    EXPECT_EQ(props->getValue("pitchBendRange"), "7");
    EXPECT_EQ(props->getValue("ccMapActive"), "0");
}

// Under a Turkish locale the C library's fold no longer pairs "I" with "i": keys written in
// capitals must still be found, and written back under the name the file gives them.
TEST_F(Settings, KeysMatchIgnoringCaseUnderATurkishLocale)
{
    writeSettings(config, { { "version", "2" },
                            { "PITCHBENDRANGE", "7" },
                            { "SILENTPRESETCHANGES", "1" },
                            { "ShowOutputVu", "1" },
                            { "FAVORITES", "Zarn:Init" } });
    {
        VELMORA_UNDER_TURKISH_LOCALE(locale);
        VelmoraProcessor p;
        Sugar& engine = *p.getEngine();
        EXPECT_EQ(engine.getPitchBendRange(), 7);
        EXPECT_TRUE(engine.getSilentPresetChanges());
        EXPECT_TRUE(p.getGraph().showOutputVu);
        EXPECT_EQ(p.getPresetManager().getFavourites(), juce::StringArray("Zarn:Init"));
        p.getPresetManager().toggleFavourite("Zarn:Bass");
        p.getSettings().flush();
    }
    const auto props = readSettings(config);
    const juce::StringArray& keys = props->getAllProperties().getAllKeys();
    EXPECT_TRUE(keys.contains("PITCHBENDRANGE", false) && !keys.contains("pitchBendRange", false))
        << keys.joinIntoString(",");
    EXPECT_TRUE(keys.contains("FAVORITES", false) && !keys.contains("favorites", false)) << keys.joinIntoString(",");
    EXPECT_EQ(props->getValue("FAVORITES"), "Zarn:Init;Zarn:Bass");
}

// The file's own letter case, which another program or a hand edit may have changed, reads the
// same under a Turkish locale as under "C": its root element, and a key it names twice.
TEST_F(Settings, AFilesLetterCaseReadsTheSameUnderATurkishLocale)
{
    struct Case
    {
        const char* what;
        const char* text;
    };
    const Case cases[] = {
        { "the root in small letters",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<properties>\n  <VALUE name=\"version\" val=\"2\"/>\n"
          "  <VALUE name=\"pitchBendRange\" val=\"7\"/>\n</properties>\n" },
        { "one key in two letter cases, the later one read",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"version\" val=\"2\"/>\n"
          "  <VALUE name=\"pitchBendRange\" val=\"3\"/>\n  <VALUE name=\"PITCHBENDRANGE\" val=\"7\"/>\n</PROPERTIES>\n" },
    };
    const juce::File file = settingsFileIn(config);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto pitchBendRange = [&] {
            file.getParentDirectory().createDirectory();
            EXPECT_TRUE(file.replaceWithText(c.text));
            CaptureStdout out;
            VelmoraProcessor p;
            EXPECT_EQ(out.take().find("damaged"), std::string::npos);
            return p.getEngine()->getPitchBendRange();
        };
        EXPECT_EQ(pitchBendRange(), 7);
        VELMORA_UNDER_TURKISH_LOCALE(locale);
        EXPECT_EQ(pitchBendRange(), 7);
        EXPECT_TRUE(keptDamagedCopies(file).isEmpty());
    }
}

TEST_F(Settings, WritersMergeInsteadOfOverwritingEachOther)
{
    UserSettings a("Velmora", ".prefs", "Zarn");
    UserSettings b("Velmora", ".prefs", "Zarn");
    a.setValue("fromA", "1");
    b.setValue("fromB", "2");
    a.setValue("shared", "a");
    ASSERT_TRUE(a.flush());
    b.setValue("shared", "b"); // the later change wins
    ASSERT_TRUE(b.flush());
    EXPECT_EQ(b.getValue("fromA"), "1"); // b now sees what a wrote
    a.removeValue("fromB");                // a never had it; removing still reaches the file
    ASSERT_TRUE(a.flush());

    const auto props = readSettings(config);
    EXPECT_EQ(props->getValue("fromA"), "1");
    EXPECT_FALSE(props->containsKey("fromB"));
    EXPECT_EQ(props->getValue("shared"), "b");

    // A processor going away writes only its own changes, not its stale copy of the rest
    // (here it changes nothing: the file already holds every key it would add).
    writeSettings(config, { { "version", "2" }, { "loadMappingFromPreset", "1" }, { "ccMapActive", "1" },
                            { "pitchBendRange", "2" } });
    {
        VelmoraProcessor p;
        UserSettings other("Velmora", ".prefs", "Zarn");
        other.setValue("pitchBendRange", "12");
        ASSERT_TRUE(other.flush());
    }
    EXPECT_EQ(readSettings(config)->getValue("pitchBendRange"), "12");
}

// A value edited from what it was (a list, a default) is edited from what the file holds when the
// change is written, so two writers keep each other's edits whichever writes first; a change
// kept after a failed write is made once, at the write that works.
TEST_F(Settings, ChangesEditWhatTheFileHoldsWhenWritten)
{
    const auto append = [](const char* item) {
        return [item](const std::optional<juce::String>& list) {
            return std::optional<juce::String>(list.has_value() && list->isNotEmpty() ? *list + ";" + item : juce::String(item));
        };
    };
    UserSettings a("Velmora", ".prefs", "Zarn");
    UserSettings b("Velmora", ".prefs", "Zarn");
    a.update("list", append("a1"));
    b.update("list", append("b1"));
    a.update("list", append("a2"));
    EXPECT_EQ(a.getValue("list"), "a1;a2"); // shown at once
    ASSERT_TRUE(b.flush());
    ASSERT_TRUE(a.flush());
    EXPECT_EQ(readSettings(config)->getValue("list"), "b1;a1;a2");
    EXPECT_EQ(a.getValue("list"), "b1;a1;a2");

    // A default never overwrites what another writer stored meanwhile; a key that is absent gets it.
    a.setValueIfAbsent("choice", "default");
    a.setValueIfAbsent("other", "default");
    b.setValue("choice", "user");
    ASSERT_TRUE(b.flush());
    ASSERT_TRUE(a.flush());
    EXPECT_EQ(readSettings(config)->getValue("choice"), "user");
    EXPECT_EQ(readSettings(config)->getValue("other"), "default");

    // Several keys in one change, made from the file as it is then.
    b.update([](UserSettings::Keys& file) {
        if (file.contains("LIST")) // any letter case
            file.set("moved", file.get("list").value_or(""));
        file.remove("list");
    });
    ASSERT_TRUE(b.flush());
    EXPECT_EQ(readSettings(config)->getValue("moved"), "b1;a1;a2");
    EXPECT_FALSE(readSettings(config)->containsKey("list"));

    // Written once, though the first write failed: a folder stands where the file should be.
    ASSERT_TRUE(settingsFileIn(config).deleteFile() && settingsFileIn(config).createDirectory());
    a.update("count", append("x"));
    CaptureStdout out;
    EXPECT_FALSE(a.flush());
    out.take();
    ASSERT_TRUE(settingsFileIn(config).deleteRecursively());
    EXPECT_TRUE(a.flush());
    EXPECT_EQ(readSettings(config)->getValue("count"), "x");
}

// The lock that writers take turns by belongs to the settings file: a file in another folder is
// written while this one's lock is held, and a writer that cannot get the lock keeps its change
// for the next save instead of waiting without end.
TEST_F(Settings, TheLockBelongsToTheSettingsFileAndAWaitEnds)
{
    UserSettings here("Velmora", ".prefs", "Zarn");
    const juce::File lockFile = UserSettings::lockFileFor(here.getFile());
    EXPECT_EQ(lockFile.getParentDirectory(), here.getFile().getParentDirectory());
    const int held = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const juce::File elsewhere = freshConfigFolder();
    {
        UserSettings there("Velmora", ".prefs", "Zarn");
        there.setValue("key", "there");
        // (A lock shared with the held one would refuse this write.)
        EXPECT_TRUE(there.flush());
    }
    setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);

    here.setValue("key", "here");
    CaptureStdout out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(here.flush());
    const auto waited = std::chrono::steady_clock::now() - start;
    out.take();
    // It waited for the holder before it gave up.
    EXPECT_GE(waited, std::chrono::milliseconds(UserSettings::kLockWaitMs - 100));
    EXPECT_EQ(here.getLastWriteProblem(), "another program keeps the settings file locked");
    EXPECT_TRUE(here.hasPendingChanges());
    ::close(held);
    EXPECT_TRUE(here.flush());
    EXPECT_EQ(readSettings(config)->getValue("key"), "here");
    EXPECT_EQ(settings_file::read(settingsFileIn(elsewhere), true).values["key"], "there");
}

TEST_F(Settings, AWriteFailureIsReportedAndKeptForTheNextSave)
{
    UserSettings s("Velmora", ".prefs", "Zarn");
    // A folder where the file should be cannot be written, not even by root.
    ASSERT_TRUE(s.getFile().createDirectory());
    s.setValue("key", "value");
    CaptureStdout out;
    EXPECT_FALSE(s.flush());
    EXPECT_TRUE(s.lastWriteFailed());
    EXPECT_TRUE(s.hasPendingChanges());
    EXPECT_NE(out.take().find("could not write"), std::string::npos);

    ASSERT_TRUE(s.getFile().deleteRecursively());
    EXPECT_TRUE(s.flush());
    EXPECT_FALSE(s.lastWriteFailed());
    EXPECT_EQ(readSettings(config)->getValue("key"), "value");
}

TEST_F(Settings, TheFolderFollowsXdgConfigHomeElseDotConfig)
{
    EXPECT_EQ(UserSettings::configurationFolder(), config);
    setenv("XDG_CONFIG_HOME", "relative/path", 1); // not absolute: ignored
    EXPECT_EQ(UserSettings::configurationFolder(), juce::File("~/.config"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserSettings::fileFor("Velmora", ".prefs", "Zarn"),
              juce::File("~/.config/Zarn/Velmora.prefs"));
    setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
}
