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

    RangeVCONode(Graph* graph, const std::string& name, int firstPort, float lowNote, float highNote);

    void process() override;
    int getNumPorts() const override { return 3; }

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

    TwinOutVCONode(Graph* graph, const std::string& name, int firstPort, int mode);

    void process() override;
    int getNumPorts() const override { return 6; }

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

    QuadOutVCONode(Graph* graph, const std::string& name, int firstPort, int mode);

    void process() override;
    int getNumPorts() const override { return 12; }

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

    SelectVCONode(Graph* graph, const std::string& name, int firstPort);

    void process() override;
    int getNumPorts() const override { return 18; }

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

    PitchSumNode(Graph* graph, const std::string& name, int firstPort, int keyboardDisableNode,
                 int keyboardPitchPort);

    void process() override;
    int getNumPorts() const override { return 7; }

    int32_t firstPort;
    int32_t keyboardDisableNode;
    int32_t keyboardPitchPort;
};
} // namespace velmora
