// What a host learns of each parameter's positions from the built VST3 bundle: every stepped
// parameter, choice and switch reports its count, so that a host draws positions and steps its
// automation; continuous ones report none. The ids and the normalised value of each position are
// what they always were, so that automation saved before lands on the same positions.
#include "vst3_fixture.h"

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
