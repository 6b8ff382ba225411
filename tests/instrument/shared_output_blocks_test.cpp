// A parameter's block holds its glide only between its first and last reader in a turn, so
// parameters whose readers' run places do not meet share blocks. Whatever glides at once, what
// the instrument plays must be what it plays when every parameter keeps a block of its own.

#include "instrument_fixture.h"

#include "engine/graph_message.h"
#include "nodes/svf.h"
#include "nodes/trunk.h"
#include "support/allocation_counter.h"
#include "support/measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kSharingRate = 48000.0;

// Every continuous parameter moved at once to its own place in its range (`shift` picks a
// different place each time), so that dozens glide through the same blocks.
void moveEveryParameterAtOnce(VelmoraGraph& g, int shift)
{
    for (uint32_t i = 0; i < g.getParamCount(); ++i)
    {
        Param* p = g.getParamByIndex(static_cast<int>(i));
        if (p == nullptr || p->isToggle != 0)
            continue;
        const ParamRange& r = p->getRange();
        const float at = static_cast<float>((static_cast<int>(i) * 37 + shift * 11) % 100) / 100.0f;
        g.setParamValue(p, r.min + (r.max - r.min) * at);
    }
}

struct GlideSession
{
    int block;
    int shifts; // how many times every parameter moves
};

// Notes with bend and mod wheel, the parameters moved while they sound, then a silence long
// enough for the graph to rest and a note that wakes it.
std::vector<float> playGlides(Instrument& inst, const GlideSession& s)
{
    std::vector<float> out = inst.render(4800, s.block, { { 10, 0x90, 45, 110 }, { 2000, 0x90, 57, 90 } });
    for (int k = 0; k < s.shifts; ++k)
    {
        moveEveryParameterAtOnce(inst.graph, k);
        const std::vector<float> more =
            inst.render(2400, s.block, { { inst.rendered + 100, 0xE0, 0, 100 }, { inst.rendered + 700, 0xB0, 1, 90 } });
        out.insert(out.end(), more.begin(), more.end());
    }
    const std::vector<float> rest = inst.render(48000 * 3, s.block, { { inst.rendered + 10, 0x80, 45, 0 },
                                                                      { inst.rendered + 20, 0x80, 57, 0 } });
    out.insert(out.end(), rest.begin(), rest.end());
    moveEveryParameterAtOnce(inst.graph, 5);
    const std::vector<float> wake = inst.render(9600, s.block, { { inst.rendered + 50, 0x90, 40, 100 } });
    out.insert(out.end(), wake.begin(), wake.end());
    return out;
}

int portsSharingBlocks(Graph& g)
{
    int n = 0;
    for (int p = 0; p < g.getPortIndexMax(); ++p)
        n += g.getPort(p)->sharesOutputBlock() ? 1 : 0;
    return n;
}

bool sameRenderBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
} // namespace

TEST(SharedOutputBlocks, GlidingParametersPlayAsWithBlocksOfTheirOwn)
{
    ScopedFlushDenormals ftz;
    for (const GlideSession s : { GlideSession { 256, 4 }, GlideSession { 32, 2 }, GlideSession { 1000, 3 } })
    {
        Instrument shared(77, true), own(77, false);
        ASSERT_GT(portsSharingBlocks(shared.graph), shared.graph.sharedOutputBlockCount());
        ASSERT_EQ(portsSharingBlocks(own.graph), 0);
        shared.prepare(kSharingRate, s.block);
        own.prepare(kSharingRate, s.block);
        const std::vector<float> a = playGlides(shared, s);
        const std::vector<float> b = playGlides(own, s);
        ASSERT_TRUE(allFinite(b)) << "block " << s.block;
        EXPECT_GT(rms(Instrument::channel(b, 0)), 1e-3) << "block " << s.block;
        EXPECT_TRUE(sameRenderBits(a, b)) << "block " << s.block;
    }
}

// A toggle's readers take its value, never its block: every toggle writes into one block, and
// switching them all, over and over while notes sound, plays what it plays when each toggle
// keeps a block of its own.
TEST(SharedOutputBlocks, TogglesShareOneBlockAndPlayAsWithBlocksOfTheirOwn)
{
    ScopedFlushDenormals ftz;
    Instrument shared(79, true), own(79, false);
    std::vector<int> toggles;
    for (uint32_t i = 0; i < shared.graph.getParamCount(); ++i)
        if (Param* p = shared.graph.getParamByIndex(static_cast<int>(i)); p != nullptr && p->isToggle != 0)
            if (const Port* out = shared.graph.getPort(p->portIndex); !out->keepsBlock)
                toggles.push_back(p->portIndex);
    ASSERT_GT(toggles.size(), 1u);
    const Float4* block = shared.graph.getPort(toggles[0])->getBuffer();
    for (const int t : toggles)
    {
        EXPECT_TRUE(shared.graph.getPort(t)->sharesOutputBlock()) << shared.graph.getPort(t)->getOwner()->name;
        EXPECT_EQ(shared.graph.getPort(t)->getBuffer(), block) << shared.graph.getPort(t)->getOwner()->name;
        EXPECT_NE(own.graph.getPort(t)->getBuffer(), block);
    }

    std::vector<std::vector<float>> outs;
    for (Instrument* inst : { &shared, &own })
    {
        inst->prepare(kSharingRate, 256);
        std::vector<float> out = inst->render(4800, 256, { { 10, 0x90, 45, 110 }, { 1200, 0x90, 57, 90 } });
        for (int k = 0; k < 6; ++k)
        {
            // Each toggle to its own pattern of on and off, so neighbours differ at each switch.
            for (size_t i = 0; i < toggles.size(); ++i)
                inst->graph.setParamValue(static_cast<Param*>(inst->graph.getPort(toggles[i])->getOwner()),
                                          static_cast<float>((i * 5 + static_cast<size_t>(k) * 3) / 2 % 2));
            const std::vector<float> more = inst->render(
                1900, k % 2 == 0 ? 256 : 32,
                { { inst->rendered + 40, 0x90, 40 + k, 100 }, { inst->rendered + 900, 0xE0, 0, 20 + 10 * k } });
            out.insert(out.end(), more.begin(), more.end());
        }
        outs.push_back(std::move(out));
    }
    ASSERT_TRUE(allFinite(outs[1]));
    EXPECT_GT(rms(Instrument::channel(outs[1], 0)), 1e-3);
    EXPECT_TRUE(sameRenderBits(outs[0], outs[1]));
}

// Ports their node neither reads nor writes (a CV input's level, the meter's output) hold no
// block of their own: they share the parking block, which nothing writes while notes play.
TEST(SharedOutputBlocks, PortsNothingReadsOrWritesHoldNoBlock)
{
    ScopedFlushDenormals ftz;
    Instrument inst(80, true);
    std::vector<Port*> unused;
    for (int p = 0; p < inst.graph.getPortIndexMax(); ++p)
        if (Port* port = inst.graph.getPort(p); port->unused)
            unused.push_back(port);
    ASSERT_GT(unused.size(), 1u);
    for (Port* port : unused)
    {
        EXPECT_TRUE(port->isParked()) << port->getOwner()->name << "." << port->getName();
        EXPECT_EQ(port->getBuffer(), unused[0]->getBuffer()) << port->getOwner()->name << "." << port->getName();
    }
    inst.prepare(kSharingRate, 256);
    const std::vector<float> out = inst.render(24000, 256, { { 10, 0x90, 45, 110 }, { 9000, 0xB0, 1, 100 } });
    EXPECT_GT(rms(Instrument::channel(out, 0)), 1e-3);
    const Float4* parking = unused[0]->getBuffer();
    for (int i = 0; i < maxBlockFrames; ++i)
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_EQ(parking[i][lane], 0.0f) << "frame " << i;
}

// A node that reads its inputs frame by frame never writes their blocks: the envelopes' knob,
// gate and trigger inputs all gather into one shared block. Whatever that block holds when a
// block starts (here NaN), the instrument plays the same bits.
TEST(SharedOutputBlocks, InputsReadFrameByFrameShareOneBlock)
{
    ScopedFlushDenormals ftz;
    Instrument poisoned(81, true), clean(81, true);
    std::vector<Port*> fed; // those with sources point at the block they gather into
    for (int p = 0; p < poisoned.graph.getPortIndexMax(); ++p)
        if (Port* port = poisoned.graph.getPort(p);
            port->gathersInShared() && port->getOwner()->readsInputsByFrame != 0 && !port->isSourceless())
            fed.push_back(port);
    ASSERT_GT(fed.size(), 6u);
    Float4* block = fed[0]->getBuffer();
    for (Port* port : fed)
        EXPECT_EQ(port->getBuffer(), block) << port->getOwner()->name << "." << port->getName();

    const std::vector<MidiEvent> notes { { 10, 0x90, 45, 110 }, { 3000, 0x90, 57, 90 }, { 9000, 0x80, 45, 0 },
                                         { 9100, 0x80, 57, 0 }, { 12000, 0x90, 40, 100 } };
    std::vector<std::vector<float>> outs;
    for (Instrument* inst : { &poisoned, &clean })
    {
        inst->prepare(kSharingRate, 256);
        std::vector<float> out;
        for (int b = 0; b < 96; ++b)
        {
            if (inst == &poisoned)
                std::fill(block, block + maxBlockFrames, Float4(std::numeric_limits<float>::quiet_NaN()));
            if (b == 20 || b == 50)
                moveEveryParameterAtOnce(inst->graph, b);
            const std::vector<float> more = inst->render(256, 256, notes);
            out.insert(out.end(), more.begin(), more.end());
        }
        outs.push_back(std::move(out));
    }
    ASSERT_TRUE(allFinite(outs[0]));
    EXPECT_GT(rms(Instrument::channel(outs[1], 0)), 1e-3);
    EXPECT_TRUE(sameRenderBits(outs[0], outs[1]));
}

// A routing made while rendering from a parameter with a shared block to a node that runs
// before its planned readers: the audio thread gives the parameter a block of its own, made
// by the thread that asked for the routing, and the sound stays what it is without sharing.
TEST(SharedOutputBlocks, AReaderOutsideThePlannedPlacesGetsTheParameterABlockOfItsOwn)
{
    ScopedFlushDenormals ftz;
    Instrument shared(78, true), own(78, false);
    VelmoraGraph& g = shared.graph;
    // The first shared parameter that an earlier node's connected input can read.
    Port* param = nullptr;
    int reader = -1;
    for (int p = 0; p < g.getPortIndexMax() && param == nullptr; ++p)
    {
        Port* candidate = g.getPort(p);
        if (!candidate->sharesOutputBlock())
            continue;
        for (int q = 0; q < g.getPortIndexMax(); ++q)
        {
            const Port* in = g.getPort(q);
            const Node* node = in->getOwner();
            if (node != nullptr && node->deferred == 0 && node->runPlace >= 0 && node->runPlace < candidate->liveFrom()
                && node->portsParked == 0 && node->keepsInputBlocks == 0 && node->inputsReadWith == nullptr
                && in->kind == portInput && in->hasSources() && !in->keepsBlock)
            {
                param = candidate;
                reader = q;
                break;
            }
        }
    }
    ASSERT_NE(param, nullptr);
    const int source = param->getIndex();

    std::vector<std::vector<float>> outs;
    for (Instrument* inst : { &shared, &own })
    {
        inst->prepare(kSharingRate, 256);
        std::vector<float> out = inst->render(4800, 256, { { 10, 0x90, 45, 110 } });
        out.reserve(out.size() + 48000);
        // Room in the routing's own lists: what is measured is the block alone.
        Port* in = inst->graph.getPort(reader);
        in->paramSources.reserve(in->paramSources.size() + 1);
        inst->graph.getPort(source)->destinations.reserve(inst->graph.getPort(source)->destinations.size() + 1);
        ASSERT_TRUE(inst->graph.postConnection(connectionKindConnect, inst->graph.getPort(reader),
                                               inst->graph.getPort(source)));
        moveEveryParameterAtOnce(inst->graph, 1);
        const long allocations = allocationsDuring([&] { inst->driver->renderHostBlock(256, out); });
        EXPECT_EQ(allocations, 0);
        inst->rendered += 256;
        const std::vector<float> more = inst->render(9600, 256, { { inst->rendered + 30, 0xE0, 0, 90 } });
        out.insert(out.end(), more.begin(), more.end());
        outs.push_back(std::move(out));
    }
    EXPECT_FALSE(param->sharesOutputBlock());
    EXPECT_EQ(g.getMissingOutputBlocks(), 0u);
    EXPECT_TRUE(sameRenderBits(outs[0], outs[1]));
}

namespace
{
// Outputs of running nodes that nothing reads: they write into the one block nothing reads.
std::vector<int> unreadOutputs(Graph& g)
{
    std::vector<int> found;
    for (int p = 0; p < g.getPortIndexMax(); ++p)
        if (const Port* port = g.getPort(p); port->sharesOutputBlock() && port->getOwner()->deferred == 0)
            found.push_back(p);
    return found;
}

// Every routing switch of both layers to another of its settings (each differs from the step before).
void flipEverySwitch(VelmoraGraph& g, int step)
{
    for (int layer = 0; layer < 2; ++layer)
    {
        g.setOscCrossover(layer, (step + layer) % 2 == 0);
        g.setFilterOrder(layer, (step + layer) % 3);
        g.setSubOctave(layer, (step + 2 * layer) % 3);
    }
}

// The delay's echoes cut short and the rest delay too, so that the graph rests soon after a note.
void restSoon(Instrument& inst)
{
    Param* feedback = inst.graph.getParam("synth1DelayFeedback");
    ASSERT_NE(feedback, nullptr);
    inst.graph.setParamValue(feedback, feedback->getRange().min);
    inst.graph.restAfterSeconds = 0.25f;
}

int crossoverMixedPort(VelmoraGraph& g, int layer)
{
    const char* name = layer == 0 ? "synth1CrossoverNode" : "synth2CrossoverNode";
    const auto* node = dynamic_cast<CrossoverNode*>(g.findNode(name));
    return node != nullptr ? node->firstPort + CrossoverNode::mixedOutput : -1;
}
} // namespace

// Outputs nothing reads share one block with the toggles. The routing switches, flipped on the
// rendering thread and from another thread, while notes sound and while the graph rests, give
// the crossovers' mixed outputs a reader: each gets a block of its own once, without allocating
// on the rendering thread, and the instrument plays what it plays when every port keeps its own.
TEST(SharedOutputBlocks, RoutingSwitchesGiveUnreadOutputsABlockAndPlayAsWithBlocksOfTheirOwn)
{
    ScopedFlushDenormals ftz;
    Instrument shared(83, true), own(83, false);
    const std::vector<int> unread = unreadOutputs(shared.graph);
    ASSERT_GE(unread.size(), 8u);
    EXPECT_TRUE(unreadOutputs(own.graph).empty());
    const Float4* nothingReads = shared.graph.getPort(unread[0])->getBuffer();
    for (const int p : unread)
        EXPECT_EQ(shared.graph.getPort(p)->getBuffer(), nothingReads) << shared.graph.getPort(p)->getName();
    for (const int layer : { 0, 1 })
        ASSERT_NE(std::find(unread.begin(), unread.end(), crossoverMixedPort(shared.graph, layer)), unread.end());

    std::vector<std::vector<float>> outs;
    for (Instrument* inst : { &shared, &own })
    {
        VelmoraGraph& g = inst->graph;
        restSoon(*inst);
        inst->prepare(kSharingRate, 256);
        std::vector<float> out = inst->render(4800, 256, { { 10, 0x90, 45, 110 }, { 1500, 0x90, 57, 90 } });
        const auto play = [&](int frames, std::vector<MidiEvent> events) {
            const std::vector<float> more = inst->render(frames, 256, events);
            out.insert(out.end(), more.begin(), more.end());
        };
        out.reserve(out.size() + 2 * 48000 * 12);
        for (int k = 0; k < 6; ++k)
        {
            // Even steps on the rendering thread (at once), odd ones from another (posted, made
            // by the next render): neither grows a list nor makes a block on the rendering thread.
            long made = 0;
            if (k % 2 == 0)
                made += allocationsDuring([&] { flipEverySwitch(g, k); });
            else
                std::thread([&] { flipEverySwitch(g, k); }).join();
            made += allocationsDuring([&] { inst->driver->renderHostBlock(256, out); });
            inst->rendered += 256;
            EXPECT_EQ(made, 0) << "step " << k;
            play(2400, { { inst->rendered + 300, 0x90, 40 + k, 100 } });
        }
        play(48000 * 4, { { inst->rendered + 10, 0x80, 45, 0 }, { inst->rendered + 20, 0x80, 57, 0 },
                          { inst->rendered + 30, 0x80, 40, 0 }, { inst->rendered + 40, 0x80, 41, 0 },
                          { inst->rendered + 50, 0x80, 42, 0 }, { inst->rendered + 60, 0x80, 43, 0 },
                          { inst->rendered + 70, 0x80, 44, 0 }, { inst->rendered + 80, 0x80, 45, 0 } });
        for (int k = 6; k < 10; ++k)
        {
            EXPECT_TRUE(g.isResting()) << "step " << k;
            if (k % 2 == 0)
                flipEverySwitch(g, k);
            else
                std::thread([&] { flipEverySwitch(g, k); }).join();
            play(2400, {});
            play(24000, {}); // rests again
        }
        play(4800, { { inst->rendered + 100, 0x90, 47, 100 } });
        outs.push_back(std::move(out));
    }
    for (const int layer : { 0, 1 })
        EXPECT_FALSE(shared.graph.getPort(crossoverMixedPort(shared.graph, layer))->sharesOutputBlock());
    EXPECT_EQ(shared.graph.getMissingOutputBlocks(), 0u);
    // A routing posted to an output that has left the shared block already makes no block.
    EXPECT_LE(shared.graph.spareUnreadBlockCount(), 2);
    ASSERT_TRUE(allFinite(outs[1]));
    EXPECT_GT(rms(Instrument::channel(outs[1], 0)), 1e-3);
    EXPECT_TRUE(sameRenderBits(outs[0], outs[1]));
}

// Each output nothing reads, given a reader that runs while the graph rests (the output trunk),
// connected on the rendering thread and posted from another thread as the instrument's routings
// do (both wake the graph), while notes sound and while the graph rests: the reader hears what it
// hears when every port keeps its own block, and the render that lends the block allocates
// nothing.
TEST(SharedOutputBlocks, AReaderOfAnUnreadOutputHearsWhatItsOwnBlockWouldHold)
{
    ScopedFlushDenormals ftz;
    Instrument shared(84, true), own(84, false);
    const std::vector<int> unread = unreadOutputs(shared.graph);
    ASSERT_GE(unread.size(), 8u);
    const int reader = InstrumentGraph::kTrunkFirstPort + TrunkNode::portLeft;

    std::vector<std::vector<float>> outs;
    for (Instrument* inst : { &shared, &own })
    {
        VelmoraGraph& g = inst->graph;
        restSoon(*inst);
        inst->prepare(kSharingRate, 256);
        std::vector<float> out = inst->render(4800, 256, { { 10, 0x90, 45, 110 } });
        out.reserve(out.size() + 2 * 48000 * 20);
        Port* in = g.getPort(reader);
        in->impedanceSources.reserve(in->impedanceSources.size() + unread.size());
        // The first of each phase at once (the spares made beforehand cover two such), the others
        // posted, each with its block made by the posting thread.
        const auto connect = [&](size_t i, size_t first) {
            Port* source = g.getPort(unread[i]);
            source->destinations.reserve(source->destinations.size() + 1);
            g.noteActivity();
            if (i == first)
                in->connect(source);
            else
                std::thread([&] { ASSERT_TRUE(g.postConnection(connectionKindConnect, in, source)); }).join();
        };
        const size_t half = unread.size() / 2;
        for (size_t i = 0; i < half; ++i)
        {
            connect(i, 0);
            const long allocations = allocationsDuring([&] { inst->driver->renderHostBlock(256, out); });
            EXPECT_EQ(allocations, 0) << g.getPort(unread[i])->getName();
            inst->rendered += 256;
            const std::vector<float> more =
                inst->render(2048, 256, { { inst->rendered + 100, 0xE0, 0, 20 + 8 * static_cast<int>(i) } });
            out.insert(out.end(), more.begin(), more.end());
        }
        // Silence until the graph rests, then the rest of the outputs, each while it rests.
        const std::vector<float> quiet = inst->render(48000 * 4, 256, { { inst->rendered + 10, 0x80, 45, 0 } });
        out.insert(out.end(), quiet.begin(), quiet.end());
        for (size_t i = half; i < unread.size(); ++i)
        {
            EXPECT_TRUE(g.isResting()) << g.getPort(unread[i])->getName();
            connect(i, half);
            const std::vector<float> more = inst->render(24000, 256);
            out.insert(out.end(), more.begin(), more.end());
        }
        const std::vector<float> wake = inst->render(4800, 256, { { inst->rendered + 100, 0x90, 40, 100 } });
        out.insert(out.end(), wake.begin(), wake.end());
        outs.push_back(std::move(out));
    }
    for (const int p : unread)
        EXPECT_FALSE(shared.graph.getPort(p)->sharesOutputBlock()) << shared.graph.getPort(p)->getName();
    EXPECT_EQ(shared.graph.getMissingOutputBlocks(), 0u);
    ASSERT_TRUE(allFinite(outs[1]));
    EXPECT_GT(rms(Instrument::channel(outs[1], 0)), 1e-3);
    EXPECT_TRUE(sameRenderBits(outs[0], outs[1]));
}

// A reader connected straight to an unread output of a resting node, without asking the graph to
// wake: the block it is lent comes zeroed, so the graph wakes for the owner to write it.
TEST(SharedOutputBlocks, AReaderOfARestingOwnersUnreadOutputWakesTheGraph)
{
    ScopedFlushDenormals ftz;
    Instrument inst(85, true);
    restSoon(inst);
    inst.prepare(kSharingRate, 256);
    inst.render(4800, 256, { { 10, 0x90, 45, 110 }, { 2400, 0x80, 45, 0 } });
    inst.render(48000 * 4, 256);
    ASSERT_TRUE(inst.graph.isResting());
    Port* source = inst.graph.getPort(crossoverMixedPort(inst.graph, 0));
    ASSERT_TRUE(source->sharesOutputBlock());
    inst.graph.getPort(InstrumentGraph::kTrunkFirstPort + TrunkNode::portLeft)->connect(source);
    EXPECT_FALSE(source->sharesOutputBlock());
    inst.render(256, 256);
    EXPECT_FALSE(inst.graph.isResting());
}
