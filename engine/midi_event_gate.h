#pragma once

#include <cstdint>

namespace velmora
{
class MidiClient;

// The fine part of a 14-bit controller pair is its coarse controller's number plus this.
inline constexpr int kFineControllerOffset = 32;

// When an incoming MIDI message must reach the engine for the sound to be right.
enum class EventTiming : uint8_t
{
    // Changes nothing one can hear: a controller no map assigns, a message the channel filter or
    // the MPE zone refuses, a repeated value, a learned controller whose parameter stays where it
    // is, a selection that only later messages read. It still reaches the MIDI input, in order,
    // but never at a frame of its own.
    unheard,
    // A continuous value (bend, pressure, the wheels, a learned controller on a continuous
    // parameter, an MPE dimension): taken at the first point of the engine's controller grid at
    // or after its frame, or with the next message that keeps its own frame, if that comes first.
    grid,
    // Notes, the pedal and every other switch, program and mode changes, registered parameters:
    // on its own frame.
    ownFrame,
};

// The one place that tells, per message, whether and when it can change the sound. It mirrors
// what the MIDI input does with each message, and keeps the values the messages carried, in the
// order they arrived, to recognise a repeat. Audio thread only; each message is asked about once,
// in the order of the host's blocks.
class MidiEventGate
{
public:
    explicit MidiEventGate(MidiClient& input) : input(input) { forgetValues(); }

    EventTiming timingOf(uint8_t status, uint8_t data1, uint8_t data2);

    // The values the engine holds may no longer be the ones the messages carried (a preset load,
    // an audition, a reset of the wheels): the next message of each kind counts as a change.
    void forgetValues();

private:
    void keyTakesPressure(int channel, int note);
    EventTiming controllerTiming(int channel, int cc, int value);
    EventTiming learnedTiming(int cc, int value, int previous);

    static constexpr int16_t kUnknown = -1;
    MidiClient& input;
    int16_t controller[128];     // the latest value of each controller (all channels, as the input keeps it)
    int16_t wheel;               // the pitch wheel outside MPE member channels, 14 bits
    int16_t memberBend[16];      // per MPE member channel, 14 bits
    int16_t channelPressure[16]; // while every key of the channel holds it
    int8_t timbre[16];           // controller 74 per MPE member channel
    int8_t keyPressure[16][128]; // the pressure a key holds, where it is known
    // The input's table of each key's latest pressure, which a new key takes when it is greater
    // than the channel's: the input's own state, which nothing but these messages changes.
    int8_t polyTable[16][128] = {};
};
} // namespace velmora
