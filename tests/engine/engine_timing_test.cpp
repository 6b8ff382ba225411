/*
 * Checks the fields EngineTiming derives from the host's sample rate and block length, and how
 * host blocks are cut up from them. A caller sets sampleRate and hostBlockSize, raises rateChanged
 * and calls update(), which fills in the rest and lowers the flag again; exactBlock is a second
 * request of the same one-shot kind. The engine runs at four times the host rate, so block lengths
 * exist both in engine frames and in host frames.
 */
#include "engine/engine_timing.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The first update() sees the default fields, so the second is a change on a timing already in
// use, as in a running graph.
EngineTiming prepared(float rate, int hostBlock)
{
    EngineTiming t;
    t.update(); // as the graph's constructor does
    t.sampleRate = rate;
    t.hostBlockSize = hostBlock;
    t.rateChanged = 1;
    t.update();
    return t;
}
} // namespace

TEST(EngineTiming, DerivedFieldsForRatesAndBlocks)
{
    struct Case
    {
        float rate;
        int hostBlock;
        int blockFrames;
        int hostFrames;
        float oversampledRate;
        int rateFactor256;
        int samples10ms;
        int samples300s;
        int hostBlockTicks;
    };
    // Four engine frames go to a host frame, with 512 as the largest block: 256 host frames would
    // be 1024, so the block is 512 and covers 128 host frames. 40 host frames are 160, cut to 128.
    // rateFactor256 is the rate over 44100 in 256ths, rounded down: 48000 x 256 / 44100 = 278.6
    // gives 278.
    const Case cases[] = {
        { 44100.0f, 256, 512, 128, 176400.0f, 256, 441, 13230000, 10 },
        { 48000.0f, 256, 512, 128, 192000.0f, 278, 480, 14400000, 10 },
        { 44100.0f, 13, 52, 13, 176400.0f, 256, 441, 13230000, 10 },
        { 48000.0f, 300, 512, 128, 192000.0f, 278, 480, 14400000, 20 },
        { 48000.0f, 40, 128, 32, 192000.0f, 278, 480, 14400000, 10 },
        { 96000.0f, 1024, 512, 128, 384000.0f, 557, 960, 28800000, 40 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.hostBlock << " frames");
        const EngineTiming t = prepared(c.rate, c.hostBlock);
        EXPECT_EQ(t.blockFrames, c.blockFrames);
        EXPECT_EQ(t.hostFrames, c.hostFrames);
        // A frame is four floats, 16 bytes.
        EXPECT_EQ(t.blockBytes, c.blockFrames * 16);
        EXPECT_EQ(t.blockFloats, c.blockFrames * 4);
        EXPECT_EQ(t.hostBytes, c.hostFrames * 16);
        EXPECT_EQ(t.hostFloats, c.hostFrames * 4);
        EXPECT_FLOAT_EQ(t.blockFramesInverse, 1.0f / static_cast<float>(c.blockFrames));
        EXPECT_EQ(t.oversampledRate, c.oversampledRate);
        EXPECT_EQ(t.referenceRate, 176400.0f);
        EXPECT_EQ(t.rateFactor256, c.rateFactor256);
        EXPECT_EQ(t.samples10ms, c.samples10ms);
        EXPECT_EQ(t.samples300s, c.samples300s);
        EXPECT_EQ(t.hostBlockTicks, c.hostBlockTicks);
        EXPECT_FLOAT_EQ(t.sampleRateInverse, 1.0f / c.rate);
        EXPECT_FLOAT_EQ(t.piOverRate, 3.1415927f / c.oversampledRate);
        EXPECT_FLOAT_EQ(t.piOverRate400 * t.piOverRate400Inverse, 1.0f);
        EXPECT_EQ(t.rateChanged, 0);
    }
}

TEST(EngineTiming, BlockSizeChangesOnlyWhenAskedOrWhenTheRateMoves)
{
    EngineTiming t = prepared(44100.0f, 256);
    t.hostBlockSize = 13;
    t.update();
    EXPECT_EQ(t.blockFrames, 512); // rateChanged not set
    t.sampleRate = 48000.0f;
    t.update(); // a new rate forces the recomputation
    // The 13 written earlier takes effect only now: 13 x 4 = 52.
    EXPECT_EQ(t.blockFrames, 52);
    EXPECT_EQ(t.previousBlockFrames, 512);
    EXPECT_EQ(t.rateFactor256, 278);
}

TEST(EngineTiming, HostBlocksAreCutIntoSubBlocksAsTheProcessorDoes)
{
    struct Case
    {
        int hostBlock;
        std::vector<int> subBlocks;
    };
    // Each step takes the next block from what is left: of 300, two blocks of 128 leave 44, which
    // gives 32, and the last 12 go whole.
    const Case cases[] = {
        { 256, { 128, 128 } },
        { 300, { 128, 128, 32, 12 } },
        { 13, { 13 } },
        { 100, { 64, 32, 4 } },
        { 1, { 1 } },
    };
    for (const Case& c : cases)
    {
        TestGraph graph;
        graph.start();
        BlockDriver driver(graph, 48000.0, c.hostBlock);
        std::vector<float> out;
        driver.renderHostBlock(c.hostBlock, out);
        EXPECT_EQ(driver.lastSubBlockFrames, c.subBlocks) << c.hostBlock;
        // Interleaved stereo: two floats a frame.
        EXPECT_EQ(out.size(), 2u * static_cast<size_t>(c.hostBlock));
    }
}

TEST(EngineTiming, AnExactBlockTakesTheWholeSpanUpToTheLargestBlock)
{
    EngineTiming t = prepared(48000.0f, 256);
    // Every span of whole host frames fits one block of its own length, up to the largest.
    for (int span = 1; span <= 200; ++span)
    {
        SCOPED_TRACE(span);
        t.hostBlockSize = span;
        // Both flags are down after an update(), so each span has to raise them again.
        t.rateChanged = 1;
        t.exactBlock = 1;
        t.update();
        // Span 100 gives 400; from span 128 on the limit of 512 holds.
        const int expected = std::min(span * t.oversampling, maxBlockFrames);
        EXPECT_EQ(t.blockFrames, expected);
        EXPECT_EQ(t.hostFrames, expected / t.oversampling);
        EXPECT_EQ(t.blockFloats, expected * 4);
        EXPECT_FLOAT_EQ(t.blockFramesInverse * static_cast<float>(expected), 1.0f);
        EXPECT_EQ(t.exactBlock, 0);
    }
    // The request lasts one update: the next span without it is cut into the usual sizes.
    t.hostBlockSize = 100;
    t.rateChanged = 1;
    t.update();
    // 100 host frames are 400 engine frames, yet without the request the block is 256.
    EXPECT_EQ(t.blockFrames, 256);
}

TEST(EngineTiming, UnusableRatesAndBlockSizesKeepEveryDerivedFieldInRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float rate;
        int hostBlock;
        float expectedRate;
    };
    // A rate that is NaN, zero, negative or vanishingly small falls back to 44100; one too large
    // is held at 1e6, which keeps samples300s at 3e8, inside an int.
    const Case cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), 256, 44100.0f },
        { inf, 256, 1.0e6f },
        { -inf, 256, 44100.0f },
        { 0.0f, 256, 44100.0f },
        { -48000.0f, 256, 44100.0f },
        { 1e-40f, 256, 44100.0f },
        { 1e30f, 256, 1.0e6f },
        { 48000.0f, std::numeric_limits<int>::max(), 48000.0f },
        { 48000.0f, std::numeric_limits<int>::min(), 48000.0f },
        { 48000.0f, -1073741724, 48000.0f }, // times 4 wraps to +400 in 32 bits
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.hostBlock << " frames");
        const EngineTiming t = prepared(c.rate, c.hostBlock);
        EXPECT_EQ(t.sampleRate, c.expectedRate);
        EXPECT_EQ(t.oversampledRate, 4.0f * c.expectedRate);
        EXPECT_TRUE(std::isfinite(t.sampleRateInverse) && t.sampleRateInverse > 0.0f);
        EXPECT_TRUE(std::isfinite(t.piOverRate400Inverse) && t.piOverRate400Inverse > 0.0f);
        EXPECT_EQ(t.samples300s, static_cast<int>(c.expectedRate * 300.0f));
        EXPECT_EQ(t.samples10ms, static_cast<int>(c.expectedRate * 0.01f));
        EXPECT_NEAR(t.rateFactor256, c.expectedRate * 256.0f / 44100.0f, 1.0f);
        EXPECT_GE(t.blockFrames, 0);
        EXPECT_LE(t.blockFrames, maxBlockFrames);
        // In these rows the sign decides: a length above zero, even one whose product with 4
        // overflows, gives the largest block, and a negative one gives an empty block.
        EXPECT_EQ(t.blockFrames, c.hostBlock > 0 ? maxBlockFrames : 0);
        EXPECT_GE(t.hostBlockTicks, 10);
    }
}
