/*
 * Builds the signal graph of a two-layer synthesizer and switches it while it plays. The
 * constructor only fills the endpoint and descriptor tables; buildSignalPath then creates the
 * nodes at fixed slot and port numbers, wires them, caches pointers to those it will need later,
 * and sets the starting state. The switches below it rewire ports, set gains or write parameters,
 * either at once or through a ring that the render drains. A preset change fades the output,
 * silences the voices and watches the trunk's heartbeat to know whether waiting makes sense. The
 * read-outs at the end query the cached pointers and fall back to a default when a node is absent.
 */
#include "instrument/velmora_graph.h"

#include "engine/sugar.h"
#include "instrument/curves.h"
#include "instrument/layer_nodes.h"
#include "instrument/text_formats.h"
#include "nodes/accent.h"
#include "nodes/attenuators.h"
#include "nodes/channeler.h"
#include "nodes/chorus.h"
#include "nodes/compressor.h"
#include "nodes/delay.h"
#include "nodes/downsample.h"
#include "nodes/envelopes.h"
#include "nodes/keyboard.h"
#include "nodes/ladder.h"
#include "nodes/lfo.h"
#include "nodes/noise.h"
#include "nodes/oscillators.h"
#include "nodes/random_cv.h"
#include "nodes/relay.h"
#include "nodes/saturation.h"
#include "nodes/svf.h"
#include "nodes/synth_node.h"
#include "nodes/trunk.h"
#include "nodes/vca.h"
#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace velmora
{
namespace
{
// Keyboard gate and trigger of the voice front end, and the parameter that gates the
// oscillators, envelopes and LFOs off the keyboard.
constexpr int kGatePort = 769;
constexpr int kTriggerPort = 770;
// A node slot, not a port like its neighbours: buildGlobalParams registers the envelopes-off
// toggle here, and the oscillators and envelopes receive the slot number beside the gate and
// trigger ports.
constexpr int kEnvelopesOffNode = 12;
// Must equal the port given to baseTuning in buildGlobalParams, because makeConnections recognises
// the tuning rows by this number and doubles them.
constexpr int kBaseTuningPort = 13;

// Cutoff notes of the shared ladders: about 22.6 Hz to 28.3 kHz.
constexpr float kLadderLowNote = 17.623684f;
constexpr float kLadderHighNote = 141.07623f;

// Submixer input gain while both filters' outputs are summed ("Parallel", about -7.9 dB).
constexpr float kParallelSumGain = 0.40225366f;

// The output stage runs once per control block: its heartbeat tells a preset change whether the
// audio thread is rendering, and which thread that is.
class WatchedTrunkNode final : public TrunkNode
{
public:
    // The watch is held by reference and belongs to the graph that creates the node, so
    // isRendering reads the same two fields that process writes.
    WatchedTrunkNode(Graph* g, VelmoraGraph::RenderWatch& w)
        : TrunkNode(g, InstrumentGraph::kTrunkFirstPort), watch(w)
    {
    }

    void process() override
    {
        // The block is rendered first, then the time is stored, then the count goes up with
        // release order. isRendering loads the count with acquire order, so once it sees a count
        // above zero the timestamp it reads next has been written at least once. Swapping the two
        // stores would lose that.
        TrunkNode::process();
        watch.lastNanos.store(platform::monotonicNanos(), std::memory_order_relaxed);
        watch.blocks.fetch_add(1, std::memory_order_release);
    }

private:
    VelmoraGraph::RenderWatch& watch;
};

// Turns a table row's curve into the function a float descriptor applies. The glide mapping keeps
// a reference to the timing, so the timing has to outlive the descriptor; the graph passes its own
// member.
ValueMapping mappingFor(Curve curve, const EngineTiming& timing)
{
    switch (curve)
    {
    case Curve::levelCurve:
        return [](Sugar*, float x) { return levelCurve(x); };
    case Curve::effectHpfCurve:
        return [](Sugar*, float x) { return effectHpfCurve(x); };
    case Curve::masterVolumeCurve:
        return [](Sugar*, float x) { return masterVolumeCurve(x); };
    case Curve::glideCurve:
        // The coefficient follows the engine rate at the time of the call.
        return [&timing](Sugar*, float x) { return glideCoefficient(x, timing.oversampledRate); };
    case Curve::None:
        break;
    }
    // Curve::None ends here too, with an empty mapping.
    return {};
}

// Ports whose weight the accent node of one layer changes. The position in the array is the target
// number, counted from 1, so entries must not be reordered: the fifth, for instance, is the noise
// input that setFixedGains refers to as accent target 5. The first entry steps by one port per
// layer because both layers share that filter, while the rest go through layerPort.
std::array<int, AccentNode::targetCount> accentTargets(int layer)
{
    const auto at = [layer](int firstPort, int offset) { return VelmoraGraph::layerPort(layer, firstPort, offset); };
    // Target 1 is the shared low-pass's control input of this layer.
    return {
        kLowPassFirstPort + VCFDualNode::control1 + layer,
        at(LayerPort::subSvf, SVFNode::control),
        at(LayerPort::vcoAmp, AttenuatorNode::in0),
        at(LayerPort::vcoAmp, AttenuatorNode::in1),
        at(LayerPort::noiseSubAmp, AttenuatorNode::in0),
        at(LayerPort::noiseSubAmp, AttenuatorNode::in1),
        at(LayerPort::volumeEnvelope, ADSRNode::dec),
        at(LayerPort::filterEnvelope, ADSRNode::dec),
        at(LayerPort::modEnvelope, DAHDSRNode::dec),
        at(LayerPort::volumeEnvelope, ADSRNode::sus),
        at(LayerPort::filterEnvelope, ADSRNode::sus),
        at(LayerPort::modEnvelope, DAHDSRNode::sus),
    };
}

// An unchecked cast: the caller has to name the type that was really created. Null passes through
// as null, which is why the users of the stored pointers test them.
template <typename T>
T* registered(Node* node)
{
    return static_cast<T*>(node);
}
} // namespace

// ================================================================ construction

VelmoraGraph::VelmoraGraph()
    : subWaveTable { Float4(1.0f), Float4(4.0f), Float4(5.0f) }
{
    // Nothing here reads phase streams: no node keeps them.
    phaseTracking = 0;
    // The switches' feedback sources get their histories at build time, and the other later
    // routings (the CV link's, the modulation matrix's sums) read no history: two spares are
    // only a margin.
    heldSpareHistories = 2;
    // Both calls read constant tables and need no nodes, so they can run before buildSignalPath.
    createEndpoints();
    createDescriptors();
}

VelmoraGraph::~VelmoraGraph() = default;

void VelmoraGraph::createEndpoints()
{
    for (int i = 0; i < kNumModSources; ++i)
    {
        const EndpointRow& r = kModSourceRows[i];
        sources[i] = ModEndpoint(r.group, r.name, r.port, r.kind, r.scale, r.bipolar, r.perVoice);
    }
    for (int i = 0; i < kNumModDestinations; ++i)
    {
        const EndpointRow& r = kModDestinationRows[i];
        destinations[i] = ModEndpoint(r.group, r.name, r.port, r.kind, r.scale, r.bipolar, r.perVoice);
    }
}

// Makes one descriptor per table row, in table order. The row's kind selects the class, and its
// format selects the pair of functions that convert between value and text.
void VelmoraGraph::createDescriptors()
{
    for (const DescriptorRow& row : kDescriptorRows)
    {
        const TextFormat format = row.format;
        std::unique_ptr<ParamDescriptor> d;
        switch (row.kind)
        {
        case ParamDescriptorKind::Float:
        {
            FloatValueToText toText;
            FloatTextToValue toValue;
            if (isRateFormat(format))
            {
                // The node whose rate this is owns the destination port once the build ran.
                const int port = row.destPort;
                // Only the port number is captured, since the node does not exist yet. It is
                // looked up each time a text is wanted, which also lets the text follow a sync
                // switch made in the meantime.
                toText = [this, port](float v, int) { return rateText(port, v); };
                toValue = [](const std::string& text) { return rateTextToValue(text); };
            }
            else
            {
                toText = [format](float v, int) { return floatValueToText(format, v); };
                toValue = [format](const std::string& text) { return floatTextToValue(format, text); };
            }
            // The threshold's floor is -30 dB, computed as the engine converts decibels.
            const float minimum = std::string_view(row.id) == "compThreshold" ? dbToGain(-30.0f) : row.minimum;
            // The threshold's lower bound comes out near 0.0316, since 10 to the power of -30/20
            // is 0.0316; the other rows use their own minimum unchanged.
            d = std::make_unique<FloatParamDescriptor>(row.id, row.name, row.node, row.outputPort, row.destPort,
                                                       minimum, row.maximum, row.defaultValue, std::move(toText),
                                                       std::move(toValue), mappingFor(row.curve, timing));
            break;
        }
        case ParamDescriptorKind::Stepped:
            d = std::make_unique<SteppedParamDescriptor>(
                row.id, row.name, row.node, row.outputPort, row.destPort, row.minimum, row.maximum,
                row.defaultValue, row.steps, [format](int v, int) { return steppedValueToText(format, v); },
                [format](const std::string& text) -> std::optional<int> { return steppedTextToValue(format, text); });
            break;
        case ParamDescriptorKind::Toggle:
            d = std::make_unique<ToggleParamDescriptor>(
                row.id, row.name, row.node, row.outputPort, row.destPort, row.defaultValue != 0.0f,
                [format](int v, int) { return toggleValueToText(format, v); },
                [format](const std::string& text) { return toggleTextToValue(format, text); });
            break;
        }
        descriptors.push_back(std::move(d));
    }
}

// The same knob value reads as a free rate or as a note division, depending on the state of the
// node that owns the port. The owner's type is found by trying the three classes in turn; with
// another owner the state keeps its defaults. The const_cast is there because the port lookup is
// not a const method; nothing is changed through it here.
std::string VelmoraGraph::rateText(int port, float v) const
{
    RateTextState state;
    const Node* owner = const_cast<VelmoraGraph*>(this)->getPort(port)->owner;
    if (const auto* lfo = dynamic_cast<const LFOShapeNode*>(owner))
    {
        state.synced = lfo->isSynced();
        state.divisionName = lfo->getDivisionName(v).c_str();
    }
    else if (const auto* random = dynamic_cast<const RandomCVNode*>(owner))
    {
        state.synced = random->isSynced();
        state.noiseMode = randomModeOf(random) == RandomCVNode::noise;
        state.divisionName = random->getDivisionName(v).c_str();
    }
    else if (const auto* c = dynamic_cast<const ChorusNode*>(owner))
    {
        state.synced = c->isSynced();
        state.divisionName = c->getSyncDivisionName(v).c_str();
    }
    return rateValueToText(v, state);
}

// The node does not carry its mode parameter, so the method finds the node among the layers and
// reads the parameter at the same index. Those parameters are filled in by cacheReferences; until
// then, and for a node that is not found, the answer is stepped.
int VelmoraGraph::randomModeOf(const RandomCVNode* node) const
{
    for (const Layer& l : layers)
        for (size_t i = 0; i < l.randoms.size(); ++i)
            if (l.randoms[i] == node && l.randomMode[i] != nullptr)
                return truncateToInt(l.randomMode[i]->getValue());
    return RandomCVNode::stepped;
}

// The synth node creates the keyboard itself, so the pointer is passed back through the reference
// argument. setMonoPoly and setVoiceAllocationMode send their requests to a keyboard pointer they
// test for null.
Node* VelmoraGraph::createSynthNode(KeyBoard*& keyBoardOut)
{
    auto* node = new SynthNode(this, arpParameters.get(), modWheelParam, pitchWheelParam, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, kSynthFirstPort);
    keyBoardOut = node->getKeyBoard();
    return node;
}

// The plain trunk would render the same sound but leave the heartbeat at zero, and isRendering
// would then report false for good, so that a preset change would skip its waits.
Node* VelmoraGraph::createTrunkNode() { return new WatchedTrunkNode(this, renderWatch); }

Node* VelmoraGraph::createDownSampleNode() { return new DownSampleNode(this, kDownSampleFirstPort); }

// ================================================================ signal-path build

Param* VelmoraGraph::addContinuous(const char* id, int node, int port, float min, float max, float def, int steps)
{
    return static_cast<Param*>(addParam(id, node, port, min, max, def, steps, {}));
}

Param* VelmoraGraph::addToggle(const char* id, int node, int port, bool on)
{
    return static_cast<Param*>(addToggleParam(id, node, port, on ? 1.0f : 0.0f, {}));
}

// The order matters. Nodes and parameters come before the connections and the lookups by name, the
// caches before the code that uses them, and the fitting of connection lists after the build's own
// connections. The starting state is applied last, through the same switches used during play.
void VelmoraGraph::buildSignalPath()
{
    buildGlobalParams();                                            // steps 1-16
    addInstrumentParams();                                          // step 17
    buildModulators();                                              // steps 18-23
    buildCvBlocks();                                                // steps 24-63
    buildLayer(0);                                                  // steps 64-99
    buildLayer(1);                                                  // steps 100-133
    buildOutputStage();                                             // steps 134-138
    addOutputNodes();                                               // step 139
    // Stays null if the trunk is of another type; the preset change then has no fade to drive and
    // does not wait for one.
    trunkNode = dynamic_cast<TrunkNode*>(trunk);
    runSourcesFirst();
    createDescriptorParams();                                       // step 140
    makeConnections();
    setFixedGains();
    finaliseSignalPath();
    giveSwitchedHistories();
    cacheReferences();
    markRestingNodes();
    // A CV input's source nodes work only while the CV link routes the input: until it lends
    // them blocks their ports hold none.
    for (const CvBlock* block : cvBlocks)
        for (Node* node : { block->noise, block->envFollower, block->lfo, block->random })
            parkNodePorts(node);
    // The layers' envelopes render together, at the place of the first.
    EnvelopeGroup::lead(this, { layers[0].filterEnvelope, layers[0].volumeEnvelope, layers[0].modEnvelope,
                                layers[1].filterEnvelope, layers[1].volumeEnvelope, layers[1].modEnvelope });
    // Runs after makeConnections, because a list can only be fitted once the build's connections
    // are in it.
    fitConnectionLists();
    parkUnusedPorts();
    shareInputBlocks();
    // Ports read other than through connections keep their own blocks: the modulation matrix
    // reads its sources before the node pass (the CV link and the processor read some of them
    // too), the voice allocator, the envelopes and the rest watch read the keyboard's gate and
    // trigger, the processor and the oscillators its pitch, and the rest watch the amplifiers'
    // and the layers' final outputs (which beginRest also clears).
    for (int i = 0; i < kNumModSources; ++i)
        getPort(kModSourceRows[i].port)->keepsBlock = true;
    for (const int port :
         { kSynthGatePort, EnvelopeGateInput::keyboardTriggerPort, kSynthFirstPort + SynthNode::portPitch })
        getPort(port)->keepsBlock = true;
    for (int layer = 0; layer < 2; ++layer)
        for (Port* port : { restWatch.amplifierOut[layer], restWatch.finalOut[layer] })
            if (port != nullptr)
                port->keepsBlock = true;
    // Has to follow the keepsBlock flags set above, which exempt the ports that are read directly
    // from sharing.
    shareOutputBlocks();
    // Starts with both layers on the first voice. The two accent calls after it close the accent
    // inputs by setting their gain to 0, in step with the parameters, which also start off.
    setMonoPoly(false);
    setAccent(0, false);
    setAccent(1, false);
}

// Fixes the places of nodes whose output must be ready in the same control block. It runs once
// every node is registered, since it moves nodes relative to each other.
void VelmoraGraph::runSourcesFirst()
{
    // The accent follows the keyboard's velocity and re-weights inputs of both layers'
    // amplifiers, the shared filter and the envelopes: it runs right after the keyboard.
    Node* previous = syn;
    // Builds a chain: the relay, then for each layer the channeler followed by its controller. The
    // anchor moves on only when a node was really placed, so an absent node leaves no gap and the
    // next one attaches to the last that was placed.
    for (Node* node : { accentRelay, static_cast<Node*>(layers[0].accentChanneler),
                        static_cast<Node*>(layers[0].accentController), static_cast<Node*>(layers[1].accentChanneler),
                        static_cast<Node*>(layers[1].accentController) })
        if (node != nullptr && runAfter(node, previous))
            previous = node;
    // The oscillators read their wave once per control block, and their pitch offsets and
    // width every frame: from sources that run before them, so that a switch or a routing takes
    // effect on its own frame.
    for (Layer& L : layers)
    {
        // These are the four splitters stored by buildLayer, for frequency, detune, wave and
        // width. Each one is placed before the dual oscillator that reads it.
        for (Node* node : L.oscillatorSources)
            if (node != nullptr)
                runBefore(node, L.vco);
        // The sub oscillator gets its wave through the mapper, so the same rule holds for this
        // pair.
        if (L.subMapper != nullptr)
            runBefore(L.subMapper, L.sub);
    }
}

// Creates the parameters that do not come from the descriptor table. The two numbers after each id
// are the node slot and the first port, which other code refers to by value, so they cannot be
// renumbered on their own. An entry with equal minimum and maximum is a constant that can still
// feed ports like any parameter.
void VelmoraGraph::buildGlobalParams()
{
    // Constants: oscillator 1 three octaves up, noise tone 1, noise filter 0.
    addContinuous("synthOsc1Octave", 6, 9, 3.0f, 3.0f, 3.0f, 0);
    // Minimum, maximum and default are all 1, so a write that keeps to the range cannot move it.
    addContinuous("synthNoiseTone", 7, 10, 1.0f, 1.0f, 1.0f, 0);
    addContinuous("synthNoiseFilter", 8, 11, 0.0f, 0.0f, 0.0f, 0);
    addContinuous("synthAccentRelayThreshold", 9, 12, 0.0f, 1.0f, 0.75f, 0);
    baseTuning = addContinuous("baseTuning", 10, 13, -1.0f, 1.0f, 0.0f, 0);
    envelopesOffParam = addToggle("controlsto0_envelopes_t", kEnvelopesOffNode, 0, true);
    accentRelay = addNode("synthAccentRelay", new RelayNode(this, "synthAccentRelay", 25, 0), 219);
    layers[0].accentParam = addToggle("synth1Accent", 14, 50, false);
    layers[1].accentParam = addToggle("synth2Accent", 92, 313, false);
    holdParam = addToggle("syn_hold_t", 1, 6, false);
    // The callback acts when hold goes off, which is the moment notes kept only by hold must end.
    // With a host the release is a direct call; without one it is posted as a message.
    if (holdParam != nullptr)
        holdParam->onChange = [this](Sugar* host, Param*, float value) {
            // Switching hold on needs no work here: releasing is tied to the way back to zero.
            if (value != 0.0f)
                return;
            if (host != nullptr)
                host->releaseHeldNotes();
            else
                postMessage(0, msg::releaseHeldNotes, -1, 0.0f, 0.0f);
        };
    keyboardCorrection = addContinuous("keyboardCorrection", 2, 7, 0.0f, 1.0f, 1.0f, 0);
    compEnabledParam = addToggle("compEnabled", 3, 8, false);
    addToggle("synth1DelayStereo", 68, 127, false);
    addToggle("synth2ChorusExpand", 146, 390, false);
    layers[0].crossoverParam = addToggle("synth1OscCrossoverEnabled", 60, 82, false);
    layers[1].crossoverParam = addToggle("synth2OscCrossoverEnabled", 138, 345, false);
}

// Node slots and ports are paired by position in the two tables. Layer index 1 with LFO index 2,
// for example, gives the name synth2Lfo3, slot 216 and port 528. The ports of one layer lie 9
// apart, and those of the second layer 263 above the first.
void VelmoraGraph::buildModulators()
{
    static constexpr int kLfoNodes[2][3] = { { 211, 212, 213 }, { 214, 215, 216 } };
    static constexpr int kLfoPorts[2][3] = { { 247, 256, 265 }, { 510, 519, 528 } };
    for (int layer = 0; layer < 2; ++layer)
        for (int i = 0; i < 3; ++i)
        {
            // Names count from 1 while the arrays count from 0. cacheReferences rebuilds the same
            // names with Sync and Rate appended, so the two patterns have to stay alike.
            const std::string name = "synth" + std::to_string(layer + 1) + "Lfo" + std::to_string(i + 1);
            layers[layer].lfos[i] = registered<LFOShapeNode>(
                addNode(name, new LFOShapeNode(this, kLfoPorts[layer][i]), kLfoNodes[layer][i]));
        }
}

// Adds the four possible sources of one CV input and the CV node they feed. Each block takes 5
// node slots and 24 ports: block 0 starts at slot 171 and port 576, and block 7 at slot 206 and
// port 744. Its last slot is then 210, just below the first LFO at 211, so neither stride can grow
// without moving other nodes.
void addCvBlock(Graph& graph, int k, CvBlock& block)
{
    const std::string cv = "cv" + std::to_string(k);
    block.noise = graph.addNode(cv + "Noise", new DynamicNoiseNode(&graph, 576 + 24 * k), 171 + 5 * k);
    block.envFollower = graph.addNode(cv + "Env", new EnvFollowerNode(&graph, 580 + 24 * k), 172 + 5 * k);
    block.lfo = graph.addNode(cv + "Lfo", new LFOShapeNode(&graph, 582 + 24 * k), 173 + 5 * k);
    block.random = graph.addNode(cv + "Random", new RandomCVNode(&graph, 591 + 24 * k), 175 + 5 * k);
    block.cv = graph.addNode(cv, new CVNode(&graph, cv, 597 + 24 * k, 0), 174 + 5 * k);
    // Marks all five nodes as on demand; the build later parks the ports of the four sources.
    for (Node* n : { block.noise, block.envFollower, block.lfo, block.random, block.cv })
        if (n != nullptr)
            n->onDemand = 1;
    // The CV link writes the CV node's input straight into its block.
    if (block.cv != nullptr)
        block.cv->keepsInputBlocks = 1;
}

void VelmoraGraph::buildCvBlocks()
{
    // The records live in the graph itself and the list holds only pointers to them, so
    // fitConnectionLists and the parking loop can walk the blocks without owning them.
    for (int k = 0; k < 8; ++k)
    {
        CvBlock& block = cvBlockRecords[k];
        addCvBlock(*this, k, block);
        cvBlocks.push_back(&block);
    }
}

// Builds one layer from the row table shared by both. The second layer reuses each row with
// offsets: parameters and nodes have separate slot offsets, while ports have one common offset.
// Results are kept by row index and then copied into the layer's named fields.
void VelmoraGraph::buildLayer(int layer)
{
    const std::string s = layer == 0 ? "synth1" : "synth2";
    const std::string effect = layer == 0 ? "Delay" : "Chorus";
    // Starts as all nulls, so a row that creates nothing for this layer is found as null
    // afterwards.
    std::array<Node*, std::size(kLayerNodeRows)> built {};
    for (size_t i = 0; i < built.size(); ++i)
    {
        const LayerNodeRow& row = kLayerNodeRows[i];
        switch (row.part)
        {
        case LayerPart::parameter:
            built[i] = addContinuous((s + row.name).c_str(), row.slot + layer * kLayerParamNodeOffset,
                          row.firstPort + layer * kLayerPortOffset, row.minimum, row.maximum, row.defaultValue,
                          row.steps);
            break;
        // One ladder serves both layers, so it is created in the first pass only, at its own
        // unshifted slot and port and without a layer prefix in its name. In the second pass its
        // entry stays null.
        case LayerPart::sharedLadder:
            if (layer == 0)
                built[i] = addNode(row.name, new VCFDualNode(this, row.firstPort, kLadderLowNote, kLadderHighNote, row.arg),
                        row.slot);
            break;
        default:
        {
            // Effect rows get the effect's name in the middle: the row called Node becomes
            // synth1DelayNode in the first layer and synth2ChorusNode in the second. The other
            // rows just take the layer prefix.
            const bool effectNamed = row.part == LayerPart::effect || row.part == LayerPart::effectChanneler;
            const std::string name = s + (effectNamed ? effect : std::string()) + row.name;
            built[i] = addNode(name, createLayerNode(row, layer, name), row.slot + layer * kLayerNodeOffset);
            break;
        }
        }
    }

    // Row names, not graph names: a descriptor parameter may share a node's graph name.
    const auto node = [&built](std::string_view rowName) -> Node* {
        // Returns the first row with this name, or null when there is none. A misspelt row name
        // therefore gives no error here, only a null field that later code skips.
        for (size_t i = 0; i < built.size(); ++i)
            if (rowName == kLayerNodeRows[i].name)
                return built[i];
        return nullptr;
    };
    // Each cast below relies on the row of that name having the matching part type in the table;
    // changing a row's part means changing the field and its cast as well.
    Layer& L = layers[layer];
    L.vco = node("Vco0");
    L.sub = node("Sub");
    L.subChanneler = registered<ChannelerNode>(node("SubChanneler"));
    L.accentChanneler = registered<ChannelerNode>(node("AccentChanneler"));
    L.oscSpread = registered<PanSpreadNode>(node("OscSpread"));
    L.subSvf = registered<SVFNode>(node("SubSvfNode"));
    L.crossover = registered<CrossoverNode>(node("CrossoverNode"));
    L.filterEnvelope = registered<ADSRNode>(node("FilterADSR"));
    L.volumeEnvelope = registered<ADSRNode>(node("VolumeADSR"));
    L.modEnvelope = registered<DAHDSRNode>(node("ModEnv"));
    L.saturation = registered<SaturationNode>(node("SaturationNode"));
    L.accentController = registered<AccentNode>(node("AccentController"));
    L.subMapper = node("SubMapper");
    L.oscillatorSources = { node("FreqSplitter"), node("DetuneSplitter"), node("WaveSplitter"), node("WidthSplitter") };
    L.randoms[0] = registered<RandomCVNode>(node("Random1Node"));
    L.randoms[1] = registered<RandomCVNode>(node("Random2Node"));
    L.osc2OctaveParam = registered<Param>(node("Osc2Octave"));
    L.subOctaveParam = registered<Param>(node("SubOctave"));
    L.subFilterModeParam = registered<Param>(node("SubFilterMode"));
    // The effect row has one name but two types, so the layer decides which cast is right,
    // matching the choice made in createLayerNode.
    if (layer == 0)
        delay = registered<DelayNode>(node("Node"));
    else
        chorus = registered<ChorusNode>(node("Node"));
}

// Creates the node for one row, with its first port moved to the layer's range. It only
// constructs; buildLayer registers the result under the slot. The gate, trigger and envelopes-off
// numbers are the same for both layers, so one keyboard drives both.
Node* VelmoraGraph::createLayerNode(const LayerNodeRow& row, int layer, const std::string& name)
{
    const int port = row.firstPort + layer * kLayerPortOffset;
    switch (row.part)
    {
    case LayerPart::dualOscillator:
        return new VCODualNode(this, name, port, kGatePort, kTriggerPort, kEnvelopesOffNode);
    case LayerPart::subOscillator:
        return new VCO4Node(this, name, port, kGatePort, kTriggerPort, kEnvelopesOffNode);
    case LayerPart::noise:
        return new DynamicNoiseNode(this, port);
    case LayerPart::channeler:
    case LayerPart::effectChanneler:
        return new ChannelerNode(this, name, port, row.arg);
    case LayerPart::splitter:
        return new PassthroughNode(this, name.c_str(), port);
    case LayerPart::attenuator:
        return new AttenuatorNode(this, name.c_str(), port, row.arg);
    case LayerPart::panSpread:
        return new PanSpreadNode(this, name, port);
    case LayerPart::subMapper:
        return new MapperNode(this, name, port, subWaveTable.data(), int(subWaveTable.size()));
    case LayerPart::accent:
        // The accent node gets its targets as plain port numbers, calculated from the layer, so it
        // can be built before the nodes that own those ports.
        return new AccentNode(this, name.c_str(), port, accentTargets(layer));
    case LayerPart::adsr:
        return new ADSRNode(this, name.c_str(), 2, port, kGatePort, kTriggerPort, kEnvelopesOffNode, envelopeLaneMode,
                            layer == 1);
    case LayerPart::dahdsr:
        return new DAHDSRNode(this, name.c_str(), 1, port, kGatePort, kTriggerPort, kEnvelopesOffNode, 2.0f, 2.0f,
                              envelopeLaneMode, layer == 1);
    case LayerPart::svf:
        return new SVFNode(this, port);
    case LayerPart::crossover:
        return new CrossoverNode(this, name, port);
    case LayerPart::vca:
        return new VCANode(this, name, port, 0);
    case LayerPart::effect:
        // The two layers differ in this part: the first has the delay and the second the chorus.
        if (layer == 0)
        {
            auto* node = new DelayNode(this, port);
            node->setKernelFlag();
            // Only lanes 0 and 1 of the echoes reach the mixer (the out channeler's other
            // lanes are muted or feed lanes the mixer never reads).
            node->kernel.setStoredLanes(2);
            return node;
        }
        else
        {
            auto* node = new ChorusNode(this, port);
            node->kernel.setStoredLanes(2);  // the same lanes reach the mixer as from the delay
            return node;
        }
    case LayerPart::saturation:
    {
        // The down-mixer reads lanes 0 and 2 of a layer's saturation only.
        auto* node = new SaturationNode(this, name, port);
        node->setPairOnly(true);
        return node;
    }
    case LayerPart::random:
        return new RandomCVNode(this, port);
    // buildLayer deals with these two parts itself and does not pass them on; they are listed so
    // that the switch names every case it knows.
    case LayerPart::sharedLadder:
    case LayerPart::parameter:
        break;
    }
    return nullptr;
}

// Adds the nodes shared by both layers after the layer nodes, plus one final channeler for each
// layer. The port numbers here are the ones setFixedGains uses for the down-mixer. The down-mixer,
// compressor and meter pointers are kept for the read-outs.
void VelmoraGraph::buildOutputStage()
{
    downMixer = registered<StereoDownMixerNode>(
        addNode("downMixer", new StereoDownMixerNode(this, "downMixer", 785, 0), 298));
    compressor = registered<CompressorNode>(addNode("compressor", new CompressorNode(this, "compressor", 795), 299));
    addNode("synth1FinalChannelerNode", new ChannelerNode(this, "synth1FinalChannelerNode", 311, 11), 260);
    addNode("synth2FinalChannelerNode", new ChannelerNode(this, "synth2FinalChannelerNode", 574, 11), 292);
    ksystem = registered<KSystemNode>(addNode("ksystem", new KSystemNode(this, 809), 231));
}

// Wires the ports from the connection table, with the destination as the object called and the
// source as its argument. It needs every node and parameter of the table to be registered already,
// because ports are looked up by number.
void VelmoraGraph::makeConnections()
{
    for (int i = 0; i < kNumConnections; ++i)
    {
        const ConnectionRow& row = kConnectionRows[i];
        // Connecting the same pair again adds the source a second time instead of being ignored.
        // The doubling for the tuning depends on this.
        getPort(row.destination)->connect(getPort(row.source));
        // Rows 5-8 feed the tuning offset to the four pitch inputs. The offset is stored halved,
        // so each input takes it twice: every oscillator follows the whole tuning reference.
        if (row.source == kBaseTuningPort)
            getPort(row.destination)->connect(getPort(row.source));
    }
}

// Sets constant input gains, written in decibels and stored as factors: -6 dB becomes about 0.501,
// -10 dB about 0.316, and 0 dB exactly 1. In rows with a port range for each layer, the second
// layer's ports are 263 higher, as with 189 and 452.
void VelmoraGraph::setFixedGains()
{
    struct GainRow
    {
        float decibels;
        std::initializer_list<int> ports;
    };
    const GainRow rows[] = {
        { -6.0f, { 189, 190, 452, 453 } }, // oscillator spreads
        { 2.31f, { 28, 29 } },             // low-pass inputs
        { 6.47f, { 39, 40 } },             // high-pass inputs
        { -10.0f, { 180, 443 } },          // noise (also accent target 5)
        { -14.4f, { 202, 465 } },          // sub filters
        { -2.0f, { 214, 215, 477, 478 } }, // amplifiers
        { 0.0f, { 785, 786 } },            // down-mixer
        { 0.0f, { 295, 558 } },            // saturation
        { 0.0f, { 805, 806 } },            // trunk
    };
    for (const GainRow& row : rows)
        for (int port : row.ports)
            getPort(port)->setFixedGain(dbToGain(row.decibels));
}

// Looks up by name once what would otherwise be searched on every use. The tempo sync and
// randomModeOf depend on these fields, and each of them tolerates a null left by a name that was
// not found.
void VelmoraGraph::cacheReferences()
{
    for (int layer = 0; layer < 2; ++layer)
    {
        Layer& L = layers[layer];
        const std::string s = layer == 0 ? "synth1" : "synth2";
        for (int i = 0; i < 3; ++i)
        {
            const std::string lfo = s + "Lfo" + std::to_string(i + 1);
            L.lfoSync[i] = getParam(lfo + "Sync");
            L.lfoRate[i] = getParam(lfo + "Rate");
        }
        for (int i = 0; i < 2; ++i)
        {
            const std::string random = s + "Random" + std::to_string(i + 1);
            L.randomSync[i] = getParam(random + "Sync");
            L.randomRate[i] = getParam(random + "Rate");
            L.randomMode[i] = getParam(random + "Mode");
        }
    }
    // The shared ladders render in one frame loop.
    if (auto* lowPass = dynamic_cast<VCFDualNode*>(findNode("synthLpfNode")))
        lowPass->pairWith(dynamic_cast<VCFDualNode*>(findNode("synthHpfNode")));
}

// ================================================================ instrument slots

bool VelmoraGraph::isLegato() { return isOn(legatoParam); }

bool VelmoraGraph::isLegatoAux() { return isOn(legatoAuxParam); }

bool VelmoraGraph::isGlideOnLegato() { return isOn(glideOnLegatoParam); }

bool VelmoraGraph::isHoldOn() { return holdParam != nullptr && holdParam->getLatestMappedValue() != 0.0f; }

// Sends the opposite of the present value and returns the state it asked for, which is not a
// confirmation that it has been applied. With the parameter at 0 it sends 1 and returns true. If
// there is no parameter, a message without a node still goes out and the answer is false.
bool VelmoraGraph::toggleHold()
{
    if (holdParam == nullptr)
    {
        messageNode(nullptr, -1, 1, 0.0f);
        return false;
    }
    const float next = 1.0f - holdParam->getMappedValue();
    messageNode(holdParam, -1, 1, next);
    return next != 0.0f;
}

// Chooses which voice the second layer follows. On means voice 1 and off means voice 0; the first
// layer stays on voice 0 in both cases. The choice is repeated in the oscillators, envelopes,
// spread and channelers, and all of them must agree: an oscillator computes waveforms only for its
// chosen voice, so an envelope or channeler on another lane would have nothing to work with.
void VelmoraGraph::setMonoPoly(bool on)
{
    if (keyBoard != nullptr)
    {
        keyBoard->rebuildVoices();
        keyBoard->resetVoiceAllocation();
    }
    if (monoPolyParam != nullptr)
        setParamValue(monoPolyParam, on ? 1.0f : 0.0f);

    // Duophonic: layer 2 follows the second voice.
    const int lane = on ? 1 : 0;
    // The oscillators compute waveforms only for the voice their layer follows.
    for (int layer = 0; layer < 2; ++layer)
    {
        // With the mode on, this gives voice 0 for layer 0 and voice 1 for layer 1; with it off,
        // both get 0. The stores are atomic because the render may read them at the same time.
        const int voice = layer == 1 ? lane : 0;
        if (auto* vco = dynamic_cast<VCODualNode*>(layers[layer].vco))
            vco->renderedVoice.store(voice, std::memory_order_relaxed);
        if (auto* sub = dynamic_cast<VCO4Node*>(layers[layer].sub))
            sub->renderedVoice.store(voice, std::memory_order_relaxed);
    }
    // From here on only the second layer is touched, since the first never changes its lane.
    Layer& L = layers[1];
    for (ADSRNode* e : { L.volumeEnvelope, L.filterEnvelope })
        if (e != nullptr)
            e->followedLane.store(lane, std::memory_order_relaxed);
    if (L.modEnvelope != nullptr)
        L.modEnvelope->followedLane.store(lane, std::memory_order_relaxed);
    if (L.oscSpread != nullptr)
        L.oscSpread->laneSelect.store(lane);
    // For these two channelers the lane is part of the mode number: 5 follows the first voice and
    // 6 the second.
    for (ChannelerNode* c : { L.subChanneler, L.accentChanneler })
        if (c != nullptr)
            c->mode.store(5 + lane);
}

// ---------------------------------------------------------------- preset change

bool VelmoraGraph::isRendering() const
{
    // A count of zero means that no block was ever rendered, so the timestamp would say nothing.
    // Hosts may also leave processing switched on while they make no calls, which is why the age
    // of the last block is checked below as well.
    if (!isProcessing() || renderWatch.blocks.load(std::memory_order_acquire) == 0)
        return false;
    // A host calls once per host block; a pause of a few blocks means it stopped.
    const double rate = timing.sampleRate > 0.0f ? double(timing.sampleRate) : 44100.0;
    // The window is three blocks plus 10 ms. With 512 frames at 48 kHz a block lasts about 10.7
    // ms, so rendering counts as stopped after roughly 42 ms without a block. The fixed part keeps
    // very small blocks from making the test too strict.
    const double blockNanos = double(getFramesThisBlock()) / rate * 1e9;
    const double window = 3.0 * blockNanos + 10.0e6;
    const uint64_t last = renderWatch.lastNanos.load(std::memory_order_relaxed);
    const uint64_t now = platform::monotonicNanos();
    // The times are unsigned, so a last time later than now would wrap to a huge difference.
    // Testing the order first turns that case into a plain yes.
    return now <= last || double(now - last) <= window;
}

void VelmoraGraph::waitOneMillisecond() const
{
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::nanoseconds(1000000));
}

// Prepares the graph for new parameter values in two bounded waits: first the output fades to
// zero, then parameters, envelopes and delay line come to rest. Both waits depend on progress made
// by the audio thread, so this has to be called from another one; there it would block the very
// work it waits for. When a wait runs out, the method carries on without reporting it.
void VelmoraGraph::beginPresetChange()
{
    const Sugar* host = getSugar();
    const bool silent = host == nullptr || host->getSilentPresetChanges();
    // No host counts as wanting silent changes. If the host is not running, or prefers changes to
    // be heard, nothing is faded or silenced.
    if (!isHostRunning() || !silent)
        return;

    setSuspended(true);
    if (trunkNode != nullptr)
        trunkNode->setFadeGainTarget(0.0f);

    // Fade wait: at most 99 sleeps, over as soon as nothing renders.
    for (int i = 0;;)
    {
        // The rendering test comes first, so the counter advances only while a render is active.
        // Once blocks stop arriving the fade cannot move, and more sleeping would gain nothing.
        if (!isRendering() || ++i >= kPresetWaitSleeps + 1)
            break;
        // Compares with exact zero, so the wait relies on the fade really landing on its target of
        // 0 and not just coming close.
        if (trunkNode == nullptr || trunkNode->getFadeGainCurrent() == 0.0f)
            break;
        waitOneMillisecond();
    }

    // The render may go on: the audio thread zeroes the values and forces the releases at the
    // start of its next block, unless it never rendered.
    std::vector<Param*> silenced;
    for (const DescriptorRow& row : kDescriptorRows)
        if (row.presetChange == PresetChange::silenced)
            if (Param* p = getParam(row.id))
                silenced.push_back(p);
    // Only the rows that the table marks as silenced are zeroed, and those without a parameter
    // were left out above. The list is used again below to see whether each request has been taken
    // up.
    for (Param* p : silenced)
        setParamValue(p, 0.0f);

    for (const Layer& L : layers)
    {
        for (ADSRNode* e : { L.volumeEnvelope, L.filterEnvelope })
            if (e != nullptr)
                e->forceRelease();
        if (L.modEnvelope != nullptr)
            L.modEnvelope->forceRelease();
    }
    // Only a request: the line is cleared elsewhere, and isResetDone tells allQuiet when that has
    // happened.
    if (delay != nullptr)
        delay->requestReset();

    // Idle wait: the envelopes fall silent and the delay line is cleared.
    if (!isRendering())
        return;
    // Everything requested above must be finished: the delay cleared, no parameter write still
    // waiting, and all three envelopes of both layers idle. An absent node counts as quiet, so a
    // partly built layer cannot hold up the change.
    const auto allQuiet = [this, &silenced]() {
        if (delay != nullptr && !delay->isResetDone())
            return false;
        for (const Param* p : silenced)
            if (p->isValueRequestPending())
                return false;
        for (const Layer& L : layers)
        {
            if ((L.volumeEnvelope != nullptr && !L.volumeEnvelope->isIdle())
                || (L.filterEnvelope != nullptr && !L.filterEnvelope->isIdle())
                || (L.modEnvelope != nullptr && !L.modEnvelope->isIdle()))
                return false;
        }
        return true;
    };
    // The same limit as in the fade wait. The count is taken before the test, so the loop can
    // sleep kPresetWaitSleeps times at most, and after each sleep it stops if the host has ceased
    // to render. In the worst case the two waits together take twice that number of sleeps.
    for (int j = 0;;)
    {
        if (++j >= kPresetWaitSleeps + 1 || allQuiet())
            break;
        waitOneMillisecond();
        if (!isRendering())
            break;
    }
}

// Counterpart of beginPresetChange: raises the fade target from 0 back to full level and returns
// without waiting. Call it once the new values are in place, or the change can be heard.
void VelmoraGraph::endPresetChange()
{
    if (trunkNode != nullptr)
        trunkNode->setFadeGainTarget(1.0f);
}

// ================================================================ switches

void VelmoraGraph::fitConnectionLists()
{
    // Every port a switch below connects, and every port of a CV input's chain (the CV link
    // connects them), may gain connections while rendering: room for them. No other connection
    // is made once the instrument renders: those ports' lists hold the build's alone.
    std::vector<bool> routed(static_cast<size_t>(std::max(getPortIndexMax(), 0)), false);
    // Numbers outside the port range are ignored, so the marks can never write past the vector.
    const auto mark = [&](int port) {
        if (port >= 0 && port < static_cast<int>(routed.size()))
            routed[static_cast<size_t>(port)] = true;
    };
    // These are the same twelve ports that switchedPorts returns. A port added there for a new
    // routing has to be added here too, or its list would be cut to the build's connections and
    // would need to grow during a render.
    for (int layer = 0; layer < 2; ++layer)
        for (const int port : { kLowPassFirstPort + VCFDualNode::in1 + layer,
                                kLowPassFirstPort + VCFDualNode::out1 + layer,
                                kHighPassFirstPort + VCFDualNode::in1 + layer,
                                layerPort(layer, LayerPort::noiseSubAmp, AttenuatorNode::out0),
                                layerPort(layer, LayerPort::oscSpread, PanSpreadNode::portOut),
                                layerPort(layer, LayerPort::submixer, PassthroughNode::input),
                                layerPort(layer, LayerPort::submixer, PassthroughNode::output),
                                layerPort(layer, LayerPort::vca, VCANode::in0),
                                layerPort(layer, LayerPort::subSvf, SVFNode::out),
                                layerPort(layer, LayerPort::crossover, CrossoverNode::mixedOutput),
                                layerPort(layer, LayerPort::sub, VCO4Node::semi),
                                layerPort(layer, LayerPort::freqSplitter, PassthroughNode::output) })
            mark(port);
    for (int p = 0; p < static_cast<int>(routed.size()); ++p)
    {
        Port* port = getPort(p);
        for (const CvBlock* block : cvBlocks)
            for (const Node* node : { block->cv, block->noise, block->envFollower, block->lfo, block->random })
                if (node != nullptr && port->getOwner() == node)
                    routed[static_cast<size_t>(p)] = true;
        // One filter order adds at most two connections to a port: in Parallel the high-pass input
        // takes two sources and the noise output feeds two filters. Room for four leaves a margin.
        if (routed[static_cast<size_t>(p)])
            port->makeRoomToConnect(4);
        else
            port->fitConnections();
    }
}

// A port a switch connects has room for it (fitConnectionLists): a routing made while
// rendering never grows its lists. In place, the changes other threads posted before go first:
// they are older, and taken after this one they would undo it.
void VelmoraGraph::connectPorts(int destination, int source)
{
    noteActivity(); // a rewired path may sound: a resting graph wakes
    // In place, the change takes effect at once. Otherwise it is posted to a ring for the render
    // to apply, and if the ring is full the request is dropped with only a printed message, so the
    // routing can then differ from what the switch has recorded.
    if (changesInPlace())
    {
        drainConnections();
        getPort(destination)->connect(getPort(source));
    }
    else if (!postConnection(connectionKindConnect, getPort(destination), getPort(source)))
        std::printf("VelmoraGraph: connection ring full, port %d not connected to %d\n", destination, source);
}

// Follows the same two paths as connectPorts. The switches rely on their disconnects being applied
// before the connects that come after them, so both kinds go through the same ring.
void VelmoraGraph::disconnectPorts(int destination, int source)
{
    noteActivity();
    if (changesInPlace())
    {
        drainConnections();
        getPort(destination)->disconnect(getPort(source));
    }
    else if (!postConnection(connectionKindDisconnect, getPort(destination), getPort(source)))
        std::printf("VelmoraGraph: connection ring full, port %d not disconnected from %d\n", destination, source);
}

// Gains share the ring with the connections, so a gain that belongs to a new routing keeps its
// place in the sequence.
void VelmoraGraph::setPortGain(int port, float gain)
{
    noteActivity();
    if (changesInPlace())
    {
        drainConnections();
        getPort(port)->setFixedGain(gain);
    }
    else if (!postFixedGain(getPort(port), gain))
        std::printf("VelmoraGraph: connection ring full, gain of port %d not set\n", port);
}

// Collects the port numbers that the switches work with, so that each switch names its ends in one
// way. The ladder ports move by one per layer because both layers share those nodes; the others
// move by the layer's port range. The layer is not checked here, so callers validate it first.
VelmoraGraph::SwitchedPorts VelmoraGraph::switchedPorts(int layer)
{
    SwitchedPorts p {};
    p.lpfIn = kLowPassFirstPort + VCFDualNode::in1 + layer;
    p.lpfOut = kLowPassFirstPort + VCFDualNode::out1 + layer;
    p.hpfIn = kHighPassFirstPort + VCFDualNode::in1 + layer;
    p.noiseOut = layerPort(layer, LayerPort::noiseSubAmp, AttenuatorNode::out0);
    p.spreadOut = layerPort(layer, LayerPort::oscSpread, PanSpreadNode::portOut);
    p.submixerIn = layerPort(layer, LayerPort::submixer, PassthroughNode::input);
    p.vcaIn = layerPort(layer, LayerPort::vca, VCANode::in0);
    p.submixerOut = layerPort(layer, LayerPort::submixer, PassthroughNode::output);
    p.subFilterOut = layerPort(layer, LayerPort::subSvf, SVFNode::out);
    p.crossoverOut = layerPort(layer, LayerPort::crossover, CrossoverNode::mixedOutput);
    p.subSemi = layerPort(layer, LayerPort::sub, VCO4Node::semi);
    p.freqOut = layerPort(layer, LayerPort::freqSplitter, PassthroughNode::output);
    return p;
}

// Lists the nine destination and source pairs that setFilterOrder, setOscCrossover and
// setSubOctave can connect. Any of them may become a feedback path when switched, so they get
// their histories during the build. A new pair in a switch needs an entry here.
void VelmoraGraph::giveSwitchedHistories()
{
    for (int layer = 0; layer < 2; ++layer)
    {
        const SwitchedPorts p = switchedPorts(layer);
        const std::pair<int, int> routings[] = {
            { p.lpfIn, p.noiseOut },    { p.hpfIn, p.lpfOut },       { p.hpfIn, p.spreadOut },
            { p.hpfIn, p.noiseOut },    { p.submixerIn, p.lpfOut },  { p.vcaIn, p.crossoverOut },
            { p.vcaIn, p.submixerOut }, { p.vcaIn, p.subFilterOut }, { p.subSemi, p.freqOut },
        };
        for (const auto& [destination, source] : routings)
            giveHistoryFor(getPort(destination), getPort(source));
    }
}

// Removes all five links that any order uses and then adds those of the chosen one, so the result
// does not depend on the order before it. Pass 0 to 2, because other values put no link back.
void VelmoraGraph::setFilterOrder(int layer, int order)
{
    if (!validLayer(layer))
        return;
    switches[layer].filterOrder = order;
    const SwitchedPorts p = switchedPorts(layer);

    disconnectPorts(p.lpfIn, p.noiseOut);
    disconnectPorts(p.hpfIn, p.spreadOut);
    disconnectPorts(p.hpfIn, p.noiseOut);
    disconnectPorts(p.hpfIn, p.lpfOut);
    disconnectPorts(p.submixerIn, p.lpfOut);
    switch (order)
    {
    case 0: // "Serial"
        // The noise enters the low-pass, whose output runs on into the high-pass. The submixer
        // gain returns to 1 in case Parallel had lowered it.
        connectPorts(p.lpfIn, p.noiseOut);
        connectPorts(p.hpfIn, p.lpfOut);
        setPortGain(p.submixerIn, 1.0f);
        break;
    case 1: // "Parallel"
        // Noise goes to both filters and the oscillators' spread also feeds the high-pass. The
        // low-pass now reaches the submixer directly, so the sum at its input is scaled down.
        connectPorts(p.lpfIn, p.noiseOut);
        connectPorts(p.hpfIn, p.spreadOut);
        connectPorts(p.hpfIn, p.noiseOut);
        connectPorts(p.submixerIn, p.lpfOut);
        setPortGain(p.submixerIn, kParallelSumGain);
        break;
    case 2: // "HPF Noise"
        // The noise goes to the high-pass alone, while the low-pass passes straight to the
        // submixer at unit gain.
        connectPorts(p.hpfIn, p.noiseOut);
        connectPorts(p.submixerIn, p.lpfOut);
        setPortGain(p.submixerIn, 1.0f);
        break;
    default:
        break;
    }
}

// Selects what the layer's amplifier hears: the crossover's mixed output alone, or the submixer
// and the sub filter summed at its input. All three links are removed first, so calling it again
// with the same value does not stack connections.
void VelmoraGraph::setOscCrossover(int layer, bool on)
{
    if (!validLayer(layer))
        return;
    if (Param* param = layers[layer].crossoverParam)
        setParamValue(param, on ? 1.0f : 0.0f);
    switches[layer].oscCrossover = on;
    const SwitchedPorts p = switchedPorts(layer);
    disconnectPorts(p.vcaIn, p.submixerOut);
    disconnectPorts(p.vcaIn, p.subFilterOut);
    disconnectPorts(p.vcaIn, p.crossoverOut);
    if (on)
    {
        connectPorts(p.vcaIn, p.crossoverOut);
    }
    else
    {
        connectPorts(p.vcaIn, p.submixerOut);
        connectPorts(p.vcaIn, p.subFilterOut);
    }
}

void VelmoraGraph::setSubOctave(int layer, int mode)
{
    if (!validLayer(layer))
        return;
    const SwitchedPorts p = switchedPorts(layer);
    Param* octave = layers[layer].subOctaveParam;
    // The octave parameter holds 2 for the modes at -1 and 1 for the mode at -2, one step per
    // octave. The linked mode differs from plain -1 only in the extra connection from the
    // frequency splitter to the sub's semitone input.
    switch (mode)
    {
    case 0: // "-1"
        disconnectPorts(p.subSemi, p.freqOut);
        if (octave != nullptr)
            setParamValue(octave, 2.0f);
        break;
    case 1: // "-1 Linked": a repeated call links twice; callers compare first
        connectPorts(p.subSemi, p.freqOut);
        if (octave != nullptr)
            setParamValue(octave, 2.0f);
        break;
    case 2: // "-2"
        disconnectPorts(p.subSemi, p.freqOut);
        if (octave != nullptr)
            setParamValue(octave, 1.0f);
        break;
    default:
        break;
    }
    switches[layer].subOctave = mode;
}

// Mode 0 is off, 1 is legato, and 2 is legato with the envelopes' continue flag set. Each layer
// has its own legato setting: the first uses the main one and the second the auxiliary one. Mode 2
// on the second layer, for instance, sets the flag on its volume and filter envelopes but clears
// it on its modulation envelope.
void VelmoraGraph::setLegatoMode(int layer, int mode)
{
    if (!validLayer(layer))
        return;
    if (mode >= 0 && mode <= 2)
    {
        const bool legato = mode != 0;
        const bool add = mode == 2;
        Layer& L = layers[layer];
        if (layer == 0)
            setLegato(legato);
        else
            setLegatoAux(legato);
        if (L.volumeEnvelope != nullptr)
            L.volumeEnvelope->setContinueFlag(add);
        if (L.filterEnvelope != nullptr)
            L.filterEnvelope->setContinueFlag(add);
        // Layer 2's modulation envelope stays out of "Add".
        if (L.modEnvelope != nullptr)
            L.modEnvelope->setContinueFlag(add && layer == 0);
    }
    switches[layer].legatoMode = mode;
}

// Keeps three things in step: the recorded switch, the parameter, and the gain of the accent
// channeler's input, which is 1 or 0 and so opens or closes the path.
void VelmoraGraph::setAccent(int layer, bool on)
{
    if (!validLayer(layer))
        return;
    switches[layer].accent = on;
    if (Param* param = layers[layer].accentParam)
    {
        setParamValue(param, on ? 1.0f : 0.0f);
        // The port holds the new value before the next block; off the audio thread the next
        // render writes it instead.
        if (changesInPlace())
        {
            // Processing the parameter here writes its port at once. The flag is set first so that
            // the node counts as due for rendering.
            param->needsRender = 1;
            param->process();
        }
    }
    setPortGain(layerPort(layer, LayerPort::accentChanneler, ChannelerNode::portIn), on ? 1.0f : 0.0f);
}

// Works on the controller's input, whereas setAccent works on the channeler's, so neither call
// overwrites the other's gain. It covers both layers together and writes no parameter.
void VelmoraGraph::setDefaultAccentEnabled(bool on)
{
    defaultAccentEnabled = on;
    // The accent controllers' one port is their input.
    for (int layer = 0; layer < 2; ++layer)
        setPortGain(layerPort(layer, LayerPort::accentController, 0), on ? 1.0f : 0.0f);
}

void VelmoraGraph::setSubFilterMode(int layer, int type)
{
    if (Param* param = layers[layer != 0 ? 1 : 0].subFilterModeParam)
        setParamValue(param, static_cast<float>(type));
}

// The answer comes from the filter node itself and not from the parameter that setSubFilterMode
// writes. Any layer other than 0 means the second one, and an absent filter reads as type 0.
int VelmoraGraph::getSubFilterMode(int layer) const
{
    const SVFNode* svf = layers[layer != 0 ? 1 : 0].subSvf;
    return svf != nullptr ? svf->getCurrentType() : 0;
}

// The parameter counts octaves from 3, so index 0, 1 or 2 is stored as 3, 4 or 5. Other indices
// are ignored and leave the value as it was.
void VelmoraGraph::setOsc2Octave(int layer, int index)
{
    if (!validLayer(layer) || index < 0 || index > 2)
        return;
    if (Param* param = layers[layer].osc2OctaveParam)
        setParamValue(param, 3.0f + static_cast<float>(index));
}

// Undoes the offset of setOsc2Octave: a value of 5 gives index 2. An absent parameter reads as
// index 0.
int VelmoraGraph::getOsc2Octave(int layer)
{
    Param* param = layers[layer != 0 ? 1 : 0].osc2OctaveParam;
    return param != nullptr ? truncateToInt(param->getLatestMappedValue() - 3.0f) : 0;
}

void VelmoraGraph::setCompEnabled(bool on)
{
    if (compressor == nullptr)
        return;
    // Compares both the stored flag and the node's own state, so a difference between the two is
    // still corrected. A call that changes nothing returns before noteActivity and does not wake a
    // resting graph.
    if (compEnabled == on && compressor->isEnabled() == on)
        return;
    compEnabled = on;
    compressor->setEnabled(on);
    noteActivity();
}

void VelmoraGraph::setChorusExpand(bool on)
{
    // Acts only on a real change, since noteActivity would otherwise wake a resting graph for
    // nothing. setDelayStereo follows the same pattern.
    if (chorus != nullptr && chorus->isExpand() != on)
    {
        chorus->setExpand(on);
        noteActivity();
    }
}

void VelmoraGraph::setDelayStereo(bool on)
{
    if (delay != nullptr && delay->isStereo() != on)
    {
        delay->setStereo(on);
        noteActivity();
    }
}

void VelmoraGraph::setKeyboardCorrection(float value)
{
    if (keyboardCorrection != nullptr)
        setParamValue(keyboardCorrection, value);
}

void VelmoraGraph::setHold(float value)
{
    if (holdParam != nullptr)
        setParamValue(holdParam, value);
}

void VelmoraGraph::setVoiceAllocationMode(int mode)
{
    if (mode == voiceAllocationMode.load())
        return;
    // The keyboard carries both requests out on the audio thread, reset first.
    if (keyBoard != nullptr)
        keyBoard->resetVoiceAllocation();
    // The new mode is stored between the two requests, so that the rebuild, asked for last, finds
    // it in place. An unchanged mode returned earlier and leaves the voices alone.
    voiceAllocationMode.store(mode);
    if (keyBoard != nullptr)
        keyBoard->rebuildVoices();
}

// Turns the reference pitch into the stored tuning offset. The factor 0.0833 is 1/12, from notes
// to octaves: a distance of 12 notes is stored as 0.5, which the doubled connections turn back
// into one octave. A reference of 440 Hz gives exactly 0, the parameter's default.
void VelmoraGraph::setBaseFrequency(float hz)
{
    baseFrequency = hz;
    // Half the offset in octaves; each pitch input takes baseTuning twice.
    if (baseTuning != nullptr)
        setParamValue(baseTuning, (tuningNote(440.0f) - tuningNote(hz)) * 0.083333336f * 0.5f);
}

// ---------------------------------------------------------------- tempo-synced modulators

syncedEffect* VelmoraGraph::modulatorEffect(int i) const
{
    // Numbers the ten modulators in one row: 0 to 5 are the LFOs, three per layer, and 6 to 9 the
    // random sources, two per layer. Index 4 is thus the second LFO of the second layer, and 9 the
    // second random source of that layer. The index is not checked, so callers stay within 0 to 9.
    if (i < 6)
    {
        LFOShapeNode* lfo = layers[i / 3].lfos[i % 3];
        return lfo != nullptr ? &lfo->effect : nullptr;
    }
    RandomCVNode* random = layers[(i - 6) / 2].randoms[(i - 6) % 2];
    return random != nullptr ? &random->effect : nullptr;
}

Param* VelmoraGraph::modulatorSync(int i) const
{
    // Uses the same numbering as modulatorEffect, as does modulatorRate, so one index gives the
    // effect, sync and rate of the same modulator. A change to one mapping has to be made in all
    // three.
    return i < 6 ? layers[i / 3].lfoSync[i % 3] : layers[(i - 6) / 2].randomSync[(i - 6) % 2];
}

Param* VelmoraGraph::modulatorRate(int i) const
{
    return i < 6 ? layers[i / 3].lfoRate[i % 3] : layers[(i - 6) / 2].randomRate[(i - 6) % 2];
}

// Aligns each tempo-synced modulator with the given song position, using its current rate. Those
// running free are left alone, and so are those with a missing sync, rate or effect.
void VelmoraGraph::syncLfoPhases(float ppq)
{
    for (int i = 0; i < 10; ++i)
    {
        Param* sync = modulatorSync(i);
        Param* rate = modulatorRate(i);
        syncedEffect* effect = modulatorEffect(i);
        if (sync == nullptr || rate == nullptr || effect == nullptr || !(sync->getMappedValue() > 0.0f))
            continue;
        effect->resyncToPosition(ppq, rate->getMappedValue());
    }
}

// Restarts every synced modulator and then aligns it to the position. The alignment comes second
// so that it has the last word on the phase.
void VelmoraGraph::restartSyncedLfos(float ppq)
{
    for (int i = 0; i < 10; ++i)
    {
        Param* sync = modulatorSync(i);
        syncedEffect* effect = modulatorEffect(i);
        if (sync != nullptr && effect != nullptr && sync->getMappedValue() > 0.0f)
            effect->restartPhase();
    }
    syncLfoPhases(ppq);
}

// ================================================================ read-outs

float VelmoraGraph::getOutputLevelDb(int channel) const
{
    if (downMixer == nullptr)
        return -std::numeric_limits<float>::infinity();
    // Channel 1 is the right side and any other number the left. The factor 8.685889 is 20 divided
    // by the natural logarithm of 10, so a peak of 0.5 gives about -6.02 dB. A peak of 0 gives
    // minus infinity, the same answer as without a mixer.
    const float level = channel == 1 ? downMixer->getPeakRight() : downMixer->getPeakLeft();
    return std::log(level) * 8.685889f;
}

float VelmoraGraph::getOutputCorrelation() const { return downMixer != nullptr ? downMixer->getCorrelation() : 0.0f; }

float VelmoraGraph::getSaturationAmount(int layer) const
{
    const SaturationNode* s = layers[layer != 0 ? 1 : 0].saturation;
    return s != nullptr ? s->getMeter() : 0.0f;
}

float VelmoraGraph::getCompressorReduction() const
{
    return compressor != nullptr ? compressor->getGainReduction() : 0.0f;
}

// The index goes to the meter node unchecked; without that node every reading is 0.
float VelmoraGraph::getMeterValue(int index) const { return ksystem != nullptr ? ksystem->getLevel(index) : 0.0f; }

float VelmoraGraph::getChorusReadout() const { return chorus != nullptr ? chorus->getLfoDisplay() : 0.0f; }

float VelmoraGraph::getChorusModulation() const
{
    // The expand path's level; the node writes it once per block.
    return chorus != nullptr ? chorus->ensembleSettings.level : 0.0f;
}

float VelmoraGraph::getDelayReadout() const { return delay != nullptr ? delay->getTempoBlink() : 0.0f; }

bool VelmoraGraph::isChorusExpand() const { return chorus != nullptr && chorus->isExpand(); }

bool VelmoraGraph::isDelayStereo() const { return delay != nullptr && delay->isStereo(); }

float VelmoraGraph::getKeyboardCorrection()
{
    return keyboardCorrection != nullptr ? keyboardCorrection->getLatestMappedValue() : 0.0f;
}

float VelmoraGraph::getLfoOutput(int layer, int index) const
{
    // The index is checked because it addresses an array of three, while the layer is folded to 0
    // or 1. A bad index gives the same 0 as an absent LFO.
    if (index < 0 || index > 2)
        return 0.0f;
    const LFOShapeNode* lfo = layers[layer != 0 ? 1 : 0].lfos[index];
    return lfo != nullptr ? lfo->getLastOutput() : 0.0f;
}

float VelmoraGraph::getRandomOutput(int layer, int index) const
{
    if (index < 0 || index > 1)
        return 0.0f;
    const RandomCVNode* random = layers[layer != 0 ? 1 : 0].randoms[index];
    return random != nullptr ? random->getDisplayValue() : 0.0f;
}

int VelmoraGraph::getRandomMode(int layer, int index) const
{
    if (index < 0 || index > 1)
        return 0;
    // Goes through randomModeOf, so a source without a mode parameter reads as stepped.
    return randomModeOf(layers[layer != 0 ? 1 : 0].randoms[index]);
}
} // namespace velmora
