// MIDI controller map files, the map in the saved state and the default map.

#include "state_fixture.h"

#include "engine/midi_client.h"
#include "engine/midi_map.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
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

TEST_F(MidiMapFiles, ExportWritesCrLfAndAnEmptyMapWritesAnEmptyFile)
{
    const juce::File file = folder.getChildFile("out.ccmap");
    juce::String error;
    ASSERT_TRUE(p->exportMidiMapToFile(file, error)) << error;
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    EXPECT_EQ(bytes.toString(), "\t\t\"syn_hold_t\": [64, 0],\r\n\t\t\"synth1LowPassCutoff\": [74, 0],\r\n");

    loadMidiMap(p->getGraph(), "");
    ASSERT_TRUE(p->exportMidiMapToFile(file, error)) << error;
    EXPECT_EQ(file.getSize(), 0);
    p->setDefaultMidiMap();
    EXPECT_TRUE(p->importMidiMapFile(file));
    EXPECT_EQ(controllerOf("syn_hold_t"), -1);
    EXPECT_EQ(controllerOf("synth1LowPassCutoff"), -1);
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
    struct AsStandalone
    {
        AsStandalone()
        {
            juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*>(nullptr); };
        }
        ~AsStandalone() { juce::JUCEApplicationBase::createInstance = nullptr; }
    } standalone;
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
