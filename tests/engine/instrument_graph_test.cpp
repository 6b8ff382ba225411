#include "engine/instrument_graph.h"

#include "nodes/downsample.h"
#include "nodes/synth_node.h"
#include "nodes/trunk.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Small stand-ins on the standard nodes' fixed ports.
class StandInSynth : public Node
{
public:
    explicit StandInSynth(Graph* g) : Node(g, "stand-in synth", -1)
    {
        // Fills 17 consecutive output ports, 768 to 784, named p0 to p16. The loop count and
        // getNumPorts() have to agree.
        for (int i = 0; i < 17; ++i)
            initPort(InstrumentGraph::kSynthFirstPort + i, "p" + std::to_string(i), portOutput, 0.0f);
    }
    // Writes nothing, so a value that a test puts into the gate port's buffer by hand is not
    // overwritten from here.
    void process() override {}
    int getNumPorts() const override { return 17; }
};

// Claims the four trunk ports, 805 to 808, with three inputs and one output, so that the graph can
// be built without the real trunk.
class StandInTrunk : public Node
{
public:
    explicit StandInTrunk(Graph* g) : Node(g, "stand-in trunk", -1)
    {
        initPort(InstrumentGraph::kTrunkFirstPort + 0, "left", portInput, 0.0f);
        initPort(InstrumentGraph::kTrunkFirstPort + 1, "right", portInput, 0.0f);
        initPort(InstrumentGraph::kTrunkFirstPort + 2, "volume", portInput, 0.0f);
        initPort(InstrumentGraph::kTrunkFirstPort + 3, "out", portOutput, 0.0f);
    }
    void process() override {}
    int getNumPorts() const override { return 4; }
};

// Claims ports 811 and 812. Its output is the port that TestInstrument::getOutputPortIndex()
// names, so the two have to stay in step.
class StandInDownSample : public Node
{
public:
    explicit StandInDownSample(Graph* g) : Node(g, "stand-in down sample", -1)
    {
        initPort(InstrumentGraph::kDownSampleFirstPort + 0, "in", portInput, 0.0f);
        initPort(InstrumentGraph::kDownSampleFirstPort + 1, "out", portOutput, 0.0f);
    }
    void process() override {}
    int getNumPorts() const override { return 2; }
};

// The sink's four inputs take 600 to 603, clear of the descriptor parameters at 20 to 25 and of
// the standard nodes' ports from 768 up.
constexpr int kSinkFirstPort = 600;

// An instrument with the engine's sizes, stand-in standard nodes, a sink whose inputs receive
// the descriptor parameters, and the descriptors a test appends before start().
class TestInstrument : public InstrumentGraph
{
public:
    // The arrays are allocated in this constructor's body, where virtual calls already resolve to
    // the overrides below. From a base constructor they would not.
    explicit TestInstrument(bool standIns = true) : useStandIns(standIns) { allocateArrays(nullptr); }

    // Call once, after the descriptors have been appended: the parameters are created from them in
    // here, so a later push_back would not be picked up by this build.
    void start()
    {
        CaptureStdout quiet; // the build report lists the port indices the stand-ins leave free
        buildSignalPath();
        buildReport = quiet.take();
        timing.sampleRate = 44100.0f;
        timing.hostBlockSize = 128;
        timing.rateChanged = 1;
        // Runs after the three fields above are set, so that it works from the new rate and block
        // size.
        timing.update();
    }

    // The order matters: the instrument parameters come first because createSynthNode passes the
    // wheel parameters on, and the sink is added before the descriptor parameters that name its
    // ports as destinations.
    void buildSignalPath() override
    {
        addInstrumentParams();
        sink = static_cast<SinkNode*>(addNode("sink", new SinkNode(this, kSinkFirstPort, 4), 100));
        addOutputNodes();
        createDescriptorParams();
        finaliseSignalPath();
    }
    int getNodeIndexMax() const override { return 300; }
    int getPortIndexMax() const override { return 813; }
    int getOutputPortIndex() const override { return 812; }

    Node* createSynthNode(KeyBoard*& keyBoardOut) override
    {
        if (!useStandIns)
        {
            auto* synth = new SynthNode(this, arpParameters.get(), modWheelParam, pitchWheelParam);
            // The keyboard belongs to the synth node, so it is handed out through the reference
            // while the node itself is the return value.
            keyBoardOut = synth->getKeyBoard();
            return synth;
        }
        keyBoardOut = nullptr;
        return new StandInSynth(this);
    }
    Node* createTrunkNode() override
    {
        // The cast gives both branches a common type; the conditional operator cannot reconcile
        // pointers to two unrelated node classes by itself.
        return useStandIns ? static_cast<Node*>(new StandInTrunk(this)) : new TrunkNode(this, kTrunkFirstPort);
    }
    Node* createDownSampleNode() override
    {
        return useStandIns ? static_cast<Node*>(new StandInDownSample(this))
                           : new DownSampleNode(this, kDownSampleFirstPort);
    }

    bool useStandIns;
    SinkNode* sink = nullptr;
    std::string buildReport;
};

// Reads lane 0 of the first frame only, which is enough for parameters that hold one steady value.
float portValue(Graph& g, int port) { return g.getPort(port)->read()[0][0]; }
} // namespace

TEST(InstrumentGraph, StandardParametersAndNodesSitAtTheirIndices)
{
    TestInstrument g;
    g.start();
    ASSERT_TRUE(g.isReady());

    // Has to match kStandardParams in order and length, because the loop below runs over that
    // table and uses the same index here.
    Param* members[] = { g.monoPolyParam,  g.legatoParam,     g.glideOnLegatoParam,
                         g.legatoAuxParam, g.pitchWheelParam, g.modWheelParam };
    for (size_t i = 0; i < std::size(kStandardParams); ++i)
    {
        const StandardParamRow& row = kStandardParams[i];
        SCOPED_TRACE(row.id);
        Param* p = g.getParam(row.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, members[i]);
        EXPECT_EQ(g.getNode(row.nodeIndex), p);
        EXPECT_EQ(p->portIndex, row.outputPort);
        EXPECT_EQ(p->isToggle, row.toggle ? 1 : 0);
        // A toggle is expected to start its range at 0 whatever its row gives as the minimum;
        // other rows use their own.
        EXPECT_EQ(p->getRange().min, row.toggle ? 0.0f : row.min);
        EXPECT_EQ(p->getRange().max, row.max);
        EXPECT_EQ(p->getValue(), 0.0f);
    }
    // Spelled out as a number, so a wrong minimum in the table itself is noticed; the loop above
    // compares against the table and would agree with it.
    EXPECT_EQ(g.getParam("pitchWheelParam")->getRange().min, -1.0f);

    // The indices are literals for the same reason: the member pointer, the lookup by index and
    // the lookup by name must all lead to one node.
    const struct
    {
        const char* name;
        int index;
        Node* member;
    } nodes[] = { { "syn", 170, g.syn }, { "trunk", 232, g.trunk }, { "downsample", 233, g.downsample } };
    for (const auto& n : nodes)
    {
        SCOPED_TRACE(n.name);
        ASSERT_NE(n.member, nullptr);
        EXPECT_EQ(g.getNode(n.index), n.member);
        EXPECT_EQ(g.findNode(n.name), n.member);
        EXPECT_EQ(n.member->getName(), n.name);
    }
    EXPECT_EQ(g.getEventNode(), g.syn);
    EXPECT_EQ(g.getRecorderNode(), nullptr);
}

TEST(InstrumentGraph, DescriptorsBecomeWiredParameters)
{
    TestInstrument g;
    auto& d = g.getDescriptors();
    // The default of 0.25 goes through the mapping, so port 600 should carry 0.25 * 4 = 1.0 and
    // not the raw value.
    d.push_back(std::make_unique<FloatParamDescriptor>(
        "cutoff", "Cutoff", 20, 20, kSinkFirstPort + 0, 0.0f, 1.0f, 0.25f, nullptr, nullptr,
        [](Sugar*, float v) { return v * 4.0f; }));
    // There is no mapping here, so the default of 3 should reach port 601 unchanged.
    d.push_back(std::make_unique<SteppedParamDescriptor>("mode", "Mode", 21, 21, kSinkFirstPort + 1, 0.0f, 4.0f, 3.0f,
                                                         5, nullptr, nullptr));
    // The two toggles differ in their default, so that true is seen to become 1.0 and false 0.0.
    d.push_back(std::make_unique<ToggleParamDescriptor>("hold", "Hold", 22, 22, kSinkFirstPort + 2, true, nullptr,
                                                        nullptr));
    d.push_back(std::make_unique<ToggleParamDescriptor>("off", "Off", 23, 23, kSinkFirstPort + 3, false, nullptr,
                                                        nullptr));
    // Destinations outside the port table connect nothing.
    d.push_back(std::make_unique<FloatParamDescriptor>("loose", "Loose", 24, 24, -1, 0.0f, 1.0f, 0.5f, nullptr,
                                                       nullptr, nullptr));
    // 9999 lies above the port limit of 813, while the -1 before it lies below the first port, so
    // both ends of the range are tried.
    d.push_back(std::make_unique<FloatParamDescriptor>("far", "Far", 25, 25, 9999, 0.0f, 1.0f, 0.5f, nullptr,
                                                       nullptr, nullptr));
    g.start();

    const auto& params = g.getDescriptorParams();
    ASSERT_EQ(params.size(), 6u);
    const char* ids[] = { "cutoff", "mode", "hold", "off", "loose", "far" };
    for (size_t i = 0; i < params.size(); ++i)
    {
        ASSERT_NE(params[i], nullptr) << i;
        EXPECT_EQ(params[i], g.getParam(ids[i]));
        // The parameters keep the order in which the descriptors were appended, with node indices
        // running from 20 to 25.
        EXPECT_EQ(params[i]->getIndex(), 20 + static_cast<int>(i));
    }
    EXPECT_EQ(params[0]->isToggle, 0);
    EXPECT_EQ(params[1]->getRange().steps, 5);
    EXPECT_EQ(params[2]->isToggle, 1);
    EXPECT_EQ(params[2]->getValue(), 1.0f);
    EXPECT_EQ(params[3]->getValue(), 0.0f);

    // The destination ports carry the parameters: the float through its mapping.
    EXPECT_FLOAT_EQ(portValue(g, kSinkFirstPort + 0), 1.0f);
    // No block has been rendered at this point: the values must be readable at the destinations
    // straight after start().
    EXPECT_FLOAT_EQ(portValue(g, kSinkFirstPort + 1), 3.0f);
    EXPECT_FLOAT_EQ(portValue(g, kSinkFirstPort + 2), 1.0f);
    EXPECT_FLOAT_EQ(portValue(g, kSinkFirstPort + 3), 0.0f);
    // Ports 24 and 25 are the outputs of "loose" and "far". The parameters themselves exist; only
    // their connections are absent.
    EXPECT_TRUE(g.getPort(24)->destinations.empty());
    EXPECT_TRUE(g.getPort(25)->destinations.empty());
}

TEST(InstrumentGraph, NoDescriptorsCreateNothing)
{
    TestInstrument g;
    g.start();
    EXPECT_TRUE(g.getDescriptorParams().empty());
    EXPECT_EQ(g.getParamCount(), std::size(kStandardParams));
    // The sink is still built without descriptors, so its four ports exist and must simply have
    // nothing feeding them.
    for (int p = kSinkFirstPort; p < kSinkFirstPort + 4; ++p)
        EXPECT_FALSE(g.getPort(p)->hasSources());
}

TEST(InstrumentGraph, DefaultAnswers)
{
    TestInstrument g;
    g.start();

    // monoPoly set to true means polyphonic. In the third row legato is requested as well and must
    // still read back as off.
    struct Row
    {
        bool monoPoly;
        bool legato;
        bool expectLegato;
    };
    // Legato, aux legato and glide-on-legato only count while the graph is not polyphonic.
    for (const Row& r : { Row { false, false, false }, Row { false, true, true }, Row { true, true, false } })
    {
        g.setMonoPoly(r.monoPoly);
        g.setLegato(r.legato);
        g.setLegatoAux(r.legato);
        g.setGlideOnLegato(r.legato);
        EXPECT_EQ(g.isMonoPolyOn(), r.monoPoly);
        EXPECT_EQ(g.isPolyphonic(), r.monoPoly);
        EXPECT_EQ(g.isLegato(), r.expectLegato);
        EXPECT_EQ(g.isLegatoAux(), r.expectLegato);
        EXPECT_EQ(g.isGlideOnLegato(), r.expectLegato);
    }

    // Only frame 0 of the gate port counts.
    Float4* gate = g.getPort(InstrumentGraph::kSynthGatePort)->buffer;
    // Frame 0 opens lanes 0 and 2, while frames 1 and 511 hold the opposite pattern. An answer
    // that looked at a later frame would therefore come out reversed.
    gate[0] = Float4(1.0f, 0.0f, 1.0f, 0.0f);
    gate[1] = Float4(0.0f, 1.0f, 0.0f, 1.0f);
    gate[511] = Float4(0.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_FALSE(g.isLaneSilent(0));
    EXPECT_TRUE(g.isLaneSilent(1));
    EXPECT_FALSE(g.isLaneSilent(2));
    EXPECT_TRUE(g.isLaneSilent(3));
    // Lane numbers outside 0 to 3 count as silent on either side.
    EXPECT_TRUE(g.isLaneSilent(4));
    EXPECT_TRUE(g.isLaneSilent(-1));

    // TestInstrument overrides none of the following, so these are the base class's answers:
    // features are off, a pitch passes through unmapped, and there are no modulation sources or
    // destinations.
    EXPECT_FALSE(g.isArpeggiatorOn());
    EXPECT_FALSE(g.isHoldOn());
    EXPECT_FALSE(g.toggleHold());
    EXPECT_FALSE(g.isKeyLegatoMode(3));
    EXPECT_EQ(g.getVoiceAllocationMode(), 0);
    EXPECT_EQ(g.mapPitch(1, 61.5f), 61.5f);
    EXPECT_EQ(g.getNumVoices(), 2.0f);
    EXPECT_EQ(g.getModSources(), nullptr);
    EXPECT_EQ(g.getNumModDestinations(), 0);

    // storeParamDefaults leaves the defaults alone.
    g.pitchWheelParam->setValue(0.5f);
    // The current value was moved to 0.5 first; had it been copied into the default, the check
    // below would see 0.5 instead of 0.
    g.storeParamDefaults();
    EXPECT_EQ(g.pitchWheelParam->getDefaultValue(), 0.0f);
}

TEST(ArpParameters, UnboundAnswersOffAndBoundParametersSwitch)
{
    TestInstrument g;
    g.start();
    InstrumentArpParameters& arp = *g.getArpParameters();
    EXPECT_FALSE(arp.isLatched());
    EXPECT_FALSE(arp.isRestartOnRelease());
    EXPECT_FALSE(arp.isStepOn(0));
    EXPECT_EQ(arp.getGateLength(), 0.0f);
    // Runs from -1 up to and including kStepCount, so one step number beyond each end is asked for
    // too and must also give 0.
    for (int step = -1; step <= ArpParameters::kStepCount; ++step)
    {
        EXPECT_EQ(arp.getStepGateOffset(step), 0.0f);
        EXPECT_EQ(arp.getStepVelocityOffset(step), 0.0f);
        EXPECT_EQ(arp.getStepTranspose(step), 0.0f);
    }
    for (int64_t s : arp.stepStates)
        EXPECT_EQ(s, 0);

    // Any non-zero mapped value switches on, a negative one too.
    Param* p = g.pitchWheelParam;
    // One parameter stands behind all four bindings. The pitch wheel suits this because its range
    // goes down to -1, which allows the negative value below.
    arp.latchParam = arp.restartParam = arp.gateLengthParam = arp.stepOnParam = p;
    for (float v : { -0.5f, 0.25f })
    {
        p->setValue(v);
        EXPECT_TRUE(arp.isLatched());
        EXPECT_TRUE(arp.isRestartOnRelease());
        EXPECT_TRUE(arp.isStepOn(7));
        // Unlike the switches, the gate length returns the value itself, sign included.
        EXPECT_EQ(arp.getGateLength(), v);
    }
    p->setValue(0.0f);
    EXPECT_FALSE(arp.isLatched());
    EXPECT_FALSE(arp.isStepOn(0));
}

TEST(InstrumentGraph, BuildsTheRealStandardNodes)
{
    // Declared before the graph and the driver, so it is destroyed after them and stays in force
    // for all the rendering here.
    ScopedFlushDenormals ftz;
    TestInstrument g(false);
    g.start();
    auto* synth = dynamic_cast<SynthNode*>(g.syn);
    ASSERT_NE(synth, nullptr);
    ASSERT_NE(dynamic_cast<TrunkNode*>(g.trunk), nullptr);
    ASSERT_NE(dynamic_cast<DownSampleNode*>(g.downsample), nullptr);
    EXPECT_EQ(g.getNode(170), g.syn);
    EXPECT_EQ(g.getNode(232), g.trunk);
    EXPECT_EQ(g.getNode(233), g.downsample);
    EXPECT_EQ(g.getEventNode(), g.syn);
    EXPECT_EQ(g.getKeyBoard(), synth->getKeyBoard());
    EXPECT_NE(g.getKeyBoard(), nullptr);
    // Their fixed ports: the voice front end 768..784, the trunk 805..808, the decimator 811..812.
    for (int p = 768; p <= 784; ++p)
        EXPECT_EQ(g.getPort(p)->getOwner(), g.syn) << p;
    for (int p = 805; p <= 808; ++p)
        EXPECT_EQ(g.getPort(p)->getOwner(), g.trunk) << p;
    for (int p = 811; p <= 812; ++p)
        EXPECT_EQ(g.getPort(p)->getOwner(), g.downsample) << p;

    // A drained key-slot-on reaches the voice front end: its lane's gate opens.
    BlockDriver driver(g, 44100.0, 128);
    // A first render without a message shows that the gate starts closed, so the opening seen
    // later comes from the message.
    driver.render(128, 128);
    EXPECT_TRUE(g.isLaneSilent(0));
    g.postMessage(0, -144, 0, 60.0f, 1.0f);
    // Posting only queues the message. It takes another render to drain it and to update the gate
    // port.
    driver.render(128, 128);
    EXPECT_FALSE(g.isLaneSilent(0));
}
