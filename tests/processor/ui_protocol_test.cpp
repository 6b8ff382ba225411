#include "processor_fixture.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
class UiProtocol : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuce();
        config = freshConfigFolder();
        p = std::make_unique<VelmoraProcessor>();
        p->prepareToPlay(48000.0, 256);
    }
    juce::File config;
    std::unique_ptr<VelmoraProcessor> p;
};
} // namespace

TEST_F(UiProtocol, EngineParameterChangesReachTheHostParameterInOrder)
{
    p->setParameter("synth1LowPassCutoff", 0.2f);
    p->setParameter("synth1LowPassCutoff", 0.7f);
    p->setParameter("synth1OscWave", 3.4f); // a step: snapped
    p->setParameter("synth1Accent", 0.6f);
    // The value the audio thread reads follows at once; the host parameter, with its notification,
    // on the message thread.
    EXPECT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 0.7f);
    for (auto* parameter : p->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged != nullptr && ranged->paramID == "synth1LowPassCutoff")
        {
            EXPECT_NE(ranged->convertFrom0to1(ranged->getValue()), 0.7f) << "set on the calling thread";
        }
    }
    runMessagesUntil([&] { return p->getRawParameterValue("synth1Accent") == 1.0f; });
    EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 0.7f);
    EXPECT_EQ(p->getRawParameterValue("synth1OscWave"), 3.0f);
    EXPECT_EQ(p->getRawParameterValue("synth1Accent"), 1.0f);

    // Unknown ids and graph-only parameters post nothing.
    p->setParameter("noSuchParameter", 1.0f);
    p->setParameter("monoPolyParam", 1.0f);
    p->setParameter(nullptr, 1.0f);
    runMessages();
}

TEST_F(UiProtocol, ALearnedControllerMovesTheHostParameter)
{
    // The default map puts the layer-1 low-pass cutoff on controller 74.
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, 0), 10);
    juce::AudioBuffer<float> buffer(2, 256);
    p->processBlock(buffer, midi);
    runMessagesUntil([&] { return p->getRawParameterValue("synth1LowPassCutoff") < 1e-6f; });
    EXPECT_NEAR(p->getRawParameterValue("synth1LowPassCutoff"), 0.0f, 1e-6f);
    midi.clear();
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, 127), 10);
    p->processBlock(buffer, midi);
    runMessagesUntil([&] { return p->getRawParameterValue("synth1LowPassCutoff") > 1.0f - 1e-6f; });
    EXPECT_NEAR(p->getRawParameterValue("synth1LowPassCutoff"), 1.0f, 1e-6f);
}

TEST_F(UiProtocol, PostedCallsDoNotOutliveTheProcessor)
{
    p->setParameter("synth1LowPassCutoff", 0.9f);
    p->selectPreset(0);
    p.reset();
    runMessages(); // must not touch the destroyed processor or its parameters
    SUCCEED();
}

TEST_F(UiProtocol, AProgramChangeSelectsFromTheLibraryAndMidiResumesInEveryCase)
{
    // A user preset that sets the layer-1 wave to 1.
    PluginPresetManager& library = p->getPresetManager();
    juce::XmlElement preset("Tyrn");
    preset.setAttribute("version", 6);
    preset.setAttribute("name", "Program Change");
    preset.setAttribute("author", "User");
    auto* wave = preset.createNewChildElement("PARAM");
    wave->setAttribute("id", "synth1OscWave");
    wave->setAttribute("value", 1);
    ASSERT_TRUE(preset.writeTo(library.getUserPresetFile("Program Change")));
    library.rebuildLibrary();
    // Program changes reach the first 128 entries of the filtered list; the factory and pack
    // presets alone are more, so the list shows the user's presets only.
    library.setFilter({}, true, false, {}, {});
    const int index = library.indexOfFilteredPreset("User:Program Change");
    ASSERT_TRUE(index >= 0 && index < 128) << index;
    ASSERT_LT(library.getNumFilteredPresets(), 127);

    juce::AudioBuffer<float> buffer(2, 256);
    auto send = [&](int program) {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::programChange(1, program), 0);
        p->processBlock(buffer, midi);
    };

    send(index);
    EXPECT_FALSE(p->getGraph().isMessageDrainEnabled()); // notes wait for the preset
    runMessagesUntil([&] { return p->getGraph().isMessageDrainEnabled(); });
    EXPECT_TRUE(p->getGraph().isMessageDrainEnabled());
    EXPECT_EQ(p->getRawParameterValue("synth1OscWave"), 1.0f);
    EXPECT_EQ(p->getLastAppliedState().getProperty("name").toString(), "Program Change");

    send(127); // selects nothing; the notes resume once the message thread has looked
    EXPECT_TRUE(runMessagesUntil([&] { return p->getGraph().isMessageDrainEnabled(); }));
    EXPECT_EQ(p->getLastAppliedState().getProperty("name").toString(), "Program Change");
}

TEST_F(UiProtocol, MidiChannelNoticesNeverWriteTheSettingsInAPlugin)
{
    p->notify(3);
    p->notify(4);
    runMessages();
    p->getSettings().flush();
    const juce::File file = settingsFileIn(config);
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_FALSE(file.loadFileAsString().contains("midiInChannel"));

    // What the standalone application's notice saves, from nothing but the two numbers.
    SynthBaseProcessor::saveMidiChannels(17, 1);
    juce::PropertiesFile::Options o;
    o.ignoreCaseOfKeyNames = true;
    juce::PropertiesFile props(file, o);
    EXPECT_EQ(props.getValue("midiInChannel"), "17");
    EXPECT_EQ(props.getValue("midiOutChannel"), "1");
}
