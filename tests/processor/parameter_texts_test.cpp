// Every parameter reads each of its own display texts back as a value that shows the same
// text, as a host's text entry and automation lanes rely on.
#include "processor_fixture.h"

using namespace velmora;
using namespace velmora::test;

TEST(ParameterTexts, EveryParameterReadsItsOwnDisplayTextsBackAsTheSameText)
{
    initialiseJuce();
    freshConfigFolder();
    VelmoraProcessor processor;
    int mismatched = 0;
    for (juce::AudioProcessorParameter* parameter : processor.getParameters())
    {
        const int steps = parameter->isDiscrete() ? parameter->getNumSteps() : 101;
        for (int i = 0; i < steps; ++i)
        {
            const float v = static_cast<float>(i) / static_cast<float>(std::max(1, steps - 1));
            const juce::String text = parameter->getText(v, 1024);
            const juce::String back = parameter->getText(parameter->getValueForText(text), 1024);
            if (back != text && ++mismatched <= 20)
                ADD_FAILURE() << parameter->getName(100) << ": \"" << text << "\" reads as \"" << back << "\"";
        }
    }
    EXPECT_EQ(mismatched, 0);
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
