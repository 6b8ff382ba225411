// The app's Velmora.settings in every shape its values take, read as the app reads it at start,
// and written and read again: the device setup and the window state are kept as elements.

#include "processor/processor_fixture.h"
#include "standalone/standalone_settings.h"
#include "support/hostile_files.h"
#include "support/settings_value_shapes.h"

namespace velmora::test
{
TEST(StandaloneSettingsValues, EveryShapeOfValueReadsAtStart)
{
    initialiseJuce();
    for (const auto& shape : settingsValueShapes())
    {
        SCOPED_TRACE(shape.name);
        freshConfigFolder();
        const juce::File file = StandaloneSettings::userFile();
        ASSERT_TRUE(writeText(file, propertiesFileWith(shape.valueElement)));
        StandaloneSettings s;
        auto* props = s.getUserSettings();
        EXPECT_FALSE(s.startedFromDamagedFile());
        EXPECT_EQ(props->getValue("k"), shape.expected);
        EXPECT_EQ(props->getValue("other"), "kept");
        EXPECT_TRUE(keptDamagedCopies(file).isEmpty());
    }
}

TEST(StandaloneSettingsValues, WhatIsWrittenReadsBackAtTheNextStart)
{
    initialiseJuce();
    freshConfigFolder();
    const auto values = awkwardSettingsValues();
    {
        StandaloneSettings s;
        for (int i = 0; i < static_cast<int>(values.size()); ++i)
            s.getUserSettings()->setValue("value" + juce::String(i), values[static_cast<size_t>(i)]);
        ASSERT_TRUE(s.save());
    }
    StandaloneSettings again;
    auto* props = again.getUserSettings();
    EXPECT_FALSE(again.startedFromDamagedFile());
    for (int i = 0; i < static_cast<int>(values.size()); ++i)
        EXPECT_TRUE(readsBackAs(values[static_cast<size_t>(i)], props->getValue("value" + juce::String(i))));
    EXPECT_TRUE(keptDamagedCopies(StandaloneSettings::userFile()).isEmpty());
}
} // namespace velmora::test
