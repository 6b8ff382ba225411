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

class RangeVCONode : public Node
{
public:
    enum PortOffset
    {
        position = 0, // 0 low note .. 1 high note
        wave, // 1 triangle, 2 square
        out,
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::position, "position", portInput, 0.0f },
        { PortOffset::wave, "wave", portInput, 0.0f },
        { PortOffset::out, "out", portOutput, 1000.0f },
    };

    RangeVCONode(Graph* graph, const std::string& name, int firstPort, float lowNote, float highNote);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    OscillatorCore core;
    int32_t firstPort;
    float lowNote;
    float highNote;
};

class TwinOutVCONode : public Node
{
public:
    enum PortOffset
    {
        pitch = 0,
        fine,
        octave,
        kind, // 1..6
        out,
        outInverted,
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::pitch, "pitch", portInput, 0.0f },
        { PortOffset::fine, "fine", portInput, 0.0f },
        { PortOffset::octave, "octave", portInput, 0.0f },
        { PortOffset::kind, "kind", portInput, 0.0f },
        { PortOffset::out, "out", portOutput, 1000.0f },
        { PortOffset::outInverted, "outInverted", portOutput, 1000.0f },
    };

    TwinOutVCONode(Graph* graph, const std::string& name, int firstPort, int mode);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    OscillatorCore core;
    int32_t mode;
    int32_t firstPort;
};

class QuadOutVCONode : public Node
{
public:
    enum PortOffset
    {
        pitch = 0,
        fine,
        octave,
        width,
        sine,
        triangle,
        saw,
        pulse,
        syncMode, // 2 hard sync, 0 phase lock
        syncIn,
        modA,
        modB,
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::pitch, "pitch", portInput, 0.0f },
        { PortOffset::fine, "fine", portInput, 0.0f },
        { PortOffset::octave, "octave", portInput, 0.0f },
        { PortOffset::width, "width", portInput, 0.0f },
        { PortOffset::sine, "sine", portOutput, 1000.0f },
        { PortOffset::triangle, "triangle", portOutput, 1000.0f },
        { PortOffset::saw, "saw", portOutput, 1000.0f },
        { PortOffset::pulse, "pulse", portOutput, 1000.0f },
        { PortOffset::syncMode, "syncMode", portInput, 0.0f },
        { PortOffset::syncIn, "syncIn", portInput, 0.0f },
        { PortOffset::modA, "modA", portInput, 0.0f },
        { PortOffset::modB, "modB", portInput, 0.0f },
    };

    QuadOutVCONode(Graph* graph, const std::string& name, int firstPort, int mode);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    OscillatorCore core;
    int32_t mode;
    SyncDelayLine syncDelay;
    int32_t firstPort;
};

class SelectVCONode : public Node
{
public:
    enum PortOffset
    {
        octaveScale = 0,
        lowFrequency,
        octave,
        fine,
        width,
        pwm,
        pitch,
        waveSelect, // "select"
        amplitude,
        startPhase,
        sine,
        triangle,
        saw,
        pulse,
        outInverted,
        out,
        syncIn,
        gate,
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::octaveScale, "octaveScale", portInput, 0.0f },
        { PortOffset::lowFrequency, "lowFrequency", portInput, 0.0f },
        { PortOffset::octave, "octave", portInput, 0.0f },
        { PortOffset::fine, "fine", portInput, 0.0f },
        { PortOffset::width, "width", portInput, 0.0f },
        { PortOffset::pwm, "pwm", portInput, 0.0f },
        { PortOffset::pitch, "pitch", portInput, 0.0f },
        { PortOffset::waveSelect, "select", portInput, 0.0f },
        { PortOffset::amplitude, "amplitude", portInput, 0.0f },
        { PortOffset::startPhase, "startPhase", portInput, 0.0f },
        { PortOffset::sine, "sine", portOutput, 1000.0f },
        { PortOffset::triangle, "triangle", portOutput, 1000.0f },
        { PortOffset::saw, "saw", portOutput, 1000.0f },
        { PortOffset::pulse, "pulse", portOutput, 1000.0f },
        { PortOffset::outInverted, "outInverted", portOutput, 1000.0f },
        { PortOffset::out, "out", portOutput, 1000.0f },
        { PortOffset::syncIn, "syncIn", portInput, 0.0f },
        { PortOffset::gate, "gate", portGateInput, 0.0f },
    };

    SelectVCONode(Graph* graph, const std::string& name, int firstPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    OscillatorCore core;
    Float4 previousGate;
    SyncDelayLine syncDelay;
    int32_t firstPort;
};

class PitchSumNode : public Node
{
public:
    enum PortOffset
    {
        offset = 0,
        offsetScale,
        pitch,
        sideA,
        sideB,
        sideOut,
        out,
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::offset, "offset", portInput, 0.0f },
        { PortOffset::offsetScale, "offsetScale", portInput, 0.0f },
        { PortOffset::pitch, "pitch", portInput, 0.0f },
        { PortOffset::sideA, "sideA", portInput, 0.0f },
        { PortOffset::sideB, "sideB", portInput, 0.0f },
        { PortOffset::sideOut, "sideOut", portOutput, 1000.0f },
        { PortOffset::out, "out", portOutput, 1000.0f },
    };

    PitchSumNode(Graph* graph, const std::string& name, int firstPort, int keyboardDisableNode,
                 int keyboardPitchPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    int32_t firstPort;
    int32_t keyboardDisableNode;
    int32_t keyboardPitchPort;
};
} // namespace velmora
