/*
 * Checks the platform layer's clocks, random seed, mirrored memory, thread ids and semaphore
 * against the real system, with no fakes. The clock and semaphore tests rely on short sleeps, so
 * their bounds leave slack for scheduling. The seed test changes a setting that outlives a single
 * call and clears it again before it ends.
 */
#include "platform/clock.h"
#include "platform/mirrored_memory.h"
#include "platform/random_seed.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace velmora::platform;

TEST(Clock, MonotonicNanosAdvanceAndAgreeWithSeconds)
{
    const uint64_t a = monotonicNanos();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t b = monotonicNanos();
    // The difference is unsigned, so a clock that ran backwards would wrap to a huge value and
    // fail the upper bound.
    EXPECT_GE(b - a, 19000000u);
    EXPECT_LT(b - a, 2000000000u);
    EXPECT_NEAR(monotonicSeconds(), static_cast<double>(monotonicNanos()) * 1e-9, 0.01);
    const uint64_t t0 = tickMillis();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    EXPECT_GE(tickMillis() - t0, 14u);
}

TEST(Clock, WallClockIsMillisecondsSince1970)
{
    const int64_t now = wallClockMillis();
    EXPECT_GT(now, 1600000000000LL); // after September 2020
    EXPECT_LT(now, 4102444800000LL); // before 2100
}

TEST(RandomSeed, InjectedSeedOverridesTheTick)
{
    setInjectedRandomSeed(1234u);
    EXPECT_EQ(engineRandomSeed(), 1234u);
    // Clearing the override brings back the tick-based seed, and keeps 1234 from reaching later
    // tests in the process.
    setInjectedRandomSeed(std::nullopt);
    const auto tick = static_cast<unsigned>(tickMillis());
    EXPECT_NEAR(static_cast<double>(engineRandomSeed()), static_cast<double>(tick), 1000.0);
}

TEST(MirroredMemory, BytesPastTheEndLandAtTheStart)
{
    MirroredMemory memory;
    ASSERT_TRUE(memory.create(65536));
    uint8_t* base = memory.base();
    ASSERT_EQ(memory.secondView(), base + 65536);

    uint8_t record[24];
    for (int i = 0; i < 24; ++i)
        record[i] = static_cast<uint8_t>(i + 1);
    std::memcpy(base + 65528, record, 24); // runs 16 bytes into the second view
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(base[65528 + i], i + 1);
    // The first 8 record bytes filled 65528 to 65535, so base[0] holds record[8], which is 9, and
    // base[15] holds 24.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(base[i], i + 9) << "byte " << i;

    base[5] = 0xab;
    EXPECT_EQ(memory.secondView()[5], 0xab);
}

TEST(MirroredMemory, SizeNotAPageMultipleIsRefused)
{
    MirroredMemory memory;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(memory.create(1000));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(memory.isCreated());
    EXPECT_EQ(memory.base(), nullptr);
}

TEST(Sync, ThreadIdsAreDistinctAndStable)
{
    const uint32_t self = currentThreadId();
    EXPECT_NE(self, 0u);
    EXPECT_EQ(self, currentThreadId());
    uint32_t other = 0;
    std::thread t([&] { other = currentThreadId(); });
    // The join orders the thread's write to the plain variable before the reads below.
    t.join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, self);
}

TEST(Sync, SemaphoreWakesOneWaiterAndKeepsItsCeiling)
{
    Semaphore semaphore(0, 1);
    ASSERT_TRUE(semaphore.isValid());
    std::atomic<bool> woke { false };
    std::thread waiter([&] {
        semaphore.wait();
        woke = true;
    });
    // A waiter that starts late cannot fail this check; the sleep only gives a wrongly open
    // semaphore time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(woke.load());
    semaphore.post();
    waiter.join();
    EXPECT_TRUE(woke.load());

    // Posts beyond the maximum are not counted: one wait consumes the only unit.
    semaphore.post();
    // The waiter took the earlier unit, so the count goes 0 to 1 and this post is dropped at the
    // ceiling.
    semaphore.post();
    std::atomic<int> passed { 0 };
    std::thread a([&] {
        semaphore.wait();
        ++passed;
    });
    a.join();
    std::thread b([&] {
        semaphore.wait();
        ++passed;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(passed.load(), 1);
    // Releases b, which would otherwise block the join forever.
    semaphore.post();
    b.join();
    EXPECT_EQ(passed.load(), 2);
}
