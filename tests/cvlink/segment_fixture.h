#pragma once

// Unique segment names per test (parallel runs never meet), an injectable clock, and clean-up
// of whatever a test left in /dev/shm.

#include "cvlink/shared_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace velmora::test
{
inline std::atomic<int64_t> fakeNowMillis { 0 };
inline int64_t fakeClock() { return fakeNowMillis.load(); }

inline constexpr const char* kTestHost = "Test Host";

class SegmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::atomic<int> counter { 0 };
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base = "/VelmoraTest" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1)) + "_" +
               std::string(info != nullptr ? info->name() : "x").substr(0, 24);
        segmentName = cvsegment::composeName(base, kTestHost);
    }

    void TearDown() override
    {
        cvsegment::setClockForTesting(nullptr);
        shm_unlink(segmentName.c_str());
    }

    void useFakeClock(int64_t now)
    {
        fakeNowMillis.store(now);
        cvsegment::setClockForTesting(&fakeClock);
    }

    bool segmentExists() const
    {
        const int fd = shm_open(segmentName.c_str(), O_RDONLY, 0600);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }

    std::string base;
    std::string segmentName;
};
} // namespace velmora::test
