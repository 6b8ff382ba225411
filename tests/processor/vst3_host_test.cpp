// Loads the built VST3 bundle the way a host does and plays it.
#include "vst3_fixture.h"

#include "instrument/velmora_tables.h"
#include "support/measure.h"

#include <limits>
#include <set>

using namespace velmora;
using namespace velmora::test;

namespace
{
class Vst3Host : public HostedBundleTest
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load() { return loadBundle(48000.0, 256); }
};
} // namespace

TEST_F(Vst3Host, TheBundleLoadsAndDescribesAnInstrument)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(description.name, "Velmora");
    EXPECT_EQ(description.manufacturerName, "Zarn");
    // The version the product shows everywhere else (About page, update check, test log).
    EXPECT_EQ(description.version, "1.0.1");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_EQ(plugin->getName(), "Velmora");
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 0);
}

TEST_F(Vst3Host, TheHostFindsOur173ParametersInOrder)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    const auto& params = plugin->getParameters();
    std::map<juce::String, int> positions;
    for (int i = 0; i < params.size(); ++i)
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(params[i]))
            positions[hosted->getParameterID()] = i;

    std::vector<juce::String> ids;
    for (const DescriptorRow& row : kDescriptorRows)
        ids.emplace_back(row.id);
    for (const ProcessorParamRow& row : kProcessorParamRows)
        ids.emplace_back(row.id);
    ASSERT_EQ(ids.size(), 173u);

    int previous = -1;
    int foundCount = 0;
    for (const juce::String& id : ids)
    {
        const auto it = positions.find(wrapperIdFor(id));
        if (it == positions.end())
        {
            ADD_FAILURE() << "missing " << id;
            continue;
        }
        ++foundCount;
        EXPECT_GT(it->second, previous) << id;
        previous = it->second;
    }
    EXPECT_EQ(foundCount, 173);

    // Names and texts come through the wrapper unchanged.
    const int cutoff = positions[wrapperIdFor("synth1LowPassCutoff")];
    EXPECT_EQ(params[cutoff]->getName(100), "Synth 1 Low Pass Cutoff");
    const int legato = positions[wrapperIdFor("synth1LegatoMode")];
    EXPECT_EQ(params[legato]->getText(0.5f, 32), "Legato");
}

TEST_F(Vst3Host, ANotePlayedThroughTheHostIsHeard)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    plugin->setPlayConfigDetails(0, 2, 48000.0, 256);
    plugin->prepareToPlay(48000.0, 256);

    juce::AudioBuffer<float> buffer(2, 256);
    double silentRms = 0.0;
    double noteRms = 0.0;
    bool finite = true;
    for (int block = 0; block < 60; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 20)
            midi.addEvent(juce::MidiMessage::noteOn(1, 40, 0.9f), 17);
        buffer.clear();
        plugin->processBlock(buffer, midi);
        finite = finite && allFinite(buffer);
        const double level = rms(buffer.getReadPointer(0), 256) + rms(buffer.getReadPointer(1), 256);
        if (block < 20)
            silentRms = std::max(silentRms, level);
        else if (block >= 24)
            noteRms = std::max(noteRms, level);
    }
    plugin->releaseResources();
    EXPECT_TRUE(finite);
    EXPECT_LT(silentRms, 1e-4);
    EXPECT_GT(noteRms, 1e-2);
}

// VST3 carries MIDI controllers as parameters: the wrapper lists one per channel and controller
// (130 per channel: the 128 controllers, channel pressure and pitch bend) after ours, and the host
// sends a controller as a change of the one its mapping names. Listed as the wrapper always listed
// them, and a pitch bend sent that way bends the note.
TEST_F(Vst3Host, MidiControllersReachTheInstrumentThroughTheWrappersControllerParameters)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    constexpr juce::uint32 firstControllerId = 0x6d636d00; // the wrapper's 'mdm*'
    constexpr int perChannel = 130;
    std::vector<juce::AudioProcessorParameter*> controllers;
    for (auto* parameter : plugin->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            if (const auto id = juce::uint32(hosted->getParameterID().getLargeIntValue());
                id >= firstControllerId && id < firstControllerId + 16 * perChannel)
            {
                EXPECT_EQ(id, firstControllerId + juce::uint32(controllers.size())) << "listed in id order";
                controllers.push_back(parameter);
            }
    ASSERT_EQ(controllers.size(), size_t(16 * perChannel));
    EXPECT_EQ(controllers.front()->getParameterIndex() + int(controllers.size()), plugin->getParameters().size())
        << "listed after the instrument's own";
    struct Listed
    {
        int channel, controller;
    };
    for (const Listed& c : { Listed { 0, 0 }, Listed { 0, 1 }, Listed { 0, 129 }, Listed { 9, 74 }, Listed { 15, 129 } })
    {
        auto* parameter = controllers[size_t(c.channel * perChannel + c.controller)];
        SCOPED_TRACE(parameter->getName(100).toStdString());
        EXPECT_EQ(parameter->getName(100), "MIDI CC " + juce::String(c.channel) + "|" + juce::String(c.controller));
        EXPECT_EQ(parameter->getDefaultValue(), 0.0f);
        EXPECT_FALSE(parameter->isAutomatable());
        EXPECT_FALSE(parameter->isDiscrete());
        EXPECT_EQ(parameter->getText(0.25f, 32), "0.2500");
        EXPECT_NEAR(parameter->getValueForText("0.75"), 0.75f, 1e-6f);
    }

    // A held A2 (110 Hz), then the pitch wheel at its top: two semitones up.
    plugin->setPlayConfigDetails(0, 2, 48000.0, 256);
    plugin->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    std::vector<float> straight, bent;
    for (int block = 0; block < 240; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 45, 0.9f), 0);
        if (block == 120)
            midi.addEvent(juce::MidiMessage::pitchWheel(1, 16383), 0);
        buffer.clear();
        plugin->processBlock(buffer, midi);
        auto& into = block >= 60 && block < 120 ? straight : bent;
        if ((block >= 60 && block < 120) || block >= 180)
            into.insert(into.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 256);
    }
    plugin->releaseResources();
    ASSERT_GT(rms(straight), 1e-3);
    const double before = peakFrequency(straight, 48000.0, 95.0, 140.0);
    const double after = peakFrequency(bent, 48000.0, 95.0, 140.0);
    EXPECT_NEAR(before, 110.0, 3.0);
    EXPECT_NEAR(centsBetween(after, before), 200.0, 15.0);
}

TEST_F(Vst3Host, StateSavedFromOneInstanceRestoresAnotherWithIdenticalParameters)
{
    auto first = load();
    auto second = load();
    ASSERT_TRUE(first != nullptr && second != nullptr);
    for (auto* plugin : { first.get(), second.get() })
    {
        plugin->setPlayConfigDetails(0, 2, 48000.0, 256);
        plugin->prepareToPlay(48000.0, 256);
    }

    // Every one of our parameters moved away from where a fresh instance has it.
    const auto ours = [](juce::AudioPluginInstance& plugin) {
        std::map<juce::String, juce::AudioProcessorParameter*> byId;
        for (auto* parameter : plugin.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
                byId[hosted->getParameterID()] = parameter;
        std::map<juce::String, juce::AudioProcessorParameter*> out;
        for (const DescriptorRow& row : kDescriptorRows)
            out[row.id] = byId[wrapperIdFor(row.id)];
        for (const ProcessorParamRow& row : kProcessorParamRows)
            out[row.id] = byId[wrapperIdFor(row.id)];
        return out;
    };
    const auto a = ours(*first);
    const auto b = ours(*second);
    int k = 0;
    for (const auto& [id, parameter] : a)
    {
        ASSERT_NE(parameter, nullptr) << id;
        parameter->setValueNotifyingHost(static_cast<float>((k++ * 29) % 101) / 101.0f);
    }
    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 9u);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    std::set<juce::String> continuous;
    for (const DescriptorRow& row : kDescriptorRows)
        if (row.kind == ParamDescriptorKind::Float)
            continuous.insert(row.id);
    for (const ProcessorParamRow& row : kProcessorParamRows)
        if (row.kind == ProcessorParamKind::number)
            continuous.insert(row.id);
    // The host keeps what it set; a stepped parameter holds the step that value selects, which
    // its text names.
    const auto isSame = [&](const juce::String& id, juce::AudioProcessorParameter* parameter) {
        const bool stepped = continuous.count(id) == 0;
        return b.at(id)->getCurrentValueAsText() == parameter->getCurrentValueAsText()
               && (stepped || std::abs(b.at(id)->getValue() - parameter->getValue()) <= 1e-6f);
    };
    for (const auto& [id, parameter] : a)
        ASSERT_NE(b.at(id), nullptr) << id;
    // Restored from a thread other than the plug-in's own message thread (which it runs itself
    // here, without a host run loop), the values reach this host's copies through both message
    // threads: they are given up to two seconds.
    for (int waited = 0; waited < 2000; waited += 10)
    {
        bool all = true;
        for (const auto& [id, parameter] : a)
            all = all && isSame(id, parameter);
        if (all)
            break;
        runMessages(10);
    }
    int differing = 0;
    for (const auto& [id, parameter] : a)
        if (!isSame(id, parameter))
        {
            ++differing;
            ADD_FAILURE() << id << ": " << parameter->getValue() << " (" << parameter->getCurrentValueAsText()
                          << ") saved, " << b.at(id)->getValue() << " (" << b.at(id)->getCurrentValueAsText() << ") restored";
        }
    EXPECT_EQ(differing, 0);

    first->releaseResources();
    second->releaseResources();
}

// A host scans the bundle once (the scan makes a short-lived instance of its own); every
// instance it then creates builds one signal path, whatever the host does with it.
TEST_F(Vst3Host, EachInstanceBuildsOneSignalPath)
{
    auto scanned = load();
    ASSERT_NE(scanned, nullptr);
    scanned.reset();

    ::testing::internal::CaptureStdout();
    {
        juce::String error;
        auto first = formats.createPluginInstance(description, 48000.0, 256, error);
        auto second = formats.createPluginInstance(description, 96000.0, 64, error);
        ASSERT_TRUE(first != nullptr && second != nullptr) << error;
        for (auto* plugin : { first.get(), second.get() })
        {
            plugin->setPlayConfigDetails(0, 2, 48000.0, 256);
            plugin->prepareToPlay(48000.0, 256);
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, 40, 0.9f), 3);
            plugin->processBlock(buffer, midi);
            plugin->setCurrentProgram(7);
            juce::MemoryBlock state;
            plugin->getStateInformation(state);
            plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            plugin->releaseResources();
            plugin->prepareToPlay(44100.0, 512);
            plugin->releaseResources();
        }
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    int reports = 0;
    for (auto at = out.find("signal path ready"); at != std::string::npos; at = out.find("signal path ready", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2) << out;
}

// A host may hand over a value that is not a number, through the edit controller
// (setParamNormalized) and through the audio thread's parameter changes. Every parameter of the
// bundle (ours, the wrapper's MIDI controller, program and bypass parameters) keeps its value.
TEST_F(Vst3Host, ANonFiniteHostValueLeavesEveryParameterAsItWas)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    plugin->setPlayConfigDetails(0, 2, 48000.0, 256);
    plugin->prepareToPlay(48000.0, 256);
    const auto& params = plugin->getParameters();
    ASSERT_GT(params.size(), 2000);

    std::vector<float> before;
    for (auto* parameter : params)
        before.push_back(parameter->getValue());

    juce::AudioBuffer<float> buffer(2, 256);
    bool finite = true;
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        for (auto* parameter : params)
            parameter->setValue(bad);
        juce::MidiBuffer midi;
        buffer.clear();
        plugin->processBlock(buffer, midi);
        finite = finite && allFinite(buffer);
    }
    EXPECT_TRUE(finite);

    // A state round trip makes the host read every value back from the edit controller.
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    int changed = 0;
    for (int i = 0; i < params.size(); ++i)
    {
        const float after = params[i]->getValue();
        if (!(after == before[static_cast<size_t>(i)]) && ++changed <= 10)
            ADD_FAILURE() << params[i]->getName(100) << ": " << before[static_cast<size_t>(i)] << " became " << after;
    }
    EXPECT_EQ(changed, 0) << "of " << params.size() << " parameters";
    plugin->releaseResources();
}
