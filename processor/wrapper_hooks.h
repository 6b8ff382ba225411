#pragma once
// What the VST3 wrapper asks of the processor (the wrapper declares these itself, in its patch).
//
// A whole state (a program, a preset, a host's restore) marks the thread that applies it for as
// long as it does: its parameter changes reach the host once, when the state is complete, instead
// of as one edit each that the host would send back into the plug-in, possibly after a later
// state had replaced them.
//
// The host's parameter changes on the audio thread are taken without a lock: the parameter and
// the value the audio thread reads are set at once, and the parameter's listeners (which the
// framework calls under the parameter's lock, a lock a whole state on another thread may hold) are
// told later on the message thread, where the host is not told again.
//
// A parameter whose every position has a name (a choice, a stepped parameter, a switch) is shown
// to the host as a list of those names, which it automates in steps.

namespace juce
{
class AudioProcessor;
class AudioProcessorParameter;
} // namespace juce

namespace velmora
{
bool isApplyingWholeStateOnThisThread() noexcept;

class WholeStateScope
{
public:
    WholeStateScope() noexcept;
    ~WholeStateScope();
    WholeStateScope(const WholeStateScope&) = delete;
    WholeStateScope& operator=(const WholeStateScope&) = delete;
};

// True when the processor took the change; false leaves it to the framework's own path.
bool takeHostValueOnAudioThread(juce::AudioProcessor& processor, juce::AudioProcessorParameter& parameter,
                                float normalisedValue) noexcept;

// A MIDI program change arrived and has not yet been applied or dropped: the host's selection of
// the program the wrapper shows as current still selects it, since the waiting change would
// otherwise replace it afterwards.
bool isProgramChangeWaiting(const juce::AudioProcessor& processor) noexcept;

// Set while the message thread tells a parameter's listeners of a host change taken on the audio
// thread.
bool isPassingOnHostValuesOnThisThread() noexcept;

class HostValuesScope
{
public:
    HostValuesScope() noexcept;
    ~HostValuesScope();
    HostValuesScope(const HostValuesScope&) = delete;
    HostValuesScope& operator=(const HostValuesScope&) = delete;
};

// True when every position of the parameter has a name of its own for the host to list.
bool isHostList(const juce::AudioProcessorParameter& parameter) noexcept;
} // namespace velmora
