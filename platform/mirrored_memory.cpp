/*
 * Builds a ring buffer's memory by mapping one anonymous file twice into adjacent address ranges.
 * create reserves the double range, then lays both views over it; release unmaps them together.
 * With a size of 4096, offset 4101 reaches the same byte as offset 5.
 */
#include "platform/mirrored_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace velmora::platform
{
size_t pageSize()
{
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

bool MirroredMemory::create(size_t size)
{
    release();
    // The second view starts at lower + size, and a fixed mapping must start on a page boundary.
    if (size == 0 || size % pageSize() != 0)
    {
        std::printf("mirrored memory: size %zu is not a multiple of the page size %zu\n", size, pageSize());
        return false;
    }

    int fd = memfd_create("velmora-ring", MFD_CLOEXEC);
    if (fd < 0)
    {
        std::printf("memfd_create failed, error %d\n", errno);
        return false;
    }
    // A new memfd is empty, and touching a mapped page past the file's end raises SIGBUS.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
    {
        std::printf("ftruncate failed, error %d\n", errno);
        close(fd);
        return false;
    }

    // Reserve both halves at once so nothing else can be mapped between them.
    void* region = mmap(nullptr, size * 2, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
    {
        std::printf("mmap reserve failed, error %d\n", errno);
        close(fd);
        return false;
    }
    auto* lower = static_cast<uint8_t*>(region);
    void* a = mmap(lower, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    // Skipped when the first view failed, so errno still tells of that failure.
    void* b = a == MAP_FAILED ? MAP_FAILED
                              : mmap(lower + size, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    // Saved first because close may change errno.
    int mapError = errno;
    close(fd); // the mappings keep the memory alive
    if (a == MAP_FAILED || b == MAP_FAILED)
    {
        std::printf("mmap view failed, error %d\n", mapError);
        munmap(region, size * 2);
        return false;
    }

    // Set only once both views exist, so a failed create leaves the object empty.
    first = lower;
    second = lower + size;
    bytes = size;
    return true;
}

void MirroredMemory::release()
{
    if (first != nullptr)
        munmap(first, bytes * 2);
    first = nullptr;
    second = nullptr;
    bytes = 0;
}
} // namespace velmora::platform
