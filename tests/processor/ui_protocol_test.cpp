#include "processor_fixture.h"

#include <algorithm>
#include <utility>
#include <vector>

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

// The value the audio thread polls takes an engine change at once, so that the next poll keeps
// it; the host and the parameter's listeners are told on the message thread.
TEST_F(UiProtocol, EngineParameterChangesReachTheHostParameterInOrder)
{
    struct HostSide final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
        {
            told.emplace_back(index, value);
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<std::pair<int, float>> told;
    } host;
    p->addListener(&host);
    p->setParameter("synth1LowPassCutoff", 0.2f);
    p->setParameter("synth1LowPassCutoff", 0.7f);
    p->setParameter("synth1OscWave", 3.4f); // a step: snapped
    p->setParameter("synth1Accent", 0.6f);
    EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 0.7f);
    EXPECT_EQ(p->getRawParameterValue("synth1OscWave"), 3.0f);
    EXPECT_EQ(p->getRawParameterValue("synth1Accent"), 1.0f);
    EXPECT_TRUE(host.told.empty()); // not on the calling thread
    auto* cutoff = p->getValueTreeState().getParameter("synth1LowPassCutoff");
    auto* accent = p->getValueTreeState().getParameter("synth1Accent");
    runMessagesUntil([&] {
        return std::any_of(host.told.begin(), host.told.end(),
                           [&](const auto& t) { return t.first == accent->getParameterIndex(); });
    });
    // The host ends with the last value of each parameter.
    float toldCutoff = -1.0f;
    for (const auto& [index, value] : host.told)
        if (index == cutoff->getParameterIndex())
            toldCutoff = value;
    EXPECT_FLOAT_EQ(toldCutoff, cutoff->convertTo0to1(0.7f));
    p->removeListener(&host);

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

// A MIDI program change N plays entry N of the librarian's list as it stands: its filters and its
// sort order decide, whatever the program numbers of the factory presets. No order the librarian
// offers lists the factory presets by their program numbers, so program change N never stands
// for factory program N (a host's program list does).
TEST_F(UiProtocol, AMidiProgramChangePlaysEntryNOfTheLibrarysListAsItStands)
{
    PluginPresetManager& library = p->getPresetManager();
    juce::AudioBuffer<float> buffer(2, 256);
    struct ListState
    {
        const char* what;
        int sortMode;
        juce::StringArray authors;
        juce::String search;
    };
    const ListState states[] = {
        { "a new instance's list: every preset by name", 1, {}, {} },
        { "by name, descending", 2, {}, {} },
        { "the factory presets by author then name", 5, { "Zarn" }, {} },
        { "a search", 1, {}, "Bass" },
    };
    for (const ListState& state : states)
    {
        SCOPED_TRACE(state.what);
        library.setSortMode(state.sortMode);
        library.setFilter(state.search, false, false, {}, state.authors);
        ASSERT_GT(library.getNumFilteredPresets(), 6);
        for (const int program : { 0, 5 })
        {
            const juce::String expected = library.getFilteredPreset(program).name;
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::programChange(1, program), 0);
            p->processBlock(buffer, midi);
            runMessagesUntil([&] { return p->getGraph().isMessageDrainEnabled(); });
            EXPECT_EQ(p->getLastAppliedState().getProperty("name").toString(), expected) << program;
        }
    }

    // The factory presets alone, in each of the six orders: none is the program numbers' order.
    for (int mode = 1; mode <= 6; ++mode)
    {
        library.setSortMode(mode);
        library.setFilter({}, false, false, {}, { "Zarn" });
        bool inProgramOrder = true;
        for (int n = 0; n < 128 && n < library.getNumFilteredPresets(); ++n)
            inProgramOrder = inProgramOrder && library.getFilteredPreset(n).sourceIndex == n;
        EXPECT_FALSE(inProgramOrder) << "sort mode " << mode;
    }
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
