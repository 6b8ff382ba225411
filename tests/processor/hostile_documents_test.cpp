// Every XML reader of the plug-in met with one table of hostile shapes (entities that expand
// without end or name a private file, a named pipe or /dev/zero, a document type alone, zero
// bytes, bytes that are not UTF-8, nesting and size beyond bounds), each through its real path:
// a host loading the built bundle with the shape in the preferences, the host's state given to
// the bundle, Import State and the library's scan. None may crash, hang, open a file the
// document names or lose what the user had without a copy kept.

#include "vst3_fixture.h"

#include "common/user_settings.h"
#include "common/xml_gate.h"
#include "support/hostile_files.h"

#include <chrono>

using namespace velmora;
using namespace velmora::test;

namespace
{
const EntityTargets& targets()
{
    static const EntityTargets t = makeEntityTargets(PrivateHomeEnvironment::root().getChildFile("entity-targets"));
    return t;
}

juce::MemoryBlock stateBlob(const std::string& text)
{
    juce::MemoryOutputStream out;
    out.write("VC2!", 4);
    out.writeInt(static_cast<int>(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

// The preset folder of the current configuration folder.
juce::File userPresetFolderIn(const juce::File& config)
{
    return config.getChildFile("Zarn").getChildFile("User Presets").getChildFile("Velmora");
}

// What a check of one row saw while the reader ran.
struct Observed
{
    double seconds = 0.0;
    bool opened = false;
    std::string out;
};

template <typename Read>
Observed runGuarded(Read&& read)
{
    Observed r;
    OpenWatch watch(targets());
    EXPECT_TRUE(watch.valid());
    PipeRelease release(targets().pipe, 3000);
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    read();
    r.seconds = secondsSince(start);
    r.out = testing::internal::GetCapturedStdout();
    r.opened = watch.opened();
    return r;
}

class HostileDocuments : public HostedBundleTest
{
};
} // namespace

TEST_F(HostileDocuments, AHostLoadsThePlugInWithEachShapeInThePreferences)
{
    for (const auto& shape : hostileDocuments("PROPERTIES", "", "<VALUE name=\"pitchBendRange\" val=\"7\"/>", targets()))
    {
        SCOPED_TRACE(shape.name);
        const juce::File config = freshConfigFolder();
        const juce::File prefs = settingsFileIn(config);
        ASSERT_TRUE(writeText(prefs, shape.bytes));
        const Observed run = runGuarded([&] {
            auto plugin = loadBundle(48000.0, 256);
            EXPECT_NE(plugin, nullptr);
        });
        EXPECT_LT(run.seconds, 5.0);
        EXPECT_FALSE(run.opened) << "the document's entity opened a file";
        // Kept whole beside the fresh file, and said.
        expectOneKeptCopy(prefs, false, static_cast<juce::int64>(shape.bytes.size()));
        EXPECT_NE(run.out.find("was damaged"), std::string::npos) << run.out;
        EXPECT_FALSE(anyFileHolds(config, targets().secret));
    }
}

TEST_F(HostileDocuments, TheHostsStateInEachShapeIsRefusedAndTheStateStays)
{
    auto plugin = loadBundle(48000.0, 256);
    ASSERT_NE(plugin, nullptr);
    plugin->setPlayConfigDetails(0, 2, 48000.0, 256);
    plugin->prepareToPlay(48000.0, 256);
    juce::AudioProcessorParameter* probe = hostedParameter(*plugin, "synth1LowPassCutoff");
    ASSERT_NE(probe, nullptr);
    probe->setValueNotifyingHost(0.3f);
    runMessages(50);

    // Each document would set the probe to its far end, were it read.
    for (const auto& shape :
         hostileDocuments("Tyrn", " version=\"6\"", "<PARAM id=\"synth1LowPassCutoff\" value=\"20000.0\"/>", targets()))
    {
        SCOPED_TRACE(shape.name);
        const auto blob = stateBlob(shape.bytes);
        const Observed run = runGuarded([&] {
            // The component bytes as the host hands them to the wrapper.
            juce::XmlElement state("VST3PluginState");
            state.createNewChildElement("IComponent")->addTextElement(blob.toBase64Encoding());
            juce::MemoryBlock hostBlob;
            juce::AudioProcessor::copyXmlToBinary(state, hostBlob);
            plugin->setStateInformation(hostBlob.getData(), static_cast<int>(hostBlob.getSize()));
            runMessages(50);
        });
        EXPECT_LT(run.seconds, 5.0);
        EXPECT_FALSE(run.opened) << "the document's entity opened a file";
        EXPECT_NEAR(probe->getValue(), 0.3f, 1e-3f);
        EXPECT_NE(run.out.find("refused"), std::string::npos) << run.out;
    }
    plugin->releaseResources();
}

// Import State and the library's scan, on the processor itself: the file the user chose, and a
// file in the user's preset folder when an instance starts.
TEST(HostilePresetFiles, ImportStateRefusesEachShapeAndKeepsTheCurrentPreset)
{
    auto p = freshProcessor(256);
    auto& library = p->getPresetManager();
    const juce::String before = library.getCurrentPresetName();
    const juce::File folder = PrivateHomeEnvironment::root().getChildFile("imports");
    folder.createDirectory();
    int n = 0;
    for (const auto& shape : hostileDocuments("Tyrn", " version=\"6\"", "<PARAM id=\"synth1LowPassCutoff\" value=\"20000.0\"/>",
                                              targets()))
    {
        SCOPED_TRACE(shape.name);
        const juce::File file = folder.getChildFile("import" + juce::String(++n) + ".velmoraPreset");
        ASSERT_TRUE(writeText(file, shape.bytes));
        const Observed run = runGuarded([&] {
            library.importChosenPreset(file);
            runMessages(20);
        });
        EXPECT_LT(run.seconds, 5.0);
        EXPECT_FALSE(run.opened) << "the document's entity opened a file";
        EXPECT_EQ(library.getCurrentPresetName(), before);
        // Said, naming the file.
        EXPECT_NE(run.out.find(file.getFileName().toStdString()), std::string::npos) << run.out;
    }
}

TEST(HostilePresetFiles, TheLibraryScanPassesOverEachShape)
{
    initialiseJuce();
    for (const auto& shape : hostileDocuments("Tyrn", " version=\"6\" author=\"User\" notes=\"Hostile\"",
                                              "<PARAM id=\"synth1LowPassCutoff\" value=\"20000.0\"/>", targets()))
    {
        SCOPED_TRACE(shape.name);
        const juce::File config = freshConfigFolder();
        const juce::File file = userPresetFolderIn(config).getChildFile("Hostile.velmoraPreset");
        ASSERT_TRUE(writeText(file, shape.bytes));
        // The scan reads a preset's start tag only: a fault there leaves the file out of the
        // library, a fault further in is met by the whole document's check when it is loaded.
        const bool faultInStartTag =
            xml::checkBytes(shape.bytes.data(), shape.bytes.size(), {}, xml::Extent::rootStartTag).isNotEmpty();
        int hostileRecords = 0;
        const Observed run = runGuarded([&] {
            VelmoraProcessor p;
            auto& library = p.getPresetManager();
            for (int i = 0; i < library.getNumPresets(); ++i)
                if (library.getPreset(i).filePath == file.getFullPathName())
                {
                    ++hostileRecords;
                    EXPECT_FALSE(faultInStartTag) << "a file the scan refused is listed";
                    EXPECT_TRUE(library.getPreset(i).name.isNotEmpty());
                }
            EXPECT_FALSE(library.loadPresetFromFile(file));
        });
        EXPECT_LT(run.seconds, 5.0);
        EXPECT_FALSE(run.opened) << "the document's entity opened a file";
        EXPECT_LE(hostileRecords, 1);
        // The user's file is left as it was.
        EXPECT_EQ(file.getSize(), static_cast<juce::int64>(shape.bytes.size()));
    }
}

// A value that is itself hostile XML (a folder's name can hold anything) is kept as text: saving
// the preferences never parses it around the gate, and it reads back unchanged.
TEST(HostileSettingValues, AreWrittenAndReadBackAsTextUnparsed)
{
    initialiseJuce();
    const juce::File config = freshConfigFolder();
    for (const auto& shape : hostileDocuments("DEVICESETUP", "", "", targets()))
    {
        if (shape.bytes.size() > 100000 || shape.bytes.find('\0') != std::string::npos
            || !juce::CharPointer_UTF8::isValidString(shape.bytes.data(), static_cast<int>(shape.bytes.size())))
            continue; // no setting holds these
        SCOPED_TRACE(shape.name);
        const juce::String value = juce::String::fromUTF8(shape.bytes.data(), static_cast<int>(shape.bytes.size()));
        const Observed run = runGuarded([&] {
            UserSettings settings("Velmora", ".prefs", "Zarn");
            settings.setValue("lastImportDirectory", value);
            EXPECT_TRUE(settings.flush());
        });
        EXPECT_FALSE(run.opened) << "the value's entity opened a file";
        UserSettings reread("Velmora", ".prefs", "Zarn");
        EXPECT_FALSE(reread.startedFromDamagedFile());
        EXPECT_EQ(reread.getValue("lastImportDirectory"), value);
        EXPECT_FALSE(anyFileHolds(config, targets().secret));
    }
}

// The same readers met with the good documents in unusual but well-formed forms (a byte-order
// mark, comments and processing instructions around the root, CDATA, a long attribute, UTF-16):
// each is read as the plain document would be.
namespace
{
juce::AudioProcessorParameter* parameterWithId(juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter); ranged != nullptr && ranged->paramID == id)
            return parameter;
    return nullptr;
}

const char* const kFarCutoff = "<PARAM id=\"synth1LowPassCutoff\" value=\"20000.0\"/>";
} // namespace

TEST(UnusualDocuments, ThePreferencesInEachFormAreRead)
{
    initialiseJuce();
    for (const auto& shape :
         unusualDocuments("PROPERTIES", "", "<VALUE name=\"version\" val=\"2\"/><VALUE name=\"pitchBendRange\" val=\"7\"/>"))
    {
        SCOPED_TRACE(shape.name);
        const juce::File config = freshConfigFolder();
        const juce::File prefs = settingsFileIn(config);
        ASSERT_TRUE(writeText(prefs, shape.bytes));
        testing::internal::CaptureStdout();
        {
            VelmoraProcessor p;
            EXPECT_EQ(p.getEngine()->getPitchBendRange(), 7);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
        EXPECT_TRUE(keptDamagedCopies(prefs).isEmpty());
    }
}

TEST(UnusualDocuments, TheHostsStateInEachFormIsApplied)
{
    auto p = freshProcessor(256);
    juce::AudioProcessorParameter* probe = parameterWithId(*p, "synth1LowPassCutoff");
    ASSERT_NE(probe, nullptr);
    for (const auto& shape : unusualDocuments("Tyrn", " version=\"6\"", kFarCutoff))
    {
        if (isUtf16(shape.bytes))
            continue; // a state is the plug-in's own bytes, never UTF-16
        SCOPED_TRACE(shape.name);
        probe->setValueNotifyingHost(0.3f);
        runMessages(20);
        const auto blob = stateBlob(shape.bytes);
        testing::internal::CaptureStdout();
        p->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        runMessages(50);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NEAR(probe->getValue(), 1.0f, 1e-3f) << out;
    }
}

TEST(UnusualDocuments, ImportStateAndTheLibraryScanReadEachForm)
{
    initialiseJuce();
    int n = 0;
    for (const auto& shape : unusualDocuments("Tyrn", " version=\"6\" name=\"Unusual\" author=\"User\"", kFarCutoff))
    {
        SCOPED_TRACE(shape.name);
        const juce::File config = freshConfigFolder();
        const juce::File file = userPresetFolderIn(config).getChildFile("Unusual" + juce::String(++n) + ".velmoraPreset");
        ASSERT_TRUE(writeText(file, shape.bytes));
        testing::internal::CaptureStdout();
        {
            auto p = std::make_unique<VelmoraProcessor>();
            p->prepareToPlay(48000.0, 256);
            auto& library = p->getPresetManager();
            int records = 0;
            for (int i = 0; i < library.getNumPresets(); ++i)
                if (library.getPreset(i).filePath == file.getFullPathName())
                {
                    ++records;
                    EXPECT_EQ(library.getPreset(i).name, "Unusual");
                }
            EXPECT_EQ(records, 1);
            juce::AudioProcessorParameter* probe = parameterWithId(*p, "synth1LowPassCutoff");
            ASSERT_NE(probe, nullptr);
            probe->setValueNotifyingHost(0.3f);
            library.importChosenPreset(file);
            runMessages(20);
            EXPECT_EQ(library.getCurrentPresetName(), "Unusual");
            EXPECT_NEAR(probe->getValue(), 1.0f, 1e-3f);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("not read"), std::string::npos) << out.substr(0, 2000);
    }
}
