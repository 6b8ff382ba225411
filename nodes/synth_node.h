/*
 * Declares a graph node that takes timestamped events through handleEvent and does its block work
 * in process, with its ports numbered relative to firstPort. Only the two glide ports are inputs.
 * The node owns a keyboard and the voice group that keyboard holds, and lends both out as raw
 * pointers. The port enum, portTable and the held-output lists are parallel tables that have to
 * change together.
 */
#pragma once
// The voice front end: turns note and controller events into per-voice
// control signals (pitch, gate, trigger, velocities, pressure, mod wheel,
// third dimension), lane i for voice i. It is the graph's event node.

#include "engine/float4.h"
#include "engine/node.h"

#include <memory>

namespace velmora
{
class ArpParameters;
class KeyBoard;
class ModularVoiceExpressionGroup;
class Param;

class SynthNode : public Node
{
public:
    // Port numbers relative to firstPort.
    enum PortNumber
    {
        portPitch,
        portGate,
        portTrigger,
        portPitchWheel,
        portModWheel,
        portVelocity,
        portPressure,
        portRibbon1,
        portRibbon1Gate,
        portRibbon2,
        portRibbon2Gate,
        portGlide,
        portPitchAux,
        portGlideAux,
        portKeyTracking,
        portVelocityOff,
        portMpeDim3,
        numPorts
    };
    static constexpr PortRow portTable[] = {
        { portPitch, "pitch", portOutput, 1000.0f },
        { portGate, "gate", portGateOutput, 0.0f },
        { portTrigger, "trigger", portGateOutput, 0.0f },
        { portPitchWheel, "pitchwheel", portOutput, 1000.0f },
        { portModWheel, "modwheel", portOutput, 1000.0f },
        { portVelocity, "velocity", portOutput, 1000.0f },
        { portPressure, "pressure", portOutput, 1000.0f },
        { portRibbon1, "ribbon1", portOutput, 1000.0f },
        { portRibbon1Gate, "ribbon1_gate", portGateOutput, 0.0f },
        { portRibbon2, "ribbon2", portOutput, 1000.0f },
        { portRibbon2Gate, "ribbon2_gate", portGateOutput, 0.0f },
        { portGlide, "glide", portInput, 0.0f },
        { portPitchAux, "pitch_aux", portOutput, 1000.0f },
        { portGlideAux, "glide_aux", portInput, 0.0f },
        { portKeyTracking, "key_tracking", portOutput, 1000.0f },
        { portVelocityOff, "velocity_off", portOutput, 1000.0f },
        { portMpeDim3, "mpe_dim3", portOutput, 1000.0f },
    };
    // Compares counts only: a new port needs a row and an enumerator before numPorts, but a
    // duplicated or wrongly numbered row still compiles.
    static_assert(countPorts(portTable) == numPorts);
    // The 17 ports take 768 to 784 by default, clear of the trunk's default 805.
    static constexpr int kDefaultFirstPort = 768;
    // Matches the six controller arguments of the constructor; change both together.
    static constexpr int kControllerParams = 6;
    static constexpr float kPitchReference = 48.0f;

    // firstPort comes last, so a caller that wants another base must pass all six controllers,
    // null where there is none.
    SynthNode(Graph* graph, ArpParameters* arpParameters, Param* modWheelParam, Param* pitchWheelParam,
              Param* controller0 = nullptr, Param* controller1 = nullptr, Param* controller2 = nullptr,
              Param* controller3 = nullptr, Param* controller4 = nullptr, Param* controller5 = nullptr,
              int firstPort = kDefaultFirstPort);
    // Defined out of line because the unique_ptr members hold types only forward declared here,
    // and deleting them needs the full definitions.
    ~SynthNode() override;

    void handleEvent(uint64_t timestamp, int32_t status, int32_t data, float value1, float value2) override;
    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // Takes a PortNumber, not a graph-wide number: with the default base, portGate (1) gives port
    // 769.
    Port* port(int number) const { return getPort(firstPort + number); }
    // The node keeps ownership, so the pointer must not be deleted or used after the node is gone.
    KeyBoard* getKeyBoard() const { return keyBoard.get(); }
    ModularVoiceExpressionGroup* getVoiceExpression() const { return voiceExpression.get(); }

    float pitchReference = kPitchReference;
    Param* modWheelParam = nullptr;
    Param* pitchWheelParam = nullptr;
    Param* controllerParams[kControllerParams] = {};
    int firstPort = kDefaultFirstPort;
    int ribbonMuteParamIndex = -1;
    int ribbonScaleParamIndex = -1;
    // The voice group is created first and destroyed last: the keyboard holds it.
    std::unique_ptr<ModularVoiceExpressionGroup> voiceExpression;
    std::unique_ptr<KeyBoard> keyBoard;

private:
    // The per-frame outputs besides the mod wheel (which reads its own port), in heldPorts order.
    enum HeldIndex
    {
        heldPitch,
        heldPitchAux,
        heldKeyTracking,
        heldVelocity,
        heldVelocityOff,
        heldPressure,
        heldDim3,
        heldRibbon1,
        heldRibbon2,
        heldCount
    };
    // Maps HeldIndex to PortNumber: heldVelocityOff (4) gives portVelocityOff (15). A missing
    // entry at the end would compile and become 0, which is portPitch.
    static constexpr int heldPorts[heldCount] = { portPitch,    portPitchAux,   portKeyTracking,
                                                  portVelocity, portVelocityOff, portPressure,
                                                  portMpeDim3,  portRibbon1,    portRibbon2 };
    // One per heldPorts entry, kept in the node so that its state lasts from one block to the
    // next.
    HeldFill heldOutputs[heldCount];

    void sendMidiOut(uint64_t timestamp, int32_t status, int32_t data);
    bool isMpeInput() const;
    void writeRibbons(Float4* ribbon1In, Float4* ribbon2In, int frames);
};
} // namespace velmora
