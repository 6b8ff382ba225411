// Under a decimal-comma locale, set as Qt and GTK hosts set the user's locale at start, the
// parameter texts, the saved state and preset files are the same as under "C": texts typed in one
// host, states and presets written on one machine, read the same everywhere. German and Turkish
// both write "0,5"; Turkish folds letter case its own way besides.

#include "state_fixture.h"
#include "support/comma_locale.h"

#include "presets/preset_record.h"

#include <cstring>
#include <random>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Every parameter's texts over its range (each step of a discrete one), what each reads back as,
// and what a few typed texts read as, one line per text.
std::vector<std::string> textsAndReadings(VelmoraProcessor& p)
{
    const juce::StringArray typed { "0.75", "0.5", "-3.25", "440 Hz", "12.5ms", "1e-2", "0,75" };
    std::vector<std::string> lines;
    for (juce::AudioProcessorParameter* parameter : p.getParameters())
    {
        const juce::String name = parameter->getName(100);
        const int points = parameter->isDiscrete() ? parameter->getNumSteps() : 101;
        juce::StringArray texts = typed;
        for (int i = 0; i < points; ++i)
            texts.add(parameter->getText(static_cast<float>(i) / static_cast<float>(std::max(1, points - 1)), 1024));
        for (const juce::String& text : texts)
        {
            const float value = parameter->getValueForText(text);
            juce::uint32 bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            lines.push_back((name + ": \"" + text + "\" reads as " + juce::String::toHexString(bits)).toStdString());
        }
    }
    return lines;
}

juce::AudioProcessorParameter* parameterWithId(VelmoraProcessor& p, const juce::String& id)
{
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter); ranged != nullptr && ranged->paramID == id)
            return parameter;
    return nullptr;
}

// Every parameter at a value with many decimals, so that a number written or read with a comma
// (or cut at one) shows.
void scatterParameters(VelmoraProcessor& p)
{
    std::mt19937 random(44);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (juce::AudioProcessorParameter* parameter : p.getParameters())
        parameter->setValueNotifyingHost(unit(random));
    renderQuietly(p, 1);
}

std::set<juce::String> instanceOnly() { return { "date", "uniqueId" }; }

template <typename Locale>
class CommaLocales : public ::testing::Test
{
};
using Locales = ::testing::Types<CommaLocale, TurkishLocale>;
TYPED_TEST_SUITE(CommaLocales, Locales);
} // namespace

// Enters the test's locale for the rest of the scope, or skips the test saying why it cannot.
#define VELMORA_UNDER_TEST_LOCALE(name)                                                                                 \
    TypeParam name;                                                                                                     \
    if (!name.active())                                                                                                 \
    GTEST_SKIP() << name.why()

TYPED_TEST(CommaLocales, ParameterTextsAndTheirReadingsAreThoseOfTheCLocale)
{
    auto p = freshProcessor();
    const std::vector<std::string> underC = textsAndReadings(*p);
    VELMORA_UNDER_TEST_LOCALE(locale);
    expectSameLines(underC, textsAndReadings(*p));

    // The cases that broke: a level text, a typed decimal number, the processor's own numbers.
    auto* level = parameterWithId(*p, "synth1Osc1Level");
    auto* correction = parameterWithId(*p, "keyboardCorrection");
    ASSERT_TRUE(level != nullptr && correction != nullptr);
    EXPECT_EQ(level->getText(level->getValueForText("0.5"), 100).toStdString(), "0.50");
    EXPECT_EQ(level->getText(0.5f, 100).toStdString(), "5.00");
    EXPECT_EQ(level->getText(1.0f, 100).toStdString(), "10.00");
    EXPECT_FLOAT_EQ(correction->getValueForText("0.75"), 0.75f);
}

TYPED_TEST(CommaLocales, AStateSavedUnderOneLocaleRestoresIdenticallyUnderTheOther)
{
    auto inC = freshProcessor();
    scatterParameters(*inC);
    const juce::MemoryBlock savedInC = stateOf(*inC);

    auto inComma = std::make_unique<VelmoraProcessor>();
    inComma->prepareToPlay(48000.0, 256);
    juce::MemoryBlock savedInComma;
    {
        VELMORA_UNDER_TEST_LOCALE(locale);
        restore(*inComma, savedInC);
        renderQuietly(*inComma, 1);
        EXPECT_EQ(parameterValues(*inC), parameterValues(*inComma));
        scatterParameters(*inComma);
        savedInComma = stateOf(*inComma);
    }

    const auto written = documentOf(savedInComma);
    ASSERT_NE(written, nullptr);
    restore(*inC, savedInComma);
    renderQuietly(*inC, 1);
    EXPECT_EQ(parameterValues(*inComma), parameterValues(*inC));
    // Written as under "C": the same document but for the instance's own values.
    const auto again = documentOf(stateOf(*inC));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(attributesOf(*written, instanceOnly()), attributesOf(*again, instanceOnly()));
    EXPECT_EQ(paramsOf(*written), paramsOf(*again));
}

TYPED_TEST(CommaLocales, APresetFileWrittenUnderOneLocaleLoadsIdenticallyUnderTheOther)
{
    auto inC = freshProcessor();
    auto inComma = std::make_unique<VelmoraProcessor>();
    inComma->prepareToPlay(48000.0, 256);
    PresetRecord record;
    record.name = "Comma Check";
    const juce::File fromC = juce::File::createTempFile(".velmoraPreset");
    const juce::File fromComma = juce::File::createTempFile(".velmoraPreset");
    scatterParameters(*inC);
    ASSERT_TRUE(inC->getPresetManager().savePresetToFile(fromC, record, false));
    {
        VELMORA_UNDER_TEST_LOCALE(locale);
        ASSERT_TRUE(inComma->getPresetManager().loadPresetFromFile(fromC));
        renderQuietly(*inComma, 1);
        EXPECT_EQ(parameterValues(*inC), parameterValues(*inComma));
        scatterParameters(*inComma);
        ASSERT_TRUE(inComma->getPresetManager().savePresetToFile(fromComma, record, false));
    }
    ASSERT_TRUE(inC->getPresetManager().loadPresetFromFile(fromComma));
    renderQuietly(*inC, 1);
    EXPECT_EQ(parameterValues(*inComma), parameterValues(*inC));
    EXPECT_FALSE(fromComma.loadFileAsString().contains("value=\"0,")) << fromComma.loadFileAsString().substring(0, 400);
    fromC.deleteFile();
    fromComma.deleteFile();
}
