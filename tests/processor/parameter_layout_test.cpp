/*
 * Checks the parameter list that a host sees: which parameters it holds and in what order, their
 * ranges and defaults, and how their texts turn into values and back. The Layout tests share one
 * processor, made before the first of them and destroyed after the last, so a value that one test
 * sets is still there for the next. A test that expects an unreadable text to keep the current
 * value therefore sets or reads that value first. JUCE parameters speak in normalised values from
 * 0 to 1, and the tests convert wherever they expect a plain one. The last test needs no processor
 * and builds its own parameters.
 */
#include "processor_fixture.h"

#include "instrument/velmora_tables.h"
#include "processor/wrapper_hooks.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// The processor's own parameters as the host must see them, in order.
const char* const kProcessorIds[19] = {
    "synth1LegatoMode", "synth2LegatoMode", "synth1FilterOrder", "synth2FilterOrder",
    "synth1OscCrossoverEnabled", "synth2OscCrossoverEnabled", "synth1SubFilterMode", "synth2SubFilterMode",
    "synth1Osc2Octave", "synth2Osc2Octave", "synth1SubOctave", "synth2SubOctave", "synth1Accent",
    "synth2Accent", "synth1DelayStereo", "synth2ChorusExpand", "compEnabled", "syn_hold_t", "keyboardCorrection",
};

class Layout : public ::testing::Test
{
protected:
    // Runs once for the suite, not before each test, so the processor has to be a static member.
    static void SetUpTestSuite()
    {
        processor = freshProcessor(0);
    }
    // Destroys the processor when the suite ends, rather than with the other statics after main
    // returns.
    static void TearDownTestSuite() { processor.reset(); }

    static juce::RangedAudioParameter& param(const char* id)
    {
        auto* p = processor->getValueTreeState().getParameter(id);
        EXPECT_NE(p, nullptr) << id;
        return *p;
    }
    static float plain(const char* id) { return processor->getRawParameterValue(id); }

    static std::unique_ptr<VelmoraProcessor> processor;
};
std::unique_ptr<VelmoraProcessor> Layout::processor;
} // namespace

TEST_F(Layout, TheHostSees173ParametersInOrderWithVersionHintOne)
{
    const juce::Array<juce::AudioProcessorParameter*>& params = processor->getParameters();
    // Fatal, so that the loop below only indexes positions that exist.
    ASSERT_EQ(params.size(), 173);
    for (int i = 0; i < 173; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(ranged, nullptr);
        // The 154 descriptor rows come first, then the 19 of kProcessorIds: index 153 is the last
        // row, 154 gives kProcessorIds[0], synth1LegatoMode, and 172 gives kProcessorIds[18],
        // keyboardCorrection. A parameter added to either group moves these numbers.
        const char* expected = i < 154 ? kDescriptorRows[i].id : kProcessorIds[i - 154];
        EXPECT_EQ(ranged->paramID, expected) << i;
        EXPECT_EQ(ranged->getVersionHint(), 1) << expected;
        EXPECT_TRUE(ranged->isAutomatable());
        EXPECT_FALSE(ranged->isMetaParameter());
        EXPECT_FALSE(ranged->isOrientationInverted());
        EXPECT_EQ(ranged->getLabel(), "");
        if (i < 154)
        {
            // The argument is a length limit, 100 characters. The processor's own parameters have
            // no row to compare with, so three of their names are checked after the loop.
            EXPECT_EQ(ranged->getName(100), kDescriptorRows[i].name);
        }
    }
    EXPECT_EQ(param("synth1LegatoMode").getName(100), "Synth 1 Legato Mode");
    EXPECT_EQ(param("compEnabled").getName(100), "Compressor Enabled");
    EXPECT_EQ(param("syn_hold_t").getName(100), "Keyboard Hold");
}

TEST_F(Layout, KindsRangesAndDefaultsFollowTheDescriptors)
{
    // Stepped 1..5, default 2.
    auto* wave = dynamic_cast<juce::AudioParameterInt*>(&param("synth1OscWave"));
    ASSERT_NE(wave, nullptr);
    // Both ends are values the parameter can take, although a juce::Range normally leaves its end
    // out.
    EXPECT_EQ(wave->getRange(), juce::Range<int>(1, 5));
    // The default is stored normalised: 2 in the range 1 to 5 is (2 - 1) / 4 = 0.25, which
    // converts back to 2.
    EXPECT_EQ(param("synth1OscWave").convertFrom0to1(param("synth1OscWave").getDefaultValue()), 2.0f);
    // A toggle whose default is on.
    auto* type = dynamic_cast<juce::AudioParameterBool*>(&param("compType"));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(param("compType").getDefaultValue(), 1.0f);
    // A float keeps the descriptor's own range: no curve in the host parameter.
    auto* threshold = dynamic_cast<juce::AudioParameterFloat*>(&param("compThreshold"));
    ASSERT_NE(threshold, nullptr);
    EXPECT_FLOAT_EQ(threshold->range.start, 0.031622775f);
    EXPECT_FLOAT_EQ(threshold->range.end, 1.0f);
    EXPECT_EQ(threshold->range.interval, 0.0f);
    // With a skew of 1 and no interval the mapping is a straight line without steps: a normalised
    // 0.5 is the middle of the range, about 0.516.
    EXPECT_EQ(threshold->range.skew, 1.0f);

    // The processor's own: integers 0..2, booleans off, the two floats 0..1.
    for (const char* id : kProcessorIds)
    {
        juce::RangedAudioParameter& p = param(id);
        const float def = p.convertFrom0to1(p.getDefaultValue());
        // The two floats are picked out by id and the booleans by type, so whatever is left must
        // be an integer from 0 to 2; a further float in kProcessorIds would stop at the assertion
        // in the last branch.
        const std::string s = id;
        if (s == "keyboardCorrection")
        {
            EXPECT_EQ(def, 1.0f);
        }
        else if (s == "syn_hold_t")
        {
            EXPECT_EQ(def, 0.0f);
        }
        else if (dynamic_cast<juce::AudioParameterBool*>(&p) != nullptr)
        {
            EXPECT_EQ(def, 0.0f) << id;
        }
        else
        {
            auto* integer = dynamic_cast<juce::AudioParameterInt*>(&p);
            ASSERT_NE(integer, nullptr) << id;
            EXPECT_EQ(integer->getRange(), juce::Range<int>(0, 2));
        }
    }
    // These are positions in the lists of texts that the next test spells out: 2 is Lowpass for
    // the sub filter mode, 0 for the second oscillator's octave and -2 for the sub octave, while 0
    // is Serial for the filter order.
    EXPECT_EQ(param("synth1SubFilterMode").convertFrom0to1(param("synth1SubFilterMode").getDefaultValue()), 2.0f);
    EXPECT_EQ(param("synth2Osc2Octave").convertFrom0to1(param("synth2Osc2Octave").getDefaultValue()), 2.0f);
    EXPECT_EQ(param("synth1SubOctave").convertFrom0to1(param("synth1SubOctave").getDefaultValue()), 2.0f);
    EXPECT_EQ(param("synth1FilterOrder").convertFrom0to1(param("synth1FilterOrder").getDefaultValue()), 0.0f);
}

TEST_F(Layout, ProcessorChoiceTextsParseBackAndMatchIgnoringCase)
{
    // value -1: the text names no value, and the parameter keeps the one it had (1 here).
    struct Case
    {
        const char* id;
        const char* text;
        int value;
    };
    // Part of a text can be enough: hpf and NOISE each find HPF Noise, and LINK finds -1 Linked. A
    // bare -1 must still give 0, not the linked entry that begins with it, and sHIny must not pass
    // for Hipass because of its two shared letters.
    const Case cases[] = {
        { "synth1LegatoMode", "Retrig", 0 },     { "synth1LegatoMode", "Legato", 1 },
        { "synth1LegatoMode", "Add", 2 },        { "synth1LegatoMode", "legato", 1 },
        { "synth2LegatoMode", "ADD", 2 },        { "synth2LegatoMode", "whatever", -1 },
        { "synth1FilterOrder", "Serial", 0 },    { "synth1FilterOrder", "Parallel", 1 },
        { "synth1FilterOrder", "HPF Noise", 2 }, { "synth2FilterOrder", "hpf", 2 },
        { "synth2FilterOrder", "NOISE", 2 },     { "synth2FilterOrder", "nothing", -1 },
        { "synth1SubFilterMode", "Hipass", 0 },  { "synth1SubFilterMode", "Bandpass", 1 },
        { "synth1SubFilterMode", "Lowpass", 2 }, { "synth2SubFilterMode", "sHIny", -1 },
        { "synth2SubFilterMode", "other", -1 },  { "synth1Osc2Octave", "+2", 0 },
        { "synth1Osc2Octave", "+1", 1 },         { "synth1Osc2Octave", "0", 2 },
        { "synth2Osc2Octave", "none", -1 },      { "synth1SubOctave", "-1", 0 },
        { "synth1SubOctave", "-1 Linked", 1 },   { "synth1SubOctave", "-2", 2 },
        { "synth2SubOctave", "LINK", 1 },        { "synth2SubOctave", "other", -1 },
    };
    for (const Case& c : cases)
    {
        juce::RangedAudioParameter& p = param(c.id);
        // Sets the value to keep before every case, since getValueForText only returns a value and
        // an unmatched text must return this one: 1 in 0 to 2, normalised 0.5.
        p.setValue(p.convertTo0to1(1.0f));
        EXPECT_EQ(p.convertFrom0to1(p.getValueForText(c.text)), static_cast<float>(c.value < 0 ? 1 : c.value))
            << c.id << " " << c.text;
    }

    struct TextCase
    {
        const char* id;
        int value;
        const char* text;
    };
    const TextCase texts[] = {
        { "synth1LegatoMode", 0, "Retrig" }, { "synth1LegatoMode", 2, "Add" },
        { "synth1FilterOrder", 2, "HPF Noise" }, { "synth1SubFilterMode", 1, "Bandpass" },
        { "synth1Osc2Octave", 0, "+2" },     { "synth1SubOctave", 1, "-1 Linked" },
    };
    for (const TextCase& t : texts)
    {
        juce::RangedAudioParameter& p = param(t.id);
        // The length limit of 2 does not cut a choice's text: Retrig comes back whole.
        EXPECT_EQ(p.getText(p.convertTo0to1(static_cast<float>(t.value)), 2), t.text) << t.id;
    }
    // One step past either end of the three values gives an empty text.
    EXPECT_EQ(choiceValueText(ChoiceTexts::legatoMode, 3), "");
    EXPECT_EQ(choiceValueText(ChoiceTexts::subOctave, -1), "");
    EXPECT_EQ(param("synth1Accent").getText(1.0f, 10), "On");
    EXPECT_EQ(param("compEnabled").getText(0.0f, 10), "Off");
}

TEST_F(Layout, GraphParameterTextsAreTheDescriptorsOwn)
{
    const auto& descriptors = processor->getGraph().getDescriptors();
    for (const auto& d : descriptors)
    {
        juce::RangedAudioParameter& p = param(d->id.c_str());
        // Lies between steps on purpose: for synth1OscWave it is 1 + 0.37 * 4 = 2.48, which must
        // read as step 2, and a toggle falls below 0.5 and reads as off.
        const float normalised = 0.37f;
        const float value = p.convertFrom0to1(normalised);
        std::string expected;
        // The kind decides the cast, and static_cast checks nothing at run time, so a descriptor's
        // kind must agree with its class.
        if (d->kind == ParamDescriptorKind::Float)
            expected = static_cast<const FloatParamDescriptor&>(*d).valueToText(value, 16);
        else if (d->kind == ParamDescriptorKind::Stepped)
            expected = static_cast<const SteppedParamDescriptor&>(*d).valueToText(juce::roundToInt(value), 16);
        else
            expected = static_cast<const ToggleParamDescriptor&>(*d).valueToText(value >= 0.5f ? 1 : 0, 16);
        EXPECT_EQ(p.getText(normalised, 16).toStdString(), expected) << d->id;
    }
}

TEST_F(Layout, AGraphTextThatDoesNotParseKeepsTheCurrentValue)
{
    juce::RangedAudioParameter& cutoff = param("synth1LowPassCutoff");
    processor->setParameterNow("synth1LowPassCutoff", 0.25f);
    // Read back from the parameter because getValueForText answers in normalised form, whatever
    // 0.25 became there.
    const float before = cutoff.getValue();
    // Number parsers of the C library accept nan and inf as numbers, and 1e999 overflows to
    // infinity, so refusing letters alone would not be enough.
    for (const char* bad : { "", "abc", "Hz", "nan", "inf", "-inf", "1e999" })
        EXPECT_FLOAT_EQ(cutoff.getValueForText(bad), before) << "'" << bad << "'";

    // A readable text sets the value its descriptor reads.
    juce::RangedAudioParameter& res = param("synth1LowPassRes");
    const juce::String shown = res.getText(res.convertTo0to1(0.5f), 32);
    // The shown text may be rounded, so the way back is allowed a small difference.
    EXPECT_NEAR(res.convertFrom0to1(res.getValueForText(shown)), 0.5f, 0.02f) << shown;

    // Toggles and steps keep theirs too.
    juce::RangedAudioParameter& sync = param("synth1DelaySync");
    const float syncBefore = sync.getValue();
    EXPECT_EQ(sync.getValueForText("maybe"), syncBefore);
    EXPECT_EQ(sync.getValueForText("On"), 1.0f);
    EXPECT_EQ(sync.getValueForText("off"), 0.0f);
    juce::RangedAudioParameter& wave = param("synth1OscWave");
    // There and back through the text: step 3 is normalised 0.5, and its text must lead to 3
    // again.
    EXPECT_EQ(wave.convertFrom0to1(wave.getValueForText(wave.getText(wave.convertTo0to1(3.0f), 32))), 3.0f);
}

TEST_F(Layout, AProcessorNumberTextThatIsNoNumberKeepsTheCurrentValue)
{
    for (const char* id : { "syn_hold_t", "keyboardCorrection" })
    {
        juce::RangedAudioParameter& p = param(id);
        // Both ranges run from 0 to 1, so plain and normalised values are the same and 0.25 can be
        // compared directly.
        processor->setParameterNow(id, 0.25f);
        for (const char* bad : { "", "abc", "nan", "-nan", "inf", "-inf" })
            EXPECT_FLOAT_EQ(p.getValueForText(bad), 0.25f) << id << " '" << bad << "'";
        EXPECT_FLOAT_EQ(p.getValueForText("0.75"), 0.75f) << id;
        // A readable number beyond the range is clamped to its top, not refused like the texts
        // above.
        EXPECT_FLOAT_EQ(p.getValueForText("7"), 1.0f) << id;
    }
}

// What makes a list for the host besides our own switches and choices (which the bundle's test
// covers): the framework's choice names each position; an integer that counts, discrete though it
// is, and a continuous number name none.
TEST(HostListRule, AChoiceIsAListAndACountOrANumberIsNot)
{
    // Calls itself discrete as a choice does, so isHostList cannot pass by asking isDiscrete
    // alone.
    struct DiscreteCount final : juce::AudioParameterInt
    {
        using juce::AudioParameterInt::AudioParameterInt;
        bool isDiscrete() const override { return true; }
    };
    juce::AudioParameterChoice choice({ "choice", 1 }, "Choice", { "First", "Second", "Third" }, 0);
    DiscreteCount count({ "count", 1 }, "Count", 1, 8, 1);
    juce::AudioParameterFloat number({ "number", 1 }, "Number", 0.0f, 1.0f, 0.5f);
    const struct
    {
        juce::AudioProcessorParameter* parameter;
        bool list;
    } cases[] = { { &choice, true }, { &count, false }, { &number, false } };
    for (const auto& c : cases)
        EXPECT_EQ(isHostList(*c.parameter), c.list) << c.parameter->getName(100);
}
