// Writes the user asked for that cannot happen (the folder gone, read-only, a full disk, a file
// size limit cutting the write short): each is told, with its reason, to the library's problem
// listeners (the editor shows them), the operation reports failure, and the files the user had
// stay exactly as they were. A preset import that is refused says why the same way.

#include "preset_test_support.h"

#include "support/hostile_files.h"
#include "support/unwritable_folder.h"

namespace velmora::testing
{
namespace
{
using test::Unwritable;
using test::UnwritableFolder;

struct ProblemRecorder final : PresetProblemListener
{
    void presetOperationFailed(const juce::String& title, const juce::String& message) override
    {
        problems.add(title + " | " + message);
    }
    juce::StringArray problems;
};

struct SettingsFailures final : UserSettings::WriteFailureListener
{
    void settingsWriteFailed(const juce::String& problem) override { problems.add(problem); }
    juce::StringArray problems;
};

class WriteFailuresTest : public PresetTest
{
};

// One user preset "Mine", loaded from its file, in a fresh library.
struct MineLoaded
{
    MineLoaded()
    {
        mine = host.writeUserFile("Mine.velmoraPreset", presetText("Mine", "User", "Bass", 0.4));
        mineText = mine.loadFileAsString();
        host.library->rebuildLibrary();
        EXPECT_TRUE(host.library->selectPreset(filteredIndexOf(*host.library, "Mine")));
        host.library->addPresetProblemListener(&recorder);
    }
    ~MineLoaded() { host.library->removePresetProblemListener(&recorder); }

    FakeHost host;
    juce::File mine;
    juce::String mineText;
    ProblemRecorder recorder;
};

enum class Operation
{
    saveAs,
    save,
    rename,
    exportCurrent,
    remove
};

const char* nameOf(Operation operation)
{
    switch (operation)
    {
        case Operation::saveAs: return "save as";
        case Operation::save: return "save";
        case Operation::rename: return "rename";
        case Operation::exportCurrent: return "export";
        case Operation::remove: return "delete";
    }
    return "?";
}
} // namespace

TEST_F(WriteFailuresTest, EveryRefusedWriteIsToldWithItsReasonAndKeepsTheFiles)
{
    for (const Unwritable shape : test::allUnwritableShapes())
        for (const Operation operation :
             { Operation::saveAs, Operation::save, Operation::rename, Operation::exportCurrent, Operation::remove })
        {
            // Removing a file takes no room, and a gone folder has no file to remove.
            if (operation == Operation::remove && shape != Unwritable::readOnly)
                continue;
            SCOPED_TRACE(juce::String(test::nameOf(shape)) + ", " + nameOf(operation));
            MineLoaded rig;
            auto& library = *rig.host.library;
            rig.host.setLevel(0.9);
            const juce::File exportFolder = homeFolder().getChildFile("exports");
            exportFolder.deleteRecursively();
            exportFolder.createDirectory();
            const juce::File unwritable = operation == Operation::exportCurrent ? exportFolder : rig.host.userFolder();
            const juce::StringArray before = filesBelow(unwritable.getParentDirectory());

            juce::String expectedTitle;
            bool result = true;
            {
                UnwritableFolder place(unwritable, shape);
                if (!place.available())
                {
                    std::printf("[ SKIPPED  ] %s\n", place.unavailableReason().toRawUTF8());
                    continue;
                }
                switch (operation)
                {
                    case Operation::saveAs:
                        expectedTitle = "\"Fresh\" was not saved";
                        result = library.saveCurrentPresetAs("Fresh");
                        break;
                    case Operation::save:
                        expectedTitle = "\"Mine\" was not saved";
                        EXPECT_TRUE(library.canSaveCurrentPreset());
                        result = library.saveCurrentPreset();
                        break;
                    case Operation::rename:
                        expectedTitle = "\"Mine\" was not renamed";
                        result = library.renamePreset("Mine", "Renamed");
                        break;
                    case Operation::exportCurrent:
                        expectedTitle = "\"Out\" was not exported";
                        library.exportCurrentPreset();
                        rig.host.dialogs->answer(exportFolder.getChildFile("Out.velmoraPreset"));
                        result = false;
                        break;
                    case Operation::remove:
                        expectedTitle = "\"Mine\" was not deleted";
                        result = library.deleteCurrentPreset();
                        break;
                }
                EXPECT_FALSE(result);
                EXPECT_EQ(rig.recorder.problems, juce::StringArray(expectedTitle + " | " + place.expectedSentence()));
            }
            // Back as it was: nothing added, nothing lost, the preset's file whole.
            EXPECT_EQ(filesBelow(unwritable.getParentDirectory()), before);
            EXPECT_EQ(rig.mine.loadFileAsString(), rig.mineText);
            EXPECT_EQ(library.getCurrentPreset().name, "Mine");
            EXPECT_EQ(library.getCurrentPreset().filePath, rig.mine.getFullPathName());
        }
}

// The same operations in a writable folder report nothing: the listeners hear only failures.
TEST_F(WriteFailuresTest, WritesThatWorkReportNothing)
{
    MineLoaded rig;
    auto& library = *rig.host.library;
    EXPECT_TRUE(library.saveCurrentPreset());
    EXPECT_TRUE(library.renamePreset("Mine", "Renamed"));
    EXPECT_TRUE(library.saveCurrentPresetAs("Fresh"));
    EXPECT_TRUE(library.deleteCurrentPreset());
    EXPECT_TRUE(rig.recorder.problems.isEmpty()) << rig.recorder.problems.joinIntoString("\n");
}

// A file offered for import that is not a preset is refused with what is wrong with it; the sound,
// the current preset and the undo history stay as they were.
TEST_F(WriteFailuresTest, ARefusedImportSaysWhy)
{
    const juce::File folder = homeFolder().getChildFile("offered");
    folder.createDirectory();
    struct Case
    {
        const char* fileName;
        std::function<void(const juce::File&)> make;
        const char* reason;
    };
    const std::vector<Case> cases {
        { "pipe.velmoraPreset", [](const juce::File& f) { test::makePipe(f); }, "is not a regular file (a named pipe)" },
        { "folder.velmoraPreset", [](const juce::File& f) { f.createDirectory(); },
          "is not a regular file (a folder)" },
        { "empty.velmoraPreset", [](const juce::File& f) { f.create(); }, "is empty" },
        { "text.velmoraPreset", [](const juce::File& f) { f.replaceWithText("just some words"); }, "is not a preset (it has no root element)" },
        { "huge.velmoraPreset",
          [](const juce::File& f) { test::writeText(f, "<Tyrn notes=\"" + std::string(5 * 1024 * 1024, 'x') + "\"/>"); },
          "is larger than any preset (4 MB)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fileName);
        MineLoaded rig;
        auto& library = *rig.host.library;
        const juce::File offered = folder.getChildFile(c.fileName);
        c.make(offered);
        const int applied = rig.host.applied;
        rig.host.undo.clearUndoHistory();

        library.importPreset();
        rig.host.dialogs->answer(offered);
        EXPECT_EQ(rig.recorder.problems, juce::StringArray(juce::String("The preset was not imported | \"") + c.fileName
                                                           + "\" " + c.reason + "."));
        EXPECT_EQ(rig.host.applied, applied);
        EXPECT_FALSE(rig.host.undo.canUndo());
        EXPECT_EQ(library.getCurrentPreset().name, "Mine");
        offered.deleteRecursively();
    }
}

// A cancelled import dialog is no failure.
TEST_F(WriteFailuresTest, ACancelledImportReportsNothing)
{
    MineLoaded rig;
    rig.host.library->importPreset();
    rig.host.dialogs->answer(juce::File());
    EXPECT_TRUE(rig.recorder.problems.isEmpty());
}

// Favourites and settings are written at once or a moment later; each change that cannot be
// written is told (the second favourite as well as the first, not only the first failure of a
// run), a retry of changes already told is not told again, the change is kept for the next
// write, and the settings file on the disk stays as it was.
TEST_F(WriteFailuresTest, EachSettingsChangeThatCannotBeWrittenIsToldAndRetried)
{
    for (const Unwritable shape : test::allUnwritableShapes())
    {
        SCOPED_TRACE(test::nameOf(shape));
        UserSettings::fileFor("Velmora", ".prefs", "Zarn").deleteFile();
        FakeHost host;
        auto& library = *host.library;
        SettingsFailures failures;
        host.settings.addWriteFailureListener(&failures);
        library.toggleFavourite("User:Kept");
        const juce::File settingsFile = host.settings.getFile();
        const juce::String onDisk = settingsFile.loadFileAsString();
        ASSERT_TRUE(onDisk.contains("User:Kept"));
        {
            UnwritableFolder place(settingsFile.getParentDirectory(), shape);
            if (!place.available())
            {
                std::printf("[ SKIPPED  ] %s\n", place.unavailableReason().toRawUTF8());
                host.settings.removeWriteFailureListener(&failures);
                continue;
            }
            library.toggleFavourite("User:New");
            EXPECT_EQ(failures.problems, juce::StringArray(place.expectedProblem()));
            // Twice in a row: the second favourite is told as the first was.
            library.toggleFavourite("User:Second");
            EXPECT_EQ(failures.problems.size(), 2);
            host.settings.setValue("knobPositionHighlight", "1");
            EXPECT_FALSE(host.settings.flush());
            EXPECT_EQ(failures.problems.size(), 3);
            // A retry with nothing new is not told again.
            EXPECT_FALSE(host.settings.flush());
            EXPECT_EQ(failures.problems.size(), 3);
            for (const auto& problem : failures.problems)
                EXPECT_EQ(problem, place.expectedProblem());
            EXPECT_TRUE(library.isFavourite("User:New"));
            EXPECT_TRUE(library.isFavourite("User:Second"));
        }
        EXPECT_EQ(settingsFile.loadFileAsString(), onDisk);
        // Writable again: the kept changes are written, and a later failure is told again.
        EXPECT_TRUE(host.settings.flush());
        EXPECT_TRUE(settingsFile.loadFileAsString().contains("User:New"));
        EXPECT_TRUE(settingsFile.loadFileAsString().contains("User:Second"));
        {
            UnwritableFolder place(settingsFile.getParentDirectory(), shape);
            host.settings.setValue("knobPositionHighlight", "0");
            EXPECT_FALSE(host.settings.flush());
            EXPECT_EQ(failures.problems.size(), 4);
        }
        host.settings.removeWriteFailureListener(&failures);
    }
}
} // namespace velmora::testing
