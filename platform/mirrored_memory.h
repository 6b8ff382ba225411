#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::platform
{
// One block of shared memory mapped twice, back to back, so that bytes written past the
// end of the first view land at the start of the block through the second view.
class MirroredMemory
{
public:
    MirroredMemory() = default;
    ~MirroredMemory() { release(); }

    MirroredMemory(const MirroredMemory&) = delete;
    MirroredMemory& operator=(const MirroredMemory&) = delete;

    // size must be a multiple of the page size. Prints a diagnostic and returns false on failure,
    // leaving the object empty.
    bool create(size_t size);
    void release();

    uint8_t* base() const { return first; }
    uint8_t* secondView() const { return second; }
    size_t size() const { return bytes; }
    bool isCreated() const { return first != nullptr; }

private:
    uint8_t* first = nullptr;
    uint8_t* second = nullptr;
    size_t bytes = 0;
};

size_t pageSize();
} // namespace velmora::platform
