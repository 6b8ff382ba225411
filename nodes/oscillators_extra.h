#pragma once

// Further oscillator nodes of the library, built on OscillatorCore: a two-note range oscillator,
// a two-output oscillator, a four-output oscillator with modulation and sync or phase lock, a
// four-output oscillator with a selected, amplitude-scaled output pair, and a pitch summer.
// No graph of the instrument builds them; port names are ours.

#include "nodes/oscillators.h"

#include <memory>

namespace velmora
{
// A delay of D oversampled frames for a sync source, D = the timing's rateFactor256 (about
// 1.45 ms at any rate), so a master later in the render order lines up with its slave.
class SyncDelayLine
{
public:
    static constexpr int capacity = 2048;

    SyncDelayLine();
    // Puts this block's source frames in and returns the delayed frames for this block.
    const Float4* push(const Float4* source, int frames, int delayFrames);
    // Moves the line on by the block once the kernel has read it.
    void advance(int frames);

    std::unique_ptr<Float4[]> frames;
};

// Ports: 0 "position" (0 low note .. 1 high note), 1 "wave" (1 triangle, 2 square), 2 "out".
class RangeVCONode : public Node
{
public:
    RangeVCONode(Graph* graph, const std::string& name, int firstPort, float lowNote, float highNote);

    void process() override;
    int getNumPorts() const override { return 3; }

    OscillatorCore core;
    int32_t firstPort;
    float lowNote;
    float highNote;
};

// Ports: 0 "pitch", 1 "fine", 2 "octave", 3 "kind" (1..6), 4 "out", 5 "outInverted".
class TwinOutVCONode : public Node
{
public:
    TwinOutVCONode(Graph* graph, const std::string& name, int firstPort, int mode);

    void process() override;
    int getNumPorts() const override { return 6; }

    OscillatorCore core;
    int32_t mode;
    int32_t firstPort;
};

// Ports: 0 "pitch", 1 "fine", 2 "octave", 3 "width", 4 "sine", 5 "triangle", 6 "saw", 7 "pulse",
// 8 "syncMode" (2 hard sync, 0 phase lock), 9 "syncIn", 10 "modA", 11 "modB".
class QuadOutVCONode : public Node
{
public:
    QuadOutVCONode(Graph* graph, const std::string& name, int firstPort, int mode);

    void process() override;
    int getNumPorts() const override { return 12; }

    OscillatorCore core;
    int32_t mode;
    SyncDelayLine syncDelay;
    int32_t firstPort;
};

// Ports: 0 "octaveScale", 1 "lowFrequency", 2 "octave", 3 "fine", 4 "width", 5 "pwm", 6 "pitch",
// 7 "select", 8 "amplitude", 9 "startPhase", 10 "sine", 11 "triangle", 12 "saw", 13 "pulse",
// 14 "outInverted", 15 "out", 16 "syncIn", 17 "gate".
class SelectVCONode : public Node
{
public:
    SelectVCONode(Graph* graph, const std::string& name, int firstPort);

    void process() override;
    int getNumPorts() const override { return 18; }

    OscillatorCore core;
    Float4 previousGate;
    SyncDelayLine syncDelay;
    int32_t firstPort;
};

// Ports: 0 "offset", 1 "offsetScale", 2 "pitch", 3 "sideA", 4 "sideB", 5 "sideOut", 6 "out".
class PitchSumNode : public Node
{
public:
    PitchSumNode(Graph* graph, const std::string& name, int firstPort, int keyboardDisableNode,
                 int keyboardPitchPort);

    void process() override;
    int getNumPorts() const override { return 7; }

    int32_t firstPort;
    int32_t keyboardDisableNode;
    int32_t keyboardPitchPort;
};
} // namespace velmora
