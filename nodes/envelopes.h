#pragma once

// Envelope generators: the four-stage ADSRNode and the six-stage DAHDSRNode. One envelope per
// lane; knob inputs are read once per block, gates and triggers at frame 0 of the block.

#include "engine/float4.h"
#include "engine/node.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

namespace velmora
{
class Param;

// Knob-to-coefficient laws fitted at the reference rate R0 (4 x 44,100 Hz).
namespace envelope_laws
{
inline constexpr float attackTarget = 2.5873015f; // the charged attack aims past 1 so it stays steep
inline constexpr float dampKnob = 0.0634f;        // damp speed of the scaled-attack set
inline constexpr float outputScale = 6.7951f;      // p_out full scale

// A one-pole coefficient fitted at referenceRate, converted so the glide takes the same time
// at rate. 1.0 (no smoothing) passes unchanged.
float convertCoefficient(float v, float rate, float referenceRate);
// Decay and release law of curve sets 0 and 2 ("law A").
float decayLawA(float x);
// Decay and release law of curve set 1 ("law B").
float decayLawB(float x);
// Attack time in seconds of curve set 0.
float linearAttackSeconds(float a);
// Attack coefficient of curve sets 1 and 2.
float chargedAttackCoefficient(float a);
// Curve sets: which attack law and which decay law a core runs.
enum CurveSet : int32_t
{
    linearAttack = 0,  // linear attack, law A
    chargedAttack = 1, // charged attack, law B
    scaledAttack = 2,  // charged attack scaled by the level at gate-on, law A
};
// Calls render(std::integral_constant<int, set>) for a core's curve set. Both cores read any
// other code as the scaled set, as their coefficient laws do.
template <typename Render>
void dispatchCurveSet(int32_t curveSet, Render&& render)
{
    if (curveSet == linearAttack)
        render(std::integral_constant<int, linearAttack>());
    else if (curveSet == chargedAttack)
        render(std::integral_constant<int, chargedAttack>());
    else
        render(std::integral_constant<int, scaledAttack>());
}
// x (4 - x) / 3: 0 -> 0 and 1 -> 1, slope 4/3 at 0 and 2/3 at 1.
inline Float4 shape(Float4 x) { return (x * -0.33333334f + 1.3333334f) * x; }
} // namespace envelope_laws

// What an output block holds from its writer's earlier fills: frames [begin, end) hold value.
// The writer keeps it to skip a fill the block already holds (when nothing else writes the
// block; a clear or a reader's write into it shows in the first or last frame of the range).
struct HeldFrames
{
    Float4 value { 0.0f };
    const Float4* block = nullptr; // the block the range is of
    int32_t begin = 0;
    int32_t end = 0;

    void forget() { begin = end = 0; }
    // Frames [0, frames) were written frame by frame: the range keeps what lies past them.
    void writtenUpTo(int frames)
    {
        begin = std::max(begin, frames);
        if (begin >= end)
            forget();
    }
};

// The rest of a block of an envelope whose lanes all hold the same state and which only decays
// or releases from frame `from` on: each frame moves level towards target by step (the release
// as level - level step), writes S shape(level / S) clamped to [0, 1] and scaled, and gate_out
// high or low. EnvelopeGroup renders such tails one lane each, side by side.
struct EnvelopeTail
{
    Float4* out = nullptr;
    Float4* gateOut = nullptr;
    int32_t* heldFrom = nullptr;
    Float4* level = nullptr; // the core's level and last output, written back
    Float4* lastOutput = nullptr;
    HeldFrames* outHeld = nullptr; // the core's records of what out and gateOut hold
    HeldFrames* gateHeld = nullptr;
    int from = 0;
    float lv = 0.0f, last = 0.0f, target = 0.0f, step = 0.0f, S = 1.0f, invS = 1.0f, high = 1.0f, low = 0.0f;
    // gate_out over a run of frames: firstGate up to its last frame, which holds lastGate.
    float firstGate = 0.0f, lastGate = 0.0f;
    bool releaseOnly = false;
    // Only the envelope writes out (gateOut): a fill its record says the block holds is skipped.
    bool outTrusted = false;
    bool gateTrusted = false;
};

// What a core's setParameters last worked from, bit for bit. Its coefficients follow from these
// inputs alone, and the knobs hold still through most blocks: the same inputs keep them as they are.
template <std::size_t count>
struct ParameterInputs
{
    std::array<uint32_t, count> bits {};
    bool valid = false;

    // Whether `values` are the inputs kept; if not, they are kept from now on.
    bool same(const std::array<float, count>& values)
    {
        std::array<uint32_t, count> now;
        std::memcpy(now.data(), values.data(), sizeof now);
        if (valid && now == bits)
            return true;
        bits = now;
        valid = true;
        return false;
    }
};

// Stage machine of the four-stage envelope, four lanes at once.
struct EnvelopeCore
{
    enum Stage : int32_t
    {
        attack = 0,
        decay = 1, // decay, then sustain once converged
        release = 2, // also the idle state
        damp = 3,  // fast linear fall a hard retrigger inserts before the attack
    };

    explicit EnvelopeCore(const EngineTiming* timing);

    void setParameters(float attackKnob, float decayKnob, float sustain, float releaseKnob);
    // Writes blockFrames frames of out (p_out as the node hands it on: clamped and scaled) and
    // gateOut (and of phaseOut when given).
    void render(Float4* out, Float4* phaseOut, Float4* gateOut);
    // As render, but a tail as EnvelopeTail describes is left to the caller: true when tail
    // holds one, whose frames from tail.from on are not written yet.
    bool renderOrHandOff(Float4* out, Float4* phaseOut, Float4* gateOut, EnvelopeTail& tail);

    // The retrigger frame at its rest values, all lanes.
    void resetRetriggerFrame();

    Float4 gateHigh { 1.0f };
    Float4 gateLow { 0.0f };
    const EngineTiming* timing;
    int32_t curveSet = 2; // envelope_laws::CurveSet
    Int4 stage { release };
    Float4 level { 0.0f };
    Float4 displayPhase { 1.0f };
    Float4 attackRate { 0.1f };
    Float4 decayCoef { 0.1f };
    Float4 releaseCoef { 0.0001f };
    Float4 sustainTarget { 1.0f };
    Float4 dampStep { 0.1f };
    bool continueFromOutput = false;
    Float4 peakScale { 1.0f };
    Float4 attackTarget { envelope_laws::attackTarget };
    Int4 releaseStart { 0 };
    Float4 lastOutput { 0.0f };
    Float4 startLevel { 0.0f };
    Float4 startOutput { 0.0f };
    float dampKnob = envelope_laws::dampKnob;
    ParameterInputs<8> parameterInputs;
    // In the last block's p_out and gate_out every frame after this one repeats it (the block's
    // length when none does).
    int32_t heldFrom = 0;
    // What the p_out and gate_out blocks hold from the tails' fills.
    HeldFrames heldOut;
    HeldFrames heldGate;

private:
    template <int set>
    bool renderSet(Float4* out, Float4* phaseOut, Float4* gateOut, EnvelopeTail* handOff);
};

// Gate and trigger handling shared by both envelope nodes: the keyboard's gate and trigger,
// lane modes and the edge rules.
struct EnvelopeGateInput
{
    static constexpr int keyboardGatePort = 769;
    static constexpr int keyboardTriggerPort = 770;
    static constexpr int keyboardDisableNode = 12;

    // Keyboard gate and trigger from their graph ports; zeros when the switch parameter at
    // disableNode is on, or when that node is missing or not a parameter.
    static void readKeyboard(Graph* graph, int gatePort, int triggerPort, int disableNode, Float4& gate,
                             Float4& trigger);
    // Spreads gate and trigger over the lanes by laneMode, in place, lane by lane.
    static void applyLaneMode(int laneMode, int followedLane, Float4& gate, Float4& trigger);
};

// What other threads hand to an envelope node and read back from it: forced releases, the
// "Add" flag and the idle state. The audio thread carries the requests out at the start of a
// block (take) and publishes what the block left (publish).
class EnvelopeRequests
{
public:
    bool isIdle() const
    {
        // The acquire on releasesDone makes the idle flag of that block visible.
        const uint32_t done = releasesDone.load(std::memory_order_acquire);
        return done == releaseRequests.load(std::memory_order_acquire) && idle.load(std::memory_order_relaxed) != 0;
    }
    void setContinueFlag(bool on) { continueFlag.store(on, std::memory_order_relaxed); }
    bool getContinueFlag() const { return continueFlag.load(std::memory_order_relaxed); }
    void forceRelease() { releaseRequests.fetch_add(1, std::memory_order_release); }

    // Start of a block: a waiting forced release sends every lane of core to its release stage;
    // the core takes the flag. Returns the release count seen, for publish.
    template <typename Core>
    uint32_t take(Core& core)
    {
        const uint32_t requested = releaseRequests.load(std::memory_order_acquire);
        if (requested != releasesDone.load(std::memory_order_relaxed))
        {
            core.stage = Int4(Core::release);
            core.releaseStart = Int4(1);
        }
        core.continueFromOutput = continueFlag.load(std::memory_order_relaxed) != 0;
        return requested;
    }
    // End of a block: idle while the block's first gate frame is silent in every lane.
    void publish(const Float4& firstGateFrame, uint32_t releasesSeen)
    {
        idle.store(laneSum(firstGateFrame) == 0.0f ? 1 : 0, std::memory_order_relaxed);
        releasesDone.store(releasesSeen, std::memory_order_release);
    }

private:
    std::atomic<uint8_t> continueFlag { 0 };
    std::atomic<uint32_t> releaseRequests { 0 };
    std::atomic<uint32_t> releasesDone { 0 }; // requests the audio thread has rendered
    std::atomic<uint8_t> idle { 1 };
};

class EnvelopeGroup;

// An envelope node's block in three steps, so that a group can render several side by side.
class GroupedEnvelope
{
public:
    virtual ~GroupedEnvelope();
    // Takes the block's requests, knobs and gates; false when the node skipped its work.
    virtual bool beginBlock() = 0;
    // Renders the block; true when tail holds a tail left to the caller.
    virtual bool renderBlock(EnvelopeTail& tail) = 0;
    // Publishes what the block left, once every frame is written.
    virtual void endBlock() = 0;

protected:
    friend class EnvelopeGroup;
    EnvelopeGroup* group = nullptr;
    std::unique_ptr<EnvelopeGroup> ledGroup; // the group this envelope leads
    bool renderedAhead = false; // set by the leader for this block
};

// Envelopes rendered together at the place of the first in the render order: their decaying
// and releasing tails share vectors, one lane each, so that their level recursions overlap.
// Grouping needs the members' inputs written before the leader runs and nothing between the
// leader and a member reading that member's outputs; lead() checks both in the graph.
class EnvelopeGroup
{
public:
    // Groups the envelopes, the first leading; false (and no group) when the order or the
    // wiring does not allow it. Off the audio thread, once the signal path is final.
    static bool lead(Graph* graph, std::initializer_list<GroupedEnvelope*> envelopes);

    // The leader's block: every member's block, the tails side by side.
    void process();
    // A member's process(): true when the leader already rendered this block.
    bool takeRenderedAhead(GroupedEnvelope& member) const;

    EnvelopeGroup() = default;

private:
    std::vector<GroupedEnvelope*> members; // leader first
    Node* leader = nullptr;
};

// Renders count tails (at most 8), side by side, to the end of a block of frames.
void renderEnvelopeTails(EnvelopeTail* tails, int count, int frames);

// What both envelope nodes share: the gate and trigger inputs, the idle skip, the requests of
// other threads and the render call. Derived supplies its port enum, readKnobs() and the three
// lane edges (retriggerLane, gateOnLane, releaseLane).
template <typename Derived, typename Core>
class EnvelopeNodeShell : public Node, public GroupedEnvelope
{
public:
    EnvelopeNodeShell(Graph* graph, const char* name, int first, int laneMode, bool useLegatoAux);

    void process() override;
    bool beginBlock() override;
    bool renderBlock(EnvelopeTail& tail) override;
    void endBlock() override;

    // gate_out was silent at the end of the last block, after every forced release asked for.
    bool isIdle() const { return requests.isIdle(); }
    // Any thread; the core takes the flag at the start of its next block.
    void setContinueFlag(bool on) { requests.setContinueFlag(on); }
    bool getContinueFlag() const { return requests.getContinueFlag(); }
    // Audio thread: in the last block's outputs every frame after this one repeats it.
    int heldFrom() const { return core.heldFrom; }
    // Any thread: every lane goes to release at the start of the next block.
    void forceRelease() { requests.forceRelease(); }

    Core core;
    int32_t firstPort;
    int32_t keyboardGatePort = EnvelopeGateInput::keyboardGatePort;
    int32_t keyboardTriggerPort = EnvelopeGateInput::keyboardTriggerPort;
    int32_t keyboardDisableNode = EnvelopeGateInput::keyboardDisableNode;
    Float4 previousGate { 0.0f };
    int32_t laneMode;
    bool useLegatoAux;
    std::atomic<int32_t> followedLane { 0 }; // set by the mono/poly switch from any thread

private:
    EnvelopeRequests requests;
    uint32_t releasesSeen = 0;
};

class ADSRNode : public EnvelopeNodeShell<ADSRNode, EnvelopeCore>
{
public:
    enum PortOffset
    {
        att = 0,
        dec,
        rel,
        sus,
        gate,
        trigger,
        pOut,
        gateOut,
    };

    static constexpr PortRow portTable[] = {
        { att, "att", portInput, 0.0f },
        { dec, "dec", portInput, 0.0f },
        { rel, "rel", portInput, 0.0f },
        { sus, "sus", portInput, 0.0f },
        { gate, "gate", portGateInput, 0.0f },
        { trigger, "trigger", portGateInput, 0.0f },
        { pOut, "p_out", portOutput, 10000.0f },
        { gateOut, "gate_out", portOutput, 0.0f },
    };

    // The curve-set argument and the keyboard port and node arguments are not read: the node
    // always uses the scaled attack and the instrument's fixed keyboard ports.
    ADSRNode(Graph* graph, const char* name, int curveSetArg, int firstPort, int keyboardGatePortArg,
             int keyboardTriggerPortArg, int keyboardDisableNodeArg, int laneMode, bool useLegatoAux);

    int getNumPorts() const override { return countPorts(portTable); }

    void readKnobs();
    void releaseLane(int lane);
    bool gateOnLane(int lane);
    void retriggerLane(int lane);
};

// Stage machine of the six-stage envelope. Delay and hold count oversampled frames.
struct DahdsrCore
{
    enum Stage : int32_t
    {
        delay = 0,
        attack = 1,
        hold = 2,
        decay = 3,
        release = 4,
        damp = 5,
    };

    explicit DahdsrCore(const EngineTiming* timing);

    // Every lane computed separately.
    void setParameters(Float4 delayKnob, Float4 attackKnob, Float4 holdKnob, Float4 decayKnob, Float4 sustain,
                       Float4 releaseKnob);
    // As EnvelopeCore::render.
    void render(Float4* out, Float4* phaseOut, Float4* gateOut);
    // As EnvelopeCore::renderOrHandOff.
    bool renderOrHandOff(Float4* out, Float4* phaseOut, Float4* gateOut, EnvelopeTail& tail);

    Float4 gateHigh { 1.0f };
    Float4 gateLow { 0.0f };
    const EngineTiming* timing;
    float timeScale = 2.0f; // seconds of the longest delay and hold
    int32_t curveSet = 1; // envelope_laws::CurveSet
    Int4 stage { release };
    Float4 level { 0.0f };
    Float4 displayPhase { 1.0f };
    Float4 delayTime { 0.0f };
    Float4 attackRate { 0.1f };
    Float4 holdTime { 0.0f };
    Float4 decayCoef { 0.1f };
    Float4 releaseCoef { 0.0001f };
    Float4 sustainTarget { 1.0f };
    Float4 dampStep { 0.1f };
    Float4 delaySamples { 0.0f };
    Float4 delayPhaseStep { 0.0f };
    Float4 delayCounter { 0.0f };
    Float4 holdSamples { 0.0f };
    Float4 holdPhaseStep { 0.0f };
    Float4 holdCounter { 0.0f };
    Float4 counterStep { 1.0f };
    Float4 counterHold { 0.0f };
    bool continueFromOutput = false;
    Float4 peakScale { 1.0f };
    Float4 attackTarget { envelope_laws::attackTarget };
    Int4 gateOnPulse { 0 };
    Int4 releaseStart { 0 };
    Float4 lastOutput { 0.0f };
    Float4 attackOffset { 0.0f };
    Float4 releaseOffset { 0.0f };
    int32_t heldFrom = 0; // as in EnvelopeCore
    ParameterInputs<29> parameterInputs;
    HeldFrames heldOut;
    HeldFrames heldGate;

private:
    template <int set>
    bool renderSet(Float4* out, Float4* phaseOut, Float4* gateOut, EnvelopeTail* handOff);
};

class DAHDSRNode : public EnvelopeNodeShell<DAHDSRNode, DahdsrCore>
{
public:
    enum PortOffset
    {
        del = 0,
        att,
        hol,
        dec,
        rel,
        sus,
        gate,
        trigger,
        pOut,
        gateOut,
    };

    static constexpr PortRow portTable[] = {
        { del, "del", portInput, 0.0f },
        { att, "att", portInput, 0.0f },
        { hol, "hol", portInput, 0.0f },
        { dec, "dec", portInput, 0.0f },
        { rel, "rel", portInput, 0.0f },
        { sus, "sus", portInput, 0.0f },
        { gate, "gate", portGateInput, 0.0f },
        { trigger, "trigger", portGateInput, 0.0f },
        { pOut, "p_out", portOutput, 10000.0f },
        { gateOut, "gate_out", portOutput, 0.0f },
    };

    // The curve-set, keyboard and scale arguments are not read: charged attack, 2 s scales.
    DAHDSRNode(Graph* graph, const char* name, int curveSetArg, int firstPort, int keyboardGatePortArg,
               int keyboardTriggerPortArg, int keyboardDisableNodeArg, float delayScale, float holdScale,
               int laneMode, bool useLegatoAux);

    int getNumPorts() const override { return countPorts(portTable); }

    void readKnobs();
    void releaseLane(int lane);
    void gateOnLane(int lane);
    void retriggerLane(int lane);
};

extern template class EnvelopeNodeShell<ADSRNode, EnvelopeCore>;
extern template class EnvelopeNodeShell<DAHDSRNode, DahdsrCore>;
} // namespace velmora
