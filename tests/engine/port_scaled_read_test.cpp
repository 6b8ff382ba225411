/*
 * Checks that a port's readScaled() stands for the same block that read() produces. A probe node
 * calls both inside one process() call and stores copies of the values and the addresses handed
 * back, which the tests compare once rendering is done. The rig builds a small graph around the
 * probe, and each case then wires the probe's input differently. start() has to run before
 * anything touches the nodes, because their pointers are filled in by the build callback.
 */
#include "engine/graph.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr float kScaledProbeMark = -1234.5f; // what the probe leaves in its own block before reading

// Reads its input with readScaled and then with read(), keeping what each gave for the block.
class ScaledReadProbe : public Node
{
public:
    ScaledReadProbe(Graph* g, int first, float impedance) : Node(g, "probe", -1), firstPort(first)
    {
        initPort(firstPort, "in", portInput, impedance);
    }
    int getNumPorts() const override { return 1; }
    void process() override
    {
        Port* port = getPort(firstPort);
        const int n = timing->blockFrames;
        // Must precede readScaled(): if frame 0 still holds the mark afterwards, that call wrote
        // no sum into the port's own block.
        port->buffer[0] = Float4(kScaledProbeMark);
        last = port->readScaled();
        ownFrameAfterScaledRead = port->buffer[0];
        // Copied before read() runs, since frames may point into the very block that read() fills.
        scaledValues.assign(last.frames, last.frames + n);
        if (last.scaled)
            for (Float4& v : scaledValues)
                v = v * Float4(last.gain);
        const Float4* gathered = port->read();
        readValues.assign(gathered, gathered + n);
        readBlock = gathered;
    }
    Port* in() { return getPort(firstPort); }

    int firstPort;
    // Holds pointers into port buffers rather than frames, so the tests use it for identity and
    // scaledValues for contents.
    ScaledBlock last {};
    Float4 ownFrameAfterScaledRead;
    std::vector<Float4> scaledValues;
    std::vector<Float4> readValues;
    const Float4* readBlock = nullptr;
};

bool sameBlockBits(const std::vector<Float4>& a, const std::vector<Float4>& b)
{
    // Compares bits, so +0 and -0 differ and a NaN matches itself. Two empty vectors count as
    // equal, which is why the caller also checks for frames.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Float4)) == 0;
}

// Sources on ports 0 and 1 (a ramp each), a parameter, and the probe on port 2, registered
// before the sources when it reads them as feedback.
struct ScaledReadRig
{
    ScaledReadRig(float probeImpedance, bool probeFirst)
    {
        // The callback captures this, so the rig must stay at the address where it was
        // constructed.
        graph.build = [this, probeImpedance, probeFirst](TestGraph& g) {
            if (probeFirst)
                probe = g.add("probe", new ScaledReadProbe(&g, 2, probeImpedance));
            for (int i = 0; i < 2; ++i)
            {
                src[i] = g.add("src" + std::to_string(i), new SourceNode(&g, i));
                src[i]->setGenerator([i](int, int64_t frame) {
                    // Adding 1 to the frame keeps x above zero (0.37 at frame 0 of source 0), so 1
                    // / x stays finite.
                    const float x = 0.37f * static_cast<float>(frame + 1) + static_cast<float>(i);
                    return Float4(x, -x, 3.0f * x, 1.0f / x);
                });
            }
            if (!probeFirst)
                probe = g.add("probe", new ScaledReadProbe(&g, 2, probeImpedance));
            param = static_cast<Param*>(g.addParam("level", g.allocateNodeIndex(), 10, 0.0f, 1.0f, 0.25f, 0, {}));
        };
    }
    void start()
    {
        graph.start();
        driver = std::make_unique<BlockDriver>(graph, 44100.0, 128);
    }
    void renderBlocks(int count)
    {
        std::vector<float> out;
        for (int i = 0; i < count; ++i)
            driver->renderHostBlock(128, out);
    }

    TestGraph graph;
    SourceNode* src[2] = {};
    ScaledReadProbe* probe = nullptr;
    Param* param = nullptr;
    // Declared after graph so that it is destroyed before the graph it drives.
    std::unique_ptr<BlockDriver> driver;
};
} // namespace

TEST(PortScaledRead, HandsBackTheSourceAndGainOnlyForOneScaledSourceThatHasRun)
{
    enum Wiring
    {
        unitySource,
        scaledSource,
        fixedGainSource,
        feedbackSource,
        parameterSource,
        twoSources,
        sourceAndSummed,
    };
    struct Case
    {
        const char* what;
        Wiring wiring;
        float probeImpedance;
        bool scaled;
        // The factor the reader still has to apply, hence 1 whenever scaled is false.
        float gain;
    };
    const Case cases[] = {
        { "unity source, in place", unitySource, 0.0f, false, 1.0f },
        { "one source through the impedance divider", scaledSource, 3.0f, true, 0.75f },
        { "one source through a fixed gain", fixedGainSource, 1.0f, true, 0.3f },
        { "feedback source", feedbackSource, 1.0f, false, 1.0f },
        { "parameter source", parameterSource, 1.0f, false, 1.0f },
        { "two sources", twoSources, 1.0f, false, 1.0f },
        { "a source and a summed source", sourceAndSummed, 1.0f, false, 1.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScaledReadRig rig(c.probeImpedance, c.wiring == feedbackSource);
        rig.start();
        Port* in = rig.probe->in();
        Port* source = rig.src[0]->out();
        switch (c.wiring)
        {
        case parameterSource: in->connect(rig.graph.getPort(rig.param->portIndex)); break;
        case twoSources:
            in->connect(source);
            in->connect(rig.src[1]->out());
            break;
        case sourceAndSummed:
            in->connect(source);
            in->connectSummed(rig.src[1]->out());
            break;
        case fixedGainSource:
            in->connect(source);
            in->setFixedGain(0.3f);
            break;
        // Unity, scaled and feedback wirings share one plain connection; they differ by probe
        // impedance or by registration order.
        default: in->connect(source); break;
        }
        // Past the first 512 frames, so that a feedback read sees recorded frames.
        rig.renderBlocks(3);

        const ScaledBlock& got = rig.probe->last;
        EXPECT_EQ(got.scaled, c.scaled);
        EXPECT_EQ(got.gain, c.gain);
        // Frame by frame the very bits read() gives.
        EXPECT_TRUE(sameBlockBits(rig.probe->scaledValues, rig.probe->readValues));
        EXPECT_FALSE(rig.probe->readValues.empty());
        if (c.scaled)
        {
            EXPECT_EQ(got.frames, source->buffer);
            EXPECT_EQ(got.block, in->buffer);
            // The port's own block is left as it was.
            EXPECT_EQ(rig.probe->ownFrameAfterScaledRead[0], kScaledProbeMark);
        }
        else
        {
            // Unscaled means ready to use: both calls give the same address and no gain is left to
            // apply.
            EXPECT_EQ(got.frames, got.block);
            EXPECT_EQ(got.frames, rig.probe->readBlock);
        }
        if (c.wiring == unitySource)
        {
            // At gain 1 that address is the source's own buffer, so nothing was copied.
            EXPECT_EQ(got.frames, source->buffer);
        }
    }
}

TEST(PortScaledRead, StoreScaledLeavesWhatReadWouldHave)
{
    ScaledReadRig rig(1.0f, false);
    rig.start();
    rig.probe->in()->connect(rig.src[0]->out());
    rig.renderBlocks(1);
    // Called outside process(), while the source's buffer still holds the block just rendered;
    // impedances of 1 and 1 leave a gain of 0.5 to store.
    ScaledBlock block = rig.probe->in()->readScaled();
    ASSERT_TRUE(block.scaled);
    const int n = static_cast<int>(rig.probe->readValues.size());
    block.storeScaled(n);
    // Once the product is stored the gain must read 1, or a reader would apply 0.5 twice and get a
    // quarter.
    EXPECT_FALSE(block.scaled);
    EXPECT_EQ(block.gain, 1.0f);
    EXPECT_EQ(block.frames, rig.probe->in()->buffer);
    EXPECT_EQ(std::memcmp(block.frames, rig.probe->readValues.data(), sizeof(Float4) * static_cast<size_t>(n)), 0);
}
