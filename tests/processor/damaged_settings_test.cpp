// A damaged preferences file (Zarn/Velmora.prefs, shared by every instance and host) met by the
// processor's constructor: nested far too deep, too large, a named pipe, not XML. The processor
// comes up at once with the defaults, the damaged file is kept whole beside the new one, and one
// line says so.

#include "processor_fixture.h"

#include "support/hostile_files.h"

#include <functional>

using namespace velmora;
using namespace velmora::test;

namespace
{
struct DamagedCase
{
    const char* name;
    std::function<bool(const juce::File&)> make;
};

std::vector<DamagedCase> damagedPreferences()
{
    return {
        { "nested 200,000 deep", [](const juce::File& f) { return writeText(f, deepPropertiesText()); } },
        { "40,000 keys in 1.3 MB", [](const juce::File& f) { return writeText(f, manyKeysPropertiesText(40000)); } },
        { "a named pipe", [](const juce::File& f) { return makePipe(f); } },
        { "not XML", [](const juce::File& f) { return writeText(f, std::string("\x00\x01 not a settings file \xff", 25)); } },
    };
}

class DamagedPreferences : public ::testing::Test
{
protected:
    void SetUp() override { initialiseJuce(); }
};
} // namespace

TEST_F(DamagedPreferences, TheProcessorStartsWithDefaultsAndKeepsTheDamagedFile)
{
    for (const auto& c : damagedPreferences())
    {
        SCOPED_TRACE(c.name);
        const juce::File config = freshConfigFolder();
        const juce::File prefs = settingsFileIn(config);
        ASSERT_TRUE(c.make(prefs));
        const bool pipe = isPipe(prefs);
        const juce::int64 size = pipe ? 0 : prefs.getSize();

        // Judged after the capture, which would swallow the failures' own lines.
        double seconds = 0.0;
        bool damaged = false, defaults = false;
        testing::internal::CaptureStdout();
        {
            PipeRelease release(prefs);
            const auto start = std::chrono::steady_clock::now();
            VelmoraProcessor p;
            seconds = secondsSince(start);
            damaged = p.getSettings().startedFromDamagedFile();
            defaults = p.getEngine()->getPitchBendRange() == 2 && p.getEngine()->isCcMapActive();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_LT(seconds, 3.0);
        EXPECT_TRUE(damaged);
        EXPECT_TRUE(defaults);

        // Kept whole, under a name of its own, and said once.
        const auto kept = expectOneKeptCopy(prefs, pipe, size);
        if (kept == juce::File())
            continue;
        size_t lines = 0;
        for (size_t at = out.find("was damaged"); at != std::string::npos; at = out.find("was damaged", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << out;
        EXPECT_NE(out.find(kept.getFileName().toStdString()), std::string::npos) << out;

        // The defaults were written in its place, and the next start reads them quietly.
        ASSERT_TRUE(prefs.existsAsFile());
        EXPECT_NE(juce::parseXML(prefs), nullptr);
        testing::internal::CaptureStdout();
        {
            VelmoraProcessor again;
            damaged = again.getSettings().startedFromDamagedFile();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("damaged"), std::string::npos);
        EXPECT_FALSE(damaged);
        EXPECT_EQ(keptDamagedCopies(prefs).size(), 1);
    }
}

TEST_F(DamagedPreferences, AFileDamagedWhileRunningIsKeptBeforeTheNextSave)
{
    const juce::File config = freshConfigFolder();
    const juce::File prefs = settingsFileIn(config);
    UserSettings settings("Velmora", ".prefs", "Zarn");
    settings.setValue("pitchBendRange", 7);
    ASSERT_TRUE(settings.flush());

    ASSERT_TRUE(writeText(prefs, deepPropertiesText()));
    settings.setValue("sendNotes", "1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(settings.flush());
    EXPECT_LT(secondsSince(start), 2.0);
    ASSERT_EQ(keptDamagedCopies(prefs).size(), 1);
    EXPECT_EQ(keptDamagedCopies(prefs)[0].getSize(), static_cast<juce::int64>(deepPropertiesText().size()));
    // What this instance knew stands in for the damaged file.
    UserSettings reread("Velmora", ".prefs", "Zarn");
    EXPECT_EQ(reread.getValue("pitchBendRange"), "7");
    EXPECT_EQ(reread.getValue("sendNotes"), "1");

    // A pipe appearing under the name does not block a save either.
    ASSERT_TRUE(makePipe(prefs));
    PipeRelease release(prefs);
    settings.setValue("sendNotes", "0");
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(settings.flush());
    EXPECT_LT(secondsSince(again), 2.0);
    EXPECT_EQ(keptDamagedCopies(prefs).size(), 2);
}

// Saves cut short (a host killed while it wrote the preferences) leave temporary files beside
// them; the next instance removes the product's own, once no save in progress can own them.
TEST_F(DamagedPreferences, TemporaryFilesOfInterruptedSavesAreRemovedAtTheNextStart)
{
    const juce::File config = freshConfigFolder();
    const juce::File prefs = settingsFileIn(config);
    const juce::File folder = prefs.getParentDirectory();
    folder.createDirectory();
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::minutes(5);
    const auto make = [&](const juce::String& name, bool aged) {
        const juce::File f = folder.getChildFile(name);
        f.replaceWithText("<?xml version=\"1.0\"?>\n<PROPERTIES/>");
        if (aged)
            f.setLastModificationTime(old);
        return f;
    };
    juce::Array<juce::File> stale;
    for (int i = 0; i < 30; ++i)
        stale.add(make("Velmora_temp" + juce::String::toHexString(0x10000000 + i * 7919) + ".prefs", true));
    stale.add(make(".velmora-7f3a09c2e4b1d685.tmp", true));
    const juce::File kept[] = { make("Velmora_tempnothex.prefs", true), make("Other_temp1234.prefs", true),
                                make("Velmora_temp1234.settings", true), make("Velmora_temp99aa.prefs", false),
                                make(".velmora-notes.tmp", true), make(".velmora-c0ffee.tmp", false) };
    {
        VelmoraProcessor p;
        EXPECT_FALSE(p.getSettings().startedFromDamagedFile());
    }
    for (const auto& f : stale)
        EXPECT_FALSE(f.exists()) << f.getFileName();
    for (const auto& f : kept)
        EXPECT_TRUE(f.exists()) << f.getFileName();
}
