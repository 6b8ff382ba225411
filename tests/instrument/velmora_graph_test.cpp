// The instrument graph's structure: the build's ready line, every node slot, the descriptor and
// endpoint wiring against the names the tables give, the explicit connections and fixed gains.

#include "instrument_fixture.h"

#include "engine/port.h"
#include "instrument/layer_nodes.h"
#include "nodes/accent.h"
#include "nodes/attenuators.h"
#include "nodes/channeler.h"
#include "nodes/envelopes.h"
#include "nodes/ladder.h"
#include "nodes/oscillators.h"
#include "nodes/svf.h"
#include "nodes/synth_node.h"
#include "nodes/trunk.h"
#include "nodes/vca.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

using namespace velmora;
using namespace velmora::test;

namespace
{
// "node.port" as the tables name a node's port, or the parameter's id for a parameter's port.
std::string portLabel(Graph& g, int index)
{
    // Resolves the owner afresh from the port index, so a label describes the wiring as built and
    // can be held against the names in the tables.
    Port* port = g.getPort(index);
    // Gives a readable mismatch in the failure message instead of dereferencing a null owner.
    if (port->owner == nullptr)
        return "<no owner>";
    // Owners with a non-zero deferred field are the parameters, which the tables name by id alone,
    // without a port part.
    if (port->owner->deferred != 0)
        return port->owner->name;
    return port->owner->name + "." + port->name;
}

// How often `source` feeds `destination`.
int sourceCount(Graph& g, int destination, int source)
{
    // A source is recorded in one of two lists: as a port in impedanceSources, or as its owning
    // node in paramSources. Both are searched and the hits added, so a connection made twice
    // counts as 2 rather than merely as present.
    Port* d = g.getPort(destination);
    Port* s = g.getPort(source);
    int n = int(std::count(d->impedanceSources.begin(), d->impedanceSources.end(), s));
    n += int(std::count(d->paramSources.begin(), d->paramSources.end(), s->owner));
    return n;
}

// Builds one instrument for the whole suite, because the graph is large and the tests only inspect
// it. Tests added here must leave it unchanged: several expect the state right after the build,
// such as parameters at their defaults and accents off.
class InstrumentStructure : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { instrument = new Instrument(); }
    static void TearDownTestSuite()
    {
        delete instrument;
        // Cleared so that no dangling pointer remains once the suite is over.
        instrument = nullptr;
    }
    static Instrument* instrument;
    VelmoraGraph& graph() { return instrument->graph; }
};
// A static data member that is not inline needs this one definition outside the class.
Instrument* InstrumentStructure::instrument = nullptr;
} // namespace

TEST_F(InstrumentStructure, BuildPrintsTheReadyLineAndNothingElse)
{
    // Compares the entire captured output, so one extra warning during the build fails the test.
    EXPECT_EQ(instrument->startOutput, "graph Velmora signal path ready! created 300 nodes (expected 300 from enum), "
                                       "and 813 ports (expected 813 from enum)\n");
    EXPECT_TRUE(graph().isReady());
    EXPECT_EQ(graph().getNodeIndexMax(), 300);
    EXPECT_EQ(graph().getPortIndexMax(), 813);
    // Ports are numbered from 0, so the output is the last of the 813.
    EXPECT_EQ(graph().getOutputPortIndex(), 812);
    EXPECT_EQ(graph().getNumVoices(), 2.0f);
    EXPECT_EQ(graph().getNodeCount(), 300u);
    EXPECT_EQ(graph().getParamCount(), 181u);
}

TEST_F(InstrumentStructure, EveryNodeSlotHoldsOneDistinctNodeAndEveryPortHasItsOwner)
{
    std::set<Node*> seen;
    for (int i = 0; i < 300; ++i)
    {
        Node* node = graph().getNode(i);
        ASSERT_NE(node, nullptr) << "slot " << i;
        EXPECT_EQ(node->index, i);
        // insert reports false for a node already seen, which catches one node placed in two
        // slots.
        EXPECT_TRUE(seen.insert(node).second) << "slot " << i << " repeats " << node->name;
    }
    for (int p = 0; p < 813; ++p)
    {
        Port* port = graph().getPort(p);
        // Stops here on a port that no node has claimed; the loop covers the whole range 0 to 812.
        ASSERT_NE(port->owner, nullptr) << "port " << p;
        EXPECT_EQ(port->index, p);
    }
    // A few slots the other parts of the system address by number.
    EXPECT_EQ(graph().getNode(170)->name, "syn");
    // Written as literal numbers on purpose: a node inserted in the middle of the order would
    // shift these slots and show up here.
    EXPECT_EQ(graph().getNode(232)->name, "trunk");
    EXPECT_EQ(graph().getNode(233)->name, "downsample");
    EXPECT_EQ(graph().getNode(12)->name, "controlsto0_envelopes_t");
    EXPECT_EQ(graph().getNode(219)->name, "synthAccentRelay");
    EXPECT_EQ(graph().getNode(174)->name, "cv0");
    EXPECT_EQ(graph().getNode(210)->name, "cv7Random");
    EXPECT_EQ(portLabel(graph(), 812), "downsample.out");
}

TEST_F(InstrumentStructure, EachDescriptorDrivesThePortItsRowNames)
{
    const auto& params = graph().getDescriptorParams();
    // The parameters, the descriptors and kDescriptorRows run in parallel, index for index. The
    // sizes are checked first because the loop uses one index for all three.
    ASSERT_EQ(params.size(), size_t(kNumDescriptors));
    ASSERT_EQ(graph().getDescriptors().size(), size_t(kNumDescriptors));
    for (int i = 0; i < kNumDescriptors; ++i)
    {
        const DescriptorRow& row = kDescriptorRows[i];
        SCOPED_TRACE(row.id);
        Param* p = params[size_t(i)];
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->name, row.id);
        // The node slot must hold the parameter object itself, not merely a node of the same name.
        EXPECT_EQ(graph().getNode(row.node), p);
        EXPECT_EQ(p->portIndex, row.outputPort);
        Port* dest = graph().getPort(row.destPort);
        ASSERT_NE(dest->owner, nullptr);
        // The row gives its destination twice, by port number and by name. Comparing the two
        // catches a number that has drifted to a neighbouring port.
        EXPECT_EQ(dest->owner->name, row.destNode);
        EXPECT_EQ(dest->name, row.destPortName);
        // Only the master volume is wired twice (descriptor and explicit row 134).
        EXPECT_EQ(sourceCount(graph(), row.destPort, row.outputPort), row.destPort == 807 ? 2 : 1);
        // The parameter starts at the row's default.
        EXPECT_EQ(p->getValue(), row.defaultValue);
    }
}

TEST_F(InstrumentStructure, EndpointPortsAreTheNamedNodePorts)
{
    const ModEndpoint* sources = graph().getModSources();
    const ModEndpoint* destinations = graph().getModDestinations();
    ASSERT_EQ(graph().getNumModSources(), 34);
    ASSERT_EQ(graph().getNumModDestinations(), 113);
    // Compares one built endpoint with its table row, field by field. Sources and destinations
    // share it.
    const auto check = [&](const EndpointRow& row, const ModEndpoint& e) {
        SCOPED_TRACE(std::string(row.group) + " / " + row.name);
        EXPECT_EQ(e.port, row.port);
        EXPECT_EQ(e.kind, row.kind);
        EXPECT_EQ(e.scale, row.scale);
        EXPECT_EQ(e.group, row.group);
        EXPECT_EQ(e.name, row.name);
        // Negative ports are markers, -1 for none and -2 for the constant source, and must not be
        // looked up in the graph.
        if (row.port >= 0)
        {
            // portLabel leaves out the port part for a parameter, so a row that pointed at a
            // parameter's port would fail here.
            EXPECT_EQ(portLabel(graph(), row.port), std::string(row.portNode) + "." + row.portName);
        }
    };
    // The literal bounds are covered by the two size assertions above.
    for (int i = 0; i < 34; ++i)
        check(kModSourceRows[i], sources[i]);
    for (int i = 0; i < 113; ++i)
        check(kModDestinationRows[i], destinations[i]);
}

TEST_F(InstrumentStructure, ExplicitConnectionsJoinTheNamedPorts)
{
    for (int i = 0; i < kNumConnections; ++i)
    {
        const ConnectionRow& row = kConnectionRows[i];
        // Rows are numbered from 1 in the messages, so "row 134" is index 133.
        SCOPED_TRACE("row " + std::to_string(i + 1));
        // Checks that number and name in the row agree before the wiring itself is counted.
        EXPECT_EQ(portLabel(graph(), row.source), row.sourceName);
        EXPECT_EQ(portLabel(graph(), row.destination), row.destinationName);
        int expected = 1;
        if (row.source == 5 && row.destination == 807)
            expected = 2; // the volume parameter is wired twice on purpose
        if (row.source == 13)
            expected = 2; // the tuning offset is stored halved and taken twice
        // An exact count, so a missing connection and an accidental second one, which would double
        // the signal, both fail.
        EXPECT_EQ(sourceCount(graph(), row.destination, row.source), expected);
    }
}

TEST_F(InstrumentStructure, FixedGainsAndTheirPorts)
{
    struct Case
    {
        int port;
        float gain;
    };
    // Many ports come in layer pairs 263 apart, the same distance the descriptor tables use: 189
    // and 452, 180 and 443, 202 and 465, 199 and 462. A gain changed for one layer normally has to
    // change for its twin too.
    const Case cases[] = {
        { 189, 0.501187f }, { 190, 0.501187f }, { 452, 0.501187f }, { 453, 0.501187f }, { 28, 1.304668f },
        { 29, 1.304668f },  { 39, 2.106202f },  { 40, 2.106202f },  { 180, 0.316228f }, { 443, 0.316228f },
        { 202, 0.190546f }, { 465, 0.190546f }, { 214, 0.794328f }, { 215, 0.794328f }, { 477, 0.794328f },
        { 478, 0.794328f }, { 785, 1.0f },      { 786, 1.0f },      { 295, 1.0f },      { 558, 1.0f },
        { 805, 1.0f },      { 806, 1.0f },
        // Both accents off after the build: the relay reaches neither controller.
        { 199, 0.0f },      { 462, 0.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("port " + std::to_string(c.port));
        Port* port = graph().getPort(c.port);
        // The flag is checked apart from the gain, because a fixed gain of 1.0 is not the same
        // state as no fixed gain.
        EXPECT_EQ(port->fixedGainOn, 1.0f);
        // The expected gains are written with six decimals, hence the small tolerance.
        EXPECT_NEAR(port->fixedGain, c.gain, 2e-6f);
    }
    // Unity until setDefaultAccentEnabled is first called.
    EXPECT_EQ(graph().getPort(201)->fixedGainOn, 0.0f);
    // Port 464 is the layer-2 twin of 201 (201 + 263).
    EXPECT_EQ(graph().getPort(464)->fixedGainOn, 0.0f);
}

TEST_F(InstrumentStructure, OutputsThatFeedNothing)
{
    // LFOs, layer random sources, CV blocks and the pitch-control channelers are read by the
    // modulation matrix and the CV link only.
    for (int port : { 255, 264, 273, 518, 527, 536, 279, 285, 542, 548, 170, 433, 599, 767 })
        EXPECT_FALSE(graph().getPort(port)->hasDestinations()) << "port " << port;
    // The graph's final output has nothing wired into it; sourceCount here is the port's own
    // method, not the helper above.
    EXPECT_EQ(graph().getPort(812)->sourceCount(), 0);
    // Port 808 feeds two destinations, 811 and 809, once each.
    EXPECT_EQ(sourceCount(graph(), 811, 808), 1);
    EXPECT_EQ(sourceCount(graph(), 809, 808), 1);
    // Must hold before block 3 is read below.
    ASSERT_EQ(graph().getCvBlocks().size(), 8u);
    EXPECT_EQ(graph().getCvBlocks()[3]->cv->name, "cv3");
    EXPECT_EQ(graph().getCvBlocks()[3]->lfo->name, "cv3Lfo");
    EXPECT_EQ(graph().getCvBlocks()[3]->lfo->onDemand, 1);
}

TEST_F(InstrumentStructure, DescriptorConversionsAndCurvesAreBound)
{
    const auto& d = graph().getDescriptors();
    // Descriptors are stored through a base type, and this cast is not checked at run time, so it
    // may be used only with the index of a Float row. Indices are those of kDescriptorRows.
    const auto& floatRow = [&](int i) -> const FloatParamDescriptor& {
        return static_cast<const FloatParamDescriptor&>(*d[size_t(i)]);
    };
    EXPECT_EQ(floatRow(148).minimum, 0.031622775f); // compThreshold, -30 dB
    EXPECT_EQ(floatRow(4).valueToText(0.1236f, 8), "1.23");
    // The descriptor applies the format's own conversion: 5 / 10 = 0.5.
    EXPECT_EQ(floatRow(4).textToValue("5"), 0.5f);
    EXPECT_FALSE(floatRow(0).textToValue("loud").has_value());
    EXPECT_EQ(floatRow(64).textToValue("0.05 Hz"), 0.0f); // a rate format
    EXPECT_FALSE(floatRow(64).textToValue("fast").has_value());
    EXPECT_EQ(floatRow(4).mapping(nullptr, 0.5f), 0.25f);     // level curve
    EXPECT_EQ(floatRow(153).mapping(nullptr, 0.75f), 0.5f);   // master volume
    // Row 0 has no curve, and its mapping must then be empty, so that it can be tested before a
    // call.
    EXPECT_FALSE(floatRow(0).mapping);
    const auto& stepped = static_cast<const SteppedParamDescriptor&>(*d[36]);
    EXPECT_EQ(stepped.textToValue("saw"), 4);
    const auto& toggle = static_cast<const ToggleParamDescriptor&>(*d[152]);
    EXPECT_TRUE(toggle.defaultOn);
    EXPECT_EQ(toggle.textToValue("ON"), 1);
    // The toggle descriptor returns a whole number and drops the fraction, so 7.9 becomes 7.
    EXPECT_EQ(toggle.textToValue("7.9"), 7);
    EXPECT_FALSE(toggle.textToValue("yes").has_value());
    // The glide coefficient follows the engine rate.
    const float rate = graph().timing.oversampledRate;
    // At value 0 the glide time is 1 ms, and the coefficient is that of a one-pole smoother. At a
    // rate of 96000, for example, 0.001 * 96000 = 96 samples give 1 - exp(-1/96), about 0.0104.
    // The rate is read from the graph because a fixed number would hold for one engine rate only.
    EXPECT_NEAR(floatRow(32).mapping(nullptr, 0.0f), 1.0f - std::exp(-1.0f / (0.001f * rate)), 1e-6f);
}

// The ports the switches re-patch, named by layer port and port enum, are the node ports their
// names say, in both layers.
TEST_F(InstrumentStructure, NamedLayerPortsAreTheNodePortsTheySay)
{
    // A port is given as the first port of its node in a layer plus an offset from the node's port
    // enum; layerPort adds the layer.
    struct Case
    {
        int firstPort, offset;
        const char* label; // after "synth1" / "synth2"
    };
    const Case cases[] = {
        { LayerPort::noiseSubAmp, AttenuatorNode::out0, "NoiseSubAmp.out0" },
        { LayerPort::noiseSubAmp, AttenuatorNode::in1, "NoiseSubAmp.in1" },
        { LayerPort::vcoAmp, AttenuatorNode::in0, "VcoAmp.in0" },
        { LayerPort::oscSpread, PanSpreadNode::portOut, "OscSpread.out" },
        { LayerPort::submixer, PassthroughNode::input, "Submixer.input" },
        { LayerPort::submixer, PassthroughNode::output, "Submixer.output" },
        { LayerPort::freqSplitter, PassthroughNode::output, "FreqSplitter.output" },
        { LayerPort::vca, VCANode::in0, "VcaNode.in0" },
        { LayerPort::subSvf, SVFNode::out, "SubSvfNode.out" },
        { LayerPort::subSvf, SVFNode::control, "SubSvfNode.control" },
        { LayerPort::crossover, CrossoverNode::mixedOutput, "CrossoverNode.mixedOutput" },
        { LayerPort::sub, VCO4Node::semi, "Sub.semi" },
        { LayerPort::accentChanneler, ChannelerNode::portIn, "AccentChanneler.in" },
        { LayerPort::accentController, 0, "AccentController.input" },
        { LayerPort::volumeEnvelope, ADSRNode::dec, "VolumeADSR.dec" },
        { LayerPort::filterEnvelope, ADSRNode::sus, "FilterADSR.sus" },
        { LayerPort::modEnvelope, DAHDSRNode::dec, "ModEnv.dec" },
        { LayerPort::modEnvelope, DAHDSRNode::sus, "ModEnv.sus" },
    };
    for (int layer = 0; layer < 2; ++layer)
    {
        const std::string s = layer == 0 ? "synth1" : "synth2";
        // The same label suffix must hold for both layers, so a node whose ports were ordered
        // differently in one layer would be found.
        for (const Case& c : cases)
            EXPECT_EQ(portLabel(graph(), VelmoraGraph::layerPort(layer, c.firstPort, c.offset)), s + c.label);
        // The shared ladders carry one layer on each of their paired ports.
        const std::string n = std::to_string(layer + 1);
        // These ladders exist once, so the layer selects a port within the node instead of another
        // node. Adding the layer to in1 or out1 relies on the enum placing the port for layer 2
        // directly behind: layer 1 gives "in2".
        EXPECT_EQ(portLabel(graph(), kLowPassFirstPort + VCFDualNode::in1 + layer), "synthLpfNode.in" + n);
        EXPECT_EQ(portLabel(graph(), kLowPassFirstPort + VCFDualNode::out1 + layer), "synthLpfNode.out" + n);
        EXPECT_EQ(portLabel(graph(), kHighPassFirstPort + VCFDualNode::in1 + layer), "synthHpfNode.in" + n);
    }
}
