// A value shared by the instances in one process: made once while any holds it, made again
// after the last has gone, and safe to take and drop from several threads at once.

#include "platform/shared_while_held.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using velmora::SharedWhileHeld;

TEST(SharedWhileHeld, OneValueWhileHeldAndANewOneAfterTheLastHolderHasGone)
{
    SharedWhileHeld<std::vector<int>> shared;
    int made = 0;
    const auto make = [&made] {
        ++made;
        return std::vector<int>(1000, made);
    };
    auto first = shared.get(make);
    auto second = shared.get(make);
    EXPECT_EQ(first, second);
    EXPECT_EQ(made, 1);

    first.reset();
    EXPECT_EQ(shared.get(make), second);
    second.reset();
    // Nothing held it: the old value is gone and a new one is made.
    const auto third = shared.get(make);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(third->front(), 2);
}

TEST(SharedWhileHeld, ConcurrentHoldersTakeOneValueAndReadItWhileOthersDropTheirs)
{
    SharedWhileHeld<std::vector<int>> shared;
    std::atomic<int> made { 0 };
    const auto make = [&made] {
        made.fetch_add(1);
        return std::vector<int>(4096, 7);
    };
    std::atomic<long> sum { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
            {
                const auto value = shared.get(make);
                long local = 0;
                for (int v : *value)
                    local += v;
                sum.fetch_add(local);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(sum.load(), 4L * 200 * 4096 * 7);
    EXPECT_GE(made.load(), 1);
    EXPECT_LE(made.load(), 4 * 200);
}
