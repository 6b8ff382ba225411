#pragma once
// Switches the keyboard's arpeggiator reads, behind an interface so that an
// instrument can bind them to its own parameters or answer with fixed values.

#include <cstdint>

namespace velmora
{
class Param;

// Audio thread only: the keyboard reads the answers and writes the step states.
class ArpParameters
{
public:
    static constexpr int kStepCount = 8;

    virtual ~ArpParameters() = default;

    virtual bool isLatched() = 0;
    virtual bool isRestartOnRelease() = 0;
    virtual float getStepGateOffset(int step) = 0;
    virtual float getGateLength() = 0;
    virtual float getStepVelocityOffset(int step) = 0;
    virtual float getStepTranspose(int step) = 0;
    virtual bool isStepOn(int step) = 0;
    // The keyboard forwards one of its operations here, arguments unchanged.
    virtual void receiveFromKeyBoard(int message, int value, float amount) = 0;

    // Per pattern step: 0 idle, 1 step playing, 2 step ended.
    int64_t stepStates[kStepCount] = {};
};

// Binds four optional graph parameters; an unbound switch answers false or 0.
class InstrumentArpParameters : public ArpParameters
{
public:
    InstrumentArpParameters() = default;

    bool isLatched() override;
    bool isRestartOnRelease() override;
    float getStepGateOffset(int step) override { return 0.0f; }
    float getGateLength() override;
    float getStepVelocityOffset(int step) override { return 0.0f; }
    float getStepTranspose(int step) override { return 0.0f; }
    bool isStepOn(int step) override;
    void receiveFromKeyBoard(int message, int value, float amount) override {}

    Param* latchParam = nullptr;
    Param* restartParam = nullptr;
    Param* gateLengthParam = nullptr;
    Param* stepOnParam = nullptr;
};
} // namespace velmora
