// Publishing this instance's CV outputs, and two instances exchanging an LFO.

#include "cvlink/cv_link.h"

#include "cv_rig.h"
#include "segment_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
using shared::read;

// The envelopes' p_out runs to 6.7951; values travel divided by it.
constexpr float kEnvelopeFullScale = 6.7951f;

// Copies record n out of the shared entry, so the tests judge what another instance would read and
// not the link's own buffers. The entry is looked up by id on every call; n runs from 0 to 7.
CVOutputRecord publishedRecord(CvRig& rig, int n)
{
    CVOutputRecord record;
    const ZNSharedMemory& memory = *rig.link->getSharedMemory();
    memory.findEntry(memory.getInstanceId()).copyPayload(record.bytes, static_cast<size_t>(n) * cvwire::recordSize,
                                                         cvwire::recordSize);
    return record;
}

std::string nameOf(const CVOutputRecord& record)
{
    // Reads up to the first NUL, so the name field must contain one. An empty field gives an empty
    // string.
    return std::string(reinterpret_cast<const char*>(record.bytes + cvwire::recordNameOffset));
}

// Advances the injected clock by 3 ms per host block, so payload stamps differ between blocks.
void tick() { fakeNowMillis.fetch_add(3); }
} // namespace

using CvPublishing = SegmentTest;

// Follows one envelope output over 24 blocks and compares each published window with the one
// before: how many old values stay, how many new ones are added, and whether both match their
// origin.
TEST_F(CvPublishing, EnvelopeValuesEverySeventyTwoFramesInAWindowThatSlides)
{
    useFakeClock(4'000'000'000);
    CvRig rig(base);
    rig.graph.gate->setConstant(0, Float4(1.0f));
    Float4* sustain = rig.graph.getPort(221 + ADSRNode::sus)->buffer;
    // Fills the whole buffer, not just one block's length, so the sustain level is the same for
    // every frame the envelope reads.
    for (int f = 0; f < maxBlockFrames; ++f)
        sustain[f] = Float4(0.5f);
    rig.link->setOutputSource(0, 5); // S1 Env Amp
    const CVOutputSlot& slot = *rig.link->getOutputSlot(0);
    const Float4* pOut = rig.graph.getPort(221 + ADSRNode::pOut)->buffer;

    bool slid = false;
    for (int block = 0; block < 24; ++block)
    {
        // This is a copy because the render changes both the halves and currentHalf. A reference
        // would no longer show the earlier window.
        const CVStreamHalf before = slot.halves[slot.currentHalf];
        tick();
        rig.renderHostBlock(128); // one sub-block of 512 oversampled frames; window limit 10
        const CVStreamHalf& now = slot.halves[slot.currentHalf];
        EXPECT_EQ(now.sequence, before.sequence + 1);
        int kept = before.count;
        if (before.count >= 10)
        {
            // base is the absolute index of the window's first value, so the difference between
            // two bases is the number of old values dropped. The first blocks only grow the
            // window; once it starts a block with 10 or more values, it slides.
            const int dropped = now.base - before.base;
            EXPECT_TRUE(dropped == 7 || dropped == 8) << "the window slides by L: " << dropped;
            kept -= dropped;
            slid = true;
        }
        else
        {
            EXPECT_EQ(now.base, before.base) << "below the limit the window only grows";
        }
        // The new values are those beyond the kept ones. With 15 values before, 7 dropped and 15
        // now, 8 were kept and 7 added. A block has 512 / 72 = 7.1 steps, hence 7 or 8.
        const int added = now.count - kept;
        EXPECT_TRUE(added == 7 || added == 8) << "block " << block << ": " << added << " values";
        // The newest value is a sample of this block's envelope, scaled to 0..1.
        bool found = false;
        for (int f = 0; f < 512 && !found; ++f)
            found = std::fabs(pOut[f][0] / kEnvelopeFullScale - now.values[now.count - 1]) < 1e-6f;
        EXPECT_TRUE(found) << "block " << block;
        // The kept values must be the tail of the old window, bit for bit, moved to the front. A
        // reader that already used them would otherwise see its history change.
        EXPECT_EQ(std::memcmp(now.values, before.values + (before.count - kept), sizeof(float) * kept), 0);
        for (int k = 0; k < now.count; ++k)
        {
            EXPECT_GE(now.values[k], 0.0f);
            EXPECT_LE(now.values[k], 1.0f);
        }
    }
    EXPECT_TRUE(slid);
    // A step of 71 gives one value every 72 frames. The step grows with the sample rate: 71 x
    // 48000 / 44100 is 77.3, and the 48 kHz rig below expects 77.
    EXPECT_EQ(rig.link->getDecimationStep(), 71);

    // The record in the segment carries both halves, the kind and the name.
    const CVOutputRecord record = publishedRecord(rig, 0);
    EXPECT_TRUE(record.envelope());
    EXPECT_FALSE(record.lfo());
    EXPECT_FALSE(record.random());
    EXPECT_EQ(nameOf(record), "S1 Env Amp");
    // A record begins with the two halves, 524 bytes each, in the same byte layout as the slot in
    // memory. Changing CVStreamHalf therefore changes what goes over the segment.
    EXPECT_EQ(std::memcmp(record.bytes, &slot.halves[0], 524), 0);
    EXPECT_EQ(std::memcmp(record.bytes + 524, &slot.halves[1], 524), 0);
    // The gate is held: the envelope sits at its sustain, well above zero.
    const CVStreamHalf& front = slot.halves[slot.currentHalf];
    EXPECT_GT(front.values[front.count - 1], 0.01f);

    CvRig rig48(base, 48000.0);
    rig48.link->setOutputSource(0, 4);
    rig48.renderHostBlock(128);
    EXPECT_EQ(rig48.link->getDecimationStep(), 77);
}

// A host block of 8,192 frames is split into at least 64 sub-blocks of up to 128, all within one
// clock tick. The window has to stay within its capacity through all of them.
TEST_F(CvPublishing, VeryLongHostBlocksNeverOverfillAHalfOrTheSnapshots)
{
    useFakeClock(4'000'000'000);
    CvRig rig(base, 44100.0, 8192);
    rig.graph.gate->setConstant(0, Float4(1.0f));
    rig.link->setOutputSource(0, 5);
    rig.link->setOutputSource(1, 1);
    rig.link->setOutputSource(2, 7);
    const CVOutputSlot& slot = *rig.link->getOutputSlot(0);
    int64_t produced = 0;
    int32_t lastEnd = 0;
    for (int block = 0; block < 3; ++block)
    {
        tick();
        // The hook runs before each render, so it sees the state the previous sub-block left. The
        // end of the window may stand still or move forward, but never back.
        rig.renderHostBlock(8192, [&](int) {
            const CVStreamHalf& h = slot.halves[slot.currentHalf];
            EXPECT_LE(h.count, CVStreamHalf::capacity);
            EXPECT_GE(h.count, 0);
            // The window's end is the absolute count of values published so far.
            EXPECT_GE(h.base + h.count, lastEnd);
            lastEnd = h.base + h.count;
        });
        produced = lastEnd;
    }
    // 3 x 8,192 host frames = 98,304 oversampled frames: one value per 72.
    const CVStreamHalf& h = slot.halves[slot.currentHalf];
    // 98,304 / 72 is 1,365.3. The margin of 2 covers where the first and last steps fall.
    EXPECT_NEAR(static_cast<double>(h.base + h.count), 98304.0 / 72.0, 2.0);
    EXPECT_GT(produced, 0);
    const CVOutputRecord lfo = publishedRecord(rig, 1);
    EXPECT_TRUE(lfo.lfo());
    EXPECT_TRUE(publishedRecord(rig, 2).random());
}

TEST_F(CvPublishing, LfoShapesTwoAndFourTravelSwapped)
{
    useFakeClock(4'000'000'000);
    CvRig rig(base);
    rig.link->setOutputSource(3, 9); // S2 LFO1
    Param* wave = rig.graph.getParam("synth2Lfo1Wave");
    ASSERT_NE(wave, nullptr);
    const struct
    {
        float node;
        float wire;
    } cases[] = { { 2.0f, 4.0f }, { 4.0f, 2.0f }, { 1.0f, 1.0f }, { 3.0f, 3.0f } };
    // Each pass needs a clock step and a render, because the shape reaches the record only when a
    // block is published. Shapes 1 and 3 show that only 2 and 4 change places.
    for (const auto& c : cases)
    {
        wave->setValue(c.node);
        tick();
        rig.renderHostBlock(128);
        CVOutputRecord record = publishedRecord(rig, 3);
        ASSERT_TRUE(record.lfo());
        const uint8_t* s = record.snapshot(0);
        EXPECT_EQ(read<float>(s + cvwire::lfoShape), c.wire);
        // 0.7 is the default the rig gives each LFO rate parameter, so the value is known without
        // setting it.
        EXPECT_FLOAT_EQ(read<float>(s + cvwire::lfoRate), 0.7f);
        const float phase = read<float>(s + cvwire::lfoPhase);
        EXPECT_GE(phase, 0.0f);
        EXPECT_LT(phase, 1.0f);
        EXPECT_EQ(nameOf(record), "S2 LFO1");
    }
}

TEST_F(CvPublishing, AnOutputSetBackToNoneGoesSilentOnceThenAddsNothing)
{
    useFakeClock(4'000'000'000);
    CvRig rig(base);
    rig.link->setOutputSource(0, 1);
    tick();
    rig.renderHostBlock(128);
    ASSERT_TRUE(publishedRecord(rig, 0).lfo());

    rig.link->setOutputSource(0, 0);
    tick();
    rig.renderHostBlock(128);
    // The empty record must be sent once. Without it the segment would keep the LFO flag and
    // readers would go on following a source that is gone.
    const CVOutputRecord silent = publishedRecord(rig, 0);
    EXPECT_FALSE(silent.lfo() || silent.envelope() || silent.random());
    EXPECT_EQ(nameOf(silent), "");
    const ZNSharedMemory& memory = *rig.link->getSharedMemory();
    // The stamp equals the current clock, which proves that the silent record was written in this
    // very block.
    const int64_t stamp = memory.findEntry(memory.getInstanceId()).payloadStamp();
    EXPECT_EQ(stamp, fakeNowMillis.load());

    // The clock has moved on by 3 ms, so an unchanged stamp can only mean that nothing was
    // written.
    tick();
    rig.renderHostBlock(128);
    EXPECT_EQ(memory.findEntry(memory.getInstanceId()).payloadStamp(), stamp)
        << "no output has a source: nothing is published and readers hold";
}

// Covers the way names get out while no audio runs. Raising the flag allows one publication, and
// publishOutputNames uses it up.
TEST_F(CvPublishing, NamesAndAFreshStampGoOutWhenThePublishFlagIsSet)
{
    useFakeClock(4'000'000'000);
    CvRig rig(base);
    rig.link->setOutputSource(0, 4);
    rig.link->setOutputSource(1, 16);
    rig.link->setOutputSource(2, 0);
    rig.link->setOutputSource(3, 99); // outside the table: no name, nothing published
    // Only the names: no render, no publishOutputs.
    rig.link->publishOutputNames();
    const ZNSharedMemory& memory = *rig.link->getSharedMemory();
    EXPECT_EQ(memory.findEntry(memory.getInstanceId()).typeCode(), 0) << "nothing without the flag";

    // The jump of 4 seconds makes the new time easy to tell from the time the entry was created.
    fakeNowMillis.fetch_add(4000);
    rig.link->setPublishFlag();
    rig.link->publishOutputNames();
    const SharedEntryRef e = memory.findEntry(memory.getInstanceId());
    EXPECT_EQ(e.typeCode(), 9);
    EXPECT_EQ(e.updateTime(), fakeNowMillis.load());
    EXPECT_EQ(e.payloadSize(), 16184);
    EXPECT_EQ(e.sampleRate(), 44100);
    EXPECT_EQ(nameOf(publishedRecord(rig, 0)), "S1 Env Filter");
    EXPECT_EQ(nameOf(publishedRecord(rig, 1)), "S2 Rand2");
    EXPECT_EQ(nameOf(publishedRecord(rig, 2)), "");
    EXPECT_EQ(nameOf(publishedRecord(rig, 3)), "");

    // A second call without raising the flag leaves the time 1,000 ms behind the clock.
    fakeNowMillis.fetch_add(1000);
    rig.link->publishOutputNames();
    EXPECT_EQ(e.updateTime(), fakeNowMillis.load() - 1000) << "the flag was cleared";
}

TEST_F(CvPublishing, TwoInstancesExchangeAnLfo)
{
    useFakeClock(4'000'000'000);
    CvRig a(base);
    CvRig b(base);
    a.link->setOutputSource(0, 1); // synth1Lfo1, sine at rate 0.7
    a.graph.getParam("synth1Lfo1Rate")->setValue(0.8f);
    tick();
    // The sender renders once before the reader is routed, so its record already says LFO when the
    // reader's timer looks at it.
    a.renderHostBlock(128);
    route(*b.link, 5, a.id(), 0);
    b.link->timerUpdate();
    ASSERT_EQ(b.link->getInputSourceName(5), "CV1: S1 LFO1");

    const Port* aLfo = a.graph.getPort(247 + LFOShapeNode::output);
    const Port* bCv = b.graph.getPort(cvOutPort(5));
    std::vector<std::vector<float>> sent;
    std::vector<std::vector<float>> received;
    for (int block = 0; block < 40; ++block)
    {
        tick();
        // The sender renders before the receiver under the same clock value, so the receiver works
        // from the snapshot just published. Swapping the two would shift the comparison below by a
        // block.
        a.renderHostBlock(128);
        sent.emplace_back();
        for (int f = 0; f < 512; ++f)
            sent.back().push_back(aLfo->buffer[f][0]);
        b.renderHostBlock(128);
        received.emplace_back();
        for (int f = 0; f < 512; ++f)
            received.back().push_back(bCv->buffer[f][0]);
    }
    EXPECT_TRUE(b.hasOnlySource(5, b.lfoOut(5)));
    // The receiver starts each block from the phase the sender reached at the end of its block,
    // so it runs the sender's next block; the first block was held.
    float largestError = 0.0f;
    float swing = 0.0f;
    // Starts at block 2 to pass the held beginning, and stops at 38 of 0 to 39 because each
    // received block is compared with the sent block after it.
    for (size_t block = 2; block + 1 < sent.size(); ++block)
        for (int f = 0; f < 512; ++f)
        {
            largestError = std::max(largestError, std::fabs(received[block][f] - sent[block + 1][f]));
            // Two constant signals would also agree, so the received LFO must be seen to move as
            // well.
            swing = std::max(swing, std::fabs(received[block][f] - received[2][0]));
        }
    EXPECT_LT(largestError, 1e-5f);
    EXPECT_GT(swing, 0.2f) << "the LFO moves";
}
