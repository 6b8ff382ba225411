#pragma once

// Tempo-syncable oscillator core shared by the modulators (divisions, rate laws, a 28-bit phase
// accumulator with six shapes) and the LFO node built on it.

#include "engine/float4.h"
#include "engine/node.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace velmora
{
inline constexpr int syncDivisionCount = 21;

struct SyncDivision
{
    const char* name;
    float beats; // quarter notes per cycle
};
// Index 0 ("1/64") is reached with the knob at 1, index 20 ("8 Bars") at 0.
extern const SyncDivision syncDivisions[syncDivisionCount];

// Division index of a knob value: int(clamp(1 - x, 0, 1) x 20); NaN counts as 0.
int divisionIndex(float knob);
// Free rate law: 0.05 Hz at knob 0 up to about 49.95 Hz at 1, limited to [0.05, 50].
float freeRate(float knob);
// A rate limited to [0.05, 50] Hz (NaN gives 0.05).
float clampRate(float rate);

class syncedEffect
{
public:
    enum Shape
    {
        sine = 0,
        triangle,
        rampUp,
        rampDown,
        square,
        sampleAndHold,
    };

    explicit syncedEffect(const EngineTiming* timing);
    virtual ~syncedEffect() = default;

    const std::string& getSyncDivisionName(float knob) const { return divisionNames[divisionIndex(knob)]; }
    float getSyncedRate(float knob) const;
    // Synced or free base rate plus cv x 50 Hz, at least 0.05 Hz.
    float getRate(bool synced, float knob, float cv) const;
    // Phase from a host position in quarter notes, for the division of knob.
    void resyncToPosition(double ppq, float knob);
    void restartPhase();
    // One output sample at the oversampled rate; an unknown shape repeats the last output.
    float tick(int shape, float rate, float phaseOffset, bool reset);

    // 0.5 + 0.5 sin(2 pi phase) by an odd polynomial.
    static float sineShape(float phase);

    void storeTempo(float bpm) { tempo.exchange(bpm > 0.0f ? bpm : 1e-05f); }
    float getTempo() const { return tempo.load(); }

    const EngineTiming* timing;
    std::array<std::string, syncDivisionCount> divisionNames;
    std::atomic<float> tempo { 111.0f };
    float heldRandom = 0.0f;
    int32_t accumulator = 0; // 28 significant bits
    uint32_t randomA = 0x67452301u;
    uint32_t randomB = 0xEFCDAB89u;
    float lastOutput = 0.0f;
    float phase = 0.0f;
    int32_t pendingNewValue = 0;
};

class LFOShapeNode : public Node
{
public:
    enum PortOffset
    {
        shapeIn = 0,
        freq,
        phaseIn,
        sync,
        gateEnable,
        gateIn,
        triggerIn,
        control,
        output,
    };

    LFOShapeNode(Graph* graph, int firstPort);

    void process() override;
    int getNumPorts() const override { return 9; }

    void resetRandom();
    bool isSynced() const { return synced; }
    float getLastOutput() const { return effect.lastOutput; }
    const std::string& getDivisionName(float knob) const { return effect.getSyncDivisionName(knob); }

    int32_t firstPort;
    int32_t keyboardGatePort = 769;
    int32_t keyboardTriggerPort = 770;
    int32_t keyboardDisableNode = 12;
    Float4 previousGate { 0.0f };
    syncedEffect effect;
    bool synced = false;
};

// Integer part of a selector input, or fallback when it is NaN or outside [0, limit).
int selectorIndex(float x, int limit, int fallback);
} // namespace velmora
