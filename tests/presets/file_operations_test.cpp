// Save, save as, rename, delete, reset, import, export, share and reveal.

#include "preset_test_support.h"

#include "presets/preset_files.h"

#include <unistd.h>

using namespace velmora;
using namespace velmora::testing;

namespace
{
// Adds nothing to its base. GoogleTest names the suite after the fixture type, so the type is what
// groups these tests and gives them the set-up of PresetTest.
class FileOperationsTest : public PresetTest
{
};

// Paths come back relative to the user folder, so a file directly inside it is listed by its bare
// name, such as "Deep Sub.velmoraPreset". Tests can therefore compare the whole folder with a
// short list.
juce::StringArray userFiles(FakeHost& host)
{
    return filesBelow(host.userFolder());
}
} // namespace

// Each name goes through the whole path: mapping to a file, saving, then renaming. Comparing the
// tree below the home root before and after shows files that land anywhere else, not just those in
// the expected place.
TEST_F(FileOperationsTest, HostileNamesOnlyEverNameFilesInsideTheUserFolder)
{
    // 500 bytes in UTF-8, well above the 255 bytes that common file systems allow for one file
    // name.
    const juce::String longName = juce::String::repeatedString("n", 500);
    // 200 characters but 400 bytes, since this letter takes two bytes in UTF-8. A limit counted in
    // characters would let it through and the write would then fail.
    const juce::String longAccented = juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 200);
    const juce::String names[] = {
        "../../x", "/etc/passwd", "a/b\\c", "..", ".", "~", "~root", "-rf", "ctrl\x01\nname\t",
        juce::String("del") + juce::String::charToString(0x7f), longName, longAccented, "Deep Sub",
    };

    for (const auto& name : names)
    {
        // Cut to 40 characters so that the long names do not flood a failure message.
        SCOPED_TRACE(name.substring(0, 40));
        FakeHost host;
        auto& library = *host.library;
        // The hosts of one test share the home folder, so the file of the previous name would
        // still be here. The count of one file at the end of the loop relies on this fresh start.
        host.userFolder().deleteRecursively();
        host.userFolder().createDirectory();
        // Taken after the host exists and the folder is empty, so that what differs later comes
        // from the save and the rename alone.
        const juce::StringArray before = filesBelow(home.root);

        // juce::File::getChildFile() resolves ".." and takes an absolute path as it stands, so a
        // raw "../../x" or "/etc/passwd" would leave the user folder. The names that saving
        // refuses further down go through these checks too.
        const juce::File file = library.getUserPresetFile(name);
        ASSERT_NE(file, juce::File());
        EXPECT_EQ(file.getParentDirectory(), host.userFolder());
        // Counted in bytes with the extension included, because that is how the file system
        // measures a name.
        EXPECT_LE(file.getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE(file.getFileName().endsWith(".velmoraPreset"));

        // A name holding control characters is refused, and names no file.
        if (name.containsAnyOf(juce::String::charToString(1) + "\n\t" + juce::String::charToString(0x7f)))
        {
            EXPECT_FALSE(library.saveCurrentPresetAs(name));
            // The refusal has to come before anything is written: not even an empty file or a
            // changed settings file name may appear in the tree.
            EXPECT_EQ(filesBelow(home.root), before);
            continue;
        }
        ASSERT_TRUE(library.saveCurrentPresetAs(name));
        // The old name is read from the library rather than taken from the loop, because saving
        // may have changed it, for instance by trimming. With the 500-letter name the added " 2"
        // lies beyond the 255-byte limit, so a plain cut would give both names the same file.
        ASSERT_TRUE(library.renamePreset(library.getCurrentPreset().name, name + " 2"));

        // Only files directly in the user folder appeared (and the settings file).
        for (const auto& path : filesBelow(home.root))
        {
            if (before.contains(path))
                continue;
            const juce::File added = home.root.getChildFile(path);
            EXPECT_TRUE(added.getParentDirectory() == host.userFolder() || added.getFileName() == "Velmora.prefs")
                << path;
        }
        // Exactly one: the rename must neither leave the saved file beside the new one nor remove
        // the file it has just written.
        EXPECT_EQ(userFiles(host).size(), 1);
    }

    FakeHost host;
    host.userFolder().deleteRecursively();
    host.userFolder().createDirectory();
    // A null File is the answer for an empty name. A name of spaces counts as empty as well, so
    // saving under it fails and leaves the folder empty.
    EXPECT_EQ(host.library->getUserPresetFile(""), juce::File());
    EXPECT_FALSE(host.library->saveCurrentPresetAs("   "));
    EXPECT_TRUE(userFiles(host).isEmpty());
}

// "Init" is reserved in exactly that spelling, so "init" is allowed. An empty argument stands for
// the name of the current preset, and the answer then depends on that name.
TEST_F(FileOperationsTest, SavableNames)
{
    FakeHost host;
    auto& library = *host.library;
    EXPECT_FALSE(library.isSavablePresetName("Init"));
    EXPECT_TRUE(library.isSavablePresetName("init"));
    EXPECT_FALSE(library.isSavablePresetName(""));
    // getCurrentPreset() hands out a reference, so this changes the library's own record and the
    // next check sees "Mine".
    library.getCurrentPreset().name = "Mine";
    EXPECT_TRUE(library.isSavablePresetName(""));
    library.getCurrentPreset().name = "";
    EXPECT_FALSE(library.isSavablePresetName(""));
}

// Saving under a new name turns the factory preset into a user preset: the key, author, date and
// path all change, while the tags are carried over.
TEST_F(FileOperationsTest, SaveAsTrimsAndMakesAUserPreset)
{
    FakeHost host({presetText("Factory", "Zarn", "Bass")});
    auto& library = *host.library;
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(0));

    ASSERT_TRUE(library.saveCurrentPresetAs("  Deep Sub  "));
    const auto& current = library.getCurrentPreset();
    EXPECT_EQ(current.name, "Deep Sub");
    EXPECT_EQ(current.key, "User:Deep Sub");
    // -1 means that the preset has no factory or pack document behind it; the factory preset
    // selected above had index 0.
    EXPECT_EQ(current.sourceIndex, -1);
    EXPECT_EQ(current.author, "User");
    // The date comes from the host's clock, which the test can read, so it is compared exactly and
    // not within a tolerance.
    EXPECT_EQ(current.date, host.clockMillis);
    EXPECT_EQ(userFiles(host), juce::StringArray("Deep Sub.velmoraPreset"));
    EXPECT_EQ(current.filePath, host.userFolder().getChildFile("Deep Sub.velmoraPreset").getFullPathName());
    EXPECT_TRUE(library.isCurrentPresetUserFile());
    // Read back from disk, so this covers what was written and not just the record in memory.
    EXPECT_EQ(PresetRecord::fromXmlText(juce::File(current.filePath).loadFileAsString()).tags,
              juce::StringArray("Bass"));
}

// A plain save of a factory preset cannot replace its document, so it writes a user file of the
// same name. The levels 0.3, 0.7 and 0.9 tell the factory value, the first save and the second
// save apart.
TEST_F(FileOperationsTest, SavingTheCurrentFactoryPresetMakesAUserFileOfItsName)
{
    FakeHost host({presetText("Factory", "Zarn", "", 0.3)});
    auto& library = *host.library;
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(0));
    host.setLevel(0.7);

    ASSERT_TRUE(library.saveCurrentPreset());
    EXPECT_EQ(userFiles(host), juce::StringArray("Factory.velmoraPreset"));
    // The source index still points at the factory document after the save, although the author is
    // now "User". Code that asks whether the current preset is a user file cannot go by this index
    // alone.
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, 0);
    EXPECT_EQ(library.getCurrentPreset().author, "User");
    // There is no rebuildLibrary() call in between, so saving itself has to bring the list up to
    // date. The keys differ in their author part, which lets both presets stay listed under one
    // name.
    EXPECT_GE(library.indexOfPreset("User:Factory"), 0);
    EXPECT_GE(library.indexOfPreset("Zarn:Factory"), 0);

    // Now the current preset is that file: saving again replaces it.
    host.setLevel(0.9);
    ASSERT_TRUE(library.saveCurrentPreset());
    EXPECT_TRUE(host.userFolder().getChildFile("Factory.velmoraPreset").loadFileAsString().contains("0.9"));
}

// A state can carry the same name and author as a user file without having been loaded from it.
// Save and delete must go by where the preset came from, or restoring a session could overwrite or
// remove the user's work.
TEST_F(FileOperationsTest, RestoredStateNamedLikeAUserFileNeitherSavesNorDeletesIt)
{
    FakeHost host;
    auto& library = *host.library;
    // Level 0.2 in the file against 0.8 in the restored state, so an overwritten file would differ
    // from this text at the end.
    const juce::String userText = presetText("Deep", "User", "", 0.2);
    const juce::File file = host.writeUserFile("Deep.velmoraPreset", userText);
    library.rebuildLibrary();

    // As a host restore or the start-up load would: a state, not the user's file.
    auto restored = juce::parseXML(presetText("Deep", "User", "", 0.8));
    ASSERT_TRUE(library.loadPresetXml(restored.get()));
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, -1);
    EXPECT_FALSE(library.isCurrentPresetUserFile());

    EXPECT_FALSE(library.saveCurrentPreset());
    EXPECT_FALSE(library.deleteCurrentPreset());
    // Renaming writes the new file but leaves the one that was never loaded.
    EXPECT_TRUE(library.renamePreset("Deep", "Elsewhere"));
    // Checked once after the save, the delete and the rename, so it covers all three.
    EXPECT_EQ(file.loadFileAsString(), userText);
}

// Renaming has to keep four things in step: the file on disk, the name stored inside it, the
// record of the current preset and the favourite's key.
TEST_F(FileOperationsTest, RenameMovesTheFileAndTheFavourite)
{
    FakeHost host;
    auto& library = *host.library;
    host.writeUserFile("Old.velmoraPreset", presetText("Old", "User", "Sub", 0.4));
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, "Old")));
    library.setFavourites({"User:Old", "User:Other"});
    ChangeRecorder recorder;
    library.addPresetChangeListener(&recorder);

    ASSERT_TRUE(library.renamePreset("Old", "New"));
    EXPECT_EQ(userFiles(host), juce::StringArray("New.velmoraPreset"));
    // The old key is removed and the new one appended, so "User:Old;User:Other" becomes
    // "User:Other;User:New" and the renamed preset moves to the end.
    EXPECT_EQ(library.getFavourites(), juce::StringArray("User:Other", "User:New"));
    EXPECT_EQ(host.settings.getValue("favorites"), "User:Other;User:New");
    const auto& current = library.getCurrentPreset();
    EXPECT_EQ(current.name, "New");
    EXPECT_EQ(current.key, "User:New");
    EXPECT_EQ(current.filePath, host.userFolder().getChildFile("New.velmoraPreset").getFullPathName());
    const PresetRecord written = PresetRecord::fromXmlText(juce::File(current.filePath).loadFileAsString());
    EXPECT_EQ(written.name, "New");
    EXPECT_EQ(written.tags, juce::StringArray("Sub"));

    // Only case differs: a different file here, and the renamed one is kept.
    ASSERT_TRUE(library.renamePreset("New", "new"));
    EXPECT_EQ(userFiles(host), juce::StringArray("new.velmoraPreset"));
    // Runs the message loop first, so that change notices still waiting in the queue reach the
    // recorder before it is checked.
    pumpMessages();
    EXPECT_FALSE(recorder.changed.isEmpty());
    // The recorder is declared after the host and so is destroyed before it; left registered, it
    // would be a dangling listener while the library is still alive.
    library.removePresetChangeListener(&recorder);
}

// Drives denoteSameFile() directly. Where two names lead to one file, removing the "old" name
// after a rename could remove the file just written, so comparing paths is not enough.
TEST_F(FileOperationsTest, OneFileUnderTwoNamesIsNotRemovedByRename)
{
    FakeHost host;
    const juce::File a = host.writeUserFile("A.velmoraPreset", "x");
    const juce::File b = host.userFolder().getChildFile("B.velmoraPreset");
    // A hard link gives two different paths to one file, which also works on a case-sensitive file
    // system.
    ASSERT_EQ(::link(a.getFullPathName().toRawUTF8(), b.getFullPathName().toRawUTF8()), 0);
    // The same content as A but a separate file, so a comparison by content would wrongly match
    // it.
    const juce::File c = host.writeUserFile("C.velmoraPreset", "x");
    EXPECT_TRUE(denoteSameFile(a, b));
    EXPECT_TRUE(denoteSameFile(a, a));
    EXPECT_FALSE(denoteSameFile(a, c));
    EXPECT_FALSE(denoteSameFile(a, host.userFolder().getChildFile("missing")));
}

// A rename that cannot write its target must stop before it touches the old file, the favourite or
// the current record.
TEST_F(FileOperationsTest, FailedRenameKeepsEverything)
{
    FakeHost host;
    auto& library = *host.library;
    const juce::File old = host.writeUserFile("Old.velmoraPreset", presetText("Old", "User"));
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, "Old")));
    library.setFavourites({"User:Old"});
    // A directory already holds the target's name, so no file can be written there and the rename
    // is bound to fail.
    host.userFolder().getChildFile("Taken.velmoraPreset").createDirectory();

    EXPECT_FALSE(library.renamePreset("Old", "Taken"));
    EXPECT_TRUE(old.existsAsFile());
    EXPECT_EQ(library.getFavourites(), juce::StringArray("User:Old"));
    EXPECT_EQ(library.getCurrentPreset().name, "Old");
    EXPECT_EQ(library.getCurrentPreset().filePath, old.getFullPathName());
}

// Deletes from the end, then from the start, then the last one left, and checks each time which
// preset becomes current.
TEST_F(FileOperationsTest, DeleteSelectsThePresetBeforeTheLastOne)
{
    FakeHost host({presetText("Factory")});
    auto& library = *host.library;
    for (const char* name : {"User A", "User B", "User C"})
        host.writeUserFile(juce::String(name) + ".velmoraPreset", presetText(name, "User"));
    library.rebuildLibrary();
    // Leaves the three user presets, so the indexes below count A, B and C as 0, 1 and 2 without
    // the factory preset.
    library.setFilter("User", false, false, {}, {});
    library.setFavourites({"User:User C"});

    ASSERT_TRUE(library.selectPreset(2));
    ASSERT_EQ(library.getCurrentPreset().name, "User C");
    ASSERT_TRUE(library.deleteCurrentPreset());
    EXPECT_EQ(userFiles(host), juce::StringArray("User A.velmoraPreset", "User B.velmoraPreset"));
    // With index 2 deleted, the list is A, B and the selection falls back to index 1.
    EXPECT_EQ(library.getCurrentPreset().name, "User B");
    // The mark went with the file.
    EXPECT_FALSE(library.isFavourite("User:User C"));

    ASSERT_TRUE(library.selectPreset(0));
    ASSERT_TRUE(library.deleteCurrentPreset());
    // Deleting A at index 0 has no preset before it, so the one that moves up into its place is
    // selected.
    EXPECT_EQ(library.getCurrentPreset().name, "User B");
    ASSERT_TRUE(library.deleteCurrentPreset());
    EXPECT_TRUE(userFiles(host).isEmpty());
    EXPECT_EQ(library.getNumFilteredPresets(), 0);
    // With nothing left in the filtered list, the current preset must not go on naming the deleted
    // one: its key is empty and its source index is -1.
    EXPECT_TRUE(library.getCurrentPreset().key.isEmpty());
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, -1);

    // Not for a factory preset.
    library.setFilter({}, false, false, {}, {});
    ASSERT_TRUE(library.selectPreset(0));
    EXPECT_FALSE(library.deleteCurrentPreset());
}

// The preset stays current when the filter stops matching it, but it no longer has a place in the
// filtered list. Deletion is refused then, and the file stays.
TEST_F(FileOperationsTest, DeleteRefusesAPresetTheFilterHides)
{
    FakeHost host;
    auto& library = *host.library;
    const juce::File file = host.writeUserFile("Hidden.velmoraPreset", presetText("Hidden", "User"));
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(0));
    library.setFilter("other", false, false, {}, {});
    EXPECT_FALSE(library.deleteCurrentPreset());
    EXPECT_TRUE(file.existsAsFile());
}

TEST_F(FileOperationsTest, ResetToInit)
{
    FakeHost host({presetText("Factory", "Zarn", "", 0.5)});
    auto& library = *host.library;
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(0));
    // Compared after the reset, which must not add a step to the open undo transaction.
    const int undoSteps = host.undo.getNumActionsInCurrentTransaction();

    library.resetToInit();
    const auto& current = library.getCurrentPreset();
    EXPECT_EQ(current.name, "Init");
    EXPECT_EQ(current.author, "User");
    EXPECT_EQ(current.date, host.clockMillis);
    EXPECT_TRUE(current.key.isEmpty());
    EXPECT_EQ(current.sourceIndex, -1);
    EXPECT_DOUBLE_EQ(host.level(), 0.0);
    EXPECT_EQ(host.undo.getNumActionsInCurrentTransaction(), undoSteps);
    // The default mapping is loaded only if the present one came from a preset. Otherwise the
    // reset leaves the mapping alone, hence 0 loads here and 1 after the flag is set.
    EXPECT_EQ(host.defaultMapLoads, 0);

    host.mappingFromPreset = true;
    library.resetToInit();
    EXPECT_EQ(host.defaultMapLoads, 1);
}

// Importing loads a file into the current state without copying it to the user folder. The dialog
// answers later, so each step first looks at the request and then delivers the answer by hand.
TEST_F(FileOperationsTest, ImportLoadsAndRemembersTheFolder)
{
    FakeHost host;
    auto& library = *host.library;
    const juce::File folder = homeFolder().getChildFile("Downloads");
    folder.createDirectory();
    const juce::File file = folder.getChildFile("some file.velmoraPreset");
    // The file name, the name attribute and the author all differ from one another, so the checks
    // show which one the import uses: the name attribute, with the author replaced by "User".
    file.replaceWithText(presetText("Attribute Name", "Someone", "Bass;Sub", 0.65));
    const juce::File junk = folder.getChildFile("junk.velmoraPreset");
    junk.replaceWithText("junk");

    library.importPreset();
    ASSERT_EQ(host.dialogs->requests.size(), 1u);
    EXPECT_EQ(host.dialogs->requests.front().kind, "open");
    EXPECT_EQ(host.dialogs->requests.front().title, "Please select the preset you want to import...");
    EXPECT_EQ(host.dialogs->requests.front().pattern, "*.velmoraPreset");
    EXPECT_EQ(host.dialogs->requests.front().startAt, homeFolder());
    host.dialogs->answer(file);

    const auto& current = library.getCurrentPreset();
    EXPECT_EQ(current.name, "Attribute Name");
    EXPECT_EQ(current.author, "User");
    EXPECT_EQ(current.key, "User:Attribute Name");
    // The tags the file carries come with it.
    EXPECT_EQ(current.tags, juce::StringArray("Bass", "Sub"));
    // No path, because the preset has no user file until it is saved.
    EXPECT_TRUE(current.filePath.isEmpty());
    EXPECT_EQ(current.sourceIndex, -1);
    EXPECT_EQ(current.date, host.clockMillis);
    EXPECT_DOUBLE_EQ(host.level(), 0.65);
    // Unlike a reset, an import can be undone.
    EXPECT_TRUE(host.undo.canUndo());
    EXPECT_EQ(host.settings.getValue("lastImportDirectory"), folder.getFullPathName());
    EXPECT_TRUE(userFiles(host).isEmpty());

    // The next dialog starts there; a cancelled one and a file that is no preset change nothing.
    const int applied = host.applied;
    library.importPreset();
    EXPECT_EQ(host.dialogs->requests.front().startAt, folder);
    // A null File is how the dialog reports that it was cancelled.
    host.dialogs->answer(juce::File());
    library.importPreset();
    host.dialogs->answer(junk);
    EXPECT_EQ(host.applied, applied);
    EXPECT_EQ(library.getCurrentPreset().name, "Attribute Name");
}

TEST_F(FileOperationsTest, ExportCurrentWritesThePresetExtension)
{
    FakeHost host({presetText("Factory", "Zarn", "", 0.5)});
    auto& library = *host.library;
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(0));
    const juce::File folder = homeFolder().getChildFile("Exports");
    folder.createDirectory();

    library.exportCurrentPreset();
    ASSERT_EQ(host.dialogs->requests.size(), 1u);
    EXPECT_EQ(host.dialogs->requests.front().kind, "save");
    EXPECT_EQ(host.dialogs->requests.front().pattern, "*.velmoraPreset");
    // The wrong extension is replaced and not added to, so "foo.txt" gives "foo.velmoraPreset".
    host.dialogs->answer(folder.getChildFile("foo.txt"));

    EXPECT_EQ(filesBelow(folder), juce::StringArray("foo.velmoraPreset"));
    const PresetRecord written = PresetRecord::fromXmlText(folder.getChildFile("foo.velmoraPreset").loadFileAsString());
    // The exported file takes its name from the file chosen in the dialog, while the current
    // preset keeps its own name and source.
    EXPECT_EQ(written.name, "foo");
    EXPECT_EQ(written.author, "User");
    EXPECT_EQ(library.getCurrentPreset().name, "Factory");
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, 0);
    EXPECT_EQ(library.getLastExportFolder(), folder.getFullPathName());

    // An unnamed preset gets a random name, which it keeps; a cancelled dialog writes nothing.
    library.getCurrentPreset().name = "";
    library.exportCurrentPreset();
    // Checked before the dialog is answered: the name is given when the export starts, so it stays
    // even after a cancel.
    EXPECT_TRUE(library.getCurrentPreset().name.isNotEmpty());
    EXPECT_EQ(host.dialogs->requests.front().startAt, folder);
    host.dialogs->answer(juce::File());
    EXPECT_EQ(filesBelow(folder).size(), 1);
}

// Three kinds of record go in together: a factory preset, which is skipped, a user preset, whose
// file is copied, and a record with no file behind it.
TEST_F(FileOperationsTest, ExportPresetsCopiesUserPresetsOnly)
{
    FakeHost host({presetText("Factory")});
    auto& library = *host.library;
    host.writeUserFile("Mine.velmoraPreset", presetText("Mine", "User", "Sub", 0.3));
    library.rebuildLibrary();
    const juce::File folder = homeFolder().getChildFile("Exports");
    folder.createDirectory();
    // An older export of the same name, which the readable source is expected to replace.
    folder.getChildFile("Mine.velmoraPreset").replaceWithText("old");

    PresetRecord missing;
    missing.name = "Missing";
    library.exportPresets({library.getPreset(library.indexOfPreset("Zarn:Factory")),
                           library.getPreset(library.indexOfPreset("User:Mine")), missing});
    host.dialogs->answer(folder);

    EXPECT_EQ(filesBelow(folder), juce::StringArray("Mine.velmoraPreset", "Missing.velmoraPreset"));
    const juce::String copied = folder.getChildFile("Mine.velmoraPreset").loadFileAsString();
    EXPECT_TRUE(copied.contains("<PARAM id=\"level\" value=\"0.3\"/>"));
    // A record without its user file still gets a file: the preset attributes and no parameters.
    auto bare = juce::parseXML(folder.getChildFile("Missing.velmoraPreset"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->getNumAttributes(), 6);
    EXPECT_EQ(bare->getNumChildElements(), 0);
    // This export does not remember its folder, whereas exportCurrentPreset() does.
    EXPECT_EQ(library.getLastExportFolder(), "");
}

// Exporting again into a folder that holds good copies: a source that is gone or damaged must
// not replace the copy there with an empty preset, and the failure is reported.
TEST_F(FileOperationsTest, AnUnreadableSourceNeverReplacesAnExportedCopy)
{
    FakeHost host;
    auto& library = *host.library;
    const juce::File folder = homeFolder().getChildFile("Backup");
    folder.createDirectory();
    const struct
    {
        const char* name;
        const char* sourceText; // null: no source file
    } cases[] = {
        { "Gone", nullptr },
        { "Garbled", "<Tyrn name=\"Garbled\"><PARAM id=\"level\" value=" },
        { "Empty", "" },
    };
    for (const auto& c : cases)
    {
        const juce::String good = presetText(c.name, "User", "", 0.7);
        const juce::File copy = folder.getChildFile(juce::String(c.name) + ".velmoraPreset");
        copy.replaceWithText(good);
        if (c.sourceText != nullptr)
            host.writeUserFile(juce::String(c.name) + ".velmoraPreset", c.sourceText);
        // Only the name is set, so the source file has to be found from it.
        PresetRecord record;
        record.name = c.name;

        ::testing::internal::CaptureStdout();
        const bool copied = library.copyUserPresetTo(copy, record);
        // Capturing ends before the checks, so that their own failure messages are printed and not
        // swallowed.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(copied) << c.name;
        EXPECT_NE(printed.find(c.name), std::string::npos) << c.name << ": " << printed;
        EXPECT_EQ(copy.loadFileAsString(), good) << c.name;
    }
}

TEST_F(FileOperationsTest, ShareCopiesAndRemovesOnlyItsOwnTemporaryCopy)
{
    // The user folder lies inside the temporary folder, so a user preset's path contains it.
    const juce::File tmp = home.root.getChildFile("tmp");
    // Set before the host is made, because the user folder is located when the host starts. A
    // check that treats any path inside the temporary folder as disposable would then delete the
    // user's own file.
    setenv("XDG_CONFIG_HOME", tmp.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    FakeHost host({presetText("Factory", "Zarn", "", 0.5)});
    auto& library = *host.library;
    const juce::File user = host.writeUserFile("Mine.velmoraPreset", presetText("Mine", "User"));
    library.rebuildLibrary();
    const juce::File target = homeFolder().getChildFile("Shared");
    target.createDirectory();
    target.getChildFile("Kept.velmoraPreset").replaceWithText("kept");

    // A user preset: its file is copied and stays where it was.
    ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, "Mine")));
    library.shareCurrentPreset();
    ASSERT_EQ(host.dialogs->requests.size(), 1u);
    EXPECT_EQ(host.dialogs->requests.front().kind, "folder");
    host.dialogs->answer(target);
    EXPECT_TRUE(user.existsAsFile());
    EXPECT_EQ(target.getChildFile("Mine.velmoraPreset").loadFileAsString(), user.loadFileAsString());

    // A factory preset: a temporary copy, exported, then removed with its folder.
    ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, "Factory")));
    // Includes the user preset and other files already there, so an equal list afterwards means
    // that nothing was left behind and nothing else was removed.
    const juce::StringArray tmpBefore = filesBelow(tmp);
    library.shareCurrentPreset();
    ASSERT_EQ(host.dialogs->requests.size(), 1u);
    // The copy has to exist for as long as the dialog is open, since it is only read once a target
    // folder is chosen.
    EXPECT_EQ(tmp.findChildFiles(juce::File::findDirectories, false, "velmora-share-*").size(), 1);
    host.dialogs->answer(target);
    EXPECT_TRUE(target.getChildFile("Factory.velmoraPreset").loadFileAsString().contains("name=\"Factory\""));
    EXPECT_EQ(filesBelow(tmp), tmpBefore);
    EXPECT_TRUE(tmp.findChildFiles(juce::File::findDirectories, false, "velmora-share-*").isEmpty());

    // A dialog dropped unanswered removes the copy as well; existing targets are kept.
    library.shareCurrentPreset();
    // Discards the request without calling back, so the clean-up cannot depend on an answer ever
    // arriving.
    host.dialogs->drop();
    EXPECT_EQ(filesBelow(tmp), tmpBefore);
    EXPECT_TRUE(tmp.findChildFiles(juce::File::findDirectories, false, "velmora-share-*").isEmpty());
    EXPECT_EQ(target.getChildFile("Kept.velmoraPreset").loadFileAsString(), "kept");

}

// Presets of a pack (any author, "User" included) are shared from their documents like factory
// presets; what cannot be shared says why, and opens no dialog.
TEST_F(FileOperationsTest, PackPresetsAreSharedAndWhatCannotBeSaysWhy)
{
    const juce::File tmp = home.root.getChildFile("tmp");
    FakeHost host({presetText("Factory", "Zarn", "", 0.5)});
    auto& library = *host.library;
    const juce::File target = homeFolder().getChildFile("Shared");
    target.createDirectory();
    // With the author "User" the key looks like that of a user file, yet no such file exists. The
    // source index has to decide where the content comes from.
    for (const char* author : {"Some Pack", "User"})
    {
        // Removes the pack preset of the previous round; the rebuild below then puts the new one
        // in the list.
        library.clearPackPresets();
        const juce::String name = juce::String("Pack ") + author;
        library.addPackPreset(*juce::parseXML(presetText(name, author, "Bass", 0.8)));
        library.rebuildLibrary();
        ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, name))) << author;
        // The one factory preset takes index 0, so pack presets start at 1.
        ASSERT_GE(library.getCurrentPreset().sourceIndex, 1) << author;

        const juce::StringArray tmpBefore = filesBelow(tmp);
        // An empty string means that the dialog was opened; otherwise the text is the reason to
        // show the user.
        EXPECT_EQ(library.shareCurrentPreset(), "") << author;
        ASSERT_EQ(host.dialogs->requests.size(), 1u) << author;
        EXPECT_EQ(host.dialogs->requests.front().title, "Save as...");
        // The dialog names the file it writes.
        EXPECT_TRUE(host.dialogs->requests.front().description.contains("\"" + name + ".velmoraPreset\""))
            << host.dialogs->requests.front().description;
        host.dialogs->answer(target);
        const juce::String written = target.getChildFile(name + ".velmoraPreset").loadFileAsString();
        EXPECT_TRUE(written.contains("name=\"" + name + "\"")) << author;
        EXPECT_TRUE(written.contains("value=\"0.8\"")) << author;
        EXPECT_EQ(filesBelow(tmp), tmpBefore) << author;
    }

    // An unsaved state: no file and no document to share.
    library.resetToInit();
    const juce::String reason = library.shareCurrentPreset();
    EXPECT_TRUE(reason.contains("Init")) << reason;
    EXPECT_TRUE(host.dialogs->requests.empty());
}

// The fake dialogs record the folder instead of opening a file manager, so the test can check that
// exactly one folder, the user folder, was shown.
TEST_F(FileOperationsTest, RevealShowsTheUserFolder)
{
    FakeHost host;
    EXPECT_TRUE(host.library->revealUserPresetFolder());
    EXPECT_EQ(host.dialogs->revealed, juce::Array<juce::File>(host.userFolder()));
}
