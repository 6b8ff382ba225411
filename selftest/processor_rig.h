#pragma once
// What the processor self-tests share: a processor of their own driven block by block on the
// calling thread, parameters set by id through the parameter tree, note messages on channel 1,
// and the block's RMS per channel.

#include "platform/number_text.h"
#include "processor/velmora_processor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdio>
#include <memory>

namespace velmora::selftest
{
inline constexpr double kTestSampleRate = 44100.0;
inline constexpr int kTestBlockSize = 1024;
// Below this a channel counts as silent.
inline constexpr float kSilence = 0.00001f;

// A measured value as the failure messages carry it: six decimals.
inline juce::String sixDecimals(double value)
{
    return juce::String(platform::fixedText(value));
}

inline juce::MidiMessage noteOnMessage(int note)
{
    return juce::MidiMessage(0x90, note, 100);
}

inline juce::MidiMessage noteOffMessage(int note)
{
    return juce::MidiMessage(0x80, note, 0);
}

struct ProcessorRig
{
    // The standard set-up: the Init state, MIDI on every channel, prepared for blockSize.
    explicit ProcessorRig(int blockSize = kTestBlockSize, bool resetToInit = true)
        : processor(std::make_unique<VelmoraProcessor>()), buffer(2, blockSize)
    {
        buffer.clear();
        if (resetToInit)
        {
            processor->prepareToPlay(kTestSampleRate, blockSize);
            processor->resetToInitState();
            processor->getEngine()->setMidiInputChannel(0);
        }
    }

    void set(const juce::String& id, float normalisedValue)
    {
        if (auto* parameter = processor->getValueTreeState().getParameter(id))
            parameter->setValueNotifyingHost(normalisedValue);
        else
            jassertfalse; // every id the tests set exists in the layout
    }

    void add(const juce::MidiMessage& message, int position = 0) { midi.addEvent(message, position); }

    void render() { processor->processBlock(buffer, midi); }

    // blocks renders, measuring after each; MIDI reaches only the first block of the run.
    void run(int blocks, bool clearAudio = true)
    {
        for (int i = 0; i < blocks; ++i)
        {
            render();
            measure();
            midi.clear();
            if (clearAudio)
                buffer.clear();
        }
    }

    void measure()
    {
        left = buffer.getRMSLevel(0, 0, buffer.getNumSamples());
        right = buffer.getRMSLevel(1, 0, buffer.getNumSamples());
    }

    std::unique_ptr<VelmoraProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    float left = 0.0f;
    float right = 0.0f;
};
} // namespace velmora::selftest
