// What a host learns of each parameter's positions from the built VST3 bundle: every stepped
// parameter, choice and switch reports its count and is a list of its names, so that a host shows
// the names and steps its automation; continuous ones report neither. The ids and the normalised
// value of each position are what they always were, so that automation saved before lands on the
// same positions.
#include "bare_vst3_host.h"
#include "vst3_fixture.h"

#include <map>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
class StepCounts : public HostedBundleTest
{
protected:
    void SetUp() override
    {
        HostedBundleTest::SetUp();
        plugin = loadBundle(48000.0, 256);
        ASSERT_NE(plugin, nullptr);
        local = std::make_unique<VelmoraProcessor>();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    // Our own parameters, as the processor declares them.
    std::unique_ptr<VelmoraProcessor> local;
};

// The positions a parameter has: its whole numbers for an integer parameter, two for a switch,
// none (0) for a continuous one.
int positionsOf(juce::AudioProcessorParameter& parameter)
{
    if (auto* integer = dynamic_cast<juce::AudioParameterInt*>(&parameter))
        return integer->getRange().getLength() + 1;
    if (dynamic_cast<juce::AudioParameterBool*>(&parameter) != nullptr)
        return 2;
    return 0;
}
} // namespace

TEST_F(StepCounts, EverySteppedChoiceAndSwitchReportsItsPositionsToTheHost)
{
    int stepped = 0;
    for (auto* parameter : local->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        SCOPED_TRACE(ranged->paramID.toStdString());
        auto* hosted = hostedParameter(*plugin, ranged->paramID);
        ASSERT_NE(hosted, nullptr) << "the id the host knows it by";
        const int positions = positionsOf(*parameter);
        EXPECT_EQ(hosted->isDiscrete(), positions > 0);
        if (positions == 0)
            continue;
        ++stepped;
        EXPECT_EQ(hosted->getNumSteps(), positions);
        EXPECT_EQ(hosted->getDefaultValue(), parameter->getDefaultValue());
    }
    // The graph's sixteen stepped parameters and thirty-one switches, the processor's ten choices
    // and seven switches.
    EXPECT_EQ(stepped, 16 + 31 + 10 + 7);
}

// Each position at the normalised value it always had (position k of n at k / (n - 1)), in the
// host's view and in the instrument's, and a host's value between positions taken to the nearest.
TEST_F(StepCounts, PositionsKeepTheirNormalisedValues)
{
    for (const char* id : { "synth1OscWave", "synth1SubWave", "synth1Lfo1Wave", "synth1SatType", "synth1Random1Mode",
                            "synth1LegatoMode", "synth1Osc2Octave", "synth1SubOctave", "synth1OscHardSync" })
    {
        SCOPED_TRACE(id);
        auto* ranged = local->getValueTreeState().getParameter(id);
        auto* hosted = hostedParameter(*plugin, id);
        ASSERT_TRUE(ranged != nullptr && hosted != nullptr);
        const int positions = positionsOf(*ranged);
        ASSERT_GT(positions, 1);
        const auto& range = ranged->getNormalisableRange();
        for (int k = 0; k < positions; ++k)
        {
            const float at = static_cast<float>(k) / static_cast<float>(positions - 1);
            const float plain = range.start + static_cast<float>(k);
            EXPECT_EQ(ranged->convertTo0to1(plain), at);
            const juce::String shown = ranged->getText(at, 100);
            EXPECT_EQ(hosted->getText(at, 100), shown);
            EXPECT_EQ(hosted->getValueForText(shown), at) << shown;
            // Automation written between positions, nearer this one.
            const float near = juce::jlimit(0.0f, 1.0f, at + (k + 1 < positions ? 0.4f : -0.4f) / float(positions - 1));
            ranged->setValue(near);
            EXPECT_EQ(ranged->getCurrentValueAsText(), shown) << near;
            EXPECT_EQ(ranged->convertFrom0to1(near), plain);
        }
    }
}

namespace
{
// The parameters with a name at each position, their names in the order of their values and the
// name of their default.
struct NamedPositions
{
    std::vector<std::string> names;
    std::string defaultName;
    std::vector<std::string> ids;
};

// clang-format off
const std::vector<NamedPositions> kNamedPositions = {
    { { "Sine", "Triangle", "Sharktooth", "Sawtooth", "Square" }, "Triangle", { "synth1OscWave", "synth2OscWave" } },
    { { "Sine", "Sawtooth", "Square" }, "Sine", { "synth1SubWave", "synth2SubWave" } },
    { { "Sine", "Triangle", "Rev Sawtooth", "Sawtooth", "Square" }, "Sine",
      { "synth1Lfo1Wave", "synth1Lfo2Wave", "synth1Lfo3Wave", "synth2Lfo1Wave", "synth2Lfo2Wave", "synth2Lfo3Wave" } },
    { { "Off", "Tube", "Tape", "Drive" }, "Off", { "synth1SatType", "synth2SatType" } },
    { { "S+H", "Noise", "Perlin" }, "S+H",
      { "synth1Random1Mode", "synth1Random2Mode", "synth2Random1Mode", "synth2Random2Mode" } },
    { { "Off", "On" }, "Off",
      { "synth1OscHardSync", "synth1OscKeyReset", "synth1SubKeyReset", "synth1Lfo1Sync", "synth1Lfo1KeyReset",
        "synth1Lfo2Sync", "synth1Lfo2KeyReset", "synth1Lfo3Sync", "synth1Lfo3KeyReset", "synth1Random1Sync",
        "synth1Random1Slew", "synth1Random2Sync", "synth1Random2Slew", "synth1DelaySync", "synth2OscHardSync",
        "synth2OscKeyReset", "synth2SubKeyReset", "synth2Lfo1Sync", "synth2Lfo1KeyReset", "synth2Lfo2Sync",
        "synth2Lfo2KeyReset", "synth2Lfo3Sync", "synth2Lfo3KeyReset", "synth2Random1Sync", "synth2Random1Slew",
        "synth2Random2Sync", "synth2Random2Slew", "synth2ChorusSync",
        "synth1OscCrossoverEnabled", "synth2OscCrossoverEnabled", "synth1Accent", "synth2Accent",
        "synth1DelayStereo", "synth2ChorusExpand", "compEnabled" } },
    { { "Off", "On" }, "On", { "compType" } },
    { { "Unmuted", "Muted" }, "Unmuted", { "synth1MixerMute", "synth2MixerMute" } },
    { { "Retrig", "Legato", "Add" }, "Retrig", { "synth1LegatoMode", "synth2LegatoMode" } },
    { { "Serial", "Parallel", "HPF Noise" }, "Serial", { "synth1FilterOrder", "synth2FilterOrder" } },
    { { "Hipass", "Bandpass", "Lowpass" }, "Lowpass", { "synth1SubFilterMode", "synth2SubFilterMode" } },
    { { "+2", "+1", "0" }, "0", { "synth1Osc2Octave", "synth2Osc2Octave" } },
    { { "-1", "-1 Linked", "-2" }, "-2", { "synth1SubOctave", "synth2SubOctave" } },
};
// clang-format on

std::string utf8Of(const Steinberg::Vst::String128 text)
{
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(text)))
        .toStdString();
}

class HostLists : public ::testing::Test
{
protected:
    void SetUp() override { freshConfigFolder(); }
};
} // namespace

// Asked as a host asks the edit controller: each parameter with named positions is a list with a
// step for each position after the first; the name at each position's normalised value (position
// k of n at k / (n - 1)) is that position's, and the name reads back as that value, which a host's
// own rule (k = min(n - 1, value * n)) takes to the same position. No other parameter, continuous
// or the wrapper's own, is a list.
TEST_F(HostLists, EveryParameterWithNamedPositionsIsAListOfItsNamesAtItsValues)
{
    using namespace Steinberg;
    BareVst3Host host(VELMORA_VST3_BUNDLE);
    ASSERT_TRUE(host.ok()) << host.error();
    Vst::IEditController* controller = host.editController();
    ASSERT_NE(controller, nullptr);

    struct Expected
    {
        std::string id;
        const NamedPositions* row;
        bool met;
    };
    std::map<Vst::ParamID, Expected> lists;
    for (const NamedPositions& row : kNamedPositions)
        for (const std::string& id : row.ids)
            lists[static_cast<Vst::ParamID>(wrapperIdFor(id).getLargeIntValue())] = { id, &row, false };

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        const bool isList = (info.flags & Vst::ParameterInfo::kIsList) != 0;
        const auto found = lists.find(info.id);
        if (found == lists.end())
        {
            EXPECT_FALSE(isList) << utf8Of(info.title) << " has no names to list";
            continue;
        }
        Expected& expected = found->second;
        SCOPED_TRACE(expected.id);
        expected.met = true;
        const std::vector<std::string>& names = expected.row->names;
        const int32 steps = static_cast<int32>(names.size()) - 1;
        EXPECT_TRUE(isList);
        EXPECT_NE(info.flags & Vst::ParameterInfo::kCanAutomate, 0);
        ASSERT_EQ(info.stepCount, steps);
        for (int32 k = 0; k <= steps; ++k)
        {
            const double at = static_cast<double>(k) / static_cast<double>(steps);
            Vst::String128 text {};
            ASSERT_EQ(controller->getParamStringByValue(info.id, at, text), kResultOk);
            EXPECT_EQ(utf8Of(text), names[static_cast<size_t>(k)]) << "position " << k;
            Vst::ParamValue read = -1.0;
            ASSERT_EQ(controller->getParamValueByString(info.id, text, read), kResultOk);
            // The wrapper holds values in single precision.
            EXPECT_NEAR(read, at, 1e-7) << names[static_cast<size_t>(k)];
            EXPECT_EQ(std::min(steps, static_cast<int32>(read * (steps + 1))), k) << names[static_cast<size_t>(k)];
        }
        const double defaultPosition = info.defaultNormalizedValue * steps;
        EXPECT_NEAR(defaultPosition, std::round(defaultPosition), 1e-6) << "the default lies on a position";
        Vst::String128 defaultText {};
        ASSERT_EQ(controller->getParamStringByValue(info.id, info.defaultNormalizedValue, defaultText), kResultOk);
        EXPECT_EQ(utf8Of(defaultText), expected.row->defaultName);
    }
    for (const auto& [vstId, expected] : lists)
        EXPECT_TRUE(expected.met) << expected.id << " is not at the id " << vstId << " it always had";
    EXPECT_TRUE(host.shutdown()) << "the plug-in kept references to the host's objects";
}
