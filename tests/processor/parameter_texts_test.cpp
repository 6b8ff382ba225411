// Every parameter reads each of its own display texts back as a value that shows the same
// text, as a host's text entry and automation lanes rely on.
#include "processor_fixture.h"

#include "platform/text_fold.h"
#include "support/comma_locale.h"
#include "support/host_locale.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// Every parameter's display texts at `points` values over its range (every step of a switch):
// each reads back as a value that shows the same text.
int misreadDisplayTexts(velmora::VelmoraProcessor& processor, int points)
{
    int mismatched = 0;
    for (juce::AudioProcessorParameter* parameter : processor.getParameters())
    {
        const int steps = parameter->isDiscrete() ? parameter->getNumSteps() : points;
        for (int i = 0; i < steps; ++i)
        {
            const float v = static_cast<float>(i) / static_cast<float>(std::max(1, steps - 1));
            const juce::String text = parameter->getText(v, 1024);
            const juce::String back = parameter->getText(parameter->getValueForText(text), 1024);
            if (back != text && ++mismatched <= 20)
                ADD_FAILURE() << parameter->getName(100) << ": \"" << text << "\" reads as \"" << back << "\"";
        }
    }
    return mismatched;
}

// The ends of every range and the values a host's automation reaches that an even grid never
// meets: tiny normalised values, where a curve's steep start or a share's cut puts a whole
// display step within a few floats, and values a hair below 1.
std::vector<float> valuesAtTheEnds()
{
    std::vector<float> values { 0.0f, 1.0f, std::nextafter(0.0f, 1.0f), std::nextafter(1.0f, 0.0f),
                                std::numeric_limits<float>::min() };
    for (int decade = 3; decade <= 30; ++decade)
        values.push_back(std::pow(10.0f, -static_cast<float>(decade)));
    for (int decade = 3; decade <= 7; ++decade)
        values.push_back(1.0f - std::pow(10.0f, -static_cast<float>(decade)));
    return values;
}

// Every parameter's texts at those values read back as values that show the same texts.
int misreadTextsAtTheEnds(velmora::VelmoraProcessor& processor)
{
    int mismatched = 0;
    for (juce::AudioProcessorParameter* parameter : processor.getParameters())
        for (const float v : valuesAtTheEnds())
        {
            const juce::String text = parameter->getText(v, 1024);
            const float read = parameter->getValueForText(text);
            const juce::String back = parameter->getText(read, 1024);
            if (back != text && ++mismatched <= 20)
                ADD_FAILURE() << parameter->getName(100) << " at " << v << ": \"" << text << "\" reads as " << read
                              << ", which shows \"" << back << "\"";
        }
    return mismatched;
}
} // namespace

TEST(ParameterTexts, EveryParameterReadsItsOwnDisplayTextsBackAsTheSameText)
{
    initialiseJuce();
    freshConfigFolder();
    VelmoraProcessor processor;
    // The grid of hundredths, and values off it, where a text's cut decimals matter.
    EXPECT_EQ(misreadDisplayTexts(processor, 101), 0);
    EXPECT_EQ(misreadDisplayTexts(processor, 37), 0);
    EXPECT_EQ(misreadDisplayTexts(processor, 263), 0);
}

// Master volume at 1e-20 (its fourth power is 0: "-Inf", never a cut "-idB"), pan at 1e-9
// ("L100%"), the effects' high-pass just above 40 Hz (a square root's steep start), the rates
// while synced (division names) and a random source in noise mode.
TEST(ParameterTexts, TextsAtTheEndsOfEveryRangeReadBackAsTheSameText)
{
    initialiseJuce();
    freshConfigFolder();
    auto processor = freshProcessor(256);
    EXPECT_EQ(misreadTextsAtTheEnds(*processor), 0);
    EXPECT_EQ(processor->getValueTreeState().getParameter("synthVolumeParam")->getText(1e-20f, 1024), "-Inf");

    // The rates as they show while their sources are synced, or a random source makes noise.
    for (auto* parameter : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            ranged->paramID.endsWith("Sync") || ranged->paramID.endsWith("Random1Mode"))
            ranged->setValueNotifyingHost(ranged->paramID.endsWith("Sync") ? 1.0f : ranged->convertTo0to1(1.0f));
    renderBlocks(*processor, 4, 256, 2);
    const auto* rate = processor->getValueTreeState().getParameter("synth1Lfo1Rate");
    ASSERT_EQ(rate->getText(1.0f, 1024), "1/64");
    EXPECT_EQ(processor->getValueTreeState().getParameter("synth1Random1Rate")->getText(0.3f, 1024), "Noise");
    EXPECT_EQ(misreadTextsAtTheEnds(*processor), 0);
    EXPECT_EQ(misreadDisplayTexts(*processor, 101), 0);
}

// The texts a parameter shows read back under the locales hosts set, where the C library would
// read and write a decimal comma or fold "i" to a dotted capital.
TEST(ParameterTexts, DisplayTextsReadBackUnderGermanAndTurkishLocales)
{
    initialiseJuce();
    freshConfigFolder();
    VelmoraProcessor processor;
    {
        VELMORA_UNDER_TURKISH_LOCALE(turkish);
        EXPECT_EQ(misreadDisplayTexts(processor, 37), 0);
        EXPECT_EQ(misreadTextsAtTheEnds(processor), 0);
    }
    VELMORA_UNDER_COMMA_LOCALE(german);
    EXPECT_EQ(misreadDisplayTexts(processor, 37), 0);
    EXPECT_EQ(misreadTextsAtTheEnds(processor), 0);
}

TEST(ParameterTexts, TypedTextsTheParsersKnowStillRead)
{
    initialiseJuce();
    freshConfigFolder();
    VelmoraProcessor processor;
    const auto byId = [&](const juce::String& id) -> juce::AudioProcessorParameter* {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter); ranged != nullptr && ranged->paramID == id)
                return parameter;
        return nullptr;
    };
    auto* wave = byId("synth1Lfo1Wave");
    auto* cutoff = byId("synth1LowPassCutoff");
    ASSERT_TRUE(wave != nullptr && cutoff != nullptr);
    // Not display texts: the descriptors' own parsers read them as before.
    EXPECT_EQ(wave->getText(wave->getValueForText("saw"), 100), "Sawtooth");
    EXPECT_EQ(wave->getText(wave->getValueForText("Rev Sawtooth"), 100), "Rev Sawtooth");
    EXPECT_NEAR(cutoff->getValueForText("1000"), cutoff->getValueForText("1000.00 Hz"), 1e-3f);
}

namespace
{
juce::RangedAudioParameter* parameterById(VelmoraProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter); ranged != nullptr && ranged->paramID == id)
            return ranged;
    return nullptr;
}

// What a host's text entry does with a typed text: the value it sets, or, for a text the
// parameter refuses, the value it had (set to `kBefore` first, so that a refusal shows).
constexpr float kBefore = 0.37f;

float typedInto(juce::RangedAudioParameter& parameter, const juce::String& text)
{
    parameter.setValue(kBefore);
    return parameter.getValueForText(text);
}

struct TypedRow
{
    const char* id;
    const char* typed;
    // The plain text it means, or nullptr when the parameter refuses it.
    const char* means;
};

// Units with prefixes and decimal commas, read as a musician means them or refused; the texts
// the parsers took before keep their value.
const TypedRow kTypedNumbers[] = {
    { "synth1LowPassCutoff", "1.5 kHz", "1500" },
    { "synth1LowPassCutoff", "5 kHz", "5000" },
    { "synth1LowPassCutoff", "2k", "2000" },
    { "synth1LowPassCutoff", "2 KHZ", "2000" },
    { "synth1LowPassCutoff", "1,5 kHz", "1500" },
    { "synth1LowPassCutoff", "440 Hz", "440" },
    { "synth1LowPassCutoff", "440Hz", "440" },
    { "synth1LowPassCutoff", "1,500 Hz", nullptr }, // a thousands mark or a decimal comma?
    { "synth1LowPassCutoff", "1.000,5", nullptr },
    { "synth1LowPassCutoff", "3 MHz", nullptr },
    { "synth1LowPassCutoff", "2 kilo", nullptr },
    { "synth1LowPassCutoff", "bright", nullptr },
    { "synth1SubCutoff", "0,5k", "500" },
    { "synth1AmpAttack", "1,50ms", "0.0015" },
    { "synth1AmpAttack", "50ms", "0.05" },
    { "synth1AmpAttack", "0,05", "0.05" },
    { "synth1AmpAttack", "5m", nullptr },
    { "synth1AmpAttack", "5 min", nullptr },
    { "synth1AmpAttack", "2k", nullptr },
    { "synth1AmpRelease", "0,25s", "0.25" },
    { "synth1AmpRelease", "100 ms", "0.1" },
    { "synth1ModDelay", "0,5 s", "0.5" },
    { "synth1LowPassRes", "0,45", "0.45" },
    { "synth1LowPassRes", "5,55", "5.55" },
    { "synth1LowPassRes", "2k", nullptr },
    { "compAttack", "50ms", "0.05" },
    { "compAttack", "50 msec", "0.05" },
    { "synth1DelayTime", "700ms", "0.7" },
    { "synth1DelayTime", "0,7 Sec", "0.7" },
    { "compThreshold", "-12,5 dB", "-12.5" },
    { "synthVolumeParam", "-6,5dB", "-6.5" },
    { "synth1Lfo1Rate", "500 mHz", "0.5" },
    { "synth1Lfo1Rate", "2,5 Hz", "2.5" },
    { "synth1Lfo1Rate", "50ms", nullptr },
    { "synth1OscFreq", "3,5", "3.5" },
    { "syn_hold_t", "0,5", "0.5" },
    { "keyboardCorrection", "0,25", "0.25" },
    // Nothing after the number but its unit (or the rest of the parameter's own display text).
    { "synth1LowPassCutoff", "800 Hz x", nullptr },
    { "synth1LowPassCutoff", "800 Sec", nullptr },
    { "synth1LowPassRes", "5abc", nullptr },
    { "synth1LowPassRes", "5 semitones", nullptr },
    { "compRatio", "4:1", "4" },
    { "compRatio", "4:2", nullptr },
    { "synth1OscCrossover", "70%", "70" },
    { "synth1OscCrossover", "70% VCO : 30% SUB ", "70% VCO : 30% SUB" }, // its own display text: the value it shows
    { "synth1OscCrossover", "70% VCO and more", nullptr },
    { "synth1DelayMix", "30% Wet : 70% Dry", "30" },
    { "syn_hold_t", "0.5 x", nullptr },
    { "synth1Lfo1Rate", "1/4", nullptr }, // free-running: a division name is no rate
    // Other scripts' decimal marks, digits and spaces; digits grouped by spaces are refused.
    { "synth1LowPassCutoff", "800\u066b5 Hz", "800.5" },
    { "synth1LowPassCutoff", "16 000 Hz", nullptr },
    { "synth1LowPassCutoff", "16\u202f000 Hz", nullptr },
    { "synth1LowPassCutoff", "20\u00a0kHz", "20000" },
    { "synth1LowPassCutoff", "\u0664\u0664\u0660 Hz", "440" },
    { "synth1LowPassCutoff", "\uff14\uff14\uff10\uff0e5", "440.5" },
    { "synth1AmpRelease", "2\u00a0s", "2" },
    { "synth1AmpAttack", "2\u066b5ms", "0.0025" },
    { "synth1Osc2Detune", "5\uff0e5", "5.5" },
    { "synth1Osc2Detune", "\u06f5\u066b\u06f5", "5.5" },
    // Below the range: limited to its start, as every value out of range is, never NaN.
    { "compAttack", "5ms", "0.01" },
    { "compAttack", "0", "0.01" },
    { "compAttack", "0.001", "0.01" },
    { "synth1LowPassCutoff", "0", "1" },
    { "synth1LowPassCutoff", "-5 Hz", "1" },
    { "synth1DelayHpf", "10 Hz", "1" },
};

void expectTypedNumbers(VelmoraProcessor& processor)
{
    for (const TypedRow& row : kTypedNumbers)
    {
        SCOPED_TRACE(juce::String(row.id) + " \"" + juce::String::fromUTF8(row.typed) + "\"");
        auto* parameter = parameterById(processor, row.id);
        ASSERT_NE(parameter, nullptr);
        const float read = typedInto(*parameter, juce::String::fromUTF8(row.typed));
        if (row.means == nullptr)
            EXPECT_NEAR(read, kBefore, 1e-6f) << "read as " << parameter->getText(read, 100);
        else
            EXPECT_NEAR(read, typedInto(*parameter, row.means), 1e-6f)
                << parameter->getText(read, 100) << " against " << parameter->getText(typedInto(*parameter, row.means), 100);
    }
}

struct SwitchRow
{
    const char* id;
    const char* typed;
    int value;
};

// Switch and keyword texts in capitals and small letters.
const SwitchRow kSwitchTexts[] = {
    { "synth1SubFilterMode", "HIPASS", 0 },   { "synth1SubFilterMode", "hipass", 0 },
    { "synth1SubFilterMode", "BANDPASS", 1 }, { "synth1SubFilterMode", "LOWPASS", 2 },
    { "synth2SubFilterMode", "Hi", 0 },       { "synth1LegatoMode", "LEGATO", 1 },
    { "synth1LegatoMode", "legato", 1 },      { "synth1LegatoMode", "ADD", 2 },
    { "synth1FilterOrder", "SERIAL", 0 },     { "synth1FilterOrder", "PARALLEL", 1 },
    { "synth1FilterOrder", "NOISE", 2 },      { "synth1SubOctave", "-1 LINKED", 1 },
    { "synth1SubOctave", "-1", 0 },           { "synth1Osc2Octave", "+2", 0 },
    { "synth1OscWave", "SINE", 1 },           { "synth1OscWave", "sine", 1 },
    { "synth1Lfo1Wave", "TRIANGLE", 1 },      { "synth1Lfo1Wave", "tri", 1 },
    { "synth1SatType", "DRIVE", 3 },          { "synth1Random1Mode", "PERLIN", 2 },
    { "synth1OscHardSync", "ON", 1 },         { "synth1OscHardSync", "off", 0 },
    { "synth1MixerMute", "MUTE", 1 },         { "synth1NoiseColor", "PINK", -1 },
    { "synth1MixerPan", "MIDDLE", -1 },       { "synth1MixerPan", "RIGHT", -1 },
};

void expectSwitchTexts(VelmoraProcessor& processor)
{
    for (const SwitchRow& row : kSwitchTexts)
    {
        SCOPED_TRACE(juce::String(row.id) + " \"" + row.typed + "\"");
        auto* parameter = parameterById(processor, row.id);
        ASSERT_NE(parameter, nullptr);
        const float read = typedInto(*parameter, row.typed);
        if (row.value >= 0)
            EXPECT_EQ(juce::roundToInt(parameter->convertFrom0to1(read)), row.value) << parameter->getText(read, 100);
        else // a keyword of a continuous format: as its text in small letters
        {
            // (not the framework's toLowerCase: under a Turkish locale it writes "pınk")
            const float small = typedInto(*parameter, platform::asciiLower(row.typed));
            EXPECT_EQ(read, small) << parameter->getText(small, 100);
        }
    }
}

class TypedTexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuce();
        freshConfigFolder();
        processor = std::make_unique<VelmoraProcessor>();
    }
    std::unique_ptr<VelmoraProcessor> processor;
};
} // namespace

TEST_F(TypedTexts, NumbersWithUnitsPrefixesAndDecimalCommas)
{
    expectTypedNumbers(*processor);
}

TEST_F(TypedTexts, NumbersReadTheSameUnderTurkishAndGermanLocales)
{
    {
        VELMORA_UNDER_TURKISH_LOCALE(turkish);
        expectTypedNumbers(*processor);
    }
    VELMORA_UNDER_COMMA_LOCALE(german);
    expectTypedNumbers(*processor);
}

TEST_F(TypedTexts, SwitchTextsIgnoreCaseUnderEveryLocale)
{
    expectSwitchTexts(*processor);
    {
        VELMORA_UNDER_TURKISH_LOCALE(turkish);
        expectSwitchTexts(*processor);
    }
    VELMORA_UNDER_COMMA_LOCALE(german);
    expectSwitchTexts(*processor);
}

namespace
{
struct SwitchTextRow
{
    const char* id;
    const char* typed;
    // The text of the value it names, or nullptr when it names none and the value stays.
    const char* names;
};

// Every switch and choice reads its own texts in any letter case and with blanks around, a
// keyword of its own and the start of one text; a typo, a number that is none of its texts or a
// start of several keeps the value it had, as a number parameter keeps it for a text it cannot
// read.
const SwitchTextRow kSwitchTextRows[] = {
    { "synth1MixerMute", "muted", "Muted" },          { "synth1MixerMute", "MUTED", "Muted" },
    { "synth1MixerMute", " Unmuted ", "Unmuted" },    { "synth1MixerMute", "mute", "Muted" },
    { "synth1MixerMute", "on", nullptr },             { "synth1MixerMute", "1", nullptr },
    { "synth1Osc2Octave", "-1", nullptr },            { "synth1Osc2Octave", "-2", nullptr },
    { "synth1Osc2Octave", "10", nullptr },            { "synth1Osc2Octave", "3", nullptr },
    { "synth1Osc2Octave", "2", nullptr },             { "synth1Osc2Octave", "+", nullptr },
    { "synth1Osc2Octave", " +2 ", "+2" },             { "synth1Osc2Octave", "+1", "+1" },
    { "synth1Osc2Octave", "0", "0" },                 { "synth1SubOctave", "+1", nullptr },
    { "synth1SubOctave", "-3", nullptr },             { "synth1SubOctave", "-", nullptr },
    { "synth1SubOctave", "-1", "-1" },                { "synth1SubOctave", "-1 l", "-1 Linked" },
    { "synth1SubOctave", "LINK", "-1 Linked" },       { "synth1SubOctave", "-2", "-2" },
    { "synth1OscWave", "Sqaure", nullptr },           { "synth1OscWave", "Square ", "Square" },
    { "synth1OscWave", "5", nullptr },                { "synth1OscWave", "Sine wave", nullptr },
    { "synth1OscWave", "s", nullptr },                { "synth1OscWave", "sq", "Square" },
    { "synth1OscWave", "sqr", "Square" },             { "synth1OscWave", "SAW", "Sawtooth" },
    { "synth1OscWave", "\u00a0sharktooth\u2009", "Sharktooth" },
    { "synth1Lfo1Wave", "Triangel", nullptr },        { "synth1Lfo1Wave", "3", nullptr },
    { "synth1Lfo1Wave", "tri", "Triangle" },          { "synth1Lfo1Wave", "REV SAWTOOTH", "Rev Sawtooth" },
    { "synth1Lfo1Wave", "rev saw", "Rev Sawtooth" },  { "synth1Lfo1Wave", "saw", "Sawtooth" },
    { "synth1LegatoMode", "2", nullptr },             { "synth1LegatoMode", "Mono", nullptr },
    { "synth1LegatoMode", "Glide", nullptr },         { "synth1LegatoMode", "leg", "Legato" },
    { "synth1LegatoMode", "a", "Add" },               { "synth1LegatoMode", "RETRIG", "Retrig" },
    { "synth1FilterOrder", "xyz", nullptr },          { "synth1FilterOrder", "NOISE", "HPF Noise" },
    { "synth1FilterOrder", "hpf", "HPF Noise" },      { "synth1FilterOrder", "p", "Parallel" },
    { "synth2SubFilterMode", "Notch", nullptr },      { "synth2SubFilterMode", "sHIny", nullptr },
    { "synth2SubFilterMode", "hi", "Hipass" },        { "synth2SubFilterMode", "LOWPASS", "Lowpass" },
    { "synth1OscHardSync", "ON", "On" },              { "synth1OscHardSync", " off ", "Off" },
    { "synth1OscHardSync", "of", "Off" },             { "synth1OscHardSync", "o", nullptr },
    { "synth1OscHardSync", "1", nullptr },            { "synth1OscHardSync", "maybe", nullptr },
    { "compEnabled", "on", "On" },                    { "compEnabled", "OFF", "Off" },
    { "compEnabled", "yes", nullptr },                { "compEnabled", "1", nullptr },
    { "synth1Random1Mode", "s/h", "S+H" },            { "synth1Random1Mode", "sh", "S+H" },
    { "synth1Random1Mode", "n", "Noise" },            { "synth1Random1Mode", "PERLIN", "Perlin" },
    { "synth1SatType", "t", nullptr },                { "synth1SatType", "tu", "Tube" },
    { "synth1SubWave", "", nullptr },                 { "synth1SubWave", "  ", nullptr },
};

// From the lowest and the highest value in turn, so that a text kept for either shows.
void expectSwitchTextRows(VelmoraProcessor& processor)
{
    for (const SwitchTextRow& row : kSwitchTextRows)
    {
        SCOPED_TRACE(juce::String(row.id) + " \"" + juce::String::fromUTF8(row.typed) + "\"");
        auto* parameter = parameterById(processor, row.id);
        ASSERT_NE(parameter, nullptr);
        EXPECT_TRUE(takesSwitchTexts(*parameter));
        for (const float start : { 0.0f, 1.0f })
        {
            parameter->setValue(start);
            const float read = parameter->getValueForText(juce::String::fromUTF8(row.typed));
            if (row.names == nullptr)
                EXPECT_EQ(read, start) << "read as " << parameter->getText(read, 100);
            else
                EXPECT_EQ(parameter->getText(read, 100), row.names);
            EXPECT_EQ(switchValueForText(*parameter, juce::String::fromUTF8(row.typed)).has_value(), row.names != nullptr);
        }
    }
}
} // namespace

TEST_F(TypedTexts, SwitchTextsNameTheirValueOrKeepIt)
{
    expectSwitchTextRows(*processor);
    {
        VELMORA_UNDER_TURKISH_LOCALE(turkish);
        expectSwitchTextRows(*processor);
    }
    VELMORA_UNDER_COMMA_LOCALE(german);
    expectSwitchTextRows(*processor);
}

// Not a number, nor infinite, whatever the unit: every parameter keeps its value, the rates too
// (which once read "nan" as their slowest rate).
TEST_F(TypedTexts, NotANumberKeepsTheValueOfEveryParameter)
{
    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        for (const char* typed : { "nan", "NaN Hz", "-nan", "inf", "-inf s", "infinity" })
        {
            ranged->setValue(kBefore);
            const float before = ranged->getValue();
            EXPECT_EQ(ranged->getValueForText(typed), before) << ranged->paramID << " \"" << typed << "\"";
        }
    }
}

// A number outside a parameter's range is limited to it in a host, whatever the curve that reads
// it: the same for a time an envelope's table ends at, a rate and a plain number.
TEST_F(TypedTexts, NumbersBeyondTheRangeAreLimitedAlike)
{
    const TypedRow rows[] = {
        { "synth1AmpAttack", "100 s", "10 s" },    { "synth1AmpAttack", "-1 s", "0" },
        { "synth1AmpRelease", "100 s", "30 s" },   { "synth1FilterDecay", "-1 s", "10ms" },
        { "synth1Lfo1Rate", "1000 Hz", "49.94 Hz" }, { "synth1Lfo1Rate", "-5 Hz", "0.05 Hz" },
        { "synth1Random1Rate", "0", "0.05 Hz" },   { "synth1ModDelay", "-1 s", "0" },
        { "synth1ModAttack", "1e30 s", "10 s" },   { "compAttack", "100 s", "1 s" },
    };
    for (const TypedRow& row : rows)
    {
        SCOPED_TRACE(juce::String(row.id) + " \"" + row.typed + "\"");
        auto* parameter = parameterById(*processor, row.id);
        ASSERT_NE(parameter, nullptr);
        const float read = typedInto(*parameter, row.typed);
        EXPECT_EQ(parameter->getText(read, 100), parameter->getText(typedInto(*parameter, row.means), 100));
        EXPECT_TRUE(read == 0.0f || read == 1.0f) << read;
        const std::optional<double> unlimited = typedValueBeforeLimits(*parameter, row.typed);
        ASSERT_TRUE(unlimited.has_value());
        const auto& range = parameter->getNormalisableRange();
        EXPECT_TRUE(*unlimited < range.start || *unlimited > range.end) << *unlimited;
    }
}

// The effects' high-pass shows the square root of its value on a frequency curve, so that just
// above 40 Hz a step of the display spans a few billionths of the range: each text there reads
// back as a value that shows it, not as its neighbour.
TEST_F(TypedTexts, EffectHighPassTextsJustAbove40HzReadBack)
{
    for (const char* id : { "synth1DelayHpf", "synth2ChorusHpf" })
    {
        auto* parameter = parameterById(*processor, id);
        ASSERT_NE(parameter, nullptr);
        int misread = 0;
        for (int hundredths = 4000; hundredths <= 4130; ++hundredths)
        {
            const juce::String text = juce::String(hundredths / 100) + "." + juce::String(hundredths % 100).paddedLeft('0', 2) + " Hz";
            const juce::String back = parameter->getText(typedInto(*parameter, text), 100);
            if (back != text && ++misread <= 5)
                ADD_FAILURE() << id << ": \"" << text << "\" reads as \"" << back << "\"";
        }
        EXPECT_EQ(misread, 0) << id;
    }
}
