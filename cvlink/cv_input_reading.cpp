// Reading peer control voltages into the CV inputs' chains, on the audio thread.

#include "cvlink/cv_link.h"

#include "engine/graph.h"
#include "engine/instrument_graph.h"
#include "nodes/accent.h"
#include "nodes/lfo.h"
#include "nodes/noise.h"
#include "nodes/random_cv.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace velmora
{
namespace
{
using shared::read;

// A DC input holds one of two constant levels: mode 0 writes 0.5 and the other modes write 1.0.
constexpr float kDcCentred = 0.5f;
constexpr float kDcFull = 1.0f;
// Subtracted from the side chain in mode 0, so a sample of 0.75 reaches the port as 0.25 and one
// of 0.5 as 0. In other modes the samples are copied unchanged.
constexpr float kSideChainCentre = 0.5f;
constexpr float kPhaseScale = 268435456.0f; // 2^28: the LFO accumulator's cycle
// Hold length of a stream value: 0.4 ms of oversampled frames (71 at 44.1 kHz).
constexpr float kStreamHoldSeconds = 0.0004f;
// A stream with no more than this many values ahead is treated as run dry.
constexpr int kStreamMinimumAhead = 4;
// Peer signals are control voltages: anything beyond this is a broken or hostile peer.
constexpr float kPeerLevelLimit = 16.0f;
constexpr float kFollowerMaxHz = 100000.0f;
constexpr float kHeldRandomLimit = 0.5f; // the LFO's held value lies in [-0.5, 0.5]

// The value arrives as a copy, so a caller may pass an element of the block being filled, as
// readInputs does with P[F - 1]. A count of zero writes nothing.
void fillFrames(Float4* block, int frames, Float4 value)
{
    for (int i = 0; i < frames; ++i)
        block[i] = value;
}

float peerLevel(float x) { return cvwire::finiteClamp(x, -kPeerLevelLimit, kPeerLevelLimit); }

// Wrapping distance a - b of two 32-bit stream positions.
int32_t positionDelta(int32_t a, int32_t b)
{
    // Subtracting as unsigned wraps by definition where signed overflow would be undefined.
    // Position -2147483648 minus 2147483647 gives 1, so a stream that runs past the top of the
    // range still counts as one step ahead.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
} // namespace

// Silences the input and forgets its place in the follower and stream halves: with both halves at
// -1, feedFollower and readStreamHalves start afresh when data returns. The fill is skipped when
// zeroFramesBefore shows that the leading frames are still zero from the previous sub-block.
void CVLink::clearInput(CVInputRouting& r, Port* in, int frames)
{
    Float4* P = in->buffer;
    if (r.zeroFramesBefore >= frames)
    {
        // The larger count is kept: 64 zero frames stay known as 64 through a 32-frame block, so a
        // following block of 64 frames needs no fill either.
        r.zeroFrames = r.zeroFramesBefore;
        in->unchanged = true;
    }
    else
    {
        fillFrames(P, frames, Float4(0.0f));
        r.zeroFrames = frames;
    }
    r.currentValue.exchange(P[0][0]);
    r.followerHalf = -1;
    r.streamHalf = -1;
}

// Gives each resolved input its signal for one sub-block. The first matching case wins: disabled,
// side chain, DC, then a peer's entry, which is held, cleared or decoded according to its time
// stamps. Without a graph or resolved chains there is nothing to do.
void CVLink::readInputs(int subBlockIndex)
{
    if (graph == nullptr)
        return;
    const EngineTiming& t = graph->timing;
    // The fills and copies below trust F as their length, so it is bounded here to what a port's
    // block can hold.
    const int F = std::clamp(static_cast<int>(t.blockFrames), 0, maxBlockFrames);
    // The processor moves the timing on after the render: keep this sub-block's facts for the
    // publisher.
    subBlockFrames = F;
    const int remaining = t.hostBlockSize;
    // Ten for each started group of 256 frames: 256 frames or fewer give 10, 257 give 20 and 1000
    // give 40.
    windowLimit = remaining > 256 ? 10 * ((remaining + 255) / 256) : 10;

    const int a = std::max(subBlockIndex, 0);
    const int64_t now = cvsegment::nowMillis();
    // A segment let go reads as one without peers.
    const ZNSharedMemory::Access access(*sharedMemory);
    // attachGraph creates the routings, but the chains appear later, once resolveGraph finds the
    // graph ready. The smaller size keeps both lookups in range in between.
    const int count = std::min(static_cast<int>(chains.size()), static_cast<int>(inputs.size()));
    for (int i = 0; i < count; ++i)
    {
        const InputChain& c = chains[static_cast<size_t>(i)];
        CVInputRouting& r = *inputs[static_cast<size_t>(i)];
        if (c.in == nullptr)
            continue;
        // Has to come before decoding: the snapshot decoders write into the blocks of the source
        // nodes' ports and give up while a node is still parked.
        equipChain(c, r.enabled.load(std::memory_order_relaxed));
        if (c.env != nullptr && !c.env->externalLevels && r.followerRemote.load(std::memory_order_relaxed))
            c.env->externalLevels = true;
        Float4* P = c.in->buffer;
        // Only this reader writes the block of an input without sources: what a clear left
        // there last block is still there. Every path below says whether it wrote the block.
        r.zeroFramesBefore = c.in->isSourceless() ? r.zeroFrames : 0;
        // Reset before a source is chosen, so a path that writes a signal leaves no stale claim of
        // silence behind. clearInput sets the count again.
        r.zeroFrames = 0;
        c.in->unchanged = false;

        // 1. Disabled.
        if (!r.enabled.load(std::memory_order_relaxed))
        {
            clearInput(r, c.in, F);
            continue;
        }
        const int64_t id = r.sourceId.load(std::memory_order_relaxed);
        const int mode = r.mode.load(std::memory_order_relaxed);

        // 3. Side chain.
        if (id == kSourceSideChainLeft || id == kSourceSideChainRight)
        {
            const Float4* buffer = id == kSourceSideChainLeft ? sideChainLeft : sideChainRight;
            std::memcpy(P, buffer, sizeof(Float4) * static_cast<size_t>(F));
            if (mode == 0)
                for (int f = 0; f < F; ++f)
                    P[f] = P[f] - Float4(kSideChainCentre);
            r.currentValue.exchange(P[0][0]);
            continue;
        }
        // 4. DC: the whole buffer, whatever the block length.
        if (id == kSourceDC)
        {
            fillFrames(P, maxBlockFrames, Float4(mode == 0 ? kDcCentred : kDcFull));
            r.currentValue.exchange(P[0][0]);
            continue;
        }
        // 2, 5. A peer's entry, or nothing.
        const SharedEntryRef entry = id > 0 && access.linked() ? sharedMemory->findEntry(id) : SharedEntryRef();
        if (!entry)
        {
            clearInput(r, c.in, F);
            continue;
        }

        // 6-8. Liveness: a payload that stopped changing is held, a dead entry cleared.
        const int64_t S = entry.payloadStamp();
        const int64_t L = r.lastPayloadStamp;
        // Judged on the first sub-block and kept for the rest, because lastPayloadStamp is also
        // updated there and later sub-blocks would compare a stamp with itself. With L = 0 and S =
        // 500 the first block is held and stores 500; the next one decodes if S has moved to 510
        // and holds if it is still 500.
        if (a == 0)
            r.stalled = (L == S && L > 0) || L == 0;
        if (cvsegment::isOlderThanDeadLimit(S, L) || r.stalled)
        {
            // Holding repeats the last frame of the block, so the signal stays level instead of
            // replaying the old block's shape. The test on F avoids reading index -1.
            if (F > 0)
                fillFrames(P, F, P[F - 1]);
            r.currentValue.exchange(P[0][0]);
        }
        else if (cvsegment::isOlderThanDeadLimit(now, entry.updateTime()))
        {
            clearInput(r, c.in, F);
        }
        else
        {
            decodeEntry(i, r, c, entry, a, F);
            r.currentValue.exchange(P[0][0]);
        }
        // 10.
        if (a == 0)
            r.lastPayloadStamp = S;
    }
}

// Copies the payload out of shared memory and hands it to the decoder that fits the type and
// output. Snapshots and follower levels go to the chain's source nodes, whose output is connected
// to the input port; streams and constants are written straight to P. Decoding from payloadCopy
// means that a value checked once cannot change under the decoder while the peer goes on writing.
void CVLink::decodeEntry(int input, CVInputRouting& r, const InputChain& c, SharedEntryRef entry, int subBlock,
                         int frames)
{
    Float4* P = c.in->buffer;
    const int type = entry.typeCode();
    const int out = r.sourceOutput.load(std::memory_order_relaxed);
    // Snapshot arrays end at 64 (effect units) and 50 (this product): later sub-blocks of very
    // long host blocks reuse the last place.
    const int peerSnapshot = std::min(subBlock, cvwire::peerSnapshots - 1);
    const int recordSnapshot = std::min(subBlock, cvwire::recordSnapshots - 1);
    uint8_t* data = payloadCopy;
    const size_t bytes = cvwire::payloadBytesOfType(type);

    switch (type)
    {
    case 0:
        clearInput(r, c.in, frames);
        return;
    case 1:
        entry.copyPayload(data, 0, bytes);
        feedFollower(r, c, data);
        return;
    case 2:
        entry.copyPayload(data, 0, bytes);
        if (out == 0)
            applyLfoSnapshot(c, data + cvwire::dualStreamBlockSize + peerSnapshot * cvwire::snapshotSize, frames);
        else
            fillFrames(P, frames, Float4(peerLevel(read<float>(data + cvwire::dualValue))));
        return;
    case 3:
    case 4:
    case 7:
        entry.copyPayload(data, 0, bytes);
        applyLfoSnapshot(c, data + peerSnapshot * cvwire::snapshotSize, frames);
        return;
    case 5:
        entry.copyPayload(data, 0, bytes);
        // Type 5 carries two snapshot arrays back to back: output 0 reads from the first, other
        // outputs from the second, and the sub-block picks the place within it.
        applyLfoSnapshot(c,
                         data + (out == 0 ? 0 : cvwire::lfoSnapshotArrayBytes) + peerSnapshot * cvwire::snapshotSize,
                         frames);
        return;
    case 6:
        entry.copyPayload(data, 0, bytes);
        if (out == 0)
            feedFollower(r, c, data);
        else
        {
            // The two-channel stream lies behind the follower block, so its halves are addressed
            // from the end of that block.
            const uint8_t* block = data + cvwire::followerBlockSize;
            readStreamHalves<true>(r, block + cvwire::dualHalf0, block + cvwire::dualHalf1,
                                   cvwire::peerHalfCapacity, P, frames);
        }
        return;
    case 8:
        entry.copyPayload(data, 0, bytes);
        if (out == 0)
            feedFollower(r, c, data);
        else if (out == 1)
            applyNoiseSnapshot(r, c, data + cvwire::followerBlockSize + peerSnapshot * cvwire::noiseSnapshotSize,
                               frames);
        return;
    case kVelmoraPeerType:
    {
        // Records outside the eight are no data, like a record without a kind.
        CVOutputRecord& record = *reinterpret_cast<CVOutputRecord*>(data);
        // The output number becomes a byte offset below, so it must be in range before the copy; a
        // negative one would turn into a huge offset when cast to size_t. One record is copied, to
        // the start of payloadCopy, not all eight.
        if (out < 0 || out >= cvwire::recordCount)
        {
            clearInput(r, c.in, frames);
            return;
        }
        entry.copyPayload(record.bytes, static_cast<size_t>(out) * cvwire::recordSize, cvwire::recordSize);
        if (record.lfo())
            applyLfoSnapshot(c, record.snapshot(recordSnapshot), frames);
        else if (record.envelope())
            readStreamHalves<false>(r, record.bytes, record.bytes + cvwire::streamHalf1Offset,
                                    CVStreamHalf::capacity, P, frames);
        else if (record.random())
            applyRandomSnapshot(c, record.snapshot(recordSnapshot), frames);
        else
            clearInput(r, c.in, frames);
        return;
    }
    default:
        return;
    }
}

// Makes the local LFO node reproduce the peer's: shape and rate go to its input ports, while phase
// and random state are set directly in its effect. P is not touched, as the input hears the node
// through its connection.
void CVLink::applyLfoSnapshot(const InputChain& c, const uint8_t* s, int frames)
{
    LFOShapeNode* lfo = c.lfo;
    if (lfo == nullptr || lfo->portsParked != 0) // parked: no blocks were left to lend
        return;
    const float wireShape = cvwire::finiteClamp(read<float>(s + cvwire::lfoShape), 0.0f, 5.0f);
    // Shapes 2 and 4 trade places between the wire and the node, and other values pass unchanged.
    // wireShape is kept because the test for shape 5 below refers to the wire's numbering.
    const float shape = wireShape == 2.0f ? 4.0f : (wireShape == 4.0f ? 2.0f : wireShape);
    const float rate = cvwire::finiteClamp(read<float>(s + cvwire::lfoRate), 0.0f, 1.0f);
    float phase = cvwire::finiteClamp(read<float>(s + cvwire::lfoPhase), 0.0f, 1.0f);
    // A phase of exactly 1 is the start of the next cycle. Left alone it would set the accumulator
    // to 2^28, one past its last valid step; a phase of 0.25 gives 67108864.
    if (phase >= 1.0f)
        phase = 0.0f;

    const int first = lfo->firstPort;
    fillFrames(graph->getPort(first + LFOShapeNode::shapeIn)->buffer, frames, Float4(shape));
    fillFrames(graph->getPort(first + LFOShapeNode::freq)->buffer, frames, Float4(rate));
    fillFrames(graph->getPort(first + LFOShapeNode::phaseIn)->buffer, frames, Float4(0.0f));
    for (const int port : { LFOShapeNode::sync, LFOShapeNode::gateEnable, LFOShapeNode::gateIn,
                            LFOShapeNode::triggerIn })
        graph->getPort(first + port)->buffer[0] = Float4(0.0f);

    // Re-aligned to the peer's phase every sub-block.
    lfo->effect.phase = phase;
    lfo->effect.accumulator = static_cast<int32_t>(phase * kPhaseScale); // phase < 1: below 2^28
    // Shape 5 also needs the peer's generator words and held value, so that the local node goes on
    // from the same random state. The third word holds the bits of a float, hence the cast and the
    // clamp.
    if (wireShape == 5.0f)
    {
        lfo->effect.randomA = read<uint32_t>(s + cvwire::lfoHold0);
        lfo->effect.randomB = read<uint32_t>(s + cvwire::lfoHold1);
        lfo->effect.heldRandom = cvwire::finiteClamp(std::bit_cast<float>(read<uint32_t>(s + cvwire::lfoHold2)),
                                                     -kHeldRandomLimit, kHeldRandomLimit);
    }
}

// Loads the peer's generator state into the local random node first, then its settings into the
// node's ports. Slew and type are integers on the wire and are converted because ports carry
// floats.
void CVLink::applyRandomSnapshot(const InputChain& c, const uint8_t* s, int frames)
{
    RandomCVNode* random = c.random;
    if (random == nullptr || random->portsParked != 0) // parked: no blocks were left to lend
        return;
    // The eight bytes are the bit pattern of a double. A NaN or an infinity is replaced by 0,
    // since arithmetic on it could not bring wanderTime back to a finite value.
    const double wander = std::bit_cast<double>(read<uint64_t>(s + cvwire::randomState));
    random->wanderTime = std::isfinite(wander) ? wander : 0.0;
    random->effect.randomA = read<uint32_t>(s + cvwire::randomWord0);
    random->effect.randomB = read<uint32_t>(s + cvwire::randomWord1);
    random->noiseState = Int4(static_cast<int32_t>(read<uint32_t>(s + cvwire::randomWord2)));

    const int first = random->firstPort;
    fillFrames(graph->getPort(first + RandomCVNode::freq)->buffer, frames,
               Float4(cvwire::finiteClamp(read<float>(s + cvwire::randomRate), 0.0f, 1.0f)));
    fillFrames(graph->getPort(first + RandomCVNode::slewIn)->buffer, frames,
               Float4(static_cast<float>(read<int32_t>(s + cvwire::randomSlew))));
    fillFrames(graph->getPort(first + RandomCVNode::type)->buffer, frames,
               Float4(static_cast<float>(read<int32_t>(s + cvwire::randomType))));
    fillFrames(graph->getPort(first + RandomCVNode::syncEnable)->buffer, frames,
               Float4(s[cvwire::randomSync] != 0 ? 1.0f : 0.0f));
    graph->getPort(first + RandomCVNode::control)->buffer[0] = Float4(0.0f);
}

void CVLink::applyNoiseSnapshot(CVInputRouting& r, const InputChain& c, const uint8_t* s, int frames)
{
    DynamicNoiseNode* noise = c.noise;
    if (noise == nullptr || noise->portsParked != 0) // parked: no blocks were left to lend
        return;
    noise->noiseState = Int4(static_cast<int32_t>(read<uint32_t>(s + cvwire::noiseSeed)));
    r.smootherD.target = cvwire::finiteClamp(read<float>(s + cvwire::noiseTone), 0.0f, 1.0f);

    const int first = noise->firstPort;
    Float4* tone = graph->getPort(first + 0)->buffer;
    // Once the smoother has arrived, one constant fills the block. Until then it advances one step
    // per frame, so a tone change from the peer is spread over frames instead of jumping at a
    // sub-block border.
    if (r.smootherD.current == r.smootherD.target)
        fillFrames(tone, frames, Float4(r.smootherD.current));
    else
        for (int f = 0; f < frames; ++f)
            tone[f] = Float4(r.smootherD.step());
    fillFrames(graph->getPort(first + 1)->buffer, frames,
               Float4(read<int32_t>(s + cvwire::noiseColor) != 0 ? 0.0f : 0.5f));
    // The wire counts filters from -1 and the port from 0: -1 becomes 0, 4 becomes 5, and a stray
    // 9 is limited to 4 first and also gives 5.
    const int32_t filter = std::clamp(read<int32_t>(s + cvwire::noiseFilter), -1, 4);
    fillFrames(graph->getPort(first + 2)->buffer, frames, Float4(static_cast<float>(filter) + 1.0f));
}

// Passes the next batch of levels from the peer's double buffer to the follower node. The peer's
// two halves each carry a sequence number, and the node's levelsUsed tells where in the chosen
// half the batch starts.
void CVLink::feedFollower(CVInputRouting& r, const InputChain& c, const uint8_t* block)
{
    EnvFollowerNode* env = c.env;
    if (env == nullptr)
        return;
    env->smoothing = cvwire::finiteClamp(read<float>(block + cvwire::followerCoefficient), 0.0f, 1.0f);
    env->cutoff = cvwire::finiteClamp(read<float>(block + cvwire::followerFrequency), 0.0f, kFollowerMaxHz);

    const uint8_t* halves[2] = { block + cvwire::followerHalf0, block + cvwire::followerHalf1 };
    auto sequenceOf = [&](int h) { return read<uint32_t>(halves[h] + cvwire::peerHalfSequence); };
    int start = 0;
    // After a clear, reading starts at the first level of half 0 whatever its sequence; a newer
    // half 1 is picked up on the next call.
    if (r.followerHalf < 0)
    {
        r.followerHalf = 0;
    }
    else
    {
        const int other = 1 - std::clamp(r.followerHalf, 0, 1);
        // Moves on when the other half is strictly newer: holding sequence 7, it switches for 8
        // but stays for 6 or 7.
        if (sequenceOf(other) > r.followerSequence)
            r.followerHalf = other;
        start = std::clamp(static_cast<int>(env->levelsUsed), 0, cvwire::peerHalfCapacity);
    }
    const uint8_t* half = halves[r.followerHalf];
    r.followerSequence = sequenceOf(r.followerHalf);

    // The count is the peer's word, so it is limited to the half's capacity. With 100 levels and
    // 20 used, 80 are available, and at most maxLevels of them are copied.
    const int count = std::clamp(read<int32_t>(half + cvwire::peerHalfCount), 0, cvwire::peerHalfCapacity);
    const int available = count - start;
    if (available <= kStreamMinimumAhead)
        return; // the node keeps its previous batch
    const int n = std::min(available, EnvFollowerNode::maxLevels);
    for (int k = 0; k < n; ++k)
    {
        const size_t at = static_cast<size_t>(start + k) * sizeof(float);
        env->levelsL[k] = peerLevel(read<float>(half + cvwire::peerHalfA + at));
        env->levelsR[k] = peerLevel(read<float>(half + cvwire::peerHalfB + at));
    }
    env->levelCount = n;
}

// Both stream readers: a value lasts hold + 1 frames and the smoothers glide to it. A half
// carries `capacity` floats per channel, then its sequence number, base position and count.
template <bool twoChannels>
void CVLink::readStreamHalves(CVInputRouting& r, const uint8_t* half0, const uint8_t* half1, int capacity, Float4* P,
                              int frames)
{
    const size_t channelBytes = static_cast<size_t>(capacity) * sizeof(float);
    // The trailer follows the samples: with a capacity of 100 and two channels, the sequence lies
    // at byte 800, the base position at 804 and the count at 808.
    const size_t header = (twoChannels ? 2 : 1) * channelBytes;
    const uint8_t* halves[2] = { half0, half1 };
    auto sequenceOf = [&](int h) { return read<uint32_t>(halves[h] + header); };
    auto baseOf = [&](int h) { return read<int32_t>(halves[h] + header + 4); };
    auto countOf = [&](int h) { return std::clamp(read<int32_t>(halves[h] + header + 8), 0, capacity); };

    const int hold = static_cast<int>(r.timing->oversampledRate * kStreamHoldSeconds + 0.5f);
    int index = 0;
    // A fresh start zeroes the smoothers' targets but leaves their current levels, so the output
    // glides on from where it was. With the counter at 0, the first value is taken after hold + 1
    // frames.
    if (r.streamHalf < 0)
    {
        r.streamHalf = 0;
        r.streamPosition = baseOf(0);
        r.streamSequence = sequenceOf(0);
        r.smootherA.target = 0.0f;
        r.smootherB.target = 0.0f;
        r.smootherC.target = 0.0f;
        r.holdCounter = 0;
    }
    else
    {
        const int other = 1 - std::clamp(r.streamHalf, 0, 1);
        if (sequenceOf(other) > r.streamSequence)
            r.streamHalf = other;
        const int32_t base = baseOf(r.streamHalf);
        // The reader has fallen behind what the half still holds, so it skips to the oldest value
        // there. Otherwise it resumes in place: position 1030 with base 1000 continues at index
        // 30.
        if (positionDelta(r.streamPosition, base) < 0)
        {
            r.streamPosition = base;
            r.holdCounter = 0;
            if (twoChannels)
            {
                r.smootherA.target = 0.0f;
                r.smootherB.target = 0.0f;
            }
        }
        // Non-negative here; a position far beyond the window leaves nothing ahead.
        index = positionDelta(r.streamPosition, base);
        r.streamSequence = sequenceOf(r.streamHalf);
    }

    const uint8_t* half = halves[r.streamHalf];
    const int32_t base = baseOf(r.streamHalf);
    const int count = countOf(r.streamHalf);
    // With 100 values, index 95 leaves five ahead and plays, while index 96 leaves four and gives
    // silence. Setting the half to -1 makes the next call start over.
    if (static_cast<int64_t>(count) - index <= kStreamMinimumAhead)
    {
        fillFrames(P, frames, Float4(0.0f));
        r.streamHalf = -1;
        return;
    }

    r.holdLength = hold;
    for (int f = 0; f < frames; ++f)
    {
        // When the half runs out inside the block, the targets stay put and the counter goes on
        // growing, so the next call takes a new value on its first frame.
        if (r.holdCounter > hold && index < count)
        {
            const size_t at = static_cast<size_t>(index) * sizeof(float);
            if (twoChannels)
            {
                r.smootherA.target = peerLevel(read<float>(half + at));
                r.smootherB.target = peerLevel(read<float>(half + channelBytes + at));
            }
            else
            {
                r.smootherC.target = peerLevel(read<float>(half + at));
            }
            ++index;
            r.holdCounter = 0;
        }
        if (twoChannels)
        {
            // The level is written before the step, so the block opens with the level the previous
            // one ended on. Lanes 2 and 3 keep their contents.
            P[f] = Float4(r.smootherA.current, r.smootherB.current, P[f][2], P[f][3]);
            r.smootherA.step();
            r.smootherB.step();
        }
        else
        {
            P[f] = Float4(r.smootherC.current);
            r.smootherC.step();
        }
        if (r.holdCounter < INT32_MAX)
            ++r.holdCounter;
    }
    // Stored as a stream position rather than an index, so the next call can find its place in
    // either half. The unsigned sum wraps the way positionDelta expects.
    r.streamPosition = static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(index));
}

template void CVLink::readStreamHalves<true>(CVInputRouting&, const uint8_t*, const uint8_t*, int, Float4*, int);
template void CVLink::readStreamHalves<false>(CVInputRouting&, const uint8_t*, const uint8_t*, int, Float4*, int);
} // namespace velmora
