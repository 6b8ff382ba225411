// The link on the real instrument: every output source and CV chain is found by its name, and
// two instruments exchange an LFO through the segment.

#include "cvlink/cv_link.h"

#include "engine/sound_device.h"
#include "engine/sugar.h"
#include "instrument/velmora_graph.h"
#include "nodes/lfo.h"
#include "platform/random_seed.h"
#include "segment_fixture.h"
#include "support/allocation_counter.h"
#include "support/block_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
// An instrument as the processor holds it, with its link, rendered sub-block by sub-block.
struct LinkedInstrument
{
    explicit LinkedInstrument(const std::string& base)
    {
        platform::setInjectedRandomSeed(1234);
        sugar = std::make_unique<Sugar>(&device, &graph, "velmoraSettings", "velmoraPatch", "Velmora", true, false,
                                        "", "", "", "");
        CaptureStdout quiet;
        sugar->start();
        quiet.take();
        EngineTiming& t = graph.timing;
        t.sampleRate = 48000.0f;
        t.hostBlockSize = 256;
        t.rateChanged = 1;
        t.update();
        link = std::make_unique<CVLink>("Tyrn", kTestHost, base);
        link->attachGraph(&graph);
    }
    ~LinkedInstrument()
    {
        link.reset();
        sugar.reset();
    }

    void renderHostBlock(int frames)
    {
        EngineTiming& t = graph.timing;
        t.hostBlockSize = frames;
        t.rateChanged = 1;
        t.update();
        graph.setBlockTiming(static_cast<uint32_t>(frames), nanos, position + frames, nanos + 1000000, 0.0, 0.0);
        int done = 0;
        for (int a = 0; done < frames && t.hostFrames > 0; ++a)
        {
            const int sub = t.hostFrames;
            link->beginSubBlock(a);
            graph.render(a == 0, graph.getOutputPortIndex(), scratch);
            link->endSubBlock(a);
            done += sub;
            t.hostBlockSize = frames - done;
            t.rateChanged = 1;
            t.update();
        }
        nanos += 1000000;
        position += frames;
    }

    SoundDevice device;
    VelmoraGraph graph;
    std::unique_ptr<Sugar> sugar;
    std::unique_ptr<CVLink> link;
    uint64_t nanos = 1'000'000'000ull;
    double position = 0.0;
    float scratch[2 * maxBlockFrames] {};
};

CVOutputRecord ownRecord(CVLink& link, int n)
{
    CVOutputRecord record;
    const ZNSharedMemory& m = *link.getSharedMemory();
    m.findEntry(m.getInstanceId()).copyPayload(record.bytes, static_cast<size_t>(n) * cvwire::recordSize,
                                               cvwire::recordSize);
    return record;
}
} // namespace

using CvInstrument = SegmentTest;

TEST_F(CvInstrument, EverySourceOfTheTablePublishesItsKind)
{
    useFakeClock(5'000'000'000);
    LinkedInstrument instrument(base);
    for (int round = 0; round < 2; ++round)
    {
        // Sources 1..8 on the outputs, then 9..16.
        for (int n = 0; n < 8; ++n)
            instrument.link->setOutputSource(n, 1 + 8 * round + n);
        fakeNowMillis.fetch_add(3);
        instrument.renderHostBlock(256);
        for (int n = 0; n < 8; ++n)
        {
            const int source = 1 + 8 * round + n;
            const std::string prefix = outputSourceId(source);
            const CVOutputRecord r = ownRecord(*instrument.link, n);
            const bool lfo = prefix.find("Lfo") != std::string::npos;
            const bool random = prefix.find("Random") != std::string::npos;
            EXPECT_EQ(r.lfo(), lfo) << prefix;
            EXPECT_EQ(r.random(), random) << prefix;
            EXPECT_EQ(r.envelope(), !lfo && !random) << prefix;
            EXPECT_STREQ(reinterpret_cast<const char*>(r.bytes + cvwire::recordNameOffset),
                         outputSourceNames()[static_cast<size_t>(source - 1)]);
        }
    }
}

TEST_F(CvInstrument, TwoInstrumentsExchangeAnLfo)
{
    useFakeClock(5'000'000'000);
    LinkedInstrument a(base);
    LinkedInstrument b(base);
    a.link->setOutputSource(0, 1); // S1 LFO1
    fakeNowMillis.fetch_add(3);
    a.renderHostBlock(128);
    b.link->requestRoutingChange(0, a.link->getSharedMemory()->getInstanceId(), 0);
    b.link->applyPendingRoutingChanges();
    b.link->timerUpdate();

    const Port* sent = a.graph.getPort(247 + LFOShapeNode::output); // "synth1Lfo1" output
    const Port* received = b.graph.getPort(599);                    // "cv0" out
    std::vector<float> sentBlocks;
    std::vector<float> receivedBlocks;
    for (int block = 0; block < 60; ++block)
    {
        fakeNowMillis.fetch_add(3);
        a.renderHostBlock(128);
        for (int f = 0; f < 512; ++f)
            sentBlocks.push_back(sent->buffer[f][0]);
        b.renderHostBlock(128);
        for (int f = 0; f < 512; ++f)
            receivedBlocks.push_back(received->buffer[f][0]);
    }
    // One sub-block per host block: the receiver runs from the phase the sender reached, i.e.
    // the sender's next block. The first blocks are held while the link settles.
    float largestError = 0.0f;
    float lo = 1e9f;
    float hi = -1e9f;
    for (size_t i = 4 * 512; i + 512 < sentBlocks.size(); ++i)
    {
        largestError = std::max(largestError, std::fabs(receivedBlocks[i] - sentBlocks[i + 512]));
        lo = std::min(lo, receivedBlocks[i]);
        hi = std::max(hi, receivedBlocks[i]);
    }
    EXPECT_LT(largestError, 1e-4f);
    EXPECT_GT(hi - lo, 0.1f) << "the exchanged LFO moves";
    EXPECT_EQ(b.link->getInputSourceName(0), "CV1: S1 LFO1");
}

// A CV input's source nodes hold port blocks only while the link routes the input: routing an
// input on and off while rendering takes them from blocks set aside on the message side and
// gives them back, without allocating on the audio thread, and the routed signal arrives.
TEST_F(CvInstrument, RoutingAnInputOnAndOffWhileRenderingLendsItsChainBlocksWithoutAllocating)
{
    useFakeClock(5'000'000'000);
    LinkedInstrument a(base);
    LinkedInstrument b(base);
    a.link->setOutputSource(0, 1); // S1 LFO1: a peer record the receiver follows with its own LFO
    const auto renderBoth = [&](int blocks) {
        long made = 0;
        for (int block = 0; block < blocks; ++block)
        {
            fakeNowMillis.fetch_add(3);
            a.renderHostBlock(128);
            made += allocationsDuring([&] { b.renderHostBlock(128); });
        }
        return made;
    };
    renderBoth(4); // both render before any routing
    b.link->setInputMode(0, 0); // centred: DC reads 0.5
    const Node* lfo = b.graph.getCvBlocks()[0]->lfo;
    ASSERT_NE(lfo, nullptr);
    EXPECT_FALSE(b.graph.isNodeEquipped(lfo)) << "an input nothing routes holds no blocks";

    const Port* received = b.graph.getPort(599); // "cv0" out
    struct Route
    {
        const char* name;
        int64_t source;
        float level; // what the input then holds: the LFO moves, DC stands still at 0.5
    };
    const Route routes[] = { { "a peer's LFO", a.link->getSharedMemory()->getInstanceId(), -1.0f },
                             { "DC", CVLink::kSourceDC, 0.5f } };
    for (const Route& route : routes)
    {
        SCOPED_TRACE(route.name);
        b.link->requestRoutingChange(0, route.source, 0);
        b.link->timerUpdate();
        EXPECT_EQ(renderBoth(40), 0) << "routed on";
        EXPECT_TRUE(b.graph.isNodeEquipped(lfo));
        float lo = 1e9f, hi = -1e9f;
        for (int f = 0; f < 512; ++f)
        {
            lo = std::min(lo, received->buffer[f][0]);
            hi = std::max(hi, received->buffer[f][0]);
        }
        if (route.level < 0.0f)
            EXPECT_GT(hi - lo, 1e-4f) << "the LFO moves";
        else
            EXPECT_TRUE(lo == route.level && hi == route.level) << lo << " " << hi;

        b.link->requestRoutingChange(0, 0, 0);
        b.link->timerUpdate();
        EXPECT_EQ(renderBoth(8), 0) << "routed off";
        EXPECT_FALSE(b.graph.isNodeEquipped(lfo)) << "the chain gave its blocks back";
        EXPECT_EQ(received->buffer[0][0], 0.0f);
        b.link->timerUpdate();
        EXPECT_EQ(b.graph.spareParkedBlocks(), 0) << "and the message side freed them";
        EXPECT_EQ(b.graph.getUnequippedNodes(), 0u);
    }
}
