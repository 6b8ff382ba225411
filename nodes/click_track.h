#pragma once

// Metronome for the host-rate output: a 20 ms sawtooth click on every beat of the tempo,
// higher on every fourth beat and highest on the accent beat.

#include "engine/node.h"

#include <cstdint>

namespace velmora
{
// Ports (relative to firstPort): 0 "in" host-rate stereo (lanes 0, 1), 1 "mute" (the click
// sounds only while frame 0 is 0), 2 "out" = in + click.
class ClickTrackNode : public Node
{
public:
    enum PortOffset
    {
        in = 0,
        mute,
        out,
    };

    static constexpr PortRow portTable[] = {
        { in, "in", portInput, 0.0f },
        { mute, "mute", portInput, 0.0f },
        { out, "out", portOutput, 0.0f },
    };

    ClickTrackNode(Graph* graph, int firstPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }
    void disable() { enabled = 0; }

    uint8_t enabled = 1;
    int32_t beatIndex = -1;   // negative until the first resynchronisation
    int32_t frameInBeat = -1; // host frames since the beat began
    int32_t accentBeat = 0;
    int32_t firstPort;
};
} // namespace velmora
