// Save after a host restores a song: it replaces only the user file the song's sound was loaded
// from, and asks for a name (as Save As does) whenever the song does not name that file alone or
// the file no longer holds the preset.

#include "state_fixture.h"

#include "presets/plugin_preset_manager.h"
#include "presets/preset_files.h"
#include "support/block_driver.h"
#include "support/unicode_text.h"

#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Two user files that hold presets of one name, as the library lists them.
struct SharedNameCase
{
    const char* what;
    const char* loadedLeaf;      // the file the song's sound was loaded from
    const char* loadedNameText;  // its "name" attribute as written in the file
    const char* otherLeaf;       // the other file of that name
    const char* otherNameText;
    const char* earlierKey;      // the key an earlier version's song records for the loaded file
};

const SharedNameCase kSharedNameCases[] = {
    { "a name an earlier version kept a character of", "Sub_Drop.velmoraPreset", "Sub&#11;Drop", "SubDrop.velmoraPreset",
      "SubDrop", "User:SubDrop" },
    { "the file named after the name, beside the other", "SubDrop.velmoraPreset", "SubDrop", "Sub_Drop.velmoraPreset",
      "Sub&#11;Drop", "User:SubDrop" },
    { "a file manager's copy", "Twin copy.velmoraPreset", "Twin", "Twin.velmoraPreset", "Twin", "User:Twin" },
};

class RestoredPresetSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuce();
        freshConfigFolder();
    }

    static std::unique_ptr<VelmoraProcessor> started()
    {
        auto p = std::make_unique<VelmoraProcessor>();
        p->prepareToPlay(48000.0, 256);
        return p;
    }

    static juce::String presetText(const char* nameText, double cutoff)
    {
        return juce::String("<Tyrn version=\"6\" name=\"") + nameText
               + "\" author=\"User\" date=\"1600000000000\" notes=\"\" tags=\"\"><PARAM id=\"synth1LowPassCutoff\" value=\""
               + juce::String(cutoff) + "\"/></Tyrn>";
    }

    // A preset file whose "name" attribute holds any text, escaped as the writer escapes it.
    static bool writePreset(const juce::File& file, const juce::String& name, double cutoff)
    {
        juce::XmlElement root("Tyrn");
        root.setAttribute("version", 6);
        root.setAttribute("name", name);
        root.setAttribute("author", "User");
        root.setAttribute("date", "1600000000000");
        auto* param = root.createNewChildElement("PARAM");
        param->setAttribute("id", "synth1LowPassCutoff");
        param->setAttribute("value", cutoff);
        return file.replaceWithText(root.toString());
    }

    // Loads the user file through the library, as the librarian does.
    static void load(VelmoraProcessor& p, const juce::File& file)
    {
        auto& library = p.getPresetManager();
        library.rebuildLibrary();
        int index = -1;
        for (int i = 0; i < library.getNumFilteredPresets(); ++i)
            if (library.getFilteredPreset(i).filePath == file.getFullPathName())
                index = i;
        ASSERT_GE(index, 0) << file.getFileName();
        ASSERT_TRUE(library.selectPreset(index));
        runMessagesUntil([&] { return library.getCurrentPreset().filePath == file.getFullPathName(); });
        ASSERT_EQ(library.getCurrentPreset().filePath, file.getFullPathName());
    }
};
} // namespace

// The cases: a song of this version brings back its file and Save replaces it without a
// question; the same song as an earlier version recorded it names both files, and Save asks.
TEST_F(RestoredPresetSave, ASongNamingOneOfTwoFilesOfANameSavesOnlyThatFile)
{
    for (const SharedNameCase& c : kSharedNameCases)
    {
        SCOPED_TRACE(c.what);
        freshConfigFolder();
        juce::MemoryBlock song;
        juce::File loaded, other;
        {
            auto p = started();
            const juce::File folder = p->getPresetManager().getUserPresetFolder();
            ASSERT_TRUE(folder.createDirectory());
            loaded = folder.getChildFile(c.loadedLeaf);
            other = folder.getChildFile(c.otherLeaf);
            ASSERT_TRUE(loaded.replaceWithText(presetText(c.loadedNameText, 0.25)));
            ASSERT_TRUE(other.replaceWithText(presetText(c.otherNameText, 0.75)));
            load(*p, loaded);
            song = stateOf(*p);
        }
        const juce::String otherBefore = other.loadFileAsString();

        {
            SCOPED_TRACE("saved by this version");
            auto p = started();
            restore(*p, song);
            auto& library = p->getPresetManager();
            EXPECT_EQ(library.getCurrentPreset().filePath, loaded.getFullPathName());
            EXPECT_TRUE(library.canSaveCurrentPreset());
            EXPECT_TRUE(library.saveCurrentPreset());
            EXPECT_EQ(loaded.loadFileAsString().indexOf("date=\"1600000000000\""), -1) << "not written";
            EXPECT_EQ(other.loadFileAsString(), otherBefore);
        }
        {
            SCOPED_TRACE("saved by an earlier version");
            auto document = documentOf(song);
            ASSERT_NE(document, nullptr);
            document->setAttribute("currentPresetUuid", c.earlierKey);
            const juce::String loadedBefore = loaded.loadFileAsString();
            auto p = started();
            CaptureStdout out;
            restore(*p, blobOf(*document));
            const std::string printed = out.take();
            auto& library = p->getPresetManager();
            EXPECT_FALSE(library.canSaveCurrentPreset());
            EXPECT_FALSE(library.saveCurrentPreset());
            EXPECT_EQ(loaded.loadFileAsString(), loadedBefore);
            EXPECT_EQ(other.loadFileAsString(), otherBefore);
            EXPECT_NE(printed.find("is held by 2 files"), std::string::npos) << printed;
            // Save As under a new name still works.
            EXPECT_TRUE(library.saveCurrentPresetAs("Kept Apart"));
            EXPECT_TRUE(library.getUserPresetFolder().getChildFile("Kept Apart.velmoraPreset").existsAsFile());
        }
    }
}

// A song whose file no longer holds its preset (another instance or a file manager replaced it)
// asks too, whether that happened before the song was opened or after.
TEST_F(RestoredPresetSave, AFileThatNoLongerHoldsThePresetIsNotReplaced)
{
    juce::MemoryBlock song;
    juce::File file;
    {
        auto p = started();
        const juce::File folder = p->getPresetManager().getUserPresetFolder();
        ASSERT_TRUE(folder.createDirectory());
        file = folder.getChildFile("Deep Sub.velmoraPreset");
        ASSERT_TRUE(file.replaceWithText(presetText("Deep Sub", 0.3)));
        load(*p, file);
        song = stateOf(*p);
    }
    const juce::String replacement = presetText("Another One", 0.9);
    for (const bool beforeOpening : { true, false })
    {
        SCOPED_TRACE(beforeOpening ? "replaced before the song was opened" : "replaced after");
        ASSERT_TRUE(file.replaceWithText(presetText("Deep Sub", 0.3)));
        auto p = started();
        if (beforeOpening)
        {
            ASSERT_TRUE(file.replaceWithText(replacement));
        }
        p->getPresetManager().rebuildLibrary();
        restore(*p, song);
        if (!beforeOpening)
        {
            EXPECT_TRUE(p->getPresetManager().canSaveCurrentPreset());
            ASSERT_TRUE(file.replaceWithText(replacement));
        }
        EXPECT_FALSE(p->getPresetManager().canSaveCurrentPreset());
        EXPECT_FALSE(p->getPresetManager().saveCurrentPreset());
        EXPECT_EQ(file.loadFileAsString(), replacement);
    }
}

// Names that hold the characters a key is built of ("|" between a key and its file name, ":"
// between author and name, ";" that keys replace), quotes and other scripts: two files hold a
// preset of each name, the one Save As writes for it and a copy. A song of either file names that
// file: it comes back, and Save replaces it alone. The previous release reads the same song: it
// matches the recorded key exactly against its own keys (which are this version's), so the key
// is either the very file's key or one that no preset has, and that release then restores the
// sound and asks at Save rather than writing another file.
TEST_F(RestoredPresetSave, ASongNamesItsFileWhateverThePresetsNameHolds)
{
    using test::utf8;
    const juce::String names[] = {
        "A|B", "A|B|C", "|Lead", "Lead|", "x:y", "User:Bass", "a;b", "Say \"Hi\"", "'Single'",
        utf8("\xD7\x91\xD7\xA1|\xD7\xA2\xD7\x9E\xD7\x95\xD7\xA7"),             // Hebrew with "|"
        utf8("\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0: \xD0\xB1\xD0\xB0\xD1\x81"),  // Cyrillic with ":"
        utf8("\xF0\x9F\x8E\xB8|Riff"),                                     // emoji with "|"
        "Twin",
    };
    for (const juce::String& name : names)
    {
        for (const bool copyLoaded : { false, true })
        {
            SCOPED_TRACE(name + (copyLoaded ? " (the copy)" : " (the file Save As writes)"));
            freshConfigFolder();
            juce::MemoryBlock song;
            juce::File loaded, other;
            juce::String loadedKey;
            juce::StringArray allKeys;
            {
                auto p = started();
                auto& library = p->getPresetManager();
                const juce::File folder = library.getUserPresetFolder();
                ASSERT_TRUE(folder.createDirectory());
                const juce::File named = presetFileIn(folder, name, "velmoraPreset");
                const juce::File copy = folder.getChildFile(named.getFileNameWithoutExtension() + " copy.velmoraPreset");
                ASSERT_TRUE(writePreset(named, name, 0.25));
                ASSERT_TRUE(writePreset(copy, name, 0.75));
                loaded = copyLoaded ? copy : named;
                other = copyLoaded ? named : copy;
                load(*p, loaded);
                loadedKey = library.getCurrentPreset().key;
                for (int i = 0; i < library.getNumPresets(); ++i)
                    allKeys.add(library.getPreset(i).key);
                song = stateOf(*p);
            }
            auto document = documentOf(song);
            ASSERT_NE(document, nullptr);
            const juce::String recorded = document->getStringAttribute("currentPresetUuid");
            EXPECT_TRUE(recorded == loadedKey || !allKeys.contains(recorded))
                << recorded << " is the key of another preset";

            const juce::String otherBefore = other.loadFileAsString();
            {
                SCOPED_TRACE("saved by this version");
                auto p = started();
                restore(*p, song);
                auto& library = p->getPresetManager();
                EXPECT_EQ(library.getCurrentPreset().filePath, loaded.getFullPathName()) << recorded;
                EXPECT_TRUE(library.canSaveCurrentPreset());
                EXPECT_TRUE(library.saveCurrentPreset());
                EXPECT_EQ(loaded.loadFileAsString().indexOf("date=\"1600000000000\""), -1) << "not written";
                EXPECT_EQ(other.loadFileAsString(), otherBefore);
            }
            {
                // The previous release recorded the file's own key: the shared one for the file
                // Save As writes (which names both files, so Save asks), the key with its file name
                // for the copy.
                SCOPED_TRACE("saved by the previous release");
                document->setAttribute("currentPresetUuid", loadedKey);
                const juce::String loadedBefore = loaded.loadFileAsString();
                auto p = started();
                restore(*p, blobOf(*document));
                auto& library = p->getPresetManager();
                if (copyLoaded)
                {
                    EXPECT_EQ(library.getCurrentPreset().filePath, loaded.getFullPathName()) << loadedKey;
                    EXPECT_TRUE(library.canSaveCurrentPreset());
                }
                else
                {
                    EXPECT_FALSE(library.canSaveCurrentPreset()) << loadedKey;
                    EXPECT_FALSE(library.saveCurrentPreset());
                    EXPECT_EQ(loaded.loadFileAsString(), loadedBefore);
                }
                EXPECT_EQ(other.loadFileAsString(), otherBefore);
            }
        }
    }
}
