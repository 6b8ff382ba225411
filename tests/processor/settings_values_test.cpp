// The preferences file's values in every shape they take, read where every host and instance
// reads them: by the processor at start. A value the file keeps as an element is turned back into
// text by our own writer; the framework's single-line writer fails (a null line ending) on an
// element that follows text, and that killed every host at start.

#include "processor_fixture.h"

#include "support/hostile_files.h"
#include "support/settings_value_shapes.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
class SettingsValues : public ::testing::Test
{
protected:
    void SetUp() override { initialiseJuce(); }
};
} // namespace

TEST_F(SettingsValues, EveryShapeOfValueReadsAtStart)
{
    for (const auto& shape : settingsValueShapes())
    {
        SCOPED_TRACE(shape.name);
        const juce::File prefs = settingsFileIn(freshConfigFolder());
        ASSERT_TRUE(writeText(prefs, propertiesFileWith(shape.valueElement)));
        VelmoraProcessor p;
        EXPECT_FALSE(p.getSettings().startedFromDamagedFile());
        EXPECT_EQ(p.getSettings().getValue("k"), shape.expected);
        EXPECT_EQ(p.getSettings().getValue("other"), "kept");
        EXPECT_TRUE(keptDamagedCopies(prefs).isEmpty());
    }
}

// What the program writes, it reads back at the next start: the value itself, or for a value
// that is an XML document (kept in the file as an element), the same document.
TEST_F(SettingsValues, WhatIsWrittenReadsBackAtTheNextStart)
{
    const juce::File prefs = settingsFileIn(freshConfigFolder());
    const auto values = awkwardSettingsValues();
    {
        VelmoraProcessor p;
        for (int i = 0; i < static_cast<int>(values.size()); ++i)
            p.getSettings().setValue("value" + juce::String(i), values[static_cast<size_t>(i)]);
        p.getSettings().setValue("control", juce::String::fromUTF8("tab\tand\x01" "bell\x1b"));
        ASSERT_TRUE(p.getSettings().flush());
    }
    VelmoraProcessor again;
    EXPECT_FALSE(again.getSettings().startedFromDamagedFile());
    for (int i = 0; i < static_cast<int>(values.size()); ++i)
        EXPECT_TRUE(readsBackAs(values[static_cast<size_t>(i)], again.getSettings().getValue("value" + juce::String(i))));
    // Characters no XML document can hold are left out rather than written to a file that would
    // not read back.
    EXPECT_EQ(again.getSettings().getValue("control"), "tab\tandbell");
    EXPECT_TRUE(keptDamagedCopies(prefs).isEmpty());
}

// A file cut short inside an element value is damaged: kept aside, and the start goes on from
// the defaults.
TEST_F(SettingsValues, AValueCutShortIsADamagedFile)
{
    const juce::File prefs = settingsFileIn(freshConfigFolder());
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"k\"><x>t<y a=\"1\"/>";
    ASSERT_TRUE(writeText(prefs, text));
    testing::internal::CaptureStdout();
    bool damaged = false;
    {
        VelmoraProcessor p;
        damaged = p.getSettings().startedFromDamagedFile();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(damaged);
    EXPECT_NE(out.find("was damaged"), std::string::npos) << out;
    expectOneKeptCopy(prefs, false, static_cast<juce::int64>(text.size()));
}
