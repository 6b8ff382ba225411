// The standalone application's pieces that need no display: where the window opens, how a
// dragged edge keeps the opposite one, the holder's start-up state and its MIDI output.

#include "processor/processor_fixture.h"
#include "standalone/standalone_settings.h"
#include "standalone/standalone_velmora_holder.h"
#include "standalone/window_placement.h"
#include "support/hostile_files.h"
#include "support/measure.h"
#include "support/unwritable_folder.h"

#include <chrono>
#include <optional>
#include <functional>
#include <limits>

namespace velmora::test
{
namespace wp = window_placement;

TEST(WindowPlacement, RestoreClampOrCentre)
{
    const wp::DisplayArea left { { 0, 0, 1920, 1080 }, { 0, 30, 1920, 1050 }, true };
    const wp::DisplayArea right { { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 }, false };
    const std::vector<wp::DisplayArea> two { left, right };
    const juce::Point<int> size { 1024, 816 };
    struct Case
    {
        const char* what;
        int x, y;
        juce::Point<int> size;
        juce::Point<int> expected;
    };
    const Case cases[] = {
        { "nothing stored: centred on the main display", wp::kNoPosition, wp::kNoPosition, size, { 448, 147 } },
        { "only x stored: centred", 100, wp::kNoPosition, size, { 448, 147 } },
        { "only y stored: centred", wp::kNoPosition, 100, size, { 448, 147 } },
        { "inside: kept", 200, 100, size, { 200, 100 } },
        { "under the task bar: moved down", 200, 0, size, { 200, 30 } },
        { "off the right display's edge: pulled in", 2500, 500, size, { 3200 - 1024, 1024 - 816 } },
        { "mostly on the right display", 1800, 50, size, { 1920, 50 } },
        { "on no display: the last display", 9000, 9000, size, { 3200 - 1024, 1024 - 816 } },
        { "wider than the area: its left edge", 100, 100, { 2000, 500 }, { 0, 100 } },
        { "taller than the area: its top edge", 100, 500, { 800, 1200 }, { 100, 30 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(wp::initialPosition(c.x, c.y, c.size, two), c.expected) << c.what;
}

// The editor's size shrunk, in its own shape, until the framed window fits the work area.
TEST(WindowPlacement, SizeFitsTheWorkArea)
{
    const double aspect = 2048.0 / 1579.0;
    const juce::BorderSize<int> frame { 30, 4, 4, 4 }; // title bar and edges
    const juce::Point<int> minimum { 768, 454 };
    struct Case
    {
        const char* what;
        juce::Point<int> size;
        juce::Rectangle<int> area;
        double aspect;
    };
    const Case cases[] = {
        { "fits: kept", { 1024, 790 }, { 0, 0, 1600, 1200 }, aspect },
        { "1366 x 768: the height decides", { 1024, 790 }, { 0, 0, 1366, 768 }, aspect },
        { "1280 x 720 below a panel: the height decides", { 1024, 790 }, { 0, 24, 1280, 696 }, aspect },
        { "the largest canvas on 1920 x 1080", { 2048, 1579 }, { 0, 0, 1920, 1080 }, aspect },
        { "a narrow portrait screen: the width decides", { 2048, 1579 }, { 0, 0, 1080, 1920 }, aspect },
        { "no shape given: its own", { 2000, 1000 }, { 0, 0, 1400, 1400 }, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto fitted = wp::sizeFittingArea(c.size, frame, c.area, c.aspect, minimum);
        const double shape = c.aspect > 0 ? c.aspect : double(c.size.x) / c.size.y;
        EXPECT_LE(fitted.x + frame.getLeftAndRight(), c.area.getWidth()) << c.what;
        EXPECT_LE(fitted.y + frame.getTopAndBottom(), c.area.getHeight()) << c.what;
        EXPECT_NEAR(double(fitted.x) / fitted.y, shape, 2.0 / fitted.y) << c.what;
        // As large as fits: one side within a pixel of its room (or the size it asked for).
        const bool widthTight = fitted.x == c.size.x || fitted.x + frame.getLeftAndRight() >= c.area.getWidth() - 1;
        const bool heightTight = fitted.y == c.size.y || fitted.y + frame.getTopAndBottom() >= c.area.getHeight() - 1;
        EXPECT_TRUE(widthTight || heightTight) << c.what << ": " << fitted.x << " x " << fitted.y;
    }
    EXPECT_EQ(wp::sizeFittingArea({ 1024, 790 }, frame, { 0, 0, 1600, 1200 }, aspect, minimum), juce::Point<int>(1024, 790));

    // Screens too small for the canvas's shape at the minimum width: the framed window still
    // fits, each side as near the minimum as there is room; the editor scrolls the rest.
    struct Small
    {
        const char* what;
        juce::Rectangle<int> area;
        juce::Point<int> expected;
    };
    const Small small[] = {
        { "1024 x 600: the minimum width, the screen's height", { 0, 0, 1024, 600 }, { 768, 600 - 34 } },
        { "1024 x 600 below a panel", { 0, 25, 1024, 575 }, { 768, 575 - 34 } },
        { "800 x 480: the screen's height, below the minimum", { 0, 0, 800, 480 }, { 768, 480 - 34 } },
        { "640 x 480: the whole screen", { 0, 0, 640, 480 }, { 640 - 8, 480 - 34 } },
        { "nothing left but the frame", { 0, 0, 8, 34 }, { 1, 1 } },
    };
    for (const auto& c : small)
        EXPECT_EQ(wp::sizeFittingArea({ 1024, 790 }, frame, c.area, aspect, minimum), c.expected) << c.what;
}

// The desktop's work area: one x, y, width, height per desktop; the current one counts.
TEST(WindowPlacement, WorkAreaOfTheCurrentDesktop)
{
    const std::vector<long> two { 0, 0, 1920, 1054, 0, 26, 1920, 1054 };
    struct Case
    {
        const char* what;
        std::vector<long> values;
        long current;
        std::optional<juce::Rectangle<int>> expected;
    };
    const Case cases[] = {
        { "one desktop", { 0, 0, 1920, 1054 }, 0, juce::Rectangle<int>(0, 0, 1920, 1054) },
        { "the second desktop", two, 1, juce::Rectangle<int>(0, 26, 1920, 1054) },
        { "a desktop without an entry: the first", two, 5, juce::Rectangle<int>(0, 0, 1920, 1054) },
        { "an unknown desktop: the first", two, -1, juce::Rectangle<int>(0, 0, 1920, 1054) },
        { "a trailing partial entry is ignored", { 10, 20, 300, 400, 7 }, 1, juce::Rectangle<int>(10, 20, 300, 400) },
        { "none published", {}, 0, std::nullopt },
        { "shorter than one entry", { 0, 0, 1920 }, 0, std::nullopt },
        { "empty area", { 0, 0, 0, 1054 }, 0, std::nullopt },
        { "negative size", { 0, 0, 1920, -5 }, 0, std::nullopt },
        { "absurd values", { 0, 0, 1L << 40, 1054 }, 0, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(wp::workAreaEntry(c.values, c.current), c.expected) << c.what;

    // Cut to the work area where it covers a display; a display it misses keeps its own.
    const wp::DisplayArea left { { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1080 }, true };
    const wp::DisplayArea right { { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 }, false };
    const auto cut = wp::withinWorkArea({ left, right }, { 0, 0, 1920, 1054 });
    EXPECT_EQ(cut[0].user, juce::Rectangle<int>(0, 0, 1920, 1054));
    EXPECT_EQ(cut[0].total, left.total);
    EXPECT_EQ(cut[1].user, right.user);
    const auto spanning = wp::withinWorkArea({ left, right }, { 0, 30, 3200, 994 });
    EXPECT_EQ(spanning[0].user, juce::Rectangle<int>(0, 30, 1920, 994));
    EXPECT_EQ(spanning[1].user, juce::Rectangle<int>(1920, 30, 1280, 994));
}

TEST(WindowPlacement, DraggingAnEdgeKeepsTheOppositeEdge)
{
    const juce::Rectangle<int> previous { 100, 100, 1024, 816 };
    // The constrainer made the window smaller than the drag asked for.
    const juce::Rectangle<int> sized { 60, 60, 900, 722 };
    auto r = wp::keepUndraggedEdges(sized, previous, false, true, false, false); // left edge
    EXPECT_EQ(r.getRight(), previous.getRight());
    r = wp::keepUndraggedEdges(sized, previous, true, false, false, false); // top edge
    EXPECT_EQ(r.getBottom(), previous.getBottom());
    r = wp::keepUndraggedEdges(sized, previous, false, false, true, true); // bottom-right corner
    EXPECT_EQ(r.getTopLeft(), previous.getTopLeft());
    r = wp::keepUndraggedEdges(sized, previous, true, true, false, false); // top-left corner
    EXPECT_EQ(r.getBottomRight(), previous.getBottomRight());
}

class HolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuce();
        config = freshConfigFolder();
        settings = std::make_unique<juce::PropertySet>(false);
    }

    static float cutoffOf(juce::AudioProcessor& p)
    {
        auto* s = dynamic_cast<SynthBaseProcessor*>(&p);
        return s->getValueTreeState().getParameter("synth1LowPassCutoff")->getValue();
    }

    juce::File config;
    std::unique_ptr<juce::PropertySet> settings;
};

TEST_F(HolderTest, StartsWithoutDevicesAtTheInitialRate)
{
    juce::StandaloneVelmoraHolder holder(settings.get(), {}, {});
    ASSERT_NE(holder.getProcessor(), nullptr);
    EXPECT_EQ(holder.getProcessor()->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    if (holder.getDeviceManager().getCurrentAudioDevice() == nullptr)
    {
        EXPECT_DOUBLE_EQ(holder.getProcessor()->getSampleRate(), 44100.0);
        EXPECT_EQ(holder.getProcessor()->getBlockSize(), 256);
    }
    EXPECT_TRUE(holder.isInputMuted());
    EXPECT_EQ(holder.getPlayer().getCurrentProcessor(), holder.getProcessor());
}

TEST_F(HolderTest, SavedStateIsAppliedBeforePlayingWithAnEmptyUndoHistory)
{
    float saved = 0.0f;
    {
        juce::StandaloneVelmoraHolder holder(settings.get(), {}, {});
        auto* p = dynamic_cast<SynthBaseProcessor*>(holder.getProcessor());
        auto* cutoff = p->getValueTreeState().getParameter("synth1LowPassCutoff");
        p->getUndoManager()->beginNewTransaction();
        cutoff->setValueNotifyingHost(cutoff->getValue() > 0.5f ? 0.2f : 0.8f);
        saved = cutoff->getValue();
        holder.savePluginState();
    }
    EXPECT_TRUE(settings->containsKey("filterState"));
    EXPECT_TRUE(settings->containsKey("shouldMuteInput"));

    juce::StandaloneVelmoraHolder restored(settings.get(), {}, {});
    auto* p = dynamic_cast<SynthBaseProcessor*>(restored.getProcessor());
    EXPECT_NEAR(cutoffOf(*p), saved, 1e-6);
    EXPECT_FALSE(p->getUndoManager()->canUndo());
    EXPECT_FALSE(p->getUndoManager()->canRedo());
}

TEST_F(HolderTest, UnreadableStateKeepsTheStartUpSound)
{
    VelmoraProcessor reference;
    const float startUp = cutoffOf(reference);
    for (const char* bad : { "@@@ not base64 @@@", "12.", "0.", "4.AAAA" })
    {
        settings->setValue("filterState", bad);
        juce::StandaloneVelmoraHolder holder(settings.get(), {}, {});
        EXPECT_NEAR(cutoffOf(*holder.getProcessor()), startUp, 1e-6) << bad;
        EXPECT_EQ(holder.getPlayer().getCurrentProcessor(), holder.getProcessor());
    }
}

// The saved device setup is a document of its own inside the settings: in any hostile shape
// the holder opens the default devices, and the framework never expands its entities.
TEST_F(HolderTest, AHostileDeviceSetupOpensTheDefaultDevices)
{
    const auto targets = makeEntityTargets(config.getChildFile("targets"));
    for (const auto& shape : hostileDocuments("DEVICESETUP", "", "", targets))
    {
        if (shape.bytes.find('\0') != std::string::npos
            || !juce::CharPointer_UTF8::isValidString(shape.bytes.data(), static_cast<int>(shape.bytes.size())))
            continue; // a setting's text holds neither
        SCOPED_TRACE(shape.name);
        settings->setValue("audioSetup", juce::String::fromUTF8(shape.bytes.data(), static_cast<int>(shape.bytes.size())));
        OpenWatch watch(targets);
        PipeRelease release(targets.pipe, 3000);
        const auto start = std::chrono::steady_clock::now();
        {
            juce::StandaloneVelmoraHolder holder(settings.get(), {}, {});
            EXPECT_NE(holder.getProcessor(), nullptr);
        }
        EXPECT_LT(secondsSince(start), 5.0);
        EXPECT_FALSE(watch.opened()) << "the setting's entity opened a file";
    }
}

// A device that announces one block size: what the holder prepares for.
class AnnouncedDevice : public juce::AudioIODevice
{
public:
    AnnouncedDevice(double rateIn, int sizeIn) : AudioIODevice("announced", "test"), rate(rateIn), size(sizeIn) {}
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "In L", "In R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { size }; }
    int getDefaultBufferSize() override { return size; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    double rate;
    int size;
};

// A device that calls with more frames than it announced (the input muted, as it starts): every
// frame of the block is written, and a note played meanwhile is heard.
TEST_F(HolderTest, ADeviceBlockLargerThanAnnouncedIsRenderedWhole)
{
    juce::StandaloneVelmoraHolder holder(settings.get(), {}, {});
    holder.getDeviceManager().closeAudioDevice(); // only this test's calls reach the holder
    ASSERT_TRUE(holder.isInputMuted());
    constexpr int announced = 64;
    AnnouncedDevice device(48000.0, announced);
    holder.audioDeviceAboutToStart(&device);
    holder.getPlayer().getMidiMessageCollector().addMessageToQueue(
        juce::MidiMessage::noteOn(1, 40, 0.9f).withTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001));

    double level = 0.0;
    for (const int frames : { 64 * announced, 3 * announced + 5, 16 * announced })
    {
        SCOPED_TRACE(frames);
        juce::AudioBuffer<float> in(2, frames), out(2, frames);
        in.clear();
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(out.getWritePointer(c), std::numeric_limits<float>::quiet_NaN(), frames);
        holder.audioDeviceIOCallbackWithContext(in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, frames, {});
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE(allFinite(out.getReadPointer(c), size_t(frames))) << "channel " << c;
        level = std::max(level, rms(out.getReadPointer(0), size_t(frames)));
    }
    holder.audioDeviceStopped();
    EXPECT_GT(level, 1.0e-2) << "the note is heard";
}

TEST_F(HolderTest, RawMidiOutputRefusesEmptyAndOversizedMessages)
{
    juce::StandaloneVelmoraHolder holder(nullptr, {}, {});
    holder.sendMidiBytes(0, {});
    holder.sendMidiBytes(0, { 0x90, 60, 100, 0 });
    holder.sendMidiBytes(0, std::vector<uint8_t>(4096, 0xF0));
    EXPECT_EQ(holder.getRefusedMidiMessages(), 3);
    // Without a default output a valid message is dropped quietly.
    holder.sendMidiBytes(0, { 0x90, 60, 100 });
    holder.sendMidiBytes(0, { 0xC0, 5 });
    EXPECT_EQ(holder.getRefusedMidiMessages(), 3);
}

TEST(StandaloneSettingsFile, LivesInTheXdgConfigFolder)
{
    initialiseJuce();
    const auto folder = freshConfigFolder();
    EXPECT_EQ(StandaloneSettings::userFile(), folder.getChildFile("Velmora/Velmora.settings"));
    StandaloneSettings s;
    s.getUserSettings()->setValue("windowX", 12);
    EXPECT_TRUE(s.save());
    EXPECT_TRUE(StandaloneSettings::userFile().existsAsFile());
}
// Two applications on one configuration folder: each writes the keys it changed, so that the
// window one moved and the sound the other kept both stay, whichever quits last.
TEST(StandaloneSettingsFile, TwoApplicationsKeepEachOthersChanges)
{
    initialiseJuce();
    for (const bool firstQuitsFirst : { true, false })
    {
        SCOPED_TRACE(firstQuitsFirst ? "the first quits first" : "the second quits first");
        freshConfigFolder();
        {
            StandaloneSettings before;
            before.getUserSettings()->setValue("windowX", 10);
            before.getUserSettings()->setValue("filterState", "old sound");
            before.getUserSettings()->setValue("shouldMuteInput", true);
        }
        auto first = std::make_unique<StandaloneSettings>();
        auto second = std::make_unique<StandaloneSettings>();
        first->getUserSettings()->setValue("windowX", 300);
        first->getUserSettings()->setValue("windowY", 40);
        second->getUserSettings()->setValue("filterState", "new sound");
        second->getUserSettings()->removeValue("shouldMuteInput");
        // Set again to what it read: no change of its own.
        second->getUserSettings()->setValue("windowX", 10);
        if (firstQuitsFirst)
            first.reset();
        second.reset();
        first.reset();

        StandaloneSettings next;
        auto* keys = next.getUserSettings();
        EXPECT_EQ(keys->getIntValue("windowX"), 300);
        EXPECT_EQ(keys->getIntValue("windowY"), 40);
        EXPECT_EQ(keys->getValue("filterState"), "new sound");
        EXPECT_FALSE(keys->containsKey("shouldMuteInput"));
    }
}

// A device or window change that cannot be written is told, each change once (the second as
// well as the first), and kept for the next save; a retry of what was already told is not told.
TEST(StandaloneSettingsFile, EachChangeThatCannotBeWrittenIsTold)
{
    initialiseJuce();
    freshConfigFolder();
    for (const Unwritable shape : allUnwritableShapes())
    {
        SCOPED_TRACE(nameOf(shape));
        StandaloneSettings s;
        juce::StringArray told;
        s.onWriteFailure = [&](const juce::String& problem) { told.add(problem); };
        s.getUserSettings()->setValue("windowX", 1);
        ASSERT_TRUE(s.save());
        const juce::File folder = StandaloneSettings::userFile().getParentDirectory();
        {
            UnwritableFolder place(folder, shape);
            if (!place.available())
            {
                std::printf("[ SKIPPED  ] %s\n", place.unavailableReason().toRawUTF8());
                continue;
            }
            s.getUserSettings()->setValue("windowX", 2);
            EXPECT_FALSE(s.save());
            s.getUserSettings()->setValue("windowX", 3);
            EXPECT_FALSE(s.save());
            EXPECT_FALSE(s.save());
            ASSERT_EQ(told.size(), 2);
            EXPECT_EQ(told[0], place.expectedProblem());
            EXPECT_EQ(told[1], place.expectedProblem());
        }
        EXPECT_TRUE(s.save());
        EXPECT_TRUE(StandaloneSettings::userFile().loadFileAsString().contains("\"3\""));
        EXPECT_EQ(told.size(), 2);
    }
}

// A damaged Velmora.settings (nested far too deep, 2.5 MB of keys, a named pipe, cut short) met at
// start: the settings open at once with nothing in them, the damaged file is kept whole beside
// the new one, and the next save writes a fresh file without touching the kept one. The
// all-users fallback is only ever read: a damaged one is left unread and in place.
TEST(StandaloneSettingsFile, ADamagedFileIsKeptAsideAndTheAppStartsFromDefaults)
{
    initialiseJuce();
    struct Case
    {
        const char* name;
        std::function<bool(const juce::File&)> make;
    };
    const std::vector<Case> cases {
        { "nested 200,000 deep", [](const juce::File& f) { return writeText(f, deepPropertiesText()); } },
        { "60,000 keys in 2.5 MB", [](const juce::File& f) { return writeText(f, manyKeysPropertiesText(60000)); } },
        { "a named pipe", [](const juce::File& f) { return makePipe(f); } },
        { "cut short", [](const juce::File& f) { return writeText(f, "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"windowX\""); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        freshConfigFolder();
        const juce::File file = StandaloneSettings::userFile();
        ASSERT_TRUE(c.make(file));
        const bool pipe = isPipe(file);
        const juce::int64 size = pipe ? 0 : file.getSize();

        PipeRelease release(file);
        StandaloneSettings s;
        const auto start = std::chrono::steady_clock::now();
        auto* props = s.getUserSettings();
        EXPECT_LT(secondsSince(start), 3.0);
        EXPECT_TRUE(s.startedFromDamagedFile());
        EXPECT_EQ(props->getAllProperties().size(), 0);

        if (expectOneKeptCopy(file, pipe, size) == juce::File())
            continue;

        props->setValue("windowX", 12);
        EXPECT_TRUE(s.save());
        StandaloneSettings again;
        EXPECT_EQ(again.getUserSettings()->getValue("windowX"), "12");
        EXPECT_FALSE(again.startedFromDamagedFile());
        EXPECT_EQ(keptDamagedCopies(file).size(), 1);
    }

    // The shapes of the XML fault class, each kept aside; none is parsed around the gate.
    const auto targets = makeEntityTargets(PrivateHomeEnvironment::root().getChildFile("standalone-targets"));
    for (const auto& shape : hostileDocuments("PROPERTIES", "", "<VALUE name=\"windowX\" val=\"7\"/>", targets))
    {
        SCOPED_TRACE(shape.name);
        const juce::File config = freshConfigFolder();
        const juce::File file = StandaloneSettings::userFile();
        ASSERT_TRUE(writeText(file, shape.bytes));
        OpenWatch watch(targets);
        PipeRelease release(targets.pipe, 3000);
        StandaloneSettings s;
        const auto start = std::chrono::steady_clock::now();
        auto* props = s.getUserSettings();
        EXPECT_LT(secondsSince(start), 3.0);
        EXPECT_FALSE(watch.opened()) << "the document's entity opened a file";
        EXPECT_TRUE(s.startedFromDamagedFile());
        EXPECT_FALSE(props->containsKey("windowX"));
        expectOneKeptCopy(file, false, static_cast<juce::int64>(shape.bytes.size()));
        props->setValue("windowX", 12);
        EXPECT_TRUE(s.save());
        EXPECT_FALSE(anyFileHolds(config, targets.secret));
    }

    // The all-users file: a pipe there neither blocks nor is moved.
    const auto folder = freshConfigFolder();
    const juce::File system = folder.getChildFile("xdg");
    setenv("XDG_CONFIG_DIRS", system.getFullPathName().toRawUTF8(), 1);
    ASSERT_TRUE(makePipe(StandaloneSettings::allUsersFile()));
    {
        PipeRelease release(StandaloneSettings::allUsersFile());
        StandaloneSettings s;
        const auto start = std::chrono::steady_clock::now();
        s.getUserSettings();
        EXPECT_LT(secondsSince(start), 3.0);
    }
    EXPECT_TRUE(isPipe(StandaloneSettings::allUsersFile()));
    unsetenv("XDG_CONFIG_DIRS");
}
// Saves cut short by a kill leave temporary files beside the settings: the framework's
// "Velmora_temp<hex>.settings" and our own hidden ones. The next start removes those (and only
// those) that no save in progress can still own.
TEST(StandaloneSettingsFile, TemporaryFilesOfInterruptedSavesAreRemovedAtTheNextStart)
{
    initialiseJuce();
    freshConfigFolder();
    const juce::File file = StandaloneSettings::userFile();
    const juce::File folder = file.getParentDirectory();
    folder.createDirectory();
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::minutes(5);
    const auto make = [&](const juce::String& name, bool aged) {
        const juce::File f = folder.getChildFile(name);
        f.replaceWithText("<?xml version=\"1.0\"?>\n<PROPERTIES/>");
        if (aged)
            f.setLastModificationTime(old);
        return f;
    };
    const juce::File stale[] = { make("Velmora_temp1a2b3c4d.settings", true), make("Velmora_tempdeadbeef.settings", true),
                                 make(".velmora-a1b2c3d4e5f60789.tmp", true) };
    // Not ours, or too young to be left over: kept.
    const juce::File kept[] = { make("Velmora_template.settings", true), make("Velmora_temp1a2b.prefs", true),
                                make("Velmora.settings.bak", true), make("Velmora_tempabcdef12.settings", false) };
    StandaloneSettings s;
    s.getUserSettings();
    for (const auto& f : stale)
        EXPECT_FALSE(f.exists()) << f.getFileName();
    for (const auto& f : kept)
        EXPECT_TRUE(f.exists()) << f.getFileName();
}
} // namespace velmora::test
