// A shared object shrunk under its mapping: a guarded access completes on zero pages instead of
// ending the process; a fault anywhere else still reaches whoever handled it before us.

#include "platform/mapping_guard.h"
#include "platform/mirrored_memory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace velmora::platform;

namespace guard_test
{
// A POSIX shared-memory object of `pages` pages, mapped whole and filled with 0x5A; the name is
// gone at once, the descriptor stays for shrinking it.
struct SharedPages
{
    explicit SharedPages(size_t pages) : size(pages * pageSize())
    {
        const std::string name = "/VelmoraGuardTest" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        shm_unlink(name.c_str());
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
            return;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return;
        bytes = static_cast<volatile uint8_t*>(p);
        std::memset(const_cast<uint8_t*>(bytes), 0x5A, size);
    }
    ~SharedPages()
    {
        if (bytes != nullptr)
            munmap(const_cast<uint8_t*>(bytes), size);
        if (fd >= 0)
            close(fd);
    }
    void* start() const { return const_cast<uint8_t*>(bytes); }

    static inline int counter = 0;
    size_t size = 0;
    int fd = -1;
    volatile uint8_t* bytes = nullptr;
};

void earlierHandler(int) { _exit(42); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Ended by the bus error itself; under a sanitizer its own handler reports the fault first and
// ends the process its way.
bool endedByBusError(int status)
{
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS)
        return true;
    return kSanitized && (WIFSIGNALED(status) || WEXITSTATUS(status) != 0);
}
} // namespace guard_test

using guard_test::SharedPages;

TEST(MappingGuard, AnAccessPastTheShrunkObjectReadsZerosAndMarksTheRangeLost)
{
    const struct
    {
        const char* what;
        size_t keptPages; // of 8
        size_t touchedPage;
        bool write;
    } cases[] = {
        { "shrunk to nothing, a read", 0, 0, false },
        { "shrunk to nothing, a write", 0, 5, true },
        { "shrunk to half, a read past the half", 4, 6, false },
        { "shrunk to half, a write to the last page", 4, 7, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SharedPages shared(8);
        ASSERT_NE(shared.bytes, nullptr);
        MappingGuard guard;
        ASSERT_TRUE(guard.guard(shared.start(), shared.size));
        EXPECT_FALSE(guard.isLost());

        ASSERT_EQ(ftruncate(shared.fd, static_cast<off_t>(c.keptPages * pageSize())), 0);
        const unsigned long before = MappingGuard::answeredFaults();
        volatile uint8_t* p = shared.bytes + c.touchedPage * pageSize() + 123;
        if (c.write)
            *p = 7;
        EXPECT_EQ(*p, c.write ? 7 : 0);
        EXPECT_EQ(MappingGuard::answeredFaults(), before + 1);
        EXPECT_TRUE(guard.isLost());
        // The whole range was let go, the part the object still holds too.
        EXPECT_EQ(shared.bytes[0], 0);
        EXPECT_EQ(shared.bytes[shared.size - 1], 0);

        guard.rearm();
        EXPECT_FALSE(guard.isLost());
    }
}

TEST(MappingGuardDeathTest, AFaultOutsideEveryGuardedRangeStillEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A range that is guarded elsewhere, so the handler is installed and must pass this one on.
    EXPECT_EXIT(
        {
            SharedPages guarded(2);
            MappingGuard guard;
            guard.guard(guarded.start(), guarded.size);
            SharedPages unguarded(2);
            ftruncate(unguarded.fd, 0);
            std::printf("%d\n", unguarded.bytes[pageSize()]);
        },
        guard_test::endedByBusError, "");

    // A range guarded once and released is not answered any more either.
    EXPECT_EXIT(
        {
            SharedPages shared(2);
            {
                MappingGuard guard;
                guard.guard(shared.start(), shared.size);
            }
            ftruncate(shared.fd, 0);
            std::printf("%d\n", shared.bytes[0]);
        },
        guard_test::endedByBusError, "");

    // A handler the process had before ours (a host's crash reporter) still gets its faults.
    EXPECT_EXIT(
        {
            struct sigaction earlier {};
            earlier.sa_handler = &guard_test::earlierHandler;
            sigemptyset(&earlier.sa_mask);
            sigaction(SIGBUS, &earlier, nullptr);
            SharedPages guarded(2);
            MappingGuard guard;
            guard.guard(guarded.start(), guarded.size);
            SharedPages unguarded(2);
            ftruncate(unguarded.fd, 0);
            std::printf("%d\n", unguarded.bytes[0]);
        },
        ::testing::ExitedWithCode(42), "");
}
