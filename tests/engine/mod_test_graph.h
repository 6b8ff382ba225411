#pragma once
// A small instrument graph with fake modulation endpoint tables for the matrix and slot-text
// tests: source ports are the outputs of one SourceNode (their buffers are written directly),
// destination ports the inputs of one SinkNode.

#include "engine/instrument_graph.h"
#include "engine/mod_matrix.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <vector>

namespace velmora::test
{
inline constexpr int kModSourcePortBase = 0;
inline constexpr int kModDestinationPortBase = 100;

// Source table: index, then port kModSourcePortBase + index (the constant reads no port).
enum FakeSource
{
    srcVelocity,   // Global, per voice
    srcModWheel,   // Global
    srcEnv1A,      // Cntrl 1 envelope
    srcLfo1A,      // Cntrl 1 LFO, bipolar offset allowed
    srcEnv1B,      // Cntrl 2 envelope
    srcLfo1B,      // Cntrl 2 LFO
    srcCv1,        // CV, scale 2, offset allowed
    srcConstant,   // port -2
    srcEmpty,      // empty entry
    fakeSourceCount
};

enum FakeDestination
{
    dstSynth1Cutoff,   // layer 1
    dstCntrl1LfoRate,  // layer 1
    dstEmpty,          // empty entry
    dstSynth2Cutoff,   // layer 2
    dstCntrl2LfoRate,  // layer 2
    dstMasterVolume,   // output stage, scale 5
    dstSynth1Pitch,    // layer 1, scale 2
    fakeDestinationCount
};

inline int sourcePort(int index) { return kModSourcePortBase + index; }
inline int destinationPort(int index) { return kModDestinationPortBase + index; }

inline std::vector<ModEndpoint> fakeSources()
{
    std::vector<ModEndpoint> t(fakeSourceCount);
    t[srcVelocity] = ModEndpoint("Global", "Velocity", sourcePort(srcVelocity), kModSourceGlobal, 1.0f, 0, 1);
    t[srcModWheel] = ModEndpoint("Global", "Mod Wheel", sourcePort(srcModWheel), kModSourceGlobal, 1.0f, 0, 0);
    t[srcEnv1A] = ModEndpoint("Cntrl 1", "Env 1", sourcePort(srcEnv1A), kModSourceEnvelope, 1.0f, 0, 0);
    t[srcLfo1A] = ModEndpoint("Cntrl 1", "LFO 1", sourcePort(srcLfo1A), kModSourceLfo, 1.0f, 1, 0);
    t[srcEnv1B] = ModEndpoint("Cntrl 2", "Env 1", sourcePort(srcEnv1B), kModSourceEnvelope, 1.0f, 0, 0);
    t[srcLfo1B] = ModEndpoint("Cntrl 2", "LFO 1", sourcePort(srcLfo1B), kModSourceLfo, 1.0f, 1, 0);
    t[srcCv1] = ModEndpoint("CV", "CV 1", sourcePort(srcCv1), kModSourceCv, 2.0f, 1, 0);
    t[srcConstant] = ModEndpoint("CV", "Constant", kModConstantPort, kModSourceCv, 1.0f, 0, 0);
    t[srcEmpty] = ModEndpoint();
    return t;
}

inline std::vector<ModEndpoint> fakeDestinations()
{
    std::vector<ModEndpoint> t(fakeDestinationCount);
    t[dstSynth1Cutoff] = ModEndpoint("synth1", "Synth 1 Cutoff", destinationPort(dstSynth1Cutoff), kModDestinationLayer1, 1.0f, 0, 0);
    t[dstCntrl1LfoRate] = ModEndpoint("mod1", "Cntrl 1 LFO Rate", destinationPort(dstCntrl1LfoRate), kModDestinationLayer1, 1.0f, 0, 0);
    t[dstEmpty] = ModEndpoint();
    t[dstSynth2Cutoff] = ModEndpoint("synth2", "Synth 2 Cutoff", destinationPort(dstSynth2Cutoff), kModDestinationLayer2, 1.0f, 0, 0);
    t[dstCntrl2LfoRate] = ModEndpoint("mod2", "Cntrl 2 LFO Rate", destinationPort(dstCntrl2LfoRate), kModDestinationLayer2, 1.0f, 0, 0);
    t[dstMasterVolume] = ModEndpoint("output", "Master Volume", destinationPort(dstMasterVolume), kModDestinationOutput, 5.0f, 0, 0);
    t[dstSynth1Pitch] = ModEndpoint("synth1", "Synth 1 Pitch", destinationPort(dstSynth1Pitch), kModDestinationLayer1, 2.0f, 0, 0);
    return t;
}

class ModTestGraph : public InstrumentGraph
{
public:
    ModTestGraph(std::vector<ModEndpoint> sourceTable = fakeSources(),
                 std::vector<ModEndpoint> destinationTable = fakeDestinations())
        : sources(std::move(sourceTable)), destinations(std::move(destinationTable))
    {
        allocateArrays(nullptr);
        CaptureStdout quiet; // the build report lists the port indices this small graph leaves free
        buildSignalPath();
        setHostBlock(44100.0f, 128);
    }

    void buildSignalPath() override
    {
        source = static_cast<SourceNode*>(
            addNode("src", new SourceNode(this, kModSourcePortBase, static_cast<int>(sources.size())), 0));
        sink = static_cast<SinkNode*>(
            addNode("sink", new SinkNode(this, kModDestinationPortBase, static_cast<int>(destinations.size())), 1));
        finaliseSignalPath();
    }
    int getNodeIndexMax() const override { return 2; }
    int getPortIndexMax() const override
    {
        return kModDestinationPortBase + static_cast<int>(destinations.size());
    }
    int getOutputPortIndex() const override { return -1; }

    const ModEndpoint* getModSources() override { return sources.data(); }
    int getNumModSources() override { return static_cast<int>(sources.size()); }
    const ModEndpoint* getModDestinations() override { return destinations.data(); }
    int getNumModDestinations() override { return static_cast<int>(destinations.size()); }
    bool isMonoPolyOn() override { return polyphonic; }

    void setHostBlock(float rate, int hostFrames)
    {
        timing.sampleRate = rate;
        timing.hostBlockSize = hostFrames;
        timing.rateChanged = 1;
        timing.update();
    }

    // Writes a constant into every frame of a source port (nothing renders it between).
    void setSource(int index, Float4 value)
    {
        Float4* buffer = getPort(sourcePort(index))->buffer;
        for (int i = 0; i < maxBlockFrames; ++i)
            buffer[i] = value;
    }
    // What the destination port gathers for the current block.
    const Float4* destination(int index) { return getPort(destinationPort(index))->read(); }

    std::vector<ModEndpoint> sources;
    std::vector<ModEndpoint> destinations;
    SourceNode* source = nullptr;
    SinkNode* sink = nullptr;
    bool polyphonic = false;
};

inline ModSlot makeSlot(int source, int destination, int amount = kModUnity, int function = kModFunctionNone,
                        int parameter = 0, int options = 0, int controller = -1, int controllerAmount = 0)
{
    ModSlot s;
    s.source = static_cast<int16_t>(source);
    s.destination = static_cast<int16_t>(destination);
    s.amount = static_cast<int16_t>(amount);
    s.controllerAmount = static_cast<int16_t>(controllerAmount);
    s.functionParameter = static_cast<int16_t>(parameter);
    s.controller = static_cast<int16_t>(controller);
    s.function = static_cast<int16_t>(function);
    s.options = static_cast<int16_t>(options);
    return s;
}
} // namespace velmora::test
