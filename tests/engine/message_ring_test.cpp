/*
 * Checks the byte layout of graph messages and the ring buffer that carries them between threads.
 * The tests queue 24-byte records and take them out either with drain, which passes a pointer to a
 * record into a handler, or with beginRead followed by commitRead, which frees the bytes. They
 * cover a full ring, a record lying across the end of the block, posting from inside a handler, a
 * ring that was never created, and finally two producer threads against one consumer.
 */
#include "engine/graph_message.h"
#include "engine/message_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

using namespace velmora;

namespace
{
// Derives the timestamp, data and first value from n, so a record can be recognised by its data
// field after it has been through the ring.
GraphMessage message(int32_t n)
{
    return GraphMessage { static_cast<uint64_t>(n) * 1000u, -144, n, static_cast<float>(n), 0.5f };
}

// Returns false when the ring refuses the record, which happens when it is full or was never
// created.
bool post(MirroredRingBuffer& ring, int32_t n)
{
    const GraphMessage m = message(n);
    return ring.write(&m, sizeof m);
}

std::vector<GraphMessage> drainAll(MirroredRingBuffer& ring)
{
    std::vector<GraphMessage> got;
    ring.drain(
        24,
        [&](const uint8_t* p) {
            // The handler gets a raw byte pointer into the ring, so the record is copied out
            // instead of being accessed through a cast pointer.
            GraphMessage m;
            std::memcpy(&m, p, sizeof m);
            got.push_back(m);
        },
        [] { return true; });
    return got;
}
} // namespace

TEST(GraphMessage, RecordLayouts)
{
    EXPECT_EQ(offsetof(GraphMessage, timestamp), 0u);
    EXPECT_EQ(offsetof(GraphMessage, status), 8u);
    EXPECT_EQ(offsetof(GraphMessage, data), 12u);
    EXPECT_EQ(offsetof(GraphMessage, value1), 16u);
    EXPECT_EQ(offsetof(GraphMessage, value2), 20u);
    EXPECT_EQ(offsetof(ConnectionRecord, destination), 8u);
    EXPECT_EQ(offsetof(ConnectionRecord, source), 16u);
    // The channel sits above two 7-bit fields: (9, 60, 100) packs to 9 * 16384 + 60 * 128 + 100 =
    // 155236, and the three accessors undo that.
    EXPECT_EQ(packMidiData(15, 0x7f, 0x7f), 15 * 16384 + 127 * 128 + 127);
    EXPECT_EQ(midiDataChannel(packMidiData(9, 60, 100)), 9);
    EXPECT_EQ(midiData1(packMidiData(9, 60, 100)), 60);
    EXPECT_EQ(midiData2(packMidiData(9, 60, 100)), 100);
}

TEST(MirroredRing, HoldsExactly2730RecordsWhateverThePageSize)
{
    MirroredRingBuffer ring;
    ASSERT_TRUE(ring.init());
    EXPECT_EQ(ring.getCapacity(), 65536);
    for (int i = 0; i < 2730; ++i)
        ASSERT_TRUE(post(ring, i)) << i;
    // 2730 * 24 = 65520, which leaves 16 of the 65536 bytes, too few for another record.
    EXPECT_EQ(ring.getFill(), 65520);
    EXPECT_FALSE(post(ring, 2730));

    int queued = 0;
    ASSERT_NE(ring.beginRead(queued), nullptr);
    // Releasing one record raises the free space from 16 to 40 bytes: room for one more post, then
    // 16 are left again and the next is refused.
    ring.commitRead(24);
    EXPECT_TRUE(post(ring, 2731));
    EXPECT_FALSE(post(ring, 2732));

    const auto got = drainAll(ring);
    ASSERT_EQ(got.size(), 2730u);
    // Record 0 was released by hand and 2730 was refused, so the queue runs from 1 to 2729 and
    // ends with 2731.
    EXPECT_EQ(got.front().data, 1);
    EXPECT_EQ(got.back().data, 2731);
}

TEST(MirroredRing, RecordAcrossTheEndIsReadBackWhole)
{
    MirroredRingBuffer ring;
    ASSERT_TRUE(ring.init());
    // 5461 records of 24 bytes leave the write offset at 65,528 (131,064 mod 65,536).
    const uint8_t* base = nullptr;
    for (int i = 0; i < 5461; ++i)
    {
        ASSERT_TRUE(post(ring, i));
        // Taken on the first pass, when the read position is still at the start of the block.
        // beginRead without a commit leaves the record queued, so the drain below still finds it.
        if (i == 0)
        {
            int n = 0;
            base = ring.beginRead(n);
        }
        ASSERT_EQ(drainAll(ring).size(), 1u);
    }
    int queued = 0;
    EXPECT_EQ(ring.beginRead(queued), nullptr);
    int freeBytes = 0;
    const uint8_t* at = ring.beginWrite(freeBytes);
    ASSERT_NE(at, nullptr);
    // Only 8 bytes remain before the end of the block, so the next record has to cross it.
    EXPECT_EQ(at - base, 65528);

    const GraphMessage wide { 0x0102030405060708ull, -130, 17, -0.25f, 0.75f };
    ASSERT_TRUE(ring.write(&wide, sizeof wide));
    const uint8_t* readAt = ring.beginRead(queued);
    // The whole record is readable from one pointer although it crosses the end, because the block
    // appears a second time right behind itself. Readers need no wrap handling.
    ASSERT_EQ(readAt, at);
    EXPECT_EQ(queued, 24);
    GraphMessage back;
    std::memcpy(&back, readAt, sizeof back);
    EXPECT_EQ(back.timestamp, wide.timestamp);
    EXPECT_EQ(back.status, -130);
    EXPECT_EQ(back.data, 17);
    EXPECT_EQ(back.value1, -0.25f);
    EXPECT_EQ(back.value2, 0.75f);
    // Its last 16 bytes live at the start of the block.
    EXPECT_EQ(std::memcmp(base, reinterpret_cast<const uint8_t*>(&wide) + 8, 16), 0);
    ring.commitRead(24);
    EXPECT_TRUE(post(ring, 1));
    EXPECT_EQ(drainAll(ring).front().data, 1);
}

TEST(MirroredRing, DrainDeliversOnlyWhatWasThereWhenItStarted)
{
    MirroredRingBuffer ring;
    ASSERT_TRUE(ring.init());
    for (int i = 0; i < 3; ++i)
        post(ring, i);
    std::vector<int> seen;
    const int delivered = ring.drain(
        24,
        [&](const uint8_t* p) {
            GraphMessage m;
            std::memcpy(&m, p, sizeof m);
            seen.push_back(m.data);
            // Each delivered record adds another one, so a drain that kept checking for new data
            // would not run dry. The limit has to be fixed when it starts.
            post(ring, 100 + m.data); // the handler posts more
        },
        [] { return true; });
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(seen, (std::vector<int> { 0, 1, 2 }));
    // The three records posted by the handler stay queued: 3 * 24 = 72 bytes.
    EXPECT_EQ(ring.getFill(), 72);

    // Clearing the keep-going condition stops after the current record and keeps the rest queued.
    int count = 0;
    ring.drain(
        24, [&](const uint8_t*) { ++count; }, [&] { return count < 1; });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ring.getFill(), 48);
}

TEST(MirroredRing, UncreatedRingAcceptsAndDeliversNothing)
{
    MirroredRingBuffer never;
    EXPECT_FALSE(post(never, 1));
    // Starts at -1 so that the 0 checked below must have been written by beginRead.
    int n = -1;
    EXPECT_EQ(never.beginRead(n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(never.beginWrite(n), nullptr);
    never.commitWrite(24); // must not write through a null view
    never.commitRead(24);
    EXPECT_EQ(never.getFill(), 0);

    MirroredRingBuffer failed;
    // Keeps anything init prints out of the test log. The matching GetCapturedStdout call ends the
    // capture and its text is dropped.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(failed.init(1000)); // not a page multiple
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(failed.isCreated());
    EXPECT_FALSE(post(failed, 1));
    EXPECT_TRUE(drainAll(failed).empty());
}

TEST(MirroredRing, TwoProducersOneConsumerKeepEveryRecordInOrder)
{
    MirroredRingBuffer ring;
    ASSERT_TRUE(ring.init());
    constexpr int perProducer = 200000;
    std::atomic<bool> producersDone[2] = { false, false };

    auto produce = [&](int id) {
        // The sequence number advances only after a successful write, so a full ring makes the
        // producer retry the same record and leaves no gap.
        for (int seq = 0; seq < perProducer;)
        {
            const GraphMessage m { static_cast<uint64_t>(seq), id, seq, static_cast<float>(seq), -1.0f };
            if (ring.write(&m, sizeof m))
                ++seq;
            else
                std::this_thread::yield();
        }
        producersDone[id] = true;
    };
    std::thread a(produce, 0);
    std::thread b(produce, 1);

    int next[2] = { 0, 0 };
    int errors = 0;
    while (true)
    {
        // Read before the drain and the fill check. Once both flags are set nothing more can
        // arrive, so an empty ring is final; checked the other way round, a late record could be
        // missed.
        const bool finished = producersDone[0] && producersDone[1];
        ring.drain(
            24,
            [&](const uint8_t* p) {
                GraphMessage m;
                std::memcpy(&m, p, sizeof m);
                // The status holds the producer's id and is range-checked first because it indexes
                // next. Order is required per producer only, and the two may interleave freely.
                // After a lost record the expected number stops advancing, so that producer's
                // later records count as errors too.
                if (m.status < 0 || m.status > 1 || m.data != next[m.status]
                    || m.timestamp != static_cast<uint64_t>(m.data) || m.value1 != static_cast<float>(m.data))
                    ++errors;
                else
                    ++next[m.status];
            },
            [] { return true; });
        if (finished && ring.getFill() == 0)
            break;
    }
    // Both threads must be joined before they are destroyed, and they use locals of this test by
    // reference, so nothing between their start and here may return early.
    a.join();
    b.join();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(next[0], perProducer);
    EXPECT_EQ(next[1], perProducer);
}
