#pragma once
// A processor's sound as undo and redo must bring it back: the current preset's name and every
// host parameter's value; and where two such sounds differ. For the memory tool's check of the
// undo history and the tests of it.

#include "processor/velmora_processor.h"

#include <cmath>
#include <vector>

namespace velmora::tools
{
struct Sound
{
    juce::String name;
    std::vector<float> values;
};

inline Sound soundOf(VelmoraProcessor& p)
{
    Sound sound { p.getPresetManager().getCurrentPreset().name, {} };
    for (const juce::AudioProcessorParameter* parameter : p.getParameters())
        sound.values.push_back(parameter->getValue());
    return sound;
}

// Where `now` differs from `expected`: the name, or the first parameter whose value differs by more
// than rounding; empty when they are alike.
inline juce::String differenceOf(VelmoraProcessor& p, const Sound& now, const Sound& expected)
{
    if (now.name != expected.name)
        return "the preset is \"" + now.name + "\", not \"" + expected.name + "\"";
    if (now.values.size() != expected.values.size())
        return juce::String(int(now.values.size())) + " parameters, not " + juce::String(int(expected.values.size()));
    for (size_t i = 0; i < now.values.size(); ++i)
        if (std::abs(now.values[i] - expected.values[i]) > 1.0e-6f)
            return "parameter " + p.getParameters()[int(i)]->getName(64) + " is " + juce::String(now.values[i])
                   + ", not " + juce::String(expected.values[i]);
    return {};
}
} // namespace velmora::tools
