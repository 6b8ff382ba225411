#pragma once
// Tests that load the built VST3 bundle the way a host does.

#include "processor_fixture.h"

namespace velmora::test
{
// The wrapper's parameter id for one of ours: the id's hash, kept positive.
inline juce::String wrapperIdFor(const juce::String& id)
{
    return juce::String(static_cast<juce::uint32>(id.hashCode()) & 0x7fffffffu);
}

// The hosted instance's parameter for one of ours, or null.
inline juce::AudioProcessorParameter* hostedParameter(juce::AudioPluginInstance& plugin, const juce::String& id)
{
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            if (hosted->getParameterID() == wrapperIdFor(id))
                return p;
    return nullptr;
}

class HostedBundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuce();
        freshConfigFolder();
        formats.addFormat(new juce::VST3PluginFormat());
    }

    // An instance of the bundle's one plug-in; `description` keeps what the scan found.
    std::unique_ptr<juce::AudioPluginInstance> loadBundle(double rate, int frames)
    {
        const juce::File bundle(VELMORA_VST3_BUNDLE);
        EXPECT_TRUE(bundle.exists()) << bundle.getFullPathName();
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat format;
        format.findAllTypesForFile(found, bundle.getFullPathName());
        EXPECT_EQ(found.size(), 1);
        if (found.isEmpty())
            return nullptr;
        description = *found[0];
        juce::String error;
        auto instance = formats.createPluginInstance(description, rate, frames, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
};
} // namespace velmora::test
