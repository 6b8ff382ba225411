// The library scan, its order and lookups, and the change notifications.

#include "preset_test_support.h"

using namespace velmora;
using namespace velmora::testing;

namespace
{
// Checks which records a rebuild makes from factory programs, pack presets and user files, how
// they are found by key or name, and how listeners hear of changes. Sources are set up before
// rebuildLibrary, and the tests then read the list by index or through a lookup. Change notices
// wait for the message loop, so the tests pump messages before they expect any. The last test
// checks where the user and temporary folders lie.
juce::StringArray namesOf(PluginPresetManager& library)
{
    juce::StringArray names;
    for (int i = 0; i < library.getNumPresets(); ++i)
        names.add(library.getPreset(i).name);
    return names;
}

class LibraryTest : public PresetTest
{
};
} // namespace

TEST_F(LibraryTest, ScansFactoryPackAndUserPresetsInPlainNameOrder)
{
    // Factory document 1 does not parse: no record; the others keep their program numbers.
    FakeHost host({presetText("alpha", "Zarn", "Sub;bass"), "no document", presetText("Bass 2", "Zarn", "Bass")});
    // Makes sure the setup holds: program 1 must really give no document, or the source numbers
    // below would prove nothing.
    ASSERT_EQ(host.getFactoryPresetXml(1), nullptr);
    auto& library = *host.library;
    host.writeUserFile("Zeta.velmoraPreset", presetText("Zeta", "User", "bass;;Lead"));
    host.writeUserFile("Bass 10.velmoraPreset", presetText("Bass 10", "User"));
    host.writeUserFile("Junk.velmoraPreset", "not a preset");
    host.writeUserFile("Other.txt", presetText("Other", "User"));
    // A folder with a preset's extension must not be taken for a file, and the preset inside
    // "deeper" must stay out because the scan does not go into subfolders.
    host.userFolder().getChildFile("Sub.velmoraPreset").createDirectory();
    host.userFolder().getChildFile("deeper").createDirectory();
    host.userFolder().getChildFile("deeper/Hidden.velmoraPreset").replaceWithText(presetText("Hidden", "User"));

    auto pack = juce::parseXML(presetText("Pack One", "Pack Author", "Bass"));
    library.addPackPreset(*pack);
    library.rebuildLibrary();

    // Plain order: by code point, so capitals before small letters and "10" before "2"; the
    // non-XML file is left out (a row without a name could not be chosen).
    EXPECT_EQ(namesOf(library), juce::StringArray({"Bass 10", "Bass 2", "Pack One", "Zeta", "alpha"}));

    EXPECT_EQ(library.getPreset(library.indexOfPreset("Zarn:alpha")).sourceIndex, 0);
    EXPECT_EQ(library.getPreset(library.indexOfPreset("Zarn:Bass 2")).sourceIndex, 2);
    // Pack presets are numbered after all factory programs, including the one without a document:
    // three programs, so the first pack preset is 3 although only two factory records exist.
    EXPECT_EQ(library.getPreset(library.indexOfPreset("Pack Author:Pack One")).sourceIndex, 3);
    const PresetRecord user = library.getPreset(library.indexOfPreset("User:Zeta"));
    // A user record has no program number; -1 marks it and the file path says where to load it
    // from.
    EXPECT_EQ(user.sourceIndex, -1);
    EXPECT_EQ(user.filePath, host.userFolder().getChildFile("Zeta.velmoraPreset").getFullPathName());
    for (int i = 0; i < library.getNumPresets(); ++i)
        EXPECT_FALSE(library.getPreset(i).filePath.endsWith("Junk.velmoraPreset"));

    // Distinct, case-sensitive, no empty tag; natural order ignoring case.
    const juce::StringArray tags = library.getAllTags();
    // "Bass" and "bass" are equal ignoring case, so they fill the first two places in either order
    // and only their presence is checked.
    ASSERT_EQ(tags.size(), 4);
    EXPECT_TRUE(tags.contains("Bass") && tags.contains("bass"));
    EXPECT_EQ(tags[2], "Lead");
    EXPECT_EQ(tags[3], "Sub");
    EXPECT_EQ(library.getAllAuthors(), juce::StringArray({"Pack Author", "User", "Zarn"}));

    // Out of range reads give the default record.
    EXPECT_EQ(library.getPreset(99).name, "Init");
    EXPECT_EQ(library.getFilteredPreset(-1).name, "Init");
}

TEST_F(LibraryTest, Lookups)
{
    FakeHost host({presetText("Same", "Zarn"), presetText("Same", "Zarn"), presetText("Other;Name", "Zarn")});
    auto& library = *host.library;
    host.writeUserFile("Mine.velmoraPreset", presetText("Mine", "User"));
    host.writeUserFile("Same.velmoraPreset", presetText("Same", "User"));
    library.rebuildLibrary();

    // Two records share a key; the first in list order is found.
    const int same = library.indexOfPreset("Zarn:Same");
    ASSERT_GE(same, 0);
    EXPECT_EQ(library.getPreset(same).key, "Zarn:Same");
    // A semicolon in a name appears as an underscore in the key, so "Other;Name" is found as
    // "Other_Name".
    EXPECT_GE(library.indexOfPreset("Zarn:Other_Name"), 0);
    EXPECT_EQ(library.indexOfPreset("zarn:same"), -1);
    EXPECT_EQ(library.indexOfPreset(""), -1);

    EXPECT_EQ(library.indexOfPresetNamed("", false), -1);
    // With true as the second argument, user presets are passed over: "Mine" exists only as a user
    // file and is not found, and "Same" must give a factory record.
    EXPECT_EQ(library.indexOfPresetNamed("Mine", true), -1);
    EXPECT_GE(library.indexOfPresetNamed("Mine", false), 0);
    EXPECT_GE(library.getPreset(library.indexOfPresetNamed("Same", true)).sourceIndex, 0);
    // No filter is set, so the filtered list and the full list have the same positions.
    EXPECT_EQ(library.indexOfFilteredPreset("User:Mine"), library.indexOfPreset("User:Mine"));
}

TEST_F(LibraryTest, ChangeNotificationsArriveLaterWithTheNameOfTheirCall)
{
    FakeHost host;
    auto& library = *host.library;
    ChangeRecorder recorder;
    library.addPresetChangeListener(&recorder);
    // Adding the same listener again must have no effect: the two calls below are expected to give
    // two entries, not four.
    library.addPresetChangeListener(&recorder);
    library.addPresetModifyListener(&recorder);

    library.getCurrentPreset().name = "First";
    library.notifyPresetChanged();
    library.getCurrentPreset().name = "";
    library.notifyPresetChanged();
    // Nothing has arrived yet, because change notices are posted and not sent during the call.
    EXPECT_TRUE(recorder.changed.isEmpty());
    EXPECT_EQ(library.getCurrentPresetName(), "No Name");

    library.notifyPresetModified();
    // Modify notices, in contrast, arrive during the call, before any messages are pumped.
    EXPECT_EQ(recorder.modified, juce::StringArray("No Name"));

    pumpMessages();
    // "First" is kept although the name was emptied before delivery, so the name is taken when the
    // notice is posted.
    EXPECT_EQ(recorder.changed, juce::StringArray("First", "No Name"));

    library.removePresetChangeListener(&recorder);
    library.notifyPresetChanged();
    pumpMessages();
    EXPECT_EQ(recorder.changed.size(), 2);
    library.removePresetModifyListener(&recorder);
}

TEST_F(LibraryTest, NotificationPostedByADestroyedLibraryIsDropped)
{
    ChangeRecorder recorder;
    {
        // The inner scope destroys the host and its library while the notice is still waiting; the
        // recorder outlives both.
        FakeHost host;
        host.library->addPresetChangeListener(&recorder);
        host.library->notifyPresetChanged();
    }
    pumpMessages();
    EXPECT_TRUE(recorder.changed.isEmpty());
}

TEST_F(LibraryTest, UserPresetFolderFollowsXdgConfigHome)
{
    FakeHost host;
    EXPECT_EQ(host.userFolder(), homeFolder().getChildFile(".config/Zarn/User Presets/Velmora"));
    // The folder must exist already, although this test has written no user file.
    EXPECT_TRUE(host.userFolder().isDirectory());
    EXPECT_EQ(host.library->getTempFolder(), home.root.getChildFile("tmp"));
}
