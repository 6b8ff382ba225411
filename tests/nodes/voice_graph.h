/*
 * Gives a test a keyboard-driven voice to play. VoiceRig posts key messages, block() renders, and
 * the accessors read the buffers that SynthNode left behind. VoiceGraph creates the nodes through
 * its build hook and answers the keyboard's questions about mode, hold and arpeggiator from its
 * own fields, so changing a field changes the answer to the next question. The node pointers are
 * null until the hook has run, and the driver is null until makeDriver() or the first block().
 */
#pragma once
// A small graph around SynthNode for the voice front end's tests: the two
// wheel parameters, a glide source and the node itself, driven by posted
// messages and rendered block by block like the processor does.

#include "engine/arp_params.h"
#include "nodes/keyboard.h"
#include "nodes/synth_node.h"
#include "nodes/voice_expression.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <atomic>
#include <memory>

namespace velmora::test
{
// Arpeggiator switches a test sets directly.
class TestArpParameters : public ArpParameters
{
public:
    bool isLatched() override { return latched; }
    bool isRestartOnRelease() override { return restartOnRelease; }
    // The step indexes the array directly, so it has to lie in 0..kStepCount - 1; the other
    // per-step getters have the same precondition.
    float getStepGateOffset(int step) override { return gateOffset[step]; }
    float getGateLength() override { return gateLength; }
    float getStepVelocityOffset(int step) override { return velocityOffset[step]; }
    float getStepTranspose(int step) override { return transpose[step]; }
    bool isStepOn(int step) override { return stepOn[step]; }
    // A new call overwrites the previous one, so a test that expects several messages must look
    // between them.
    void receiveFromKeyBoard(int message, int value, float amount) override
    {
        lastMessage = message;
        lastValue = value;
        lastAmount = amount;
    }

    bool latched = false;
    bool restartOnRelease = false;
    float gateLength = 0.5f;
    float gateOffset[kStepCount] = {};
    float velocityOffset[kStepCount] = {};
    float transpose[kStepCount] = {};
    // Eight values are spelled out; with a larger kStepCount the remaining steps would be off.
    bool stepOn[kStepCount] = { true, true, true, true, true, true, true, true };
    int lastMessage = 0;
    int lastValue = 0;
    float lastAmount = 0.0f;
};

// Graph ports: 0 pitch-wheel parameter, 1 mod-wheel parameter, 2/3 glide
// source (glide, glide_aux), 4 a spare source, 5.. SynthNode.
class VoiceGraph : public TestGraph
{
public:
    static constexpr int kSynFirstPort = 5;
    static constexpr int kSpareSourcePort = 4;

    // The two extra ports belong to controllerParam and ribbonMuteParam, which sit directly after
    // SynthNode's own.
    explicit VoiceGraph(EngineHost* host = nullptr)
        : TestGraph(Config { .nodeIndexMax = 12, .portIndexMax = kSynFirstPort + SynthNode::numPorts + 2 }, host)
    {
        // The hook captures this, so the graph must stay at the address where it was constructed.
        build = [this](TestGraph&) { buildVoice(); };
    }

    void buildVoice()
    {
        const int paramPort = kSynFirstPort + SynthNode::numPorts;
        pitchWheel = static_cast<Param*>(addParam("pitchWheelParam", allocateNodeIndex(), 0, -1.0f, 1.0f, 0.0f, 0, {}));
        modWheel = static_cast<Param*>(addParam("modWheelParam", allocateNodeIndex(), 1, 0.0f, 1.0f, 0.0f, 0, {}));
        controller = static_cast<Param*>(
            addParam("controllerParam", allocateNodeIndex(), paramPort, 0.0f, 1.0f, 0.0f, 0, {}));
        ribbonMute = static_cast<Param*>(
            addToggleParam("ribbonMuteParam", allocateNodeIndex(), paramPort + 1, 1.0f, {}));
        glide = add("glide", new SourceNode(this, 2, 2));
        // A glide factor of 1 covers the whole distance in one step, so pitches arrive at once
        // unless a test sets another value.
        glide->setConstant(0, Float4(1.0f));
        glide->setConstant(1, Float4(1.0f));
        spare = add("spare", new SourceNode(this, kSpareSourcePort, 1));
        syn = add("syn", new SynthNode(this, &arp, modWheel, pitchWheel, nullptr, nullptr, controller, nullptr,
                                        nullptr, nullptr, kSynFirstPort));
        setEventNode(syn);
        syn->port(SynthNode::portPitchWheel)->connect(getPort(0));
        syn->port(SynthNode::portModWheel)->connect(getPort(1));
        syn->port(SynthNode::portGlide)->connect(getPort(2));
        syn->port(SynthNode::portGlideAux)->connect(getPort(3));
    }

    // ---- the hooks the keyboard asks ----
    int getVoiceAllocationMode() override { return mode.load(); }
    bool isPolyphonic() override { return poly.load(); }
    // Gives the same answer as isPolyphonic(); one switch drives both.
    bool isMonoPolyOn() override { return poly.load(); }
    bool isHoldOn() override { return hold; }
    bool isArpeggiatorOn() override { return arpOn; }
    KeyBoard* getKeyBoard() override { return syn != nullptr ? syn->getKeyBoard() : nullptr; }
    bool isLaneSilent(int lane) override
    {
        // A lane outside 0..3 counts as silent, which also keeps it from indexing the gate vector
        // below.
        if (lane < 0 || lane > 3)
            return true;
        // Looks at the first frame of the block in the buffer and calls the lane silent when its
        // gate is exactly 0.
        return syn->port(SynthNode::portGate)->buffer[0][lane] == 0.0f;
    }

    // The instrument's mode setter: reset, store, rebuild.
    void changeVoiceAllocationMode(int m)
    {
        if (m == mode.load())
            return;
        // The reset still runs under the old mode, while the rebuild sees the new one through
        // getVoiceAllocationMode(). Swapping the store with either call changes what the keyboard
        // is told.
        syn->getKeyBoard()->resetVoiceAllocation();
        mode.store(m);
        syn->getKeyBoard()->rebuildVoices();
    }
    void changeMonoPoly(bool on)
    {
        // Here both keyboard calls run while poly has its old value, and the new one is stored
        // last. Setting the current value again still rebuilds and resets.
        syn->getKeyBoard()->rebuildVoices();
        syn->getKeyBoard()->resetVoiceAllocation();
        poly.store(on);
    }

    std::atomic<int> mode { 1 };
    std::atomic<bool> poly { true };
    bool hold = false;
    bool arpOn = false;
    TestArpParameters arp;
    Param* pitchWheel = nullptr;
    Param* modWheel = nullptr;
    Param* controller = nullptr;
    Param* ribbonMute = nullptr;
    SourceNode* glide = nullptr;
    SourceNode* spare = nullptr;
    SynthNode* syn = nullptr;
};

// The graph started and a driver at 44.1 kHz with 128-frame host blocks, so
// every host block is one 512-frame control block.
struct VoiceRig
{
    explicit VoiceRig(EngineHost* host = nullptr, bool startGraph = true) : graph(host)
    {
        if (startGraph)
            graph.start();
    }
    // Call this before the first block() to get another rate; a later call replaces the driver.
    void makeDriver(double rate = 44100.0) { driver = std::make_unique<BlockDriver>(graph, rate, 128); }

    void post(int32_t status, int32_t data, float v1, float v2) { graph.postMessage(0, status, data, v1, v2); }
    void keyOn(int slot, float note, float velocity = 0.8f) { post(msg::keySlotOn, slot, note, velocity); }
    void keyOff(int slot, float releaseVelocity = 0.0f) { post(msg::keySlotOff, slot, -1.0f, releaseVelocity); }

    void block(int n = 1)
    {
        // Without an earlier makeDriver() the first block creates one at 44.1 kHz.
        if (!driver)
            makeDriver();
        for (int i = 0; i < n; ++i)
            driver->render(128, 128);
    }

    // The pointer shows whatever block was rendered last. gate() and trigger() read its first
    // frame, while last() reads its end.
    const Float4* out(int port) const { return graph.syn->port(port)->buffer; }
    float gate(int lane) const { return out(SynthNode::portGate)[0][lane]; }
    float trigger(int lane) const { return out(SynthNode::portTrigger)[0][lane]; }
    // Last frame of the last control block (the driver leaves the timing at 0 frames to go).
    float last(int port, int lane) const
    {
        // The driver counts host frames and the buffers hold oversampled ones: 128 x 4 = 512, so
        // the last index is 511. At least one block must have been rendered.
        const int frames = driver->lastSubBlockFrames.back() * graph.timing.oversampling;
        return out(port)[frames - 1][lane];
    }
    KeyBoard& keyBoard() { return *graph.syn->getKeyBoard(); }

    // Members are destroyed in reverse order, so the driver goes before the graph it was built on,
    // and denormal flushing lasts longer than both.
    ScopedFlushDenormals ftz;
    VoiceGraph graph;
    std::unique_ptr<BlockDriver> driver;
};
} // namespace velmora::test
