// Peers are outside input: a process that scribbles over its entry for seconds while this
// instance renders, and the link's threads running together.

#include "cvlink/cv_link.h"

#include "cv_rig.h"
#include "platform/clock.h"
#include "segment_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
using shared::write;

// Xorshift generator whose whole state is s. A zero state would give zeros for ever, so a seed
// must be non-zero; the same seed repeats the same sequence.
struct Rng
{
    uint64_t s;
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Draws from 0 to n - 1; n must not be zero, because it is the divisor.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// Values where float code tends to break: NaN, infinities, the largest magnitudes, a subnormal
// (1e-45f), negative zero, and neighbours of 1. 3e9f is above INT32_MAX, so a plain cast of it to
// int32_t has no defined result.
constexpr float kExtremeFloats[] = {
    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(), FLT_MAX, -FLT_MAX, FLT_MIN, 1e-45f, -0.0f, 1e30f, -1e30f,
    2.0f, 4.0f, 5.0f, 0.999999f, 1.0f, -1.0f, 268435456.0f, 3e9f, -3e9f,
};
// Both ends of the range, where adding or negating overflows, and neighbours of 4, 128 and 256,
// where an index bound that is off by one shows.
constexpr int32_t kExtremeInts[] = { INT32_MIN, INT32_MIN + 1, -1, 0, 1, 4, 5, 127, 128, 129, 255, 256, 257, 1000,
                                     INT32_MAX - 1, INT32_MAX };
// Subtracting INT64_MIN from a present-day clock value overflows int64_t, so age arithmetic on
// these stamps has to guard itself.
constexpr int64_t kExtremeStamps[] = { INT64_MIN, INT64_MIN + 1, -1, 0, INT64_MAX - 1, INT64_MAX };

float extremeFloat(Rng& rng)
{
    // One draw in three is a raw bit pattern, which also reaches odd NaNs and subnormals that the
    // table does not list.
    if (rng.below(3) == 0)
        return std::bit_cast<float>(static_cast<uint32_t>(rng.next()));
    return kExtremeFloats[rng.below(std::size(kExtremeFloats))];
}
int32_t extremeInt(Rng& rng)
{
    if (rng.below(3) == 0)
        return static_cast<int32_t>(rng.next());
    return kExtremeInts[rng.below(std::size(kExtremeInts))];
}

// p must have 4 * floats writable bytes.
void scribbleFloats(uint8_t* p, size_t floats, Rng& rng)
{
    for (size_t k = 0; k < floats; ++k)
        write<float>(p + 4 * k, extremeFloat(rng));
}

// Fills a stream half header (sequence, base, count) at p with hostile values.
void scribbleHeader(uint8_t* p, Rng& rng)
{
    write<uint32_t>(p, static_cast<uint32_t>(rng.next()));
    write<int32_t>(p + 4, extremeInt(rng));
    write<int32_t>(p + 8, extremeInt(rng));
}

// One round of damage to a private image of the entry.
void damage(SharedMemoryEntry& image, int64_t ownId, Rng& rng)
{
    uint8_t* payload = image.payload;
    const int64_t now = platform::wallClockMillis();
    // Case 3 returns from inside the switch; the other cases go on to the stamping after it, which
    // makes the entry look current again.
    switch (rng.below(6))
    {
    case 0: // random bytes everywhere
        // Copies eight bytes at a time and shortens the last copy to what is left, so a size that
        // is not a multiple of 8 is not overrun.
        for (size_t k = 0; k < sizeof image; k += 8)
        {
            const uint64_t w = rng.next();
            std::memcpy(reinterpret_cast<uint8_t*>(&image) + k, &w, std::min<size_t>(8, sizeof image - k));
        }
        // Limits the code to 0 to 11, because a random 16-bit value would rarely hit one of the
        // codes 1 to 9 that the other cases use.
        image.typeCode = static_cast<uint16_t>(rng.below(12));
        break;
    case 1: // this product's records, every field extreme
        image.typeCode = 9;
        for (int n = 0; n < cvwire::recordCount; ++n)
        {
            uint8_t* record = payload + n * cvwire::recordSize;
            // The floats cover the first 2000 bytes of the record, including both headers at 512
            // and 1036, so the headers must be written afterwards to keep their integer extremes.
            scribbleFloats(record, 500, rng);
            scribbleHeader(record + 512, rng);
            scribbleHeader(record + 524 + 512, rng);
            // No terminator is added, so a reader of the name cannot count on finding a zero byte
            // inside the field.
            for (size_t k = 0; k < cvwire::recordNameBytes; ++k)
                record[cvwire::recordNameOffset + k] = static_cast<uint8_t>(rng.next());
            // The three flags are drawn independently: a record may claim several kinds at once,
            // or none.
            record[cvwire::recordLfoFlag] = static_cast<uint8_t>(rng.below(2));
            record[cvwire::recordEnvelopeFlag] = static_cast<uint8_t>(rng.below(2));
            record[cvwire::recordRandomFlag] = static_cast<uint8_t>(rng.below(2));
        }
        break;
    case 2: // follower, dual-stream and snapshot payloads of the effect units
    {
        static constexpr uint16_t kTypes[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
        image.typeCode = kTypes[rng.below(8)];
        // The same bytes are filled for the follower and the noise layout whichever type code was
        // drawn. The floats go first, since the headers and the noise integers are laid over them.
        scribbleFloats(payload, 8272 / 4, rng);
        for (const size_t block : { size_t { 0 }, size_t { 4144 } })
            for (const size_t half : { cvwire::followerHalf0, cvwire::followerHalf1 })
                scribbleHeader(payload + block + half + cvwire::peerHalfSequence, rng);
        for (int k = 0; k < 64; ++k)
        {
            uint8_t* noise = payload + cvwire::followerBlockSize + k * cvwire::noiseSnapshotSize;
            write<int32_t>(noise + cvwire::noiseColor, extremeInt(rng));
            write<int32_t>(noise + cvwire::noiseFilter, extremeInt(rng));
        }
        break;
    }
    case 3: // stamps from the edges of time
        // Only the stamps and the size change here; type code and payload stay as the previous
        // round left them. The return matters: the code after the switch would replace these
        // stamps with current ones.
        image.updateTime = kExtremeStamps[rng.below(std::size(kExtremeStamps))];
        image.payloadStamp = kExtremeStamps[rng.below(std::size(kExtremeStamps))];
        image.payloadSize = 0xFFFF;
        return;
    case 4: // random snapshots with hostile generator states
        image.typeCode = 9;
        for (int n = 0; n < cvwire::recordCount; ++n)
        {
            uint8_t* record = payload + n * cvwire::recordSize;
            for (int a = 0; a < cvwire::recordSnapshots; ++a)
            {
                uint8_t* s = record + a * cvwire::snapshotSize;
                write<float>(s, extremeFloat(rng));
                write<int32_t>(s + 4, extremeInt(rng));
                write<int32_t>(s + 8, extremeInt(rng));
                // Half of the 64-bit states are an extreme float widened to double, the other half
                // plain random bits.
                write<uint64_t>(s + 16, rng.below(2) == 0 ? std::bit_cast<uint64_t>(static_cast<double>(
                                                                extremeFloat(rng)))
                                                          : rng.next());
            }
            // Exactly one flag is set, so that the record presents itself as random and the states
            // written above are the ones that count.
            record[cvwire::recordLfoFlag] = 0;
            record[cvwire::recordEnvelopeFlag] = 0;
            record[cvwire::recordRandomFlag] = 1;
        }
        break;
    default: // a sane-looking LFO record at a hostile phase
        image.typeCode = 9;
        for (int n = 0; n < cvwire::recordCount; ++n)
        {
            uint8_t* record = payload + n * cvwire::recordSize;
            for (int a = 0; a < cvwire::recordSnapshots; ++a)
            {
                uint8_t* s = record + a * cvwire::snapshotSize;
                write<float>(s + cvwire::lfoShape, static_cast<float>(rng.below(7)));
                write<float>(s + cvwire::lfoRate, extremeFloat(rng));
                write<float>(s + cvwire::lfoPhase, extremeFloat(rng));
                write<uint32_t>(s + cvwire::lfoHold2, std::bit_cast<uint32_t>(extremeFloat(rng)));
            }
            record[cvwire::recordLfoFlag] = 1;
        }
        break;
    }
    // Current stamps keep the damage from being passed over merely as old. The payload stamp runs
    // 0 to 2 ms ahead of the update time, and the owner id is put back because case 0 overwrites
    // it.
    image.updateTime = now;
    image.payloadStamp = now + static_cast<int64_t>(rng.below(3));
    image.ownerId = ownId;
}

// Checks all four lanes of each frame and stops at the first NaN or infinity.
bool allFinite(const Float4* block, int frames)
{
    for (int f = 0; f < frames; ++f)
        for (int lane = 0; lane < 4; ++lane)
            if (!std::isfinite(block[f][lane]))
                return false;
    return true;
}
} // namespace

using CvHostile = SegmentTest;

TEST_F(CvHostile, APeerScribblingOverItsEntryNeverReachesTheGraph)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const std::string name = base;
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        ZNSharedMemory peer(name, kTestHost, 9);
        const int64_t id = peer.getInstanceId();
        [[maybe_unused]] const ssize_t w = write(report[1], &id, sizeof id);
        // The process id varies the damage from run to run, while the parent's own choices below
        // come from a fixed seed.
        Rng rng { 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(getpid()) };
        SharedMemoryEntry& image = peer.getLocalEntry();
        const uint64_t end = platform::monotonicNanos() + 3'000'000'000ull;
        uint64_t rounds = 0;
        while (platform::monotonicNanos() < end)
        {
            damage(image, id, rng);
            const SharedEntryRef e = peer.entryAt(peer.getSlot());
            if (e)
            {
                // Straight into the entry, owner id included: sometimes it is not ours at all.
                shared::copyIn(e.bytes(), &image, sizeof image);
                // Of 16 draws, one gives INT64_MIN, which cannot be negated without overflow, one
                // the negated id, and the other 14 the true id.
                const uint32_t idGame = rng.below(16);
                e.setOwnerId(idGame == 0 ? INT64_MIN : (idGame == 1 ? -id : id));
            }
            // Gives up the processor every 64 rounds, so that the rendering process gets its turn
            // even on a single core.
            if (++rounds % 64 == 0)
                sched_yield();
        }
        // Leaving by _exit also keeps the child from returning into the test runner as a second
        // copy of it.
        _exit(0); // dies holding its entry and its count, like a crashed process
    }
    ASSERT_GT(child, 0);
    int64_t peerId = 0;
    // Blocks until the child has joined and sent its id, so the routes below name a peer that has
    // already had an entry.
    ASSERT_EQ(read(report[0], &peerId, sizeof peerId), static_cast<ssize_t>(sizeof peerId));
    close(report[0]);
    close(report[1]);

    CvRig rig(base, 48000.0, 2048);
    CVLink& link = *rig.link;
    // Half of these output numbers lie outside 0 to 7, so routing has to cope with bad indices as
    // well as bad data.
    const int outs[] = { 0, 1, 7, 3, -1, 8, 1000, INT32_MIN };
    for (int i = 0; i < 8; ++i)
    {
        route(link, i, peerId, outs[i]);
        link.setInputMode(i, i % 2);
        link.setOutputSource(i, 1 + 2 * i);
    }
    rig.graph.gate->setConstant(0, Float4(1.0f));

    Rng rng { 12345 };
    const int sizes[] = { 16, 64, 100, 128, 256, 300, 1024, 2048 };
    int blocks = 0;
    int status = 0;
    bool finite = true;
    // Render while the peer scribbles, and on over what it left behind until enough blocks have
    // run: a slow (sanitized, loaded) machine must not turn this into a count of wall time.
    bool peerRunning = true;
    while (peerRunning || blocks < 100)
    {
        // With WNOHANG the result is 0 while the child runs. Once it is reaped, peerRunning stops
        // further calls, and status keeps the exit result for the check after the loop.
        if (peerRunning && waitpid(child, &status, WNOHANG) != 0)
            peerRunning = false;
        rig.renderHostBlock(sizes[rng.below(std::size(sizes))]);
        // A failure sticks: once finite is false the scan is skipped, so a later good block cannot
        // hide it. The whole buffer is checked, beyond the frames just rendered too.
        for (int i = 0; i < 8 && finite; ++i)
            finite = allFinite(rig.cvIn(i), maxBlockFrames) && std::isfinite(link.getInputRouting(i)->currentValue.load());
        // Every eighth block does the message thread's work between renders, so the damaged entry
        // is also read by the timer, the source list and the name lookup.
        if (++blocks % 8 == 0)
        {
            link.timerUpdate();
            link.listAvailableSources();
            for (int i = 0; i < 8; ++i)
                link.getInputSourceName(i);
        }
        // The loop runs at least 100 blocks, so block 97 guarantees one re-route even if the child
        // finishes early.
        if (blocks % 97 == 0) // re-route: reroute sees whatever type code is there now
            route(link, static_cast<int>(rng.below(8)), peerId, static_cast<int>(rng.below(3)));
    }
    // False if a signal ended the child, in which case the scribbling may have stopped short.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_GE(blocks, 100);
    EXPECT_TRUE(finite);
    EXPECT_FALSE(rig.graph.probe->nonFinite);
    // FLT_MAX is finite and would pass the checks above; this bound catches such values when they
    // get as far as the probe.
    EXPECT_LT(rig.graph.probe->largest, 100.0f);

    // Whatever it left behind, the table still serves a newcomer.
    CvRig late(base);
    EXPECT_GE(late.link->getSharedMemory()->getSlot(), 0);
}

// The message thread re-routes, lists sources and restores state while the audio thread renders
// a publisher and a reader; every shared field is an atomic, every re-patch goes through the ring.
TEST_F(CvHostile, ConcurrentMessageThreadAndRender)
{
    CvRig publisher(base);
    CvRig reader(base);
    publisher.graph.gate->setConstant(0, Float4(1.0f));
    for (int i = 0; i < 8; ++i)
        publisher.link->setOutputSource(i, 1 + 2 * i);
    // One render before the thread starts lets the publisher run with its sources set before the
    // reader is routed to it.
    publisher.render(1);
    const int64_t peer = publisher.id();

    std::atomic<bool> stop { false };
    std::thread audio([&] {
        // The floating-point mode belongs to a thread, so it has to be set inside this one.
        ScopedFlushDenormals ftz;
        while (!stop.load())
        {
            // One thread renders both rigs in turn, so their renders never overlap each other;
            // what runs concurrently is the message work in the loop below.
            publisher.renderHostBlock(128);
            reader.renderHostBlock(128);
        }
    });

    for (int round = 0; round < 300; ++round)
    {
        const int input = round % 8;
        // Every fifth round selects DC. As 5 and 8 share no factor, each input meets both kinds
        // within 40 rounds: input 0 takes DC in round 0 and the peer in round 8.
        route(*reader.link, input, round % 5 == 0 ? CVLink::kSourceDC : peer, round % 8);
        reader.link->timerUpdate();
        reader.link->listAvailableSources();
        reader.link->getInputSourceName(input);
        reader.link->setPublishFlag();
        // Runs through sources 0 to 16 on outputs 0 to 7; the 136 pairs all occur within the 300
        // rounds.
        publisher.link->setOutputSource(round % 8, round % 17);
        if (round % 50 == 0)
        {
            MapState state;
            reader.link->writeState(state);
            // Sets the saved id to the reader's current one, so the state is read back as this
            // instance's own.
            state.set("uniqueId", std::to_string(reader.id()));
            reader.link->readState(state);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    // The probe is a plain object written by the audio thread, so it may be read only after the
    // join.
    audio.join();
    EXPECT_FALSE(reader.graph.probe->nonFinite);
}
