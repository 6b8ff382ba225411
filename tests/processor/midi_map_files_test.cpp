// MIDI controller map files, the map in the saved state and the default map.

#include "state_fixture.h"

#include "engine/midi_client.h"
#include "engine/midi_map.h"
#include "support/block_driver.h"
#include "support/test_process.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace velmora;
using namespace velmora::test;

namespace
{
// While it lives, the processor takes itself for the standalone application's, which keeps its
// map in its settings.
struct AsStandalone
{
    AsStandalone()
    {
        juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*>(nullptr); };
    }
    ~AsStandalone() { juce::JUCEApplicationBase::createInstance = nullptr; }
};

class MidiMapFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuce();
        config = freshConfigFolder();
        p = std::make_unique<VelmoraProcessor>();
        folder = config.getChildFile("maps");
        folder.createDirectory();
    }

    int controllerOf(const char* name) { return MidiClient::controllerOf(p->getGraph().getParam(name)); }
    bool is14Bit(const char* name) { return MidiClient::is14BitController(p->getGraph().getParam(name)); }

    juce::File config;
    juce::File folder;
    std::unique_ptr<VelmoraProcessor> p;
};
} // namespace

TEST_F(MidiMapFiles, AnImportedFileReplacesTheMapByItsRules)
{
    const juce::File file = folder.getChildFile("rules.ccmap");
    // TAB-indented lines with CR LF ends, as exported; then the cases of the reading rules.
    file.replaceWithText("\t\t\"synth1LowPassRes\": [20, 0],\r\n"
                         "\t\t\"noSuchParameter\": [21, 0],\r\n"   // skipped, reading goes on
                         "\t\t\"syn_hold_t\": [64, 7],\r\n"        // any non-zero flag is 1
                         "\t\t\"synth1LowPassCutoff\": [-1, 0],\r\n" // unmapped
                         "\t\t\"synth2LowPassRes\": [200, 0],\r\n"  // not a controller: rejected
                         "\t\t\"synth1Glide\": [22, 0],\r\n"
                         "\r\n"                                      // a blank line ends the reading
                         "\t\t\"synth2Glide\": [23, 0],\r\n");
    EXPECT_TRUE(p->importMidiMapFile(file));
    EXPECT_EQ(controllerOf("synth1LowPassRes"), 20);
    EXPECT_EQ(controllerOf("syn_hold_t"), 64);
    EXPECT_TRUE(is14Bit("syn_hold_t"));
    EXPECT_EQ(controllerOf("synth1LowPassCutoff"), -1);
    EXPECT_EQ(controllerOf("synth2LowPassRes"), -1);
    EXPECT_EQ(controllerOf("synth1Glide"), 22);
    EXPECT_EQ(controllerOf("synth2Glide"), -1);
    EXPECT_EQ(p->getSettings().getValue("lastImportDirectory"), folder.getFullPathName());
}

// What the export writes, an import reads as the same map: a map with no assignment too, which
// the file says in so many words.
TEST_F(MidiMapFiles, ExportWritesCrLfAndAMapWithoutAssignmentsSaysSo)
{
    const juce::File file = folder.getChildFile("out.ccmap");
    juce::String error;
    ASSERT_TRUE(p->exportMidiMapToFile(file, error)) << error;
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    EXPECT_EQ(bytes.toString(), "\t\t\"syn_hold_t\": [64, 0],\r\n\t\t\"synth1LowPassCutoff\": [74, 0],\r\n");

    loadMidiMap(p->getGraph(), "");
    ASSERT_TRUE(p->exportMidiMapToFile(file, error)) << error;
    EXPECT_EQ(file.loadFileAsString(), juce::String(noAssignmentLine) + "\r\n");
    p->setDefaultMidiMap();
    juce::String message;
    EXPECT_TRUE(p->importMidiMapFile(file, message));
    EXPECT_EQ(message, "");
    EXPECT_EQ(controllerOf("syn_hold_t"), -1);
    EXPECT_EQ(controllerOf("synth1LowPassCutoff"), -1);
}

// An empty file (what an earlier version exported for a map with no assignment, or anything else)
// clears the map only when the user says so in the import's question.
TEST_F(MidiMapFiles, AnEmptyFileClearsTheMapOnlyWhenTheUserConfirms)
{
    p.reset();
    const AsStandalone standalone;
    p = std::make_unique<VelmoraProcessor>();
    struct Asked
    {
        juce::String title, message, button;
        std::function<void()> confirm;
        int count = 0;
    } asked;
    juce::StringArray told;
    const VelmoraProcessor::MapImportTeller tell = [&](const juce::String& title, const juce::String& message) {
        told.add(title + ": " + message);
    };
    const VelmoraProcessor::MapImportAsker ask = [&](const juce::String& title, const juce::String& message,
                                                     const juce::String& button, std::function<void()> confirmed) {
        asked = { title, message, button, std::move(confirmed), asked.count + 1 };
    };
    const std::pair<const char*, std::string> shapes[] = { { "0 bytes", "" }, { "blank lines", "\r\n \t\r\n" } };
    for (const auto& [what, text] : shapes)
    {
        SCOPED_TRACE(what);
        const juce::File file = folder.getChildFile("earlier.ccmap");
        ASSERT_TRUE(file.deleteFile() && file.create().wasOk() && file.appendData(text.data(), text.size()));
        p->setDefaultMidiMap();
        p->saveMidiMapSetting();
        asked = {};
        told.clear();

        // Asked, and nothing changes until the answer.
        p->midiMapFileChosen(file, tell, ask);
        ASSERT_EQ(asked.count, 1);
        EXPECT_EQ(asked.title, VelmoraProcessor::kMapClearTitle);
        EXPECT_EQ(asked.button, VelmoraProcessor::kMapClearButton);
        EXPECT_TRUE(asked.message.contains("earlier.ccmap")) << asked.message;
        EXPECT_EQ(controllerOf("syn_hold_t"), 64);
        EXPECT_TRUE(p->getSettings().getValue("midiMap").contains("syn_hold_t"));

        // Confirmed: the map with no assignment, kept as such in the settings.
        asked.confirm();
        EXPECT_EQ(controllerOf("syn_hold_t"), -1);
        EXPECT_EQ(controllerOf("synth1LowPassCutoff"), -1);
        EXPECT_EQ(p->getSettings().getValue("midiMap"), "");
        EXPECT_TRUE(told.isEmpty()) << told.joinIntoString("\n");

        // Without a way to ask, it is refused and the user told why.
        p->setDefaultMidiMap();
        CaptureStdout out;
        p->midiMapFileChosen(file, tell);
        out.take();
        EXPECT_EQ(controllerOf("syn_hold_t"), 64);
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].startsWith(VelmoraProcessor::kMapNotImportedTitle) && told[0].contains("holds no line")) << told[0];
    }

    // A file that holds something is never asked about: a map that says it assigns none clears the
    // map; one with nothing usable is refused.
    const juce::File cleared = folder.getChildFile("cleared.ccmap");
    ASSERT_TRUE(cleared.replaceWithText(juce::String(noAssignmentLine) + "\r\n"));
    const juce::File junk = folder.getChildFile("junk.ccmap");
    ASSERT_TRUE(junk.replaceWithText("{junk}\r\n"));
    asked = {};
    told.clear();
    p->setDefaultMidiMap();
    p->midiMapFileChosen(cleared, tell, ask);
    EXPECT_EQ(controllerOf("syn_hold_t"), -1);
    p->setDefaultMidiMap();
    CaptureStdout out;
    p->midiMapFileChosen(junk, tell, ask);
    out.take();
    EXPECT_EQ(controllerOf("syn_hold_t"), 64);
    EXPECT_EQ(asked.count, 0);
    EXPECT_EQ(told.size(), 1);
    p.reset();
}

TEST_F(MidiMapFiles, AFailedExportLeavesTheOldFileAndIsReported)
{
    const juce::File file = folder.getChildFile("map.ccmap");
    file.replaceWithText("old contents");
    // Writes beyond a few bytes fail (also for a user whom permissions do not stop).
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 16;
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // (Nothing is captured here: the capture file would meet the same limit.)
    juce::String error;
    const bool written = p->exportMidiMapToFile(file, error);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(written);
    EXPECT_TRUE(error.contains("could not be saved")) << error;
    EXPECT_EQ(file.loadFileAsString(), "old contents");
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*").size(), 1); // no temporary left

    // A folder that cannot be made is reported too.
    const juce::File blocker = folder.getChildFile("blocker");
    blocker.replaceWithText("a file, not a folder");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(p->exportMidiMapToFile(blocker.getChildFile("map.ccmap"), error));
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("could not be saved"), std::string::npos);
}

// An export replaces the name the user chose, whatever stands under it: a link is replaced, not
// written through to the file it names, and a named pipe is replaced, never written into (which
// could also block the save for as long as no reader came).
TEST_F(MidiMapFiles, AnExportReplacesWhatStandsUnderTheNameAndReachesNothingElse)
{
    const juce::File outside = config.getChildFile("outside");
    outside.createDirectory();
    const juce::File elsewhere = outside.getChildFile("elsewhere.txt");
    struct Shape
    {
        const char* name;
        bool pipe;
        std::function<bool(const juce::File&)> make;
    };
    const auto linkTo = [](const juce::File& to, const juce::File& f) {
        return ::symlink(to.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0;
    };
    const Shape shapes[] = {
        { "a link to a file elsewhere", false,
          [&](const juce::File& f) { return elsewhere.replaceWithText("kept") && linkTo(elsewhere, f); } },
        { "a link to nothing yet", false, [&](const juce::File& f) { return linkTo(elsewhere, f); } },
        { "a named pipe", true,
          [](const juce::File& f) { return ::mkfifo(f.getFullPathName().toRawUTF8(), 0600) == 0; } },
    };
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        const juce::File file = folder.getChildFile("map.ccmap");
        file.deleteFile();
        elsewhere.deleteFile();
        ASSERT_TRUE(shape.make(file));
        // A reader waiting on the pipe: a write into it would go through instead of blocking.
        const int reader = shape.pipe ? ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK) : -1;
        const bool expectsKept = elsewhere.existsAsFile();

        juce::String error;
        EXPECT_TRUE(p->exportMidiMapToFile(file, error)) << error;
        struct stat status {};
        ASSERT_EQ(::lstat(file.getFullPathName().toRawUTF8(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_TRUE(file.loadFileAsString().contains("synth1LowPassCutoff"));
        if (expectsKept)
            EXPECT_EQ(elsewhere.loadFileAsString(), "kept");
        else
            EXPECT_FALSE(elsewhere.exists());
        if (reader >= 0)
        {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "written into the pipe";
            ::close(reader);
        }
        EXPECT_EQ(folder.findChildFiles(juce::File::findFiles | juce::File::findDirectories, false, "*").size(), 1);
    }
}

TEST_F(MidiMapFiles, TheStateCarriesTheMapWhenTheFlagSaysSo)
{
    auto document = documentOf(stateOf(*p));
    document->setAttribute("midiMap", "\t\t\"synth1Glide\": [30, 0],\n");
    document->setAttribute("loadMappingFromPreset", "1");
    restore(*p, blobOf(*document));
    EXPECT_EQ(controllerOf("synth1Glide"), 30);
    EXPECT_EQ(controllerOf("syn_hold_t"), -1);

    document->setAttribute("midiMap", "\t\t\"synth2Glide\": [31, 0],\n");
    document->setAttribute("loadMappingFromPreset", "0");
    restore(*p, blobOf(*document));
    EXPECT_EQ(controllerOf("synth1Glide"), 30); // kept
    EXPECT_EQ(controllerOf("synth2Glide"), -1);

    document->removeAttribute("midiMap");
    document->setAttribute("loadMappingFromPreset", "1");
    restore(*p, blobOf(*document));
    EXPECT_EQ(controllerOf("syn_hold_t"), 64); // the default map
    EXPECT_EQ(controllerOf("synth1LowPassCutoff"), 74);
    EXPECT_EQ(controllerOf("synth1Glide"), -1);
}

TEST_F(MidiMapFiles, APluginNeverStoresItsMapInTheSettings)
{
    p->getSettings().flush();
    const juce::String before = settingsFileIn(config).loadFileAsString();
    loadMidiMap(p->getGraph(), "\"synth1Glide\": [30, 0],");
    p->saveMidiMapSetting();
    p->getSettings().flush();
    EXPECT_EQ(settingsFileIn(config).loadFileAsString(), before);
    p->resetMidiMap();
    EXPECT_EQ(controllerOf("synth1Glide"), -1);
    EXPECT_EQ(controllerOf("syn_hold_t"), 64);
}

TEST_F(MidiMapFiles, ARefusedImportLeavesTheMapAndItsSettingAsTheyWereAndSaysWhy)
{
    // The standalone application keeps its map in its settings: a refused import must not
    // overwrite that either.
    p.reset();
    const AsStandalone standalone;
    p = std::make_unique<VelmoraProcessor>();
    loadMidiMap(p->getGraph(), "\t\t\"synth1Glide\": [30, 1],\n\t\t\"syn_hold_t\": [64, 0],\n");
    p->saveMidiMapSetting();
    const juce::String savedSetting = p->getSettings().getValue("midiMap");
    ASSERT_TRUE(savedSetting.contains("synth1Glide"));

    const juce::File fifo = folder.getChildFile("pipe.ccmap");
    ASSERT_EQ(mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File deepXml = folder.getChildFile("deep.ccmap");
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    deepXml.replaceWithData(deep.data(), deep.size());
    const juce::File binary = folder.getChildFile("binary.ccmap");
    const char zeros[64] = {};
    binary.replaceWithData(zeros, sizeof(zeros));
    const juce::File huge = folder.getChildFile("huge.ccmap");
    {
        std::string text;
        while (text.size() < 1100 * 1024)
            text += "\t\t\"synth1Glide\": [31, 0],\n";
        huge.replaceWithData(text.data(), text.size());
    }
    const juce::File folderItself = folder.getChildFile("a folder.ccmap");
    folderItself.createDirectory();

    const struct
    {
        juce::File file;
        const char* why;
    } cases[] = {
        { fifo, "not a regular file" },
        { folderItself, "not a regular file" },
        { juce::File("/dev/zero"), "not a regular file" },
        { deepXml, "not a MIDI map" },
        { juce::File("/etc/passwd"), "not a MIDI map" },
        { binary, "not a MIDI map" },
        { huge, "larger than" },
        { folder.getChildFile("missing.ccmap"), "cannot be opened" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFullPathName().toStdString());
        juce::String problem;
        ::testing::internal::CaptureStdout();
        const bool imported = p->importMidiMapFile(c.file, problem);
        std::fflush(stdout);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(imported);
        EXPECT_TRUE(problem.contains("was not imported") && problem.contains(c.why)) << problem;
        EXPECT_NE(printed.find("was not imported"), std::string::npos) << printed;
        EXPECT_EQ(controllerOf("synth1Glide"), 30);
        EXPECT_TRUE(is14Bit("synth1Glide"));
        EXPECT_EQ(controllerOf("syn_hold_t"), 64);
        EXPECT_EQ(p->getSettings().getValue("midiMap"), savedSetting);
    }
    p.reset();
}

namespace
{
// Lines a map file may hold that map nothing, each as it would come from a careless or hostile
// file, with what the user is told about it.
struct BadLine
{
    const char* what;
    std::string line;
    const char* told;
};

std::vector<BadLine> badMapLines()
{
    return {
        { "controller -5", "\t\t\"synth1LowPassRes\": [-5, 0],", "has controller -5, not -1 to 127" },
        { "controller 128", "\t\t\"synth1LowPassRes\": [128, 0],", "has controller 128, not -1 to 127" },
        { "controller 10^22", "\t\t\"synth1LowPassRes\": [10000000000000000000000, 0],", "has controller 1000000000" },
        { "an unknown id", "\t\t\"synth9Nothing\": [20, 0],", "names no parameter (\"synth9Nothing\")" },
        { "invalid UTF-8", "\t\t\"synth1LowPass\xc3\x28\": [20, 0],", "is not UTF-8 text" },
        { "a NUL byte", std::string("\t\t\"synth1LowPassRes\": [20, 0],") + '\0', "is not UTF-8 text" },
        { "a 900 kB line", "\t\t\"synth1LowPassRes\": [20, 0]," + std::string(900 * 1024, 'x'), "is longer than 4096 bytes" },
        { "no map line at all", "<?xml version=\"1.0\"?>", "is not a map line" },
    };
}
} // namespace

TEST_F(MidiMapFiles, AnImportTakesTheUsableLinesAndSaysWhichWereDropped)
{
    for (const BadLine& bad : badMapLines())
    {
        SCOPED_TRACE(bad.what);
        p->setDefaultMidiMap();
        const juce::File file = folder.getChildFile("between.ccmap");
        const std::string text = "\t\t\"synth1Glide\": [40, 0],\r\n" + bad.line + "\r\n\t\t\"synth2Glide\": [41, 1],\r\n";
        ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
        juce::String message;
        CaptureStdout out;
        EXPECT_TRUE(p->importMidiMapFile(file, message));
        const std::string printed = out.take();
        // The file replaces the map: both good lines, around the dropped one.
        EXPECT_EQ(controllerOf("synth1Glide"), 40);
        EXPECT_EQ(controllerOf("synth2Glide"), 41);
        EXPECT_TRUE(is14Bit("synth2Glide"));
        EXPECT_EQ(controllerOf("syn_hold_t"), -1);
        EXPECT_EQ(controllerOf("synth1LowPassRes"), -1);
        EXPECT_TRUE(message.contains("without some of its lines") && message.contains("line 2 " + juce::String(bad.told)))
            << message;
        EXPECT_NE(printed.find(std::string("line 2 ") + bad.told), std::string::npos) << printed;
        EXPECT_LT(message.length(), 1000) << "the account stays short whatever the line held";
    }
}

TEST_F(MidiMapFiles, AFileWithoutAUsableLineLeavesTheMapAsItWasAndSaysWhy)
{
    for (const BadLine& bad : badMapLines())
    {
        SCOPED_TRACE(bad.what);
        p->setDefaultMidiMap();
        const juce::File file = folder.getChildFile("bad.ccmap");
        const std::string text = bad.line + "\r\n{nor this}\r\n";
        ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
        juce::String message;
        CaptureStdout out;
        EXPECT_FALSE(p->importMidiMapFile(file, message));
        out.take();
        EXPECT_EQ(controllerOf("syn_hold_t"), 64);
        EXPECT_EQ(controllerOf("synth1LowPassCutoff"), 74);
        EXPECT_TRUE(message.contains("was not imported") && message.contains("no line of it maps a parameter")
                    && message.contains("line 1 " + juce::String(bad.told)) && message.contains("; and 1 more"))
            << message;
    }
}

// The map in a saved state and the standalone application's setting are read by the same rules
// as a file: a junk line between good ones is dropped, a map with nothing usable changes nothing.
TEST_F(MidiMapFiles, TheStateAndTheSettingReadTheirMapsAsAFileIs)
{
    auto document = documentOf(stateOf(*p));
    document->setAttribute("loadMappingFromPreset", "1");
    document->setAttribute("midiMap", "\t\t\"synth1Glide\": [30, 0],\n{junk}\n\t\t\"synth2Glide\": [31, 0],\n");
    CaptureStdout out;
    restore(*p, blobOf(*document));
    EXPECT_NE(out.take().find("line 2 is not a map line"), std::string::npos);
    EXPECT_EQ(controllerOf("synth1Glide"), 30);
    EXPECT_EQ(controllerOf("synth2Glide"), 31);

    document->setAttribute("midiMap", "\t\t\"synth1Glide\": [300, 0],\n\t\t\"nothing\": [3, 0],\n");
    restore(*p, blobOf(*document));
    EXPECT_EQ(controllerOf("synth1Glide"), 30) << "kept";
    EXPECT_EQ(controllerOf("synth2Glide"), 31);

    p.reset();
    const AsStandalone standalone;
    p = std::make_unique<VelmoraProcessor>();
    p->getSettings().setValue("midiMap", "\t\t\"synth1Glide\": [32, 0],\n\t\t\"synth1Glide\": [x, 0],\n\t\t\"synth2Glide\": [33, 0],\n");
    p->resetMidiMap();
    EXPECT_EQ(controllerOf("synth1Glide"), 32);
    EXPECT_EQ(controllerOf("synth2Glide"), 33);
    p->getSettings().setValue("midiMap", "\t\t\"synth1Glide\": [-9, 0],\n");
    p->resetMidiMap();
    EXPECT_EQ(controllerOf("synth1Glide"), 32) << "kept";
    p.reset();
}

// Texts that map nothing, and line ends of every kind, through the map import and the host state.
// An import that maps no controller is refused and says so; the state follows the same rule, but
// for the blank map, which is how a state with no assignment is written.
TEST_F(MidiMapFiles, AMapThatMapsNothingLeavesTheMapAsItWas)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool imports;      // the file replaces the map
        bool stateApplies; // the state's map replaces the map
        int glide1, glide2; // when it replaces the map
        const char* told;  // in the refusal, or in what the state's reading printed
    };
    const Case cases[] = {
        { "0 bytes", "", false, true, -1, -1, "it holds no line" },
        { "blank CR LF lines", "\r\n\r\n  \r\n", false, true, -1, -1, "it holds no line" },
        { "blank CR lines", "\r\r", false, true, -1, -1, "it holds no line" },
        { "only controller -1", "\t\t\"synth1Glide\": [-1, 0],\r\n\t\t\"synth2Glide\": [-1, 1],\r\n", false, false, -1, -1,
          "no line of it maps a parameter to a controller" },
        { "only unusable lines", "\t\t\"synth1Glide\": [-3, 0],\r\n{junk}\r\n", false, false, -1, -1,
          "no line of it maps a parameter to a controller" },
        { "says it assigns none", std::string(noAssignmentLine) + "\r\n", true, true, -1, -1, "" },
        { "says it assigns none, then assigns", "  " + std::string(noAssignmentLine) + " \r\n\t\t\"synth1Glide\": [40, 0],\r\n",
          true, true, 40, -1, "" },
        { "lines ending in CR alone", "\t\t\"synth1Glide\": [40, 0],\r\t\t\"synth2Glide\": [41, 0],\r", true, true, 40, 41, "" },
        { "CR alone, with a line dropped", "\t\t\"synth1Glide\": [40, 0],\r{junk}\r\t\t\"synth2Glide\": [41, 0],\r", true, true,
          40, 41, "line 2 is not a map line" },
        { "CR LF", "\t\t\"synth1Glide\": [40, 0],\r\n\t\t\"synth2Glide\": [41, 0],\r\n", true, true, 40, 41, "" },
    };
    const auto expectMap = [&](bool replaced, const Case& c) {
        EXPECT_EQ(controllerOf("syn_hold_t"), replaced ? -1 : 64);
        EXPECT_EQ(controllerOf("synth1LowPassCutoff"), replaced ? -1 : 74);
        EXPECT_EQ(controllerOf("synth1Glide"), replaced ? c.glide1 : -1);
        EXPECT_EQ(controllerOf("synth2Glide"), replaced ? c.glide2 : -1);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("imported");
            p->setDefaultMidiMap();
            const juce::File file = folder.getChildFile("map.ccmap");
            // (The framework's replaceWithData deletes the file for no data.)
            ASSERT_TRUE(file.deleteFile() && file.create().wasOk() && file.appendData(c.text.data(), c.text.size()));
            juce::String message;
            CaptureStdout out;
            EXPECT_EQ(p->importMidiMapFile(file, message), c.imports);
            const std::string printed = out.take();
            expectMap(c.imports, c);
            if (!c.imports)
            {
                EXPECT_TRUE(message.contains("was not imported") && message.contains(c.told)
                            && message.contains("The current map is unchanged"))
                    << message;
                EXPECT_NE(printed.find("was not imported"), std::string::npos) << printed;
            }
            else
            {
                EXPECT_TRUE(message.contains(c.told)) << message;
            }
        }
        {
            SCOPED_TRACE("in the host state");
            p->setDefaultMidiMap();
            auto document = documentOf(stateOf(*p));
            document->setAttribute("loadMappingFromPreset", "1");
            document->setAttribute("midiMap", juce::String::fromUTF8(c.text.data(), static_cast<int>(c.text.size())));
            CaptureStdout out;
            restore(*p, blobOf(*document));
            const std::string printed = out.take();
            expectMap(c.stateApplies, c);
            if (!c.stateApplies)
            {
                EXPECT_NE(printed.find("the state was not read: " + std::string(c.told)), std::string::npos) << printed;
                EXPECT_NE(printed.find("The current map is unchanged"), std::string::npos) << printed;
            }
            else if (*c.told != '\0' && c.glide1 >= 0)
            {
                EXPECT_NE(printed.find(c.told), std::string::npos) << printed;
            }
        }
    }
}

// ---------------------------------------------------------------- several instances

// Two applications on one configuration folder, each learning a controller of its own and storing
// its map: the second to store keeps the first one's assignment, in either order, and a parameter
// both changed takes the later change. Here two instances in one process; the test below runs
// them as processes.
TEST_F(MidiMapFiles, InstancesSharingTheSettingsKeepEachOthersAssignments)
{
    p.reset();
    const AsStandalone standalone;
    struct Step
    {
        int instance;
        const char* parameter;
        int controller;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::pair<const char*, int>> stored;
    };
    const Case cases[] = {
        { "first stores first", { { 0, "synth1Glide", 20 }, { 1, "synth2Glide", 21 } },
          { { "synth1Glide", 20 }, { "synth2Glide", 21 }, { "syn_hold_t", 64 }, { "synth1LowPassCutoff", 74 } } },
        { "second stores first", { { 1, "synth2Glide", 21 }, { 0, "synth1Glide", 20 } },
          { { "synth1Glide", 20 }, { "synth2Glide", 21 }, { "syn_hold_t", 64 } } },
        { "one removes an assignment, the other adds one",
          { { 0, "syn_hold_t", -1 }, { 1, "synth1Glide", 20 } },
          { { "syn_hold_t", -1 }, { "synth1Glide", 20 }, { "synth1LowPassCutoff", 74 } } },
        { "both move one parameter: the later change holds",
          { { 0, "synth1Glide", 20 }, { 1, "synth1Glide", 30 } }, { { "synth1Glide", 30 }, { "syn_hold_t", 64 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        freshConfigFolder();
        std::unique_ptr<VelmoraProcessor> instances[2];
        instances[0] = std::make_unique<VelmoraProcessor>();
        instances[0]->getSettings().flush();
        instances[1] = std::make_unique<VelmoraProcessor>();
        for (const Step& step : c.steps)
        {
            VelmoraProcessor& q = *instances[step.instance];
            q.getEngine()->getMidiClient().assignLearnedController(step.controller, false, q.getGraph().getParam(step.parameter));
            q.saveMidiMapSetting();
            ASSERT_TRUE(q.getSettings().flush());
        }
        instances[0].reset();
        instances[1].reset();
        // What the next start reads.
        VelmoraProcessor next;
        for (const auto& [name, controller] : c.stored)
            EXPECT_EQ(MidiClient::controllerOf(next.getGraph().getParam(name)), controller) << name;
    }
}

namespace
{
// A learner process is this test program run again with its part in the environment:
// "<parameter>:<controller>:<ready file>:<go file>:<configuration folder>". It starts an application's processor, says
// it is ready, learns when told, and quits.
constexpr const char* kMapLearnerVariable = "VELMORA_MAP_LEARNER";

pid_t startMapLearner(const std::string& part, const juce::File& log)
{
    return velmora::test::startThisTestProgram("MapLearnerProcess.LearnsWhenTold", kMapLearnerVariable, part, log);
}

// Waits until the file exists; false after the time-out.
bool waitForMapLearnerFile(const juce::File& file, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!file.exists())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits for the learner to end; false (and it is ended) when it did not end in time.
bool mapLearnerEnded(pid_t pid, const juce::File& log)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    for (;;)
    {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && log.loadFileAsString().contains("[  PASSED  ] 1 test");
}
} // namespace

// One learner of the test below; skipped when the program was not started as one.
TEST(MapLearnerProcess, LearnsWhenTold)
{
    const char* part = std::getenv(kMapLearnerVariable);
    if (part == nullptr)
        GTEST_SKIP() << "a learner process of TwoApplicationsLearningAtOnceKeepBothControllers";
    const juce::StringArray fields = juce::StringArray::fromTokens(part, ":", "");
    ASSERT_EQ(fields.size(), 5) << part;
    // The folder of the test that started it, not this program's own.
    setenv("XDG_CONFIG_HOME", fields[4].toRawUTF8(), 1);
    initialiseJuce();
    const AsStandalone standalone;
    auto q = std::make_unique<VelmoraProcessor>();
    ASSERT_TRUE(juce::File(fields[2]).create().wasOk());
    ASSERT_TRUE(waitForMapLearnerFile(juce::File(fields[3]), std::chrono::seconds(120)));
    // As the MIDI-learn overlay assigns a controller, and as ending learn mode stores the map.
    Param* param = q->getGraph().getParam(fields[0].toStdString());
    ASSERT_NE(param, nullptr);
    q->getEngine()->getMidiClient().assignLearnedController(fields[1].getIntValue(), false, param);
    q->saveMidiMapSetting();
    // Quitting writes the settings.
    q.reset();
}

// Two applications started on one configuration folder each learn a controller and quit, one
// after the other, in either order: the map the next start reads holds both.
TEST_F(MidiMapFiles, TwoApplicationsLearningAtOnceKeepBothControllers)
{
    p.reset();
    for (const bool firstQuitsFirst : { true, false })
    {
        SCOPED_TRACE(firstQuitsFirst ? "the first quits first" : "the second quits first");
        const juce::File root = freshConfigFolder();
        const char* parameters[2] = { "synth1Glide", "synth2Glide" };
        const int controllers[2] = { 20, 21 };
        pid_t pids[2] = { -1, -1 };
        juce::File logs[2], ready[2], go[2];
        for (int i = 0; i < 2; ++i)
        {
            logs[i] = root.getChildFile("learner-" + juce::String(i) + ".log");
            ready[i] = root.getChildFile("ready-" + juce::String(i));
            go[i] = root.getChildFile("go-" + juce::String(i));
            pids[i] = startMapLearner(std::string(parameters[i]) + ":" + std::to_string(controllers[i]) + ":"
                                          + ready[i].getFullPathName().toStdString() + ":" + go[i].getFullPathName().toStdString()
                                          + ":" + root.getFullPathName().toStdString(),
                                      logs[i]);
            ASSERT_GT(pids[i], 0);
        }
        // Both have read the settings before either learns.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(waitForMapLearnerFile(ready[i], std::chrono::seconds(120))) << logs[i].loadFileAsString();
        for (const int i : firstQuitsFirst ? std::vector<int> { 0, 1 } : std::vector<int> { 1, 0 })
        {
            ASSERT_TRUE(go[i].create().wasOk());
            EXPECT_TRUE(mapLearnerEnded(pids[i], logs[i])) << logs[i].loadFileAsString();
        }
        const AsStandalone standalone;
        VelmoraProcessor next;
        EXPECT_EQ(MidiClient::controllerOf(next.getGraph().getParam("synth1Glide")), 20);
        EXPECT_EQ(MidiClient::controllerOf(next.getGraph().getParam("synth2Glide")), 21);
        EXPECT_EQ(MidiClient::controllerOf(next.getGraph().getParam("syn_hold_t")), 64);
    }
}
