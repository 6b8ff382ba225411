// Undoable preset loads, selection, previous/next and audition.

#include "preset_test_support.h"

#include <set>

using namespace velmora;
using namespace velmora::testing;

namespace
{
// Checks how a preset document reaches the host: through an undoable load, by selection from the
// filtered list, by stepping to the previous or next entry, and as a preview that leaves the
// current preset alone. Most tests fill the host, rebuild the library and then act on positions
// looked up in the filtered list. The level given to presetText shows up in host.level() and tells
// which document was applied, while host.applied shows whether anything was applied at all. Change
// notices are posted, so messages are pumped before a recorder is read.
class LoadingTest : public PresetTest
{
};
} // namespace

TEST_F(LoadingTest, PresetChangeIsOneUndoStepNamedAfterBothPresets)
{
    FakeHost host({presetText("A", "Zarn", "", 0.1), presetText("B", "Zarn", "", 0.9)});
    auto& library = *host.library;
    ChangeRecorder recorder;
    library.addPresetChangeListener(&recorder);

    ASSERT_TRUE(library.loadPresetXml(host.getFactoryPresetXml(0).get()));
    // Forgets the load of A, so that the load of B is the only step that can be undone.
    host.undo.clearUndoHistory();
    pumpMessages();
    // The notice for A has to be delivered first and then thrown away; otherwise it would stand at
    // the front of the list checked at the end.
    recorder.changed.clear();

    ASSERT_TRUE(library.loadPresetXml(host.getFactoryPresetXml(1).get()));
    EXPECT_EQ(host.undo.getUndoDescription(), "loadPrest A -> B");
    // Sound and current preset change in a single action, so one undo has to bring back both.
    EXPECT_EQ(host.undo.getNumActionsInCurrentTransaction(), 1);
    EXPECT_DOUBLE_EQ(host.level(), 0.9);
    EXPECT_EQ(library.getCurrentPreset().name, "B");

    ASSERT_TRUE(host.undo.undo());
    EXPECT_DOUBLE_EQ(host.level(), 0.1);
    EXPECT_EQ(library.getCurrentPreset().name, "A");
    // A was loaded from a document and not from a file, so undo must restore an empty path.
    EXPECT_TRUE(library.getCurrentPreset().filePath.isEmpty());
    EXPECT_FALSE(host.undo.canUndo());

    ASSERT_TRUE(host.undo.redo());
    EXPECT_DOUBLE_EQ(host.level(), 0.9);
    EXPECT_EQ(library.getCurrentPreset().name, "B");

    pumpMessages();
    // The load, the undo and the redo each post one notice, with the name that was current at that
    // moment.
    EXPECT_EQ(recorder.changed, juce::StringArray({"B", "A", "B"}));
    library.removePresetChangeListener(&recorder);
}

TEST_F(LoadingTest, LoadRefusedByTheUndoManagerIsReported)
{
    // A load started from inside an undo step is refused by the undo manager.
    FakeHost host({presetText("A", "Zarn", "", 0.1), presetText("B", "Zarn", "", 0.9)});
    struct Nested final : juce::UndoableAction
    {
        explicit Nested(FakeHost& h) : host(h) {}
        bool perform() override { return true; }
        bool undo() override
        {
            // Runs while the undo manager is busy undoing, when it takes no new action, so the
            // load must return false.
            result = host.library->loadPresetXml(host.getFactoryPresetXml(1).get());
            // Returning true matters: on a failed undo the manager clears its history, which would
            // delete this object before the test reads its result.
            return true;
        }
        FakeHost& host;
        // Starts as true, so a false afterwards shows that undo ran and the load reported the
        // refusal.
        bool result = true;
    };
    // The undo manager owns the action once it is performed. The plain pointer stays valid because
    // the undone action is kept for a redo.
    auto* nested = new Nested(host);
    host.undo.beginNewTransaction();
    host.undo.perform(nested);
    host.undo.undo();
    EXPECT_FALSE(nested->result);
    EXPECT_EQ(host.applied, 0);
}

TEST_F(LoadingTest, AFactoryProgramWithoutADocumentShiftsNoOtherRecord)
{
    // Program 1 has no document: program 2 and the pack preset must still load their own.
    FakeHost host({presetText("First", "Zarn", "", 0.1), "", presetText("Third", "Zarn", "", 0.3)});
    auto& library = *host.library;
    auto pack = juce::parseXML(presetText("Packed", "Pack", "", 0.8));
    library.addPackPreset(*pack);
    library.rebuildLibrary();

    // The record must keep its program number 2. Counted among the records it would be 1, which is
    // the program without a document.
    ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, "Third")));
    EXPECT_DOUBLE_EQ(host.level(), 0.3);
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, 2);

    ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, "Packed")));
    EXPECT_DOUBLE_EQ(host.level(), 0.8);
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, 3);
}

TEST_F(LoadingTest, SelectLoadsByTheRecordsSource)
{
    FakeHost host({presetText("Factory", "Zarn", "", 0.3)});
    auto& library = *host.library;
    // The file is kept so that its full path can be compared with the path of the loaded record.
    const juce::File user = host.writeUserFile("Mine.velmoraPreset", presetText("Mine", "User", "", 0.6));
    auto pack = juce::parseXML(presetText("Packed", "Pack", "", 0.8));
    library.addPackPreset(*pack);
    library.rebuildLibrary();
    ChangeRecorder recorder;
    library.addPresetChangeListener(&recorder);

    ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, "Factory")));
    EXPECT_DOUBLE_EQ(host.level(), 0.3);
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, 0);
    EXPECT_EQ(library.getCurrentPreset().key, "Zarn:Factory");

    ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, "Packed")));
    EXPECT_DOUBLE_EQ(host.level(), 0.8);
    // There is one factory program, so the first pack preset has source number 1.
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, 1);

    ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, "Mine")));
    EXPECT_DOUBLE_EQ(host.level(), 0.6);
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, -1);
    EXPECT_EQ(library.getCurrentPreset().filePath, user.getFullPathName());
    EXPECT_TRUE(library.isCurrentPresetUserFile());

    // Each select that loads is announced twice: by the load and by the select.
    pumpMessages();
    EXPECT_EQ(recorder.changed, juce::StringArray({"Factory", "Factory", "Packed", "Packed", "Mine", "Mine"}));

    // Out of range: nothing at all.
    const int applied = host.applied;
    EXPECT_FALSE(library.selectPreset(-1));
    // The number of filtered presets is the first position past the end of the list.
    EXPECT_FALSE(library.selectPreset(library.getNumFilteredPresets()));
    EXPECT_EQ(host.applied, applied);
    library.removePresetChangeListener(&recorder);
}

TEST_F(LoadingTest, RecordWhoseDocumentIsGoneDoesNotBecomeCurrent)
{
    FakeHost host({presetText("Factory", "Zarn", "", 0.3)});
    auto& library = *host.library;
    const juce::File user = host.writeUserFile("Gone.velmoraPreset", presetText("Gone", "User", "", 0.6));
    host.writeUserFile("Nameless.velmoraPreset", presetText("", "User"));
    auto pack = juce::parseXML(presetText("Packed", "Pack"));
    library.addPackPreset(*pack);
    library.rebuildLibrary();
    // Gives the library a current preset that the failed selections below must leave in place.
    ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, "Factory")));
    // Delivers the notices of that selection before the recorder is added, so that anything it
    // records comes from the failed selections.
    pumpMessages();

    ChangeRecorder recorder;
    library.addPresetChangeListener(&recorder);
    const int applied = host.applied;

    // The file goes after the scan, so its record is still listed but has nothing to load.
    user.deleteFile();
    EXPECT_FALSE(library.selectPreset(filteredIndexOf(library, "Gone")));
    // A pack record past the end of the pack list.
    library.clearPackPresets();
    // The library was not rebuilt after the pack list was cleared, so the record is still there to
    // be selected.
    EXPECT_FALSE(library.selectPreset(filteredIndexOf(library, "Packed")));
    // A record without a name is never loaded.
    EXPECT_FALSE(library.selectPreset(filteredIndexOf(library, "")));

    EXPECT_EQ(host.applied, applied);
    EXPECT_EQ(library.getCurrentPreset().name, "Factory");
    pumpMessages();
    EXPECT_TRUE(recorder.changed.isEmpty());
    library.removePresetChangeListener(&recorder);
}

TEST_F(LoadingTest, PreviousAndNextWrapAround)
{
    FakeHost host({presetText("Bass A"), presetText("Bass B"), presetText("Bass C"), presetText("Lead")});
    auto& library = *host.library;
    library.rebuildLibrary();

    struct Step
    {
        const char* current; // selected first, before the filter applies
        const char* filter;
        bool next;
        const char* expected;
    };
    // Unfiltered, the order is Bass A, Bass B, Bass C, Lead. Next from Lead therefore wraps to
    // Bass A, and under the filter "Bass" previous from Bass A wraps to Bass C.
    const Step steps[] = {
        {"Bass A", "Bass", true, "Bass B"},
        {"Bass A", "Bass", false, "Bass C"},
        {"Bass C", "Bass", true, "Bass A"},
        {"Bass B", "Bass", false, "Bass A"},
        {"Lead", "Bass", true, "Bass A"}, // filtered away: next is the first
        {"Lead", "Bass", false, "Bass C"}, // and previous the last
        {"Lead", "", false, "Bass C"},
        {"Lead", "", true, "Bass A"},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(juce::String(step.current) + (step.next ? " next" : " previous") + " filter '" + step.filter
                     + "'");
        // Clears the filter of the row before, which could hide the preset to select, as "Bass"
        // hides Lead.
        library.setFilter({}, false, false, {}, {});
        ASSERT_TRUE(library.selectPreset(filteredIndexOf(library, step.current)));
        // Set after the selection, so that the current preset can be one that the filtered list no
        // longer holds.
        library.setFilter(step.filter, false, false, {}, {});
        if (step.next)
            library.selectNextPreset();
        else
            library.selectPreviousPreset();
        EXPECT_EQ(library.getCurrentPreset().name, step.expected);
    }
}

TEST_F(LoadingTest, SteppingPassesEveryPresetThatSharesAName)
{
    // Two user files naming the same preset, and a pack preset of a factory preset's name.
    FakeHost host({presetText("Bass A"), presetText("Bass C")});
    auto& library = *host.library;
    host.writeUserFile("Twin One.velmoraPreset", presetText("Twin", "User"));
    host.writeUserFile("Twin Two.velmoraPreset", presetText("Twin", "User"));
    auto pack = juce::parseXML(presetText("Bass A"));
    library.addPackPreset(*pack);
    library.rebuildLibrary();
    const int count = library.getNumFilteredPresets();
    // Two factory presets, two user files and one pack preset; presets that share a key must all
    // stay in the list.
    ASSERT_EQ(count, 5);

    ASSERT_TRUE(library.selectPreset(0));
    // Source number and path together tell the records apart: both Twins have -1 but differ in
    // path, and the two named Bass A differ in source number.
    std::set<std::pair<int, juce::String>> visited;
    for (int step = 0; step < count; ++step)
    {
        const PresetRecord& current = library.getCurrentPreset();
        // Copies the values before the step below changes the current preset.
        visited.insert({ current.sourceIndex, current.filePath });
        library.selectNextPreset();
    }
    // Five steps must meet five different records. Finding the place by name or key would lead
    // from the second Twin back to the first, and stepping would never leave the pair.
    EXPECT_EQ(static_cast<int>(visited.size()), count);
}

TEST_F(LoadingTest, EmptyListStepsNothingButRestartsARunningPreview)
{
    FakeHost host({presetText("Bass A"), presetText("Bass B")});
    auto& library = *host.library;
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(0));
    // Empties the list but leaves Bass A as the current preset, which the preview at the end
    // relies on.
    library.setFilter("nothing matches", false, false, {}, {});
    ASSERT_EQ(library.getNumFilteredPresets(), 0);

    const int applied = host.applied;
    library.selectNextPreset();
    library.selectPreviousPreset();
    EXPECT_EQ(host.applied, applied);
    EXPECT_EQ(host.previewCalls, 0);

    // With a preview running, a step in the empty list plays the current preset again but applies
    // nothing.
    host.previewActive = true;
    library.selectNextPreset();
    EXPECT_EQ(host.applied, applied);
    EXPECT_EQ(host.previewCalls, 1);
    EXPECT_EQ(host.previewedName, "Bass A");
}

TEST_F(LoadingTest, SteppingDuringAPreviewAuditionsTheNewPreset)
{
    FakeHost host({presetText("Bass A"), presetText("Bass B")});
    auto& library = *host.library;
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(0));
    // Sets the flag directly, so that the step finds a preview running without one having been
    // started through the library.
    host.previewActive = true;
    library.selectNextPreset();
    EXPECT_EQ(library.getCurrentPreset().name, "Bass B");
    EXPECT_EQ(host.previewedName, "Bass B");
}

TEST_F(LoadingTest, PreviewChangesNeitherCurrentNorHistory)
{
    FakeHost host({presetText("Factory", "Zarn", "", 0.3)});
    auto& library = *host.library;
    host.writeUserFile("Mine.velmoraPreset", presetText("Mine", "User", "", 0.6));
    library.rebuildLibrary();

    // Takes a position in the full list, unlike selectPreset, which takes one in the filtered
    // list.
    library.previewPreset(library.indexOfPreset("User:Mine"));
    EXPECT_TRUE(host.previewActive);
    EXPECT_EQ(host.previewedName, "Mine");
    library.previewPresetByKey("Zarn:Factory");
    EXPECT_EQ(host.previewedName, "Factory");
    // Nothing has been loaded, so the current preset is still the default record.
    EXPECT_EQ(library.getCurrentPreset().name, "Init");
    EXPECT_FALSE(host.undo.canUndo());
    EXPECT_EQ(host.applied, 0);

    struct End
    {
        const char* what;
        std::function<void()> call;
    };
    // A request that leads to no document must stop the running preview, not leave the old one
    // playing.
    const End ends[] = {
        {"negative index", [&] { library.previewPreset(-1); }},
        {"index past the end", [&] { library.previewPreset(library.getNumPresets()); }},
        {"unknown key", [&] { library.previewPresetByKey("Nobody:Nothing"); }},
        {"empty key", [&] { library.previewPresetByKey(""); }},
        {"null document", [&] { library.previewPresetXml(nullptr); }},
    };
    for (const auto& end : ends)
    {
        SCOPED_TRACE(end.what);
        // The row before ended the preview, so each row starts one again; the check after it makes
        // sure there is something to stop.
        library.previewPreset(library.indexOfPreset("User:Mine"));
        ASSERT_TRUE(host.previewActive);
        end.call();
        EXPECT_FALSE(host.previewActive);
    }
}
