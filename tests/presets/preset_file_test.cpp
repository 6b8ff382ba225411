// Preset records read from documents, and the preset file writer and loaders.

#include "preset_test_support.h"

#include "presets/preset_files.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace velmora;
using namespace velmora::testing;

namespace
{
// Builds a document that is a lone root element with no children. The attribute text is pasted in
// as it stands, so a caller must escape what XML reserves, as the tags case does with &quot;.
juce::String rootWith(const juce::String& attributes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tyrn " + attributes + "/>";
}

// Takes the whole file as UTF-8 with its line ends as they are, so a comparison sees every
// carriage return. A file that cannot be read gives empty text.
juce::String fileBytes(const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData(block);
    return block.toString();
}
} // namespace

TEST(PresetRecordTest, DefaultRecord)
{
    const PresetRecord r;
    EXPECT_EQ(r.name, "Init");
    EXPECT_EQ(r.sourceIndex, -1);
    EXPECT_TRUE(r.key.isEmpty());
    EXPECT_EQ(r.date, 0);
    EXPECT_EQ(r.author, "User");
    // The default list holds one blank tag, so it is not an empty list. A record read from a
    // document without tags has none at all.
    ASSERT_EQ(r.tags.size(), 1);
    EXPECT_TRUE(r.tags[0].isEmpty());
}

// What the librarian shows a pack's "2024-02-14" as: that day, at midnight where the user is.
static juce::int64 localMidnight(int year, int month, int day)
{
    // juce::Time counts months from 0, so November goes in as 10. The last argument asks for local
    // time, which keeps the expected value right in whatever time zone the tests run.
    return juce::Time(year, month - 1, day, 0, 0, 0, 0, true).toMilliseconds();
}

// Whatever the document lacks comes back empty, not as the "Init" and "User" of a fresh record,
// and a date that cannot be read comes back as 0.
TEST(PresetRecordTest, FromXmlTextCases)
{
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String name, author, notes;
        juce::int64 date;
        juce::StringArray tags;
    };
    // Tags are split at semicolons and then sorted, blanks first: "a;;b" splits into a, blank, b
    // and is read as blank, a, b. In the quoted case only the second semicolon separates, and the
    // quotes stay part of the tag.
    const Case cases[] = {
        {"not XML", "this is no preset", "", "", "", 0, {}},
        {"missing attributes", rootWith(""), "", "", "", 0, {}},
        {"plain", rootWith("name=\"Deep\" author=\"Zarn\" notes=\"n\" date=\"1700000000000\" tags=\"Bass;Sub\""),
         "Deep", "Zarn", "n", 1700000000000, {"Bass", "Sub"}},
        {"a calendar date is that day", rootWith("date=\"2023-11-21\""), "", "", "", localMidnight(2023, 11, 21), {}},
        {"a calendar date with a time is that day", rootWith("date=\"2024-02-14T10:30:00\""), "", "", "",
         localMidnight(2024, 2, 14), {}},
        {"a date that does not exist", rootWith("date=\"2023-02-30\""), "", "", "", 0, {}},
        {"milliseconds with text after them", rootWith("date=\"1700000000000 ms\""), "", "", "", 1700000000000, {}},
        {"milliseconds beyond 64 bits", rootWith("date=\"99999999999999999999\""), "", "", "", 0, {}},
        {"date without a number", rootWith("date=\"soon\""), "", "", "", 0, {}},
        {"tags sorted naturally ignoring case", rootWith("tags=\"Sub;bass\""), "", "", "", 0, {"bass", "Sub"}},
        {"empty tag kept", rootWith("tags=\"a;;b\""), "", "", "", 0, {"", "a", "b"}},
        {"trailing separator", rootWith("tags=\"a;\""), "", "", "", 0, {"", "a"}},
        {"quotes protect a separator", rootWith("tags=\"&quot;a;b&quot;;c\""), "", "", "", 0, {"\"a;b\"", "c"}},
        {"empty tags attribute", rootWith("tags=\"\""), "", "", "", 0, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const PresetRecord r = PresetRecord::fromXmlText(c.text);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.author, c.author);
        EXPECT_EQ(r.notes, c.notes);
        EXPECT_EQ(r.date, c.date);
        EXPECT_EQ(r.tags, c.tags);
        // The text supplies no source index, key or path, so these stay unset after reading. The
        // key is made separately, by updateKey.
        EXPECT_EQ(r.sourceIndex, -1);
        EXPECT_TRUE(r.key.isEmpty());
        EXPECT_TRUE(r.filePath.isEmpty());
    }
}

// The key is author, colon, name. A semicolon cannot stay in it because the stored favourites are
// keys joined by semicolons. A colon in the name is kept, so a key with several colons does not
// show where the author ends.
TEST(PresetRecordTest, KeyReplacesSemicolonsOnly)
{
    PresetRecord r;
    r.name = "Deep;Sub:2";
    r.updateKey();
    EXPECT_EQ(r.key, "User:Deep_Sub:2");
    // With both parts empty the separator still stands, so an updated key is never empty, unlike
    // the key of a default record.
    r.author = "";
    r.name = "";
    r.updateKey();
    EXPECT_EQ(r.key, ":");
}

// Only a line feed without a carriage return before it gains one. The pair after b is not doubled,
// and the lone carriage return between c and d is left alone.
TEST(PresetFileNameTest, LineEnds)
{
    EXPECT_EQ(withCrLfLineEnds("a\nb\r\nc\rd\n"), "a\r\nb\r\nc\rd\r\n");
}

// Adds nothing to PresetTest; it gives these tests a suite name of their own while they share its
// set-up.
class PresetFileTest : public PresetTest
{
};

TEST_F(PresetFileTest, WritesTheGoldenFile)
{
    FakeHost host;
    auto& library = *host.library;
    PresetRecord record;
    record.name = "Deep Sub";
    record.notes = "Low & round";
    // This author does not reach the file: the writer puts "User" in its place, as the expected
    // text shows.
    record.author = "Zarn";
    record.tags = {"Bass", "Sub"};
    // The source index has no attribute in the format, so 12 appears nowhere in the expected text.
    record.sourceIndex = 12;

    const juce::File file = library.getUserPresetFile("Deep Sub");
    EXPECT_EQ(file.getFileName(), "Deep Sub.velmoraPreset");
    EXPECT_EQ(file.getParentDirectory(), homeFolder().getChildFile(".config/Zarn/User Presets/Velmora"));
    // The last argument says whether the saved preset also becomes the current one; here only the
    // file matters.
    ASSERT_TRUE(library.savePresetToFile(file, record, false));

    // Written by hand from the format: attributes wrap once a line holds more than 60
    // characters of them, and the continuation stands under the first attribute ("<Tyrn ").
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<Tyrn activeMods=\"\" scale=\"4095\" version=\"6\" name=\"Deep Sub\" date=\"1700000000123\"\r\n"
        "      notes=\"Low &amp; round\" author=\"User\" tags=\"Bass;Sub\">\r\n"
        "  <PARAM id=\"level\" value=\"0.25\"/>\r\n"
        "</Tyrn>\r\n";
    // The break falls after the date. Up to the name the line holds 54 characters of attributes,
    // not yet more than 60, so the date still joins it and brings it to 75; the notes then start
    // the next line.
    EXPECT_EQ(fileBytes(file), expected);
}

TEST_F(PresetFileTest, RoundTripAndCurrentRecord)
{
    FakeHost host;
    auto& library = *host.library;
    ChangeRecorder recorder;
    library.addPresetChangeListener(&recorder);

    PresetRecord record;
    record.name = "Round Trip";
    // A line break and quotes inside an attribute come back unchanged only if the writer escapes
    // them and the reader undoes it.
    record.notes = "first line\nsecond \"quoted\"";
    record.author = "Somebody";
    record.tags = {"Sub", "bass"};
    // Deliberately unlike the "User:Round Trip" that updateKey would make, so a save that rebuilt
    // the key would show below.
    record.key = "kept:key";
    const juce::File file = library.getUserPresetFile(record.name);
    ASSERT_TRUE(library.savePresetToFile(file, record, true));

    const PresetRecord read = PresetRecord::fromXmlText(file.loadFileAsString());
    EXPECT_EQ(read.name, "Round Trip");
    EXPECT_EQ(read.notes, record.notes);
    EXPECT_EQ(read.author, "User");
    // Reading sorts the tags without regard to case. The live state, checked further down, keeps
    // the order in which the record held them.
    EXPECT_EQ(read.tags, juce::StringArray("bass", "Sub"));
    EXPECT_EQ(read.date, host.clockMillis);

    // Made current: written date, author and path; the key as the caller left it.
    const auto& current = library.getCurrentPreset();
    EXPECT_EQ(current.name, "Round Trip");
    EXPECT_EQ(current.author, "User");
    EXPECT_EQ(current.date, host.clockMillis);
    EXPECT_EQ(current.filePath, file.getFullPathName());
    EXPECT_EQ(current.key, "kept:key");
    // The live state carries the metadata for the host's next save, but no date.
    EXPECT_EQ(host.liveState.getProperty("name").toString(), "Round Trip");
    EXPECT_EQ(host.liveState.getProperty("tags").toString(), "Sub;bass");
    EXPECT_EQ(static_cast<int>(host.liveState.getProperty("version")), 6);
    EXPECT_FALSE(host.liveState.hasProperty("date"));

    // Rescanned at once; listeners told on the message thread.
    EXPECT_EQ(library.indexOfPresetNamed("Round Trip", false), 0);
    // The save has only queued the announcement; it arrives when pumpMessages runs the queue. A
    // listener called from within the save would already have an entry here.
    EXPECT_TRUE(recorder.changed.isEmpty());
    pumpMessages();
    EXPECT_EQ(recorder.changed, juce::StringArray("Round Trip"));
    // The recorder is destroyed before the host, being declared after it, so it must be taken off
    // the list while it still exists.
    library.removePresetChangeListener(&recorder);
}

TEST_F(PresetFileTest, KeepsAttributePositionsOfTheState)
{
    FakeHost host;
    // A third name, different from the record's and from the one in the tree passed in, so the
    // file shows which of them the writer used.
    host.liveState.setProperty("name", "old", nullptr);
    PresetRecord record;
    record.name = "New";
    record.tags.clear();
    const juce::File file = host.library->getUserPresetFile("New");
    juce::ValueTree state("Tyrn");
    state.setProperty("name", "stale", nullptr);
    state.setProperty("tempo", 120.0, nullptr);
    ASSERT_TRUE(host.library->writePresetFile(file, record, state, false));

    auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    juce::StringArray names;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        names.add(xml->getAttributeName(i));
    // The name keeps the first place it had in the tree and only its value changes, and tempo
    // stays second. Version, date, notes, author and tags were not there, so they are appended in
    // that order.
    EXPECT_EQ(names.joinIntoString(","), "name,tempo,version,date,notes,author,tags");
    EXPECT_EQ(xml->getStringAttribute("name"), "New");
    EXPECT_EQ(xml->getStringAttribute("tags"), "");
    // Not made current.
    EXPECT_EQ(host.library->getCurrentPreset().name, "Init");
}

TEST_F(PresetFileTest, SavingOverAFileReplacesItAndLeavesNoTemporaryFile)
{
    FakeHost host;
    // 20000 characters, far longer than the new document, so an overwrite that did not shorten the
    // file would leave some "old" behind.
    const juce::File file = host.writeUserFile("Over.velmoraPreset", juce::String::repeatedString("old ", 5000));
    PresetRecord record;
    record.name = "Over";
    ASSERT_TRUE(host.library->savePresetToFile(file, record, false));
    EXPECT_FALSE(file.loadFileAsString().contains("old"));
    EXPECT_EQ(filesBelow(host.userFolder()), juce::StringArray("Over.velmoraPreset"));
}

TEST_F(PresetFileTest, FailedWriteKeepsTheOldFileAndTheCurrentPreset)
{
    FakeHost host;
    auto& library = *host.library;
    const juce::String oldText = presetText("Keep", "User");
    const juce::File file = host.writeUserFile("Keep.velmoraPreset", oldText);
    library.rebuildLibrary();
    ChangeRecorder recorder;
    library.addPresetChangeListener(&recorder);

    PresetRecord record;
    record.name = "Keep";
    // The notes alone are 4000 bytes, so the new document cannot fit under the 1024-byte limit set
    // below.
    record.notes = juce::String::repeatedString("x", 4000);

    // A file size limit below the new text makes the write fail part-way, even for root.
    struct rlimit before {};
    getrlimit(RLIMIT_FSIZE, &before);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error, which is the failure the library has to handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Copies the hard limit too and lowers only the soft one, because an ordinary process may
    // raise its soft limit again but not its hard one.
    struct rlimit small = before;
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool written = library.savePresetToFile(file, record, true);
    // The limit holds for the whole process, so it is put back before any expectation can write
    // output or end the test.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(file.loadFileAsString(), oldText);
    EXPECT_EQ(filesBelow(host.userFolder()), juce::StringArray("Keep.velmoraPreset"));
    // The save was asked to make the preset current, but a failed write must stop that: neither
    // the current record nor the live state takes the new name.
    EXPECT_EQ(library.getCurrentPreset().name, "Init");
    EXPECT_FALSE(host.liveState.hasProperty("name"));
    // Still rescanned and announced, so the librarian shows the folder as it is.
    pumpMessages();
    EXPECT_EQ(recorder.changed.size(), 1);
    library.removePresetChangeListener(&recorder);
}

TEST_F(PresetFileTest, WriteIntoAMissingFolderOrOverAFolderFails)
{
    FakeHost host;
    auto& library = *host.library;
    PresetRecord record;
    record.name = "Nowhere";
    // The parent folder does not exist, so the write itself fails, and the request to make the
    // record current must then have no effect.
    EXPECT_FALSE(library.writePresetFile(homeFolder().getChildFile("missing/x.velmoraPreset"), record,
                                         host.createStateTree(), true));
    EXPECT_EQ(library.getCurrentPreset().name, "Init");

    const juce::File folder = host.userFolder().getChildFile("Folder.velmoraPreset");
    ASSERT_TRUE(folder.createDirectory());
    // Tried through both entries, the one that takes the state from the host and the one that is
    // handed a tree. The folder must survive both attempts.
    EXPECT_FALSE(library.savePresetToFile(folder, record, true));
    EXPECT_FALSE(library.writePresetFile(folder, record, host.createStateTree(), true));
    EXPECT_TRUE(folder.isDirectory());
}

TEST_F(PresetFileTest, LoadersRefuseWhatIsNotADocument)
{
    FakeHost host;
    auto& library = *host.library;
    const juce::File empty = host.writeUserFile("Empty.velmoraPreset", "");
    const juce::File text = host.writeUserFile("Text.velmoraPreset", "not xml at all");
    const juce::File good = host.writeUserFile("Good.velmoraPreset", presetText("Good", "User", "", 0.75));

    EXPECT_FALSE(library.loadPresetFromFile(juce::File()));
    // Each refused file is named in a diagnostic.
    for (const juce::File& refused : { host.userFolder().getChildFile("Missing.velmoraPreset"), empty, text })
    {
        ::testing::internal::CaptureStdout();
        const bool loaded = library.loadPresetFromFile(refused);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(loaded) << refused.getFileName();
        EXPECT_NE(printed.find(refused.getFileName().toStdString()), std::string::npos) << printed;
    }
    EXPECT_FALSE(library.loadPresetFromFile(host.userFolder()));
    EXPECT_FALSE(library.loadPresetFromXmlText(""));
    // A null document is what JUCE's parser returns for text it cannot parse, so this loader has
    // to accept one and answer false.
    EXPECT_FALSE(library.loadPresetXml(nullptr));
    // Counted after all the refusals together: none may have reached the host's state or left an
    // undo step behind.
    EXPECT_EQ(host.applied, 0);
    EXPECT_FALSE(host.undo.canUndo());

    EXPECT_TRUE(library.loadPresetFromFile(good));
    EXPECT_DOUBLE_EQ(host.level(), 0.75);
    EXPECT_EQ(library.getCurrentPreset().name, "Good");
    EXPECT_TRUE(library.loadPresetFromXmlText(presetText("Text", "Zarn", "", 0.5)));
    EXPECT_DOUBLE_EQ(host.level(), 0.5);
}

// Files in the user folder are read by the library's scan at start-up: none of them may crash it.
TEST_F(PresetFileTest, HostileFilesInTheUserFolderAreSkippedByTheScan)
{
    FakeHost host;
    auto& library = *host.library;
    const struct
    {
        const char* name;
        // Held as bytes and written with their size, so the lone byte order mark reaches the file
        // exactly as given, with no text conversion.
        std::string bytes;
    } cases[] = {
        { "Deep", "<Velmora name=\"Deep\">" + juce::String::repeatedString("<a>", 1000000).toStdString() },
        { "Mark Only", "\xEF\xBB\xBF" },
        { "Empty", "" },
    };
    for (const auto& c : cases)
        ASSERT_TRUE(library.getUserPresetFile(c.name).replaceWithData(c.bytes.data(), c.bytes.size())) << c.name;
    ASSERT_TRUE(presetText("Fine", "User", "", 0.5).isNotEmpty());
    ASSERT_TRUE(library.getUserPresetFile("Fine").replaceWithText(presetText("Fine", "User", "", 0.5)));

    ::testing::internal::CaptureStdout();
    // The scan meets all three bad files and the good one in a single pass. The loop after it then
    // sends each bad file through the explicit load as well.
    library.rebuildLibrary();
    for (const auto& c : cases)
        EXPECT_FALSE(library.loadPresetFromFile(library.getUserPresetFile(c.name))) << c.name;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(host.applied, 0);
    // The bad files beside it must not keep a good preset from loading.
    EXPECT_TRUE(library.loadPresetFromFile(library.getUserPresetFile("Fine")));
    EXPECT_DOUBLE_EQ(host.level(), 0.5);
}

TEST_F(PresetFileTest, DeeplyNestedFileIsRefusedNotParsed)
{
    FakeHost host;
    auto& library = *host.library;
    // A million elements opened and never closed, about 3 MB of text. A parser that calls itself
    // for each level would run out of stack, so the depth has to be noticed before parsing.
    const juce::String deep = "<Velmora name=\"Deep\">" + juce::String::repeatedString("<a>", 1000000);
    // Outside the user folder: the library's own scan is not what is tested here.
    const juce::File file = home.root.getChildFile("Deep.velmoraPreset");
    ASSERT_TRUE(file.replaceWithText(deep));

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(library.loadPresetFromFile(file));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Deep.velmoraPreset"), std::string::npos) << printed;
    // The same text without a file: the depth limit must hold for this loader too, not just for
    // the one that reads from disk.
    EXPECT_FALSE(library.loadPresetFromXmlText(deep));
    EXPECT_EQ(host.applied, 0);

    // Ordinary nesting still loads.
    EXPECT_TRUE(library.loadPresetFromXmlText(presetText("Flat", "User", "", 0.25)));
    EXPECT_DOUBLE_EQ(host.level(), 0.25);
}

TEST_F(PresetFileTest, APresetWithAHundredThousandTagsKeepsItsFirstTags)
{
    FakeHost host;
    auto& library = *host.library;
    std::string tags;
    // Gives t0 to t99999, each followed by a separator.
    for (int i = 0; i < 100000; ++i)
        tags += "t" + std::to_string(i) + ";";
    auto document = juce::parseXML(presetText("Tagged", "User", "", 0.5));
    ASSERT_NE(document, nullptr);
    document->setAttribute("tags", juce::String(tags));
    ASSERT_TRUE(library.getUserPresetFile("Tagged").replaceWithText(document->toString()));

    ::testing::internal::CaptureStdout();
    library.rebuildLibrary();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const int index = library.indexOfPresetNamed("Tagged", false);
    // Too many tags must not cost the preset its place in the list. The assertion also stops the
    // test before getPreset is given an index that does not exist.
    ASSERT_GE(index, 0);
    const PresetRecord record = library.getPreset(index);
    EXPECT_EQ(record.tags.size(), kMaxTagsPerPreset);
    // This is the only preset in the folder, so the limit on one record also bounds the library's
    // whole tag list.
    EXPECT_LE(library.getAllTags().size(), kMaxTagsPerPreset);
    EXPECT_NE(printed.find("tags"), std::string::npos) << printed;
}

TEST_F(PresetFileTest, ANamedPipeAmongThePresetsIsNeverOpened)
{
    FakeHost host;
    auto& library = *host.library;
    ASSERT_TRUE(library.getUserPresetFile("Fine").replaceWithText(presetText("Fine", "User", "", 0.5)));
    const juce::File pipe = library.getUserPresetFile("Pipe");
    // The pipe gets its path from getUserPresetFile, as a real preset does, so its name alone does
    // not tell the scan to pass it over.
    ASSERT_EQ(mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // Opening a pipe with no writer would block the scan, and the plug-in's load, for good.
    ::testing::internal::CaptureStdout();
    library.rebuildLibrary();
    // The explicit load must refuse it without opening it as well. If either path did open it, the
    // test would hang here instead of reporting a failure.
    EXPECT_FALSE(library.loadPresetFromFile(pipe));
    ::testing::internal::GetCapturedStdout();
    // Shows that the scan got past the pipe and still listed the ordinary preset.
    EXPECT_GE(library.indexOfPresetNamed("Fine", false), 0);
}

TEST_F(PresetFileTest, TextBeyondAsciiIsWrittenAsItsCharacters)
{
    FakeHost host;
    auto& library = *host.library;
    PresetRecord record;
    record.name = juce::String::fromUTF8("Sub \xe2\x82\xac");
    record.notes = juce::String::fromUTF8("Tiefe B\xc3\xa4sse \xe2\x80\x94 <dark> & \"round\"");
    record.author = "Zarn";
    const juce::File file = library.getUserPresetFile(record.name);
    ASSERT_TRUE(library.savePresetToFile(file, record, false));

    const std::string bytes = fileBytes(file).toStdString();
    // Only the characters XML reserves are escaped; the umlaut and the dash stand as their plain
    // UTF-8 bytes.
    EXPECT_NE(bytes.find("notes=\"Tiefe B\xc3\xa4sse \xe2\x80\x94 &lt;dark&gt; &amp; &quot;round&quot;\""), std::string::npos)
        << bytes;
    // Rules out numeric character references anywhere in the file, including the euro sign in the
    // name.
    EXPECT_EQ(bytes.find("&#"), std::string::npos) << bytes;
    ::testing::internal::CaptureStdout();
    library.rebuildLibrary();
    ::testing::internal::GetCapturedStdout();
    const int index = library.indexOfPresetNamed(record.name, false);
    ASSERT_GE(index, 0);
    // Closes the circle through the scan: the escaped and the non-ASCII characters must both read
    // back as they were saved.
    EXPECT_EQ(library.getPreset(index).notes, record.notes);
}
