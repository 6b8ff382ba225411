/*
 * Ties a test to one shared memory name and undoes its changes to the clock hook and the
 * environment. SetUp derives segmentName from base and kTestHost, so an instance opened on the
 * same two composes the same name. The clock is a process-wide atomic behind a plain function,
 * which useFakeClock hands to cvsegment and TearDown withdraws. ScopedFolders works on its own and
 * changes the environment only for its lifetime.
 */
#pragma once

// Unique segment names per test (parallel runs never meet), an injectable clock, and clean-up
// of whatever a test left in /dev/shm.

#include "cvlink/shared_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test
{
inline std::atomic<int64_t> fakeNowMillis { 0 };
inline int64_t fakeClock() { return fakeNowMillis.load(); }

inline constexpr const char* kTestHost = "Test Host";

// The folders the link may keep its own segment name in, for one test: a fresh private one,
// or none that qualifies (a folder every user may write to).
class ScopedFolders
{
public:
    enum Kind
    {
        fresh,
        none
    };
    explicit ScopedFolders(Kind kind)
    {
        for (const char* variable : { "XDG_RUNTIME_DIR", "XDG_CACHE_HOME" })
        {
            // An unset variable is kept as nullopt, distinct from an empty one, so the destructor
            // knows whether to restore or unset it.
            const char* value = std::getenv(variable);
            saved.emplace_back(variable, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        char pattern[] = "/tmp/velmora-owner-XXXXXX";
        folder = mkdtemp(pattern) != nullptr ? pattern : "";
        EXPECT_FALSE(folder.empty());
        if (kind == fresh)
        {
            setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        }
        else
        {
            // mkdtemp creates the folder with mode 0700, so it has to be opened up explicitly.
            chmod(folder.c_str(), 0777);
            unsetenv("XDG_RUNTIME_DIR");
            setenv("XDG_CACHE_HOME", folder.c_str(), 1);
        }
    }
    ~ScopedFolders()
    {
        for (const auto& [variable, value] : saved)
        {
            if (value)
                setenv(variable.c_str(), value->c_str(), 1);
            else
                unsetenv(variable.c_str());
        }
        std::filesystem::remove_all(folder);
    }
    std::string folder;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

class SegmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::atomic<int> counter { 0 };
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The pid tells processes apart and the counter tests within one: a first test Foo in
        // process 4711 gets /VelmoraTest4711_0_Foo.
        base = "/VelmoraTest" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1)) + "_" +
               std::string(info != nullptr ? info->name() : "x").substr(0, 24);
        segmentName = cvsegment::composeName(base, kTestHost);
    }

    void TearDown() override
    {
        // The test body's locals are already destroyed here, so their release still ran on the
        // fake clock.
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
        // Without O_CREAT the probe cannot create the segment it looks for.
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
