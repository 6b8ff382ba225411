// Enabling routings happens on the audio thread: ModMatrix::process must not allocate, also
// the first time a destination port is reached and when many sources pile onto one port.

#include "engine/mod_matrix.h"

#include "engine/mod_test_graph.h"
#include "support/allocation_counter.h"
#include "support/block_driver.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmora;
using namespace velmora::test;

namespace
{
// n sources, each its own port, for source-heavy tables.
std::vector<ModEndpoint> manySources(int n)
{
    std::vector<ModEndpoint> t;
    for (int i = 0; i < n; ++i)
        t.emplace_back("Global", "Source " + std::to_string(i), sourcePort(i), kModSourceGlobal, 1.0f, 0, 0);
    return t;
}

std::vector<ModEndpoint> firstDestinations(size_t n)
{
    std::vector<ModEndpoint> t = fakeDestinations();
    t.resize(n);
    return t;
}

// Destinations whose entries 0 and 1 name the same port.
std::vector<ModEndpoint> sharedDestinations()
{
    std::vector<ModEndpoint> t = fakeDestinations();
    t[dstCntrl1LfoRate].port = t[dstSynth1Cutoff].port;
    return t;
}

// Every source into every destination, as many routings as the pool holds, with a function
// and a controller on some of them so that every per-slot path runs.
int postEverything(ModMatrix& matrix)
{
    int posted = 0;
    for (int s = 0; s < matrix.getNumSources(); ++s)
        for (int d = 0; d < matrix.getNumDestinations() && posted < ModMatrix::kOutputCount; ++d, ++posted)
            matrix.postSlot(kModCommandSetAndEnable,
                            makeSlot(s, d, 5000, posted % 3 == 0 ? kModLowPass : kModFunctionNone, 3000, 0,
                                     posted % 4 == 0 ? (s + 1) % matrix.getNumSources() : -1, 4000));
    return posted;
}
} // namespace

TEST(ModMatrixAllocation, EnablingRoutingsOnTheAudioThreadAllocatesNothing)
{
    struct Case
    {
        const char* name;
        std::vector<ModEndpoint> sources;
        std::vector<ModEndpoint> destinations;
    };
    const Case cases[] = {
        { "fake tables", fakeSources(), fakeDestinations() },
        { "40 sources onto 3 destinations", manySources(40), firstDestinations(3) },
        { "two entries share a port", fakeSources(), sharedDestinations() },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedFlushDenormals ftz;
        ModTestGraph graph(c.sources, c.destinations);
        ModMatrix matrix(&graph, graph.getModEndpoints());

        postEverything(matrix);
        EXPECT_EQ(allocationsDuring([&] { matrix.process(); }), 0) << "first enable";
        int active = 0;
        for (int i = 0; i < ModMatrix::kOutputCount; ++i)
            active += matrix.isOutputInUse(i) ? 1 : 0;
        EXPECT_GT(active, 0);

        // Cleared and enabled again in one block, then rendered for a while.
        matrix.requestClearAll();
        postEverything(matrix);
        EXPECT_EQ(allocationsDuring([&] {
                      for (int block = 0; block < 8; ++block)
                          matrix.process();
                  }),
                  0)
            << "clear and re-enable";

        // An output holds a block only while a routing uses it: switched off one by one, each
        // gives its block back, and the message side frees them once nothing waits.
        int enabled = 0;
        const int D = matrix.getNumDestinations();
        for (int k = 0; k < matrix.getRecordCount(); ++k)
            if (matrix.getRecord(k).connected.load() != 0)
            {
                matrix.postSlot(kModCommandDisable, makeSlot(k / D, k % D));
                ++enabled;
            }
        EXPECT_EQ(allocationsDuring([&] { matrix.process(); }), 0) << "switch off";
        for (int i = 0; i < ModMatrix::kOutputCount; ++i)
            EXPECT_FALSE(matrix.isOutputInUse(i));
        EXPECT_GE(matrix.spareBlocks(), enabled);
        matrix.releaseSpareBlocks();
        EXPECT_EQ(matrix.spareBlocks(), 0);
    }
}

// A routing's output is lent a block when the routing connects: zeroed, whatever an earlier
// routing left in it, and it carries the source to the destination.
TEST(ModMatrixAllocation, AnOutputLentAgainStartsFromSilence)
{
    ScopedFlushDenormals ftz;
    ModTestGraph graph(fakeSources(), fakeDestinations());
    ModMatrix matrix(&graph, graph.getModEndpoints());
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        matrix.postSlot(kModCommandSetAndEnable, makeSlot(0, 0, 5000));
        matrix.process();
        ASSERT_TRUE(matrix.isOutputInUse(0));
        Port& out = matrix.getOutputPort(0);
        EXPECT_FALSE(out.isParked());
        // What a routing leaves in its block must not reach the next one.
        for (int f = 0; f < maxBlockFrames; ++f)
            out.buffer[f] = Float4(float(round + 1));
        matrix.postSlot(kModCommandDisable, makeSlot(0, 0, 5000));
        matrix.process();
        EXPECT_TRUE(out.isParked());
        matrix.postSlot(kModCommandEnable, makeSlot(0, 0, 5000));
        matrix.applyCommands();
        ASSERT_TRUE(matrix.isOutputInUse(0));
        EXPECT_EQ(out.buffer[maxBlockFrames - 1][0], 0.0f);
        matrix.postSlot(kModCommandDisable, makeSlot(0, 0, 5000));
        matrix.process();
    }
}
