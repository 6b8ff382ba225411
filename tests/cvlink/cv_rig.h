/*
 * Lets a test run one or more complete instances in one process, linked only by a shared segment.
 * CvRig builds its graph, sets the timing and then attaches the link; instances with the same base
 * see each other's entries. A routing made with route() is stored in the link at once, but reaches
 * the graph's ports during the next renderHostBlock. FakePeer puts hand-made entries into the
 * segment, and they become visible only through publish(). ProbeNode gathers the results at the
 * far end, and MapState carries saved state between links.
 */
#pragma once

// An instrument with what the CV link touches, at the instrument's node and port indices: the
// eight CV blocks, the layers' LFOs, envelopes and random sources with their parameters, a gate
// source for the envelopes and a probe on the eight CV outputs. CvRig pairs it with a CVLink
// and renders host blocks as the processor does (link before and after each sub-block).

#include "cvlink/cv_link.h"
#include "engine/instrument_graph.h"
#include "instrument/velmora_graph.h"
#include "nodes/accent.h"
#include "nodes/envelopes.h"
#include "nodes/lfo.h"
#include "nodes/noise.h"
#include "nodes/random_cv.h"
#include "segment_fixture.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test
{
// The inputs take ports 785 to 792 and the sum takes 793, which is also the port the whole graph
// renders from.
inline constexpr int kProbeFirstPort = 785; // eight inputs, then the sum output
inline constexpr int kProbeOutputPort = kProbeFirstPort + 8;
inline constexpr int kGateSourcePort = 24;

// Each CV block has 24 ports, with the same layout inside each. Block k starts at its noise port
// 576 + 24k, so block 1 starts at 600 and block 7 covers 744 to 767. k must be 0 to 7.
inline int cvInPort(int k) { return 597 + 24 * k; }
inline int cvOutPort(int k) { return 599 + 24 * k; }
inline int cvLfoFirstPort(int k) { return 582 + 24 * k; }
inline int cvRandomFirstPort(int k) { return 591 + 24 * k; }
inline int cvNoiseFirstPort(int k) { return 576 + 24 * k; }

// Reads the eight CV outputs every block: remembers whether anything was not finite, the
// largest magnitude, and writes their sum to its output.
class ProbeNode : public Node
{
public:
    explicit ProbeNode(Graph* g) : Node(g, "probe", -1)
    {
        for (int i = 0; i < 8; ++i)
            initPort(kProbeFirstPort + i, "in" + std::to_string(i), portInput, 0.0f);
        initPort(kProbeOutputPort, "out", portOutput, 0.0f);
    }
    int getNumPorts() const override { return 9; }
    void process() override
    {
        const int frames = timing->blockFrames;
        Float4* out = getPort(kProbeOutputPort)->buffer;
        // The sum is built up input by input below, so the buffer has to be cleared first or the
        // previous block would be added in.
        for (int f = 0; f < frames; ++f)
            out[f] = Float4(0.0f);
        for (int i = 0; i < 8; ++i)
        {
            const Float4* in = getPort(kProbeFirstPort + i)->read();
            for (int f = 0; f < frames; ++f)
            {
                for (int lane = 0; lane < 4; ++lane)
                {
                    const float v = in[f][lane];
                    // A value that is not finite sets the flag and is kept out of largest, which
                    // stays a usable number. Neither is reset between blocks, so one bad sample
                    // anywhere in a run is still seen at the end.
                    if (!std::isfinite(v))
                        nonFinite = true;
                    else if (std::fabs(v) > largest)
                        largest = std::fabs(v);
                }
                out[f] = out[f] + in[f];
            }
            // Only lane 0 of the first frame is kept, and each call replaces it. With no frames
            // there is nothing to read, so it becomes 0.
            first[static_cast<size_t>(i)] = frames > 0 ? in[0][0] : 0.0f;
        }
        // Counts calls of process(), so a host block split into several sub-blocks adds more than
        // one.
        ++blocks;
    }
    bool nonFinite = false;
    float largest = 0.0f;
    std::array<float, 8> first {};
    int blocks = 0;
};

class CvTestInstrument : public InstrumentGraph
{
public:
    // Only the arrays are set up here. The nodes and parameters come with start(), which must run
    // before a test asks for a port or parameter.
    CvTestInstrument() { allocateArrays(nullptr); }

    // These limits must lie above the highest indices used below: node 299 and port 793, both of
    // the probe.
    int getNodeIndexMax() const override { return 300; }
    int getPortIndexMax() const override { return 813; }
    int getOutputPortIndex() const override { return kProbeOutputPort; }

    void buildSignalPath() override
    {
        // The 28 parameters take nodes 20 to 47 and ports 30 to 57. That keeps them clear of the
        // gate at node 19 and port 24, and of the first envelope at port 221.
        int paramNode = 20;
        int paramPort = 30;
        // Each parameter drives its node's input, as the descriptor wiring does.
        auto param = [&](const std::string& id, float lo, float hi, float def, int steps, int destination) {
            // The parameter is created on port paramPort and that same port is then connected, so
            // the counter advances only in the second statement. The destination's node must
            // already have been added, which is why each addNode below comes before its param
            // calls.
            auto* p = static_cast<Param*>(addParam(id, paramNode++, paramPort, lo, hi, def, steps, {}));
            getPort(destination)->connect(getPort(paramPort++));
            return p;
        };
        for (int layer = 0; layer < 2; ++layer)
        {
            const std::string s = layer == 0 ? "synth1" : "synth2";
            // The second layer repeats the first 263 ports higher: synth1Lfo1 starts at port 247
            // and synth2Lfo1 at 510.
            const int portOffset = 263 * layer;
            for (int j = 1; j <= 3; ++j)
            {
                const int lfoPort = 247 + 9 * (j - 1) + portOffset;
                // The array holds synth1's three LFOs and then synth2's, so synth2Lfo1 is entry 3
                // and node 214.
                lfos[static_cast<size_t>(3 * layer + j - 1)] = static_cast<LFOShapeNode*>(addNode(
                    s + "Lfo" + std::to_string(j), new LFOShapeNode(this, lfoPort), 211 + 3 * layer + j - 1));
                param(s + "Lfo" + std::to_string(j) + "Wave", 0.0f, 4.0f, 0.0f, 5, lfoPort + LFOShapeNode::shapeIn);
                param(s + "Lfo" + std::to_string(j) + "Rate", 0.0f, 1.0f, 0.7f, 0, lfoPort + LFOShapeNode::freq);
            }
            for (int j = 1; j <= 2; ++j)
            {
                // The random sources follow directly after the three LFOs, since 247 + 3 x 9 =
                // 274. Each takes 6 ports.
                const int randomPort = 274 + 6 * (j - 1) + portOffset;
                const std::string r = s + "Random" + std::to_string(j);
                randoms[static_cast<size_t>(2 * layer + j - 1)] = static_cast<RandomCVNode*>(
                    addNode(r + "Node", new RandomCVNode(this, randomPort), 264 + 32 * layer + j - 1));
                param(r + "Rate", 0.0f, 1.0f, 0.5f, 0, randomPort + RandomCVNode::freq);
                param(r + "Mode", 0.0f, 2.0f, 0.0f, 3, randomPort + RandomCVNode::type);
                param(r + "Sync", 0.0f, 1.0f, 0.0f, 2, randomPort + RandomCVNode::syncEnable);
                param(r + "Slew", 0.0f, 1.0f, 0.0f, 2, randomPort + RandomCVNode::slewIn);
            }
            const int nodeOffset = 32 * layer;
            filterEnvelopes[static_cast<size_t>(layer)] = static_cast<ADSRNode*>(
                addNode(s + "FilterADSR",
                        new ADSRNode(this, (s + "FilterADSR").c_str(), 2, 229 + portOffset, 769, 770, 12, 0, layer == 1),
                        253 + nodeOffset));
            ampEnvelopes[static_cast<size_t>(layer)] = static_cast<ADSRNode*>(
                addNode(s + "VolumeADSR",
                        new ADSRNode(this, (s + "VolumeADSR").c_str(), 2, 221 + portOffset, 769, 770, 12, 0, layer == 1),
                        262 + nodeOffset));
            modEnvelopes[static_cast<size_t>(layer)] = static_cast<DAHDSRNode*>(addNode(
                s + "ModEnv",
                new DAHDSRNode(this, (s + "ModEnv").c_str(), 1, 237 + portOffset, 769, 770, 12, 2.0f, 2.0f, 0, layer == 1),
                263 + nodeOffset));
        }
        gate = static_cast<SourceNode*>(addNode("gate", new SourceNode(this, kGateSourcePort), 19));

        for (int k = 0; k < 8; ++k)
        {
            // The graph keeps pointers to these elements, so the blocks live in a fixed member
            // array. A container that could reallocate would leave cvBlocks dangling.
            CvBlock& block = blocks[static_cast<size_t>(k)];
            addCvBlock(*this, k, block);
            cvBlocks.push_back(&block);
        }
        probe = static_cast<ProbeNode*>(addNode("probe", new ProbeNode(this), 299));

        // A single gate source feeds all six envelopes, so one setConstant call on it opens them
        // all. A test that wants only some of them has to pick which outputs it reads.
        for (int layer = 0; layer < 2; ++layer)
        {
            const int portOffset = 263 * layer;
            getPort(229 + portOffset + ADSRNode::gate)->connect(gate->out());
            getPort(221 + portOffset + ADSRNode::gate)->connect(gate->out());
            getPort(237 + portOffset + DAHDSRNode::gate)->connect(gate->out());
        }
        for (int k = 0; k < 8; ++k)
            getPort(kProbeFirstPort + k)->connect(getPort(cvOutPort(k)));
        // Comes last, after every node has been added and connected.
        finaliseSignalPath();
    }

    void start()
    {
        CaptureStdout quiet; // the build report counts the indices this small graph leaves free
        buildSignalPath();
        quiet.take();
    }

    std::array<CvBlock, 8> blocks {};
    std::array<LFOShapeNode*, 6> lfos {};
    std::array<RandomCVNode*, 4> randoms {};
    std::array<ADSRNode*, 2> filterEnvelopes {};
    std::array<ADSRNode*, 2> ampEnvelopes {};
    std::array<DAHDSRNode*, 2> modEnvelopes {};
    SourceNode* gate = nullptr;
    ProbeNode* probe = nullptr;
};

// One instance: its graph and its link on the test's segment, rendered like the processor.
class CvRig
{
public:
    CvRig(const std::string& base, double sampleRate = 44100.0, int maximumBlock = 512)
    {
        graph.start();
        // The sample rate and the largest block are set before the link exists, so attachGraph
        // meets a finished graph with valid timing.
        EngineTiming& t = graph.timing;
        t.sampleRate = static_cast<float>(sampleRate);
        t.hostBlockSize = maximumBlock;
        t.rateChanged = 1;
        t.update();
        link = std::make_unique<CVLink>("Tyrn", kTestHost, base);
        link->attachGraph(&graph);
        // Holds two floats per frame of the largest block, so no render has to resize it.
        scratch.resize(2 * maxBlockFrames);
    }

    // One host block in sub-blocks of at most 128 host frames; hook runs before each render.
    template <typename Hook>
    void renderHostBlock(int frames, Hook&& hook)
    {
        // The full host block goes into the timing first. After update(), hostFrames is the length
        // of the next sub-block, which the loop below uses up.
        EngineTiming& t = graph.timing;
        t.hostBlockSize = frames;
        t.rateChanged = 1;
        t.update();
        // Converts the length to nanoseconds: 128 frames at 44,100 Hz last 2,902,494 ns, with the
        // fraction cut off.
        const uint64_t end = nanos + static_cast<uint64_t>(frames / static_cast<double>(t.sampleRate) * 1e9);
        graph.setBlockTiming(static_cast<uint32_t>(frames), nanos, samplePosition + frames, end, 0.0, 0.0);
        int done = 0;
        int subBlock = 0;
        // The second condition ends the loop if the timing yields no frames. done would then stop
        // growing and the loop would never finish.
        while (done < frames && t.hostFrames > 0)
        {
            // Saved before the render because the update() at the end of the pass replaces
            // hostFrames with the next length.
            const int sub = t.hostFrames;
            hook(subBlock);
            // The link brackets the render: beginSubBlock comes before the graph reads its CV
            // inputs, and endSubBlock after the graph has produced the values that are published.
            link->beginSubBlock(subBlock);
            graph.render(subBlock == 0, graph.getOutputPortIndex(), scratch.data());
            link->endSubBlock(subBlock);
            done += sub;
            ++subBlock;
            // Only the rest of the block is offered next: with 128 of 256 frames done, update()
            // sees 128. After the last pass this is 0, and the next call sets it afresh.
            t.hostBlockSize = frames - done;
            t.rateChanged = 1;
            t.update();
        }
        // Time and position carry over, so consecutive calls form one unbroken stream.
        nanos = end;
        samplePosition += frames;
    }
    void renderHostBlock(int frames)
    {
        renderHostBlock(frames, [](int) {});
    }
    void render(int blocks, int frames = 256)
    {
        for (int i = 0; i < blocks; ++i)
            renderHostBlock(frames);
    }

    // Asked from the link each time, because readState can give the instance another id.
    int64_t id() const { return link->getSharedMemory()->getInstanceId(); }
    Float4* cvIn(int k) { return graph.getPort(cvInPort(k))->buffer; }
    Port* cvInPortOf(int k) { return graph.getPort(cvInPort(k)); }
    Port* lfoOut(int k) { return graph.getPort(cvLfoFirstPort(k) + LFOShapeNode::output); }
    Port* randomOut(int k) { return graph.getPort(cvRandomFirstPort(k) + RandomCVNode::output); }
    bool hasOnlySource(int k, Port* source)
    {
        Port* in = cvInPortOf(k);
        // Checks that the port has exactly one source, that it is the expected one, and that no
        // parameter feeds it too. A connection left over from an earlier routing fails the test.
        return in->impedanceSources.size() == 1 && in->impedanceSources[0] == source && in->paramSources.empty();
    }

    // Declared before the link, so it is destroyed after it. The link holds a pointer to the graph
    // and must not outlive it.
    CvTestInstrument graph;
    std::unique_ptr<CVLink> link;
    uint64_t nanos = 1'000'000'000ull;
    double samplePosition = 0.0;
    std::vector<float> scratch;
};

// A stand-in peer of any type: an own entry whose type code and payload the test sets.
class FakePeer
{
public:
    FakePeer(const std::string& base, int type) : memory(base, kTestHost, type)
    {
        // This changes the peer's local entry only; nothing reaches the segment before publish().
        memory.getLocalEntry().typeCode = static_cast<uint16_t>(type);
    }
    // The default is evaluated at each call, so it follows the fake clock. Passing a stamp
    // separates the age of the payload from the time of the last sign of life, which is always
    // now.
    void publish(int64_t payloadStamp = cvsegment::nowMillis())
    {
        SharedMemoryEntry& e = memory.getLocalEntry();
        e.updateTime = cvsegment::nowMillis();
        e.payloadStamp = payloadStamp;
        e.ownerId = memory.getInstanceId();
        memory.writeEntry(e);
    }
    uint8_t* payload() { return memory.getLocalEntry().payload; }
    // Points into the local payload, so changes to a record need a publish() before a reader can
    // see them.
    uint8_t* record(int n) { return payload() + n * cvwire::recordSize; }
    void setRecordName(int n, const std::string& name)
    {
        // The field is cleared first so that a shorter name leaves nothing of a longer one behind.
        // At most 20 characters are copied, and exactly 20 leave no terminator.
        std::memset(record(n) + cvwire::recordNameOffset, 0, cvwire::recordNameBytes);
        std::memcpy(record(n) + cvwire::recordNameOffset, name.data(), std::min<size_t>(name.size(), 20));
    }
    void setKind(int n, bool lfo, bool envelope, bool random)
    {
        // The kind is three separate bytes, so a test can also set none or several of them.
        record(n)[cvwire::recordLfoFlag] = lfo ? 1 : 0;
        record(n)[cvwire::recordEnvelopeFlag] = envelope ? 1 : 0;
        record(n)[cvwire::recordRandomFlag] = random ? 1 : 0;
    }
    int64_t id() const { return memory.getInstanceId(); }

    ZNSharedMemory memory;
};

inline void route(CVLink& link, int input, int64_t id, int output)
{
    // A request is only queued, and applying it here makes the new routing readable on return. The
    // port connection still waits for the next render.
    link.requestRoutingChange(input, id, output);
    link.applyPendingRoutingChanges();
}

// A plain property map standing in for the processor's state tree.
class MapState : public CVStateProperties
{
public:
    bool isValid() const override { return valid; }
    bool hasProperty(const std::string& name) const override
    {
        for (const auto& [key, value] : properties)
            if (key == name)
                return true;
        return false;
    }
    std::string getText(const std::string& name) const override
    {
        for (const auto& [key, value] : properties)
            if (key == name)
                return value;
        // A missing property reads as empty text, which parses to 0. That is why a state without a
        // mode restores mode 0. hasProperty tells missing and empty apart.
        return {};
    }
    // Numbers are stored as decimal text, the form parseStateInt64 reads back.
    void setInteger(const std::string& name, int64_t value) override { set(name, std::to_string(value)); }
    void removeProperty(const std::string& name) override
    {
        for (auto it = properties.begin(); it != properties.end(); ++it)
            if (it->first == name)
            {
                // erase invalidates the iterator, so the function must return at once. One removal
                // is enough because set() keeps names unique.
                properties.erase(it);
                return;
            }
    }
    // Replaces an existing value or appends a new pair, so a name occurs once and
    // properties.size() counts distinct properties.
    void set(const std::string& name, const std::string& text)
    {
        for (auto& [key, value] : properties)
            if (key == name)
            {
                value = text;
                return;
            }
        properties.emplace_back(name, text);
    }

    bool valid = true;
    std::vector<std::pair<std::string, std::string>> properties;
};
} // namespace velmora::test
