// Reading peer control voltages into the CV inputs.

#include "cvlink/cv_link.h"

#include "cv_rig.h"
#include "segment_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

using namespace velmora;
using namespace velmora::test;

namespace
{
using shared::write;

// Writes the whole buffer up to maxBlockFrames, not just the frames a render will use, so a
// sentinel value left anywhere afterwards shows that the reader did not write there.
void fillBlock(Float4* block, float value)
{
    for (int f = 0; f < maxBlockFrames; ++f)
        block[f] = Float4(value);
}

// Lays out an LFO record field by field at its wire offsets. The hold words default to zero
// because only the shape 5 case gives them a meaning to check.
void writeLfoSnapshot(uint8_t* s, float shape, float rate, float phase, uint32_t hold0 = 0, uint32_t hold1 = 0,
                      uint32_t hold2 = 0)
{
    write<float>(s + cvwire::lfoShape, shape);
    write<float>(s + cvwire::lfoRate, rate);
    write<float>(s + cvwire::lfoPhase, phase);
    write<uint32_t>(s + cvwire::lfoHold0, hold0);
    write<uint32_t>(s + cvwire::lfoHold1, hold1);
    write<uint32_t>(s + cvwire::lfoHold2, hold2);
}

// A type-9 envelope window half: values v(k) for k < count.
template <typename Fn>
void writeStreamHalf(uint8_t* half, uint32_t sequence, int32_t base, int32_t count, Fn&& value)
{
    CVStreamHalf h {};
    // Every slot is set, so entries from count up to capacity hold 0.0 and nothing from an earlier
    // window survives in them. The index k is relative to the window, so value(k) is stream
    // position base + k.
    for (int k = 0; k < CVStreamHalf::capacity; ++k)
        h.values[k] = k < count ? value(k) : 0.0f;
    h.sequence = sequence;
    h.base = base;
    h.count = count;
    std::memcpy(half, &h, sizeof h);
}

// Renders host blocks while the peer publishes a fresh payload before each, so that the
// reader decodes from the second block on (the first is held: nothing seen before).
class Session
{
public:
    Session(CvRig& r, FakePeer& p) : rig(r), peer(p) {}
    // One publish, then one render. Tests call this at least twice before checking decoded values,
    // because the first sight of a peer only arms the reader.
    void block(int frames = 128)
    {
        // The pre-increment gives each block a stamp different from the last, even when several
        // blocks run within one millisecond. A repeated stamp would look like an unchanged payload
        // and be held.
        peer.publish(++stamp);
        rig.renderHostBlock(frames);
    }
    // Only references are kept, so the rig and the peer must outlive the session.
    CvRig& rig;
    FakePeer& peer;
    // Read from the clock when the session is built, so a test that wants fake time must install
    // it before creating the session.
    int64_t stamp = cvsegment::nowMillis();
};
} // namespace

using CvReading = SegmentTest;

TEST_F(CvReading, DcFillsTheWholeBufferWhateverTheBlockLength)
{
    CvRig rig(base);
    for (const int hostFrames : { 16, 64, 100, 128 })
    {
        for (const int mode : { 1, 0 })
        {
            // NaN compares unequal to everything, so each lane the reader leaves unwritten is
            // counted as wrong below. It is refilled per case so that one mode's result cannot
            // pass for the next.
            fillBlock(rig.cvIn(3), std::numeric_limits<float>::quiet_NaN());
            route(*rig.link, 3, CVLink::kSourceDC, 0);
            rig.link->setInputMode(3, mode);
            rig.renderHostBlock(hostFrames);
            // Mode 0 shifts the constant 1.0 down by a half, giving 0.5; mode 1 passes it through
            // unchanged.
            const float expected = mode == 0 ? 0.5f : 1.0f;
            // Mismatches are summed and checked once, so a failure gives one message with a count
            // instead of one per lane.
            int wrong = 0;
            for (int f = 0; f < maxBlockFrames; ++f)
                for (int lane = 0; lane < 4; ++lane)
                    wrong += rig.cvIn(3)[f][lane] != expected;
            EXPECT_EQ(wrong, 0) << hostFrames << " frames, mode " << mode;
            EXPECT_EQ(rig.graph.probe->first[3], expected);
            EXPECT_EQ(rig.link->getInputRouting(3)->currentValue.load(), expected);
        }
    }
}

// With a side chain level of 0.0, mode 0 yields 0.0 - 0.5 = -0.5, while mode 1 leaves 0.0. The
// shift therefore applies to silence too.
TEST_F(CvReading, SideChainIsCentredInModeZeroAndDisabledInputsAreSilent)
{
    CvRig rig(base);
    route(*rig.link, 0, CVLink::kSourceSideChainLeft, 0);
    rig.link->setInputMode(0, 0);
    route(*rig.link, 1, CVLink::kSourceSideChainRight, 0);
    rig.link->setInputMode(1, 1);
    // Input 2 is never routed. The 3.0 placed here would still be present if the reader merely
    // skipped disabled inputs.
    fillBlock(rig.cvIn(2), 3.0f);
    rig.renderHostBlock(128);
    for (int f = 0; f < 512; ++f)
    {
        EXPECT_EQ(rig.cvIn(0)[f][2], -0.5f);
        EXPECT_EQ(rig.cvIn(1)[f][0], 0.0f);
        EXPECT_EQ(rig.cvIn(2)[f][1], 0.0f) << "a disabled input is cleared";
    }
    EXPECT_EQ(rig.link->getInputRouting(0)->currentValue.load(), -0.5f);
}

TEST_F(CvReading, ATypeZeroEntryGivesSilenceAndLaterInputsAreStillRead)
{
    CvRig rig(base);
    FakePeer peer(base, 0);
    route(*rig.link, 0, peer.id(), 0);
    // Input 1 comes after the type zero input, so its 1.0 shows that the reader goes on to later
    // inputs instead of stopping at the first one it cannot decode.
    route(*rig.link, 1, CVLink::kSourceDC, 0);
    fillBlock(rig.cvIn(0), 9.0f);
    Session s(rig, peer);
    s.block();
    s.block();
    EXPECT_EQ(rig.cvIn(0)[0][0], 0.0f);
    EXPECT_EQ(rig.cvIn(0)[511][3], 0.0f);
    EXPECT_EQ(rig.cvIn(1)[0][0], 1.0f);
}

TEST_F(CvReading, ARecordWithoutAKindOrBeyondTheEightGivesSilence)
{
    CvRig rig(base);
    FakePeer peer(base, 9);
    // The three flags select LFO, envelope stream and random in that order, as the other tests use
    // them. With all three false the record exists but has no kind.
    peer.setKind(0, false, false, false);
    route(*rig.link, 0, peer.id(), 0);
    // Valid records are 0 to 7, so 8 is the first index past the end and -1 covers the lower side.
    route(*rig.link, 1, peer.id(), 8);
    route(*rig.link, 2, peer.id(), -1);
    for (int k = 0; k < 3; ++k)
        fillBlock(rig.cvIn(k), 5.0f);
    Session s(rig, peer);
    s.block();
    s.block();
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(rig.cvIn(k)[100][0], 0.0f) << k;
}

TEST_F(CvReading, ANewPeerIsHeldUntilItsPayloadChanges)
{
    CvRig rig(base);
    FakePeer peer(base, 9);
    peer.setKind(0, true, false, false);
    writeLfoSnapshot(peer.record(0), 1.0f, 0.25f, 0.5f);
    peer.publish(cvsegment::nowMillis() + 60'000); // far ahead of the routing's last stamp (0)
    route(*rig.link, 0, peer.id(), 0);
    // An LFO record drives the ports of the input's own LFO node, so the test watches the
    // frequency port, not the CV buffer. The 0.9 stays there for as long as the reader holds.
    Float4* freq = rig.graph.getPort(cvLfoFirstPort(0) + LFOShapeNode::freq)->buffer;
    fillBlock(freq, 0.9f);

    rig.renderHostBlock(128);
    EXPECT_EQ(freq[0][0], 0.9f) << "first host block: held, not decoded";
    EXPECT_TRUE(rig.link->getInputRouting(0)->stalled);
    rig.renderHostBlock(128);
    EXPECT_EQ(freq[0][0], 0.9f) << "the payload did not change: still held";

    // One millisecond more than the previous stamp is enough: what ends the hold is that the stamp
    // changed, not by how much.
    peer.publish(cvsegment::nowMillis() + 60'001);
    rig.renderHostBlock(128);
    EXPECT_EQ(freq[0][0], 0.25f) << "a new payload is decoded";
}

TEST_F(CvReading, ADeadEntryIsClearedEvenWhileItsPayloadChanges)
{
    // Must come before the rig, peer and session, so that every stamp taken from the clock starts
    // at the same fake time.
    useFakeClock(3'000'000'000);
    CvRig rig(base);
    FakePeer peer(base, 9);
    peer.setKind(0, false, true, false);
    writeStreamHalf(peer.record(0), 1, 0, 100, [](int) { return 0.3f; });
    route(*rig.link, 0, peer.id(), 0);
    Session s(rig, peer);
    s.block();
    s.block();
    s.block();
    // Proves the stream was really playing; otherwise the zeros checked further down could pass
    // without any clearing.
    EXPECT_NE(rig.cvIn(0)[511][0], 0.0f);

    // Its update time stops; only its payload stamp moves on.
    const SharedEntryRef e = peer.memory.entryAt(peer.memory.getSlot());
    // The clock moves 6000 ms on with no publish, which leaves the entry's update time that far
    // behind.
    fakeNowMillis.store(3'000'000'000 + 6000);
    // Written directly into the entry because publishing would also mark the peer as alive. The
    // new stamp rules out the unchanged payload hold as the reason for the silence.
    shared::store<int64_t>(e.bytes() + offsetof(SharedMemoryEntry, payloadStamp), 3'000'000'000 + 6000);
    rig.renderHostBlock(128);
    EXPECT_EQ(rig.cvIn(0)[0][0], 0.0f);
    EXPECT_EQ(rig.cvIn(0)[511][0], 0.0f);
    // A half index of -1 means no window is being followed, so the stream has to restart before it
    // can play again.
    EXPECT_EQ(rig.link->getInputRouting(0)->streamHalf, -1);
}

TEST_F(CvReading, WireShapesTwoAndFourAreSwappedAndShapeFiveCarriesItsHoldWords)
{
    CvRig rig(base);
    FakePeer peer(base, 9);
    peer.setKind(0, true, false, false);
    route(*rig.link, 0, peer.id(), 0);
    Session s(rig, peer);
    Float4* shapePort = rig.graph.getPort(cvLfoFirstPort(0) + LFOShapeNode::shapeIn)->buffer;
    const struct
    {
        float wire;
        float node;
    } cases[] = { { 2.0f, 4.0f }, { 4.0f, 2.0f }, { 0.0f, 0.0f }, { 3.0f, 3.0f }, { 5.0f, 5.0f } };
    for (const auto& c : cases)
    {
        // The third hold word carries the bits of a float, hence the bit_cast, while the first two
        // are plain integers.
        writeLfoSnapshot(peer.record(0), c.wire, 0.5f, 0.25f, 0x11111111u, 0x22222222u,
                         std::bit_cast<uint32_t>(0.125f));
        s.block();
        s.block();
        EXPECT_EQ(shapePort[0][0], c.node) << "wire shape " << c.wire;
    }
    // The node has no listener yet, so it did not run: its state is what the reader set.
    const auto* lfo = static_cast<const LFOShapeNode*>(rig.graph.blocks[0].lfo);
    // The loop ends on shape 5, so these checks see the state left by that case.
    EXPECT_EQ(lfo->effect.randomA, 0x11111111u);
    EXPECT_EQ(lfo->effect.randomB, 0x22222222u);
    EXPECT_EQ(lfo->effect.heldRandom, 0.125f);
    // 0.25 × 2^28 = 2^26, which is 1 << 26.
    EXPECT_EQ(lfo->effect.accumulator, 1 << 26) << "phase 0.25 of the 2^28 cycle";
}

TEST_F(CvReading, AStreamValueLastsSeventyTwoFramesAndGlides)
{
    CvRig rig(base);
    FakePeer peer(base, 9);
    peer.setKind(0, false, true, false);
    // Value k is 0.1 × (k + 1), so value 0 is 0.1 and value 1 is 0.2, the two levels the glide
    // must reach below.
    writeStreamHalf(peer.record(0), 1, 0, 100, [](int k) { return 0.1f * static_cast<float>(k + 1); });
    route(*rig.link, 0, peer.id(), 0);
    Session s(rig, peer);
    s.block(); // held: first sight of the peer
    s.block();
    const Float4* P = rig.cvIn(0);
    // Restart: nothing taken for the first 72 frames, then value 0 glides in, value 1 from 144.
    EXPECT_EQ(P[0][0], 0.0f);
    // Frame 72 is where value 0 is taken, and the glide still stands at its starting level of 0.0.
    // It arrives 71 steps later, at frame 143.
    EXPECT_EQ(P[72][0], 0.0f);
    EXPECT_GT(P[73][0], 0.0f);
    EXPECT_NEAR(P[143][0], 0.1f, 1e-3f);
    EXPECT_NEAR(P[144][0], 0.1f, 1e-3f);
    EXPECT_NEAR(P[215][0], 0.2f, 1e-3f);
    EXPECT_EQ(P[100][0], P[100][3]) << "a single-channel stream fills all four lanes";
    // A reference to the live routing, so the later checks see its state after each further block
    // without fetching it again.
    const CVInputRouting& r = *rig.link->getInputRouting(0);
    EXPECT_EQ(r.holdLength, 71);
    // Seven values, 0 to 6, were taken in 512 frames, since 7 × 72 = 504, so the next position to
    // read is 7.
    EXPECT_EQ(r.streamPosition, 7) << "values at frames 72, 144, ... 504";

    // The writer's next window starts beyond the reader: the reader restarts at its base.
    writeStreamHalf(peer.record(0) + cvwire::streamHalf1Offset, 2, 50, 60,
                    [](int k) { return -0.5f - 0.01f * static_cast<float>(k); });
    s.block();
    EXPECT_EQ(r.streamHalf, 1);
    EXPECT_EQ(r.streamSequence, 2u);
    // Restarting at base 50 and taking seven values in the block leaves 50 + 7 = 57. The last one
    // taken has k = 6, about -0.56, which is why the final frame lies below -0.4.
    EXPECT_EQ(r.streamPosition, 57);
    EXPECT_LT(P[511][0], -0.4f);

    // A window with four or fewer values ahead runs dry: a zero block and a restart.
    writeStreamHalf(peer.record(0), 3, 50, 10, [](int) { return 0.7f; });
    s.block();
    EXPECT_EQ(P[0][0], 0.0f);
    EXPECT_EQ(P[511][0], 0.0f);
    EXPECT_EQ(r.streamHalf, -1);
}

TEST_F(CvReading, EffectUnitPayloadsDriveTheirChainNodes)
{
    CvRig rig(base);
    // A follower peer (type 1): its first half feeds the envelope follower.
    FakePeer follower(base, 1);
    uint8_t* block = follower.payload();
    write<float>(block + cvwire::followerCoefficient, 0.01f);
    write<float>(block + cvwire::followerFrequency, 1234.0f);
    uint8_t* half = block + cvwire::followerHalf0;
    for (int k = 0; k < 40; ++k)
    {
        write<float>(half + cvwire::peerHalfA + 4 * k, 0.25f);
        write<float>(half + cvwire::peerHalfB + 4 * k, 0.75f);
    }
    write<uint32_t>(half + cvwire::peerHalfSequence, 1);
    write<int32_t>(half + cvwire::peerHalfCount, 40);

    // A noise peer (type 8), output 1.
    FakePeer noise(base, 8);
    // Output 1 is the second block of the payload, so its fields start one block size in. Writing
    // at the payload start would fill output 0 instead.
    uint8_t* n = noise.payload() + cvwire::followerBlockSize;
    write<uint32_t>(n + cvwire::noiseSeed, 0xABCDEF01u);
    write<float>(n + cvwire::noiseTone, 0.4f);
    write<int32_t>(n + cvwire::noiseColor, 1);
    write<int32_t>(n + cvwire::noiseFilter, 2);

    // A random record (type 9).
    FakePeer randomPeer(base, 9);
    randomPeer.setKind(0, false, false, true);
    uint8_t* r = randomPeer.record(0);
    write<float>(r + cvwire::randomRate, 0.6f);
    write<int32_t>(r + cvwire::randomType, 2);
    write<int32_t>(r + cvwire::randomSlew, 1);
    // The random state travels as the 64 bits of a double, so 12.5 is stored by bit pattern and
    // not converted to an integer.
    write<uint64_t>(r + cvwire::randomState, std::bit_cast<uint64_t>(12.5));
    r[cvwire::randomSync] = 1;
    // Routed once they have published: the connection follows the peer's type.
    for (FakePeer* p : { &follower, &noise, &randomPeer })
        p->publish();
    route(*rig.link, 0, follower.id(), 0);
    route(*rig.link, 1, noise.id(), 1);
    route(*rig.link, 2, randomPeer.id(), 0);
    rig.link->timerUpdate(); // the random record's kind decides the connection

    // Two rounds are needed for the same reason as in Session: the first is held and the second
    // decodes. Three peers share one rig here, so all are published before each render.
    for (int i = 0; i < 2; ++i)
    {
        // Adding i keeps the two stamps different even if the clock does not advance between the
        // rounds.
        const int64_t stamp = cvsegment::nowMillis() + 10 + i;
        follower.publish(stamp);
        noise.publish(stamp);
        randomPeer.publish(stamp);
        rig.renderHostBlock(128);
    }

    const auto* env = static_cast<EnvFollowerNode*>(rig.graph.blocks[0].envFollower);
    EXPECT_TRUE(env->externalLevels);
    EXPECT_EQ(env->smoothing, 0.01f);
    EXPECT_EQ(env->cutoff, 1234.0f);
    EXPECT_EQ(env->levelsL[0], 0.25f);
    // Index 39 is the last of the 40 levels written, so this checks the far end of the copy as
    // well as the right channel.
    EXPECT_EQ(env->levelsR[39], 0.75f);
    EXPECT_TRUE(rig.hasOnlySource(0, rig.graph.getPort(580 + 1)));

    const int noiseFirst = cvNoiseFirstPort(1);
    EXPECT_EQ(rig.graph.getPort(noiseFirst + 1)->buffer[0][0], 0.0f) << "colour switch on: 0.0";
    EXPECT_EQ(rig.graph.getPort(noiseFirst + 2)->buffer[0][0], 3.0f) << "filter + 1";
    // The tone is smoothed, so the last frame is checked against a range, above 0.0 and at most
    // 0.4, and not for an exact value.
    EXPECT_GT(rig.graph.getPort(noiseFirst + 0)->buffer[511][0], 0.0f) << "the tone glides toward 0.4";
    EXPECT_LE(rig.graph.getPort(noiseFirst + 0)->buffer[511][0], 0.4f);

    const int randomFirst = cvRandomFirstPort(2);
    EXPECT_EQ(rig.graph.getPort(randomFirst + RandomCVNode::freq)->buffer[0][0], 0.6f);
    EXPECT_EQ(rig.graph.getPort(randomFirst + RandomCVNode::type)->buffer[0][0], 2.0f);
    EXPECT_EQ(rig.graph.getPort(randomFirst + RandomCVNode::syncEnable)->buffer[0][0], 1.0f);
    EXPECT_TRUE(rig.hasOnlySource(2, rig.randomOut(2)));
    EXPECT_FALSE(rig.graph.probe->nonFinite);
}
