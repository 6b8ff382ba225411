// Names through the library's real paths: which file a save, a rename or an import writes when
// another preset already has that file's name; a key and a star of its own for every file; names
// that show nothing refused; names and tags compared in one spelling.

#include "presets/preset_test_support.h"

#include "presets/preset_files.h"
#include "support/unicode_text.h"

#include <map>

namespace velmora::testing
{
namespace
{
using test::utf8;

const juce::String kControl = juce::String::charToString(1);
const juce::String kCafeComposed = utf8("Caf\xC3\xA9");    // é as one character
const juce::String kCafeDecomposed = utf8("Cafe\xCC\x81"); // e + combining acute

struct ProblemRecorder final : PresetProblemListener
{
    void presetOperationFailed(const juce::String& title, const juce::String& message) override
    {
        problems.add(title + " | " + message);
    }
    juce::StringArray problems;
};

struct UserFile
{
    const char* leaf;
    juce::String name;
};

class PresetNames : public PresetTest
{
protected:
    // A fresh host whose user folder holds these files alone, scanned.
    void startWithUserFiles(const std::vector<UserFile>& files)
    {
        host = std::make_unique<FakeHost>();
        host->userFolder().deleteRecursively();
        host->userFolder().createDirectory();
        for (const auto& f : files)
            host->writeUserFile(f.leaf, presetText(f.name, "User"));
        host->library->rebuildLibrary();
    }

    // Every file of the user folder and its text.
    std::map<juce::String, juce::String> userFiles() const
    {
        std::map<juce::String, juce::String> files;
        for (const auto& f : host->userFolder().findChildFiles(juce::File::findFiles, false, "*"))
            files[f.getFileName()] = f.loadFileAsString();
        return files;
    }

    // The library's record of the user file of that leaf name.
    PresetRecord recordOfFile(const juce::String& leaf) const
    {
        const juce::String path = host->userFolder().getChildFile(leaf).getFullPathName();
        for (int i = 0; i < host->library->getNumPresets(); ++i)
            if (host->library->getPreset(i).filePath == path)
                return host->library->getPreset(i);
        ADD_FAILURE() << leaf << " is not listed";
        return {};
    }

    // Makes the record of that user file current, as a click in the librarian does.
    void selectFile(const juce::String& leaf)
    {
        const juce::String path = host->userFolder().getChildFile(leaf).getFullPathName();
        host->library->setFilter({}, false, false, {}, {});
        for (int i = 0; i < host->library->getNumFilteredPresets(); ++i)
            if (host->library->getFilteredPreset(i).filePath == path)
            {
                ASSERT_TRUE(host->library->selectPreset(i)) << leaf;
                return;
            }
        FAIL() << leaf << " is not listed";
    }

    std::unique_ptr<FakeHost> host = std::make_unique<FakeHost>();
};
} // namespace

// Save As: a name whose file name belongs to another preset gets a file of its own; a name that
// is a listed preset's (in any spelling, or in a file an earlier version named otherwise) asks
// first and then writes that preset's file. No other file changes.
TEST_F(PresetNames, SaveAsWritesTheFileOfThePresetOfThatNameOrAFileOfItsOwn)
{
    struct Case
    {
        std::vector<UserFile> files;
        juce::String typed;
        bool asks;             // the overwrite question comes first
        const char* written;   // the one file that changes (or appears)
        juce::String listedAs; // the name the library lists for it afterwards
    };
    const Case cases[] = {
        { { { "X_Y.velmoraPreset", "X_Y" } }, "X/Y", false, "X_Y (2).velmoraPreset", "X/Y" },
        { { { "X_Y.velmoraPreset", "X_Y" }, { "X_Y (2).velmoraPreset", "X/Y" } }, "X\\Y", false,
          "X_Y (3).velmoraPreset", "X\\Y" },
        { { { "X_Y.velmoraPreset", "X_Y" }, { "X_Y (2).velmoraPreset", "X/Y" } }, "X/Y", true,
          "X_Y (2).velmoraPreset", "X/Y" },
        // An earlier version kept a control character in the name and "_" in the file name.
        { { { "Bass_.velmoraPreset", "Bass" + kControl } }, "Bass", true, "Bass_.velmoraPreset", "Bass" },
        { { { "Lead.VELMORAPRESET", "Lead" } }, "Lead", true, "Lead.VELMORAPRESET", "Lead" },
        // The other spelling of the same name: that preset, its spelling kept.
        { { { "Old.velmoraPreset", kCafeDecomposed } }, kCafeComposed, true, "Old.velmoraPreset", kCafeDecomposed },
        { { { "Bass.velmoraPreset", "Bass" } }, "bass", false, "bass.velmoraPreset", "bass" },
        { {}, "  Deep Sub  ", false, "Deep Sub.velmoraPreset", "Deep Sub" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        startWithUserFiles(c.files);
        const auto before = userFiles();

        host->setLevel(0.875);
        // What the save-as popup asks, with the name it passes on.
        EXPECT_EQ(host->library->userPresetExists(presetNameFromText(c.typed)), c.asks);
        ASSERT_TRUE(host->library->saveCurrentPresetAs(c.typed));

        const auto after = userFiles();
        EXPECT_EQ(after.size(), before.size() + (before.count(c.written) != 0 ? 0 : 1));
        for (const auto& [leaf, text] : before)
        {
            if (leaf != c.written)
            {
                EXPECT_EQ(after.at(leaf), text) << leaf << " was changed";
            }
        }
        ASSERT_EQ(after.count(c.written), 1u) << c.written << " was not written";
        const PresetRecord written = recordOfFile(c.written);
        EXPECT_EQ(written.name, c.listedAs);
        EXPECT_EQ(host->library->getCurrentPreset().filePath, written.filePath);
        EXPECT_EQ(host->library->getCurrentPreset().key, written.key);
        EXPECT_TRUE(host->library->isCurrentPresetUserFile());
        // Every file is still its own preset, and loads its own sound.
        for (const auto& f : c.files)
        {
            if (juce::String(f.leaf) != c.written)
            {
                EXPECT_NE(recordOfFile(f.leaf).key, written.key) << f.leaf;
                selectFile(f.leaf);
                EXPECT_DOUBLE_EQ(host->level(), 0.5) << f.leaf;
            }
        }
    }
}

// A file written since this library last looked (by another instance) is never taken for free.
TEST_F(PresetNames, SaveAsNeverWritesOverAPresetWrittenSinceTheLastScan)
{
    host->writeUserFile("X_Y.velmoraPreset", presetText("X_Y", "User"));
    host->library->rebuildLibrary();
    const juce::File other = host->writeUserFile("X_Y (2).velmoraPreset", presetText("X+Y", "User"));
    const juce::String otherText = other.loadFileAsString();
    ASSERT_TRUE(host->library->saveCurrentPresetAs("X/Y"));
    EXPECT_EQ(other.loadFileAsString(), otherText);
    EXPECT_TRUE(host->userFolder().getChildFile("X_Y (3).velmoraPreset").existsAsFile());
}

// Rename: the preset's own file is free for its new name; another preset's file is not, unless
// it holds a preset of that very name (then the rename popup asks first).
TEST_F(PresetNames, RenameKeepsEveryOtherPresetsFile)
{
    struct Case
    {
        std::vector<UserFile> files;
        const char* current; // the file of the current preset
        juce::String typed;
        bool asks;
        juce::StringArray afterwards; // the folder's files afterwards
        const char* holdsNewName;
    };
    const Case cases[] = {
        { { { "X_Y.velmoraPreset", "X_Y" } }, "X_Y.velmoraPreset", "X/Y", false, { "X_Y.velmoraPreset" },
          "X_Y.velmoraPreset" },
        { { { "A.velmoraPreset", "A" }, { "X_Y.velmoraPreset", "X_Y" } }, "A.velmoraPreset", "X/Y", false,
          { "X_Y (2).velmoraPreset", "X_Y.velmoraPreset" }, "X_Y (2).velmoraPreset" },
        { { { "A.velmoraPreset", "A" }, { "B.velmoraPreset", "B" } }, "A.velmoraPreset", "B", true,
          { "B.velmoraPreset" }, "B.velmoraPreset" },
        // The old file of a name another file has too: only it goes.
        { { { "Bass.velmoraPreset", "Bass" }, { "Bass_.velmoraPreset", "Bass" + kControl } }, "Bass_.velmoraPreset",
          "Deep", false, { "Bass.velmoraPreset", "Deep.velmoraPreset" }, "Deep.velmoraPreset" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        startWithUserFiles(c.files);
        const auto before = userFiles();
        selectFile(c.current);
        const juce::String oldName = host->library->getCurrentPreset().name;

        EXPECT_EQ(host->library->userPresetFileExists(presetNameFromText(c.typed)), c.asks);
        ASSERT_TRUE(host->library->renamePreset(oldName, c.typed));

        const auto after = userFiles();
        juce::StringArray leaves;
        for (const auto& [leaf, text] : after)
            leaves.add(leaf);
        leaves.sort(false);
        EXPECT_EQ(leaves, c.afterwards);
        for (const auto& [leaf, text] : before)
        {
            if (leaf != c.current && leaf != c.holdsNewName && after.count(leaf) != 0)
            {
                EXPECT_EQ(after.at(leaf), text) << leaf << " was changed";
            }
        }
        EXPECT_EQ(recordOfFile(c.holdsNewName).name, presetNameFromText(c.typed));
        EXPECT_EQ(host->library->getCurrentPreset().filePath, recordOfFile(c.holdsNewName).filePath);
    }
}

// An imported preset whose name belongs to another preset's file name is saved beside it.
TEST_F(PresetNames, AnImportedPresetIsSavedBesideThePresetWhoseFileNameItsNameHas)
{
    const juce::File existing = host->writeUserFile("X_Y.velmoraPreset", presetText("X_Y", "User"));
    const juce::String existingText = existing.loadFileAsString();
    const juce::File outside = home.root.getChildFile("from a friend.velmoraPreset");
    outside.replaceWithText(presetText("X/Y", "Friend", {}, 0.75));
    host->library->rebuildLibrary();

    host->library->importPreset();
    host->dialogs->answer(outside);
    ASSERT_EQ(host->library->getCurrentPreset().name, juce::String("X/Y"));
    // Save writes without asking: the file it writes is no other preset's.
    ASSERT_TRUE(host->library->canSaveCurrentPreset());
    ASSERT_TRUE(host->library->saveCurrentPreset());
    EXPECT_EQ(existing.loadFileAsString(), existingText);
    EXPECT_EQ(recordOfFile("X_Y (2).velmoraPreset").name, juce::String("X/Y"));
}

// An imported preset whose name holds a character no name may hold is refused as a typed name
// is, saying which; nothing of it is loaded. One whose name shows nothing takes its file's name.
TEST_F(PresetNames, AnImportedNameIsTakenByTheRuleForTypedNames)
{
    ProblemRecorder problems;
    host->library->addPresetProblemListener(&problems);
    ASSERT_TRUE(host->library->saveCurrentPresetAs("Before"));
    const double levelBefore = host->level();
    const juce::File tabbed = home.root.getChildFile("tabbed.velmoraPreset");
    tabbed.replaceWithText(presetText("Deep\tSub", "Friend", {}, 0.75));
    host->library->importPreset();
    host->dialogs->answer(tabbed);
    EXPECT_EQ(host->library->getCurrentPreset().name, juce::String("Before"));
    EXPECT_EQ(host->level(), levelBefore);
    ASSERT_EQ(problems.problems.size(), 1);
    EXPECT_TRUE(problems.problems[0].contains("U+0009")) << problems.problems[0];

    const juce::File blank = home.root.getChildFile(utf8("Hebrew \u05d1\u05e1.velmoraPreset"));
    blank.replaceWithText(presetText(utf8("\u200b"), "Friend", {}, 0.75));
    host->library->importPreset();
    host->dialogs->answer(blank);
    EXPECT_EQ(host->library->getCurrentPreset().name, utf8("Hebrew \u05d1\u05e1"));
    EXPECT_EQ(problems.problems.size(), 1);
    host->library->removePresetProblemListener(&problems);
}

// Two files that an earlier version's names or an extension's letter case make share author and
// name: each keeps its own key and star. The key a star was stored under by earlier versions
// stays with the file a save under that name writes (or the only file of that name), and a
// factory preset keeps its own.
TEST_F(PresetNames, EveryFileKeepsItsOwnKeyAndStar)
{
    host = std::make_unique<FakeHost>(std::vector<juce::String> { presetText("Deep", "Zarn") });
    host->writeUserFile("Bass.velmoraPreset", presetText("Bass", "User"));
    host->writeUserFile("Bass_.velmoraPreset", presetText("Bass" + kControl, "User"));
    host->writeUserFile("Lead.velmoraPreset", presetText("Lead", "User"));
    host->writeUserFile("Lead.VELMORAPRESET", presetText("Lead", "User"));
    host->writeUserFile("Solo.VELMORAPRESET", presetText("Solo", "User"));
    host->writeUserFile("Deep.velmoraPreset", presetText("Deep", "Zarn")); // a shared factory file
    // As earlier versions stored them.
    host->settings.setValue("favorites", "User:Bass;User:Lead;User:Solo;Zarn:Deep");
    host->library->reloadFavourites();
    host->library->rebuildLibrary();

    const auto starred = [this](const char* leaf) { return host->library->isFavourite(recordOfFile(leaf).key); };
    struct Expect
    {
        const char* leaf;
        bool star;
    };
    const Expect stars[] = { { "Bass.velmoraPreset", true },  { "Bass_.velmoraPreset", false },
                             { "Lead.velmoraPreset", true },  { "Lead.VELMORAPRESET", false },
                             { "Solo.VELMORAPRESET", true },  { "Deep.velmoraPreset", false } };
    juce::StringArray keys;
    for (const auto& e : stars)
    {
        EXPECT_EQ(starred(e.leaf), e.star) << e.leaf;
        keys.addIfNotAlreadyThere(recordOfFile(e.leaf).key);
    }
    EXPECT_EQ(keys.size(), 6) << keys.joinIntoString(" / ");
    int factory = -1;
    for (int i = 0; i < host->library->getNumPresets(); ++i)
        if (host->library->getPreset(i).sourceIndex == 0)
            factory = i;
    ASSERT_GE(factory, 0);
    EXPECT_TRUE(host->library->isFavourite(host->library->getPreset(factory).key));

    // A star given to one file stays on it alone, also for the next instance.
    host->library->toggleFavourite(recordOfFile("Bass_.velmoraPreset").key);
    host->library->toggleFavourite(recordOfFile("Bass.velmoraPreset").key);
    EXPECT_TRUE(starred("Bass_.velmoraPreset"));
    EXPECT_FALSE(starred("Bass.velmoraPreset"));
    host = std::make_unique<FakeHost>(std::vector<juce::String> { presetText("Deep", "Zarn") });
    host->library->rebuildLibrary();
    EXPECT_TRUE(starred("Bass_.velmoraPreset"));
    EXPECT_FALSE(starred("Bass.velmoraPreset"));
    EXPECT_TRUE(starred("Lead.velmoraPreset"));

    // Chosen, saved and deleted, the old file is itself: its file, its key, its star.
    const juce::File plain = host->userFolder().getChildFile("Bass.velmoraPreset");
    const juce::String plainText = plain.loadFileAsString();
    selectFile("Bass_.velmoraPreset");
    const juce::String ownKey = host->library->getCurrentPreset().key;
    EXPECT_EQ(ownKey, recordOfFile("Bass_.velmoraPreset").key);
    host->library->refreshCurrentPresetKey();
    EXPECT_EQ(host->library->getCurrentPreset().key, ownKey);
    host->setLevel(0.125);
    ASSERT_TRUE(host->library->canSaveCurrentPreset());
    ASSERT_TRUE(host->library->saveCurrentPreset());
    EXPECT_EQ(plain.loadFileAsString(), plainText);
    EXPECT_EQ(host->library->getCurrentPreset().key, ownKey);
    host->library->setFilter({}, false, false, {}, {});
    ASSERT_TRUE(host->library->deleteCurrentPreset());
    EXPECT_FALSE(host->userFolder().getChildFile("Bass_.velmoraPreset").exists());
    EXPECT_EQ(plain.loadFileAsString(), plainText);
    EXPECT_FALSE(host->library->isFavourite(ownKey));
    EXPECT_TRUE(starred("Lead.velmoraPreset"));
}

// A name or tag that would show nothing is refused wherever it is taken, as a blank one is; a
// name with something to show is kept, blanks at its ends trimmed.
TEST_F(PresetNames, NamesAndTagsThatShowNothingAreRefused)
{
    ProblemRecorder problems;
    host->library->addPresetProblemListener(&problems);
    host->library->rebuildLibrary();
    host->library->getCurrentPreset().tags.clear();
    struct Case
    {
        juce::String typed;
        juce::String kept; // empty: refused
    };
    const Case cases[] = {
        { "   ", {} },
        { utf8("\xCC\x81\xCC\x81\xCC\x88"), {} },                      // marks alone
        { utf8("\xE2\x80\x8B\xE2\x80\x8D\xE2\x80\x8F"), {} },          // zero-width space, joiner, mark
        { utf8("\xEF\xB8\x8F\xEF\xB8\x80"), {} },                      // variation selectors
        { utf8("\xC2\xA0\xE3\x80\x80\xE2\xA0\x80"), {} },              // no-break and wide spaces, Braille blank
        { utf8("\xF3\xA0\x81\x81"), {} },                              // a tag character
        { kControl + kControl, {} },                                   // refused: control characters
        { "Deep\tSub", {} },                                          // refused: a tab within the name
        { "\tDeep Sub\r\n", "Deep Sub" },                             // blanks a paste brings, trimmed
        { utf8("\xE2\x80\x8B Deep \xC2\xA0"), "Deep" },
        { kCafeDecomposed, kCafeComposed },                            // kept in its composed spelling
        { utf8("\xCC\x81x"), utf8("\xCC\x81x") },
        { "-", "-" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(presetNameFromText(c.typed), c.kept);
        const auto filesBefore = filesBelow(host->userFolder());
        const int problemsBefore = problems.problems.size();
        const bool saved = host->library->saveCurrentPresetAs(c.typed);
        EXPECT_EQ(saved, c.kept.isNotEmpty());
        if (c.kept.isEmpty())
        {
            EXPECT_EQ(filesBelow(host->userFolder()), filesBefore);
            ASSERT_EQ(problems.problems.size(), problemsBefore + 1);
            EXPECT_TRUE(problems.problems[problemsBefore].endsWith(PluginPresetManager::kNameShowsNothing)
                        || problems.problems[problemsBefore].contains("U+00"))
                << problems.problems[problemsBefore];
        }
        else
        {
            EXPECT_EQ(host->library->getCurrentPreset().name, c.kept);
        }
    }

    // Rename and tags refuse the same names.
    ASSERT_TRUE(host->library->saveCurrentPresetAs("Keep"));
    const int problemsBefore = problems.problems.size();
    EXPECT_FALSE(host->library->renamePreset("Keep", utf8("\xCC\x81\xE2\x80\x8B")));
    EXPECT_EQ(problems.problems.size(), problemsBefore + 1);
    EXPECT_TRUE(host->userFolder().getChildFile("Keep.velmoraPreset").existsAsFile());
    EXPECT_EQ(host->library->getCurrentPreset().name, juce::String("Keep"));
    const auto tagsBefore = host->library->getAllTags();
    for (const char* tag : { "  ", "\xCC\x81", "\xE2\x80\x8B\xEF\xB8\x8F" })
        host->library->addTagToCurrentPreset(utf8(tag));
    EXPECT_EQ(host->library->getCurrentPreset().tags, juce::StringArray());
    EXPECT_EQ(host->library->getAllTags(), tagsBefore);

    // A tag holding a tab is refused saying so; a blank one silently, as before.
    const int told = problems.problems.size();
    host->library->addTagToCurrentPreset("Deep\tSub");
    EXPECT_EQ(host->library->getCurrentPreset().tags, juce::StringArray());
    ASSERT_EQ(problems.problems.size(), told + 1);
    EXPECT_TRUE(problems.problems[told].contains("U+0009")) << problems.problems[told];
}

// Names and tags that read the same are found, listed and chosen as one, however their accents
// are spelt (a composed letter, or a letter and a combining mark as some systems store them).
TEST_F(PresetNames, NamesAndTagsAreComparedInOneSpelling)
{
    host->writeUserFile("One.velmoraPreset", presetText(kCafeDecomposed + " Sub", "User", kCafeDecomposed));
    host->writeUserFile("Two.velmoraPreset", presetText("Deep " + kCafeComposed, utf8("Andr\xC3\xA9"), kCafeComposed));
    host->writeUserFile("Three.velmoraPreset", presetText("Cafe Bass", utf8("Andre\xCC\x81"), "Cafe"));
    host->library->rebuildLibrary();

    const auto names = [this](const juce::Array<PresetRecord>& records) {
        juce::StringArray found;
        for (const auto& r : records)
            found.add(juce::File(r.filePath).getFileNameWithoutExtension());
        found.sort(false);
        return found;
    };
    for (const auto& typed : { kCafeComposed, kCafeDecomposed, utf8("CAF\xC3\x89"), utf8("CAFE\xCC\x81") })
        EXPECT_EQ(names(host->library->setFilter(typed, false, false, {}, {})), juce::StringArray("One", "Two"))
            << typed;
    EXPECT_EQ(names(host->library->setFilter("cafe", false, false, {}, {})), juce::StringArray("Three"));

    // One tag and one author for each spelling, and either spelling selects both.
    const auto tags = host->library->getAllTags();
    EXPECT_EQ(tags.size(), 2) << tags.joinIntoString(" / ");
    EXPECT_EQ(host->library->getAllAuthors().size(), 2) << host->library->getAllAuthors().joinIntoString(" / ");
    for (const auto& tag : { kCafeComposed, kCafeDecomposed })
        EXPECT_EQ(names(host->library->setFilter({}, false, false, juce::StringArray(tag), {})),
                  juce::StringArray("One", "Two"));
    EXPECT_EQ(names(host->library->setFilter({}, false, false, {}, juce::StringArray(utf8("Andre\xCC\x81")))),
              juce::StringArray("Three", "Two"));

    // A tag typed in the other spelling is the tag the library already has.
    host->library->addTagToCurrentPreset(kCafeDecomposed);
    EXPECT_EQ(host->library->getAllTags().size(), 2);
}
} // namespace velmora::testing
