#pragma once
// The built VST3 bundle loaded into this process through the framework's VST3 hosting, as a host
// loads it: what the tools' memory and speed figures go through, so that they count what a host
// sees (the wrapper's own parameters and buffers, and the host side's objects for each instance).

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmora::tools
{
// The bundle this build made (VELMORA_VST3_BUNDLE, set by the build for the tools that host it).
inline juce::File builtVst3Bundle()
{
#ifdef VELMORA_VST3_BUNDLE
    return juce::File(VELMORA_VST3_BUNDLE);
#else
    return {};
#endif
}

class Vst3Host
{
public:
    // Scans the bundle as a host does (the framework builds one instance for the scan and drops it).
    explicit Vst3Host(const juce::File& bundle)
    {
        if (!bundle.exists())
        {
            problem = "no VST3 bundle at " + bundle.getFullPathName();
            return;
        }
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, bundle.getFullPathName());
        if (found.isEmpty())
        {
            problem = "the VST3 format finds no plug-in in " + bundle.getFullPathName();
            return;
        }
        description = *found[0];
        loaded = true;
    }

    bool ok() const { return loaded; }
    const juce::String& error() const { return problem; }

    // A new instance, null with error() set when the host cannot make one.
    std::unique_ptr<juce::AudioPluginInstance> create(double rate, int block)
    {
        if (!loaded)
            return nullptr;
        juce::String why;
        auto instance = format.createInstanceFromDescription(description, rate, block, why);
        if (instance == nullptr)
            problem = why.isEmpty() ? juce::String("the instance could not be created") : why;
        return instance;
    }

private:
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    juce::String problem;
    bool loaded = false;
};
} // namespace velmora::tools
