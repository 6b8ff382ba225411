#pragma once
// The two ways engine-side code reaches out of the engine without knowing JUCE: the processor
// (host parameters, preset selection, MIDI configuration) and the standalone application's MIDI
// output. Both are called on the audio thread and must return at once.

#include <cstdint>
#include <vector>

namespace velmora
{
class SynthUIProtocol
{
public:
    virtual ~SynthUIProtocol() = default;

    // A graph parameter that the engine changed (a learned controller), in its own units.
    virtual void setParameter(const char* parameterId, float value) = 0;
    // A MIDI program change: select preset `index` of the library's current list.
    virtual void selectPreset(int index) = 0;
    // Code 4: the engine's MIDI channels changed; other codes carry nothing to do.
    virtual void notify(int code) = 0;
};

class StandaloneMIDIProtocol
{
public:
    virtual ~StandaloneMIDIProtocol() = default;

    // One complete channel message; the receiver copies the bytes before it returns.
    virtual void sendMidiBytes(uint64_t timestamp, const std::vector<uint8_t>& bytes) = 0;
};
} // namespace velmora
