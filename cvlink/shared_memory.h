#pragma once

// The shared CV segment: one named POSIX shared-memory object per host program, holding 128
// fixed-size entries and a 16-bit user count. Instances claim one entry each, stamp it with the
// wall clock and judge other entries live or dead by their stamps; there is no lock.

#include "cvlink/shared_access.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{
// One entry of the segment, field for field as it lies in the mapping (little-endian).
struct SharedMemoryEntry
{
    static constexpr size_t payloadCapacity = 16384;

    uint16_t typeCode = 0;
    uint8_t reserved0[6] = {};
    int64_t ownerId = 0;    // 0 or negative: the entry is free
    int64_t updateTime = 0; // wall-clock ms of the last claim or publication
    uint8_t reserved1[8] = {};
    uint16_t payloadSize = 0;
    uint8_t reserved2[2] = {};
    int32_t sampleRate = 0;
    uint8_t payload[payloadCapacity] = {};
    int64_t payloadStamp = 0; // wall-clock ms of the last payload publication
};
static_assert(sizeof(SharedMemoryEntry) == 16432);
static_assert(offsetof(SharedMemoryEntry, ownerId) == 8);
static_assert(offsetof(SharedMemoryEntry, updateTime) == 16);
static_assert(offsetof(SharedMemoryEntry, payloadSize) == 32);
static_assert(offsetof(SharedMemoryEntry, sampleRate) == 36);
static_assert(offsetof(SharedMemoryEntry, payload) == 40);
static_assert(offsetof(SharedMemoryEntry, payloadStamp) == 16424);

namespace cvsegment
{
inline constexpr int entryCount = 128;
inline constexpr size_t entrySize = sizeof(SharedMemoryEntry);
inline constexpr size_t userCountOffset = entryCount * entrySize; // 2,103,296
inline constexpr size_t segmentSize = userCountOffset + 16;       // 2,103,312
static_assert(segmentSize == 2103312);

// An entry not updated for longer than this may be taken by a newcomer.
inline constexpr int64_t reuseAfterMillis = 5000;
// Readers count an entry dead once this many whole seconds have passed since its update.
inline constexpr int64_t deadAfterSeconds = 5;

// Wall-clock milliseconds since 1970 (or the clock a test injected).
int64_t nowMillis();
// Tests replace the clock with fn; nullptr restores the wall clock.
void setClockForTesting(int64_t (*fn)());

// The full segment name: base (made a single-component POSIX name) + "_" + the first 8
// characters of the host description with spaces as "_"; only [A-Za-z0-9_-] survive, others
// become "_", and a non-ASCII character counts as one.
std::string composeName(const std::string& baseName, const std::string& hostDescription);

// (now - then) / 1000 > 5 in whole seconds, without overflow for any stamps.
bool isOlderThanDeadLimit(int64_t now, int64_t then);
} // namespace cvsegment

// A view of one entry inside the mapping; every access is atomic (see shared_access.h).
class SharedEntryRef
{
public:
    SharedEntryRef() = default;
    explicit SharedEntryRef(uint8_t* entryBase) : base(entryBase) {}

    explicit operator bool() const { return base != nullptr; }
    uint8_t* bytes() const { return base; }

    uint16_t typeCode() const { return shared::load<uint16_t>(base + offsetof(SharedMemoryEntry, typeCode)); }
    int64_t ownerId() const { return shared::load<int64_t>(base + offsetof(SharedMemoryEntry, ownerId)); }
    int64_t updateTime() const { return shared::load<int64_t>(base + offsetof(SharedMemoryEntry, updateTime)); }
    uint16_t payloadSize() const { return shared::load<uint16_t>(base + offsetof(SharedMemoryEntry, payloadSize)); }
    int32_t sampleRate() const { return shared::load<int32_t>(base + offsetof(SharedMemoryEntry, sampleRate)); }
    int64_t payloadStamp() const
    {
        return shared::load<int64_t>(base + offsetof(SharedMemoryEntry, payloadStamp));
    }

    void setOwnerId(int64_t v) const { shared::store(base + offsetof(SharedMemoryEntry, ownerId), v); }
    void setUpdateTime(int64_t v) const { shared::store(base + offsetof(SharedMemoryEntry, updateTime), v); }
    void setPayloadSize(uint16_t v) const { shared::store(base + offsetof(SharedMemoryEntry, payloadSize), v); }
    void setSampleRate(int32_t v) const { shared::store(base + offsetof(SharedMemoryEntry, sampleRate), v); }

    // Copies n payload bytes from offset into destination; the range is clipped to the payload
    // and what lies outside it reads as zero.
    void copyPayload(void* destination, size_t offset, size_t n) const;

private:
    uint8_t* base = nullptr;
};

using MemoryBlock = std::vector<uint8_t>;

class ZNSharedMemory
{
public:
    enum Status : int32_t
    {
        statusMapped = 0,
        statusCreateFailed = 1,
        statusOpenFailed = 2,
        statusMapFailed = 4,
    };

    // Composes the name, opens or creates the segment, counts itself in, then takes a fresh
    // instance id and claims an entry under it.
    ZNSharedMemory(const std::string& baseName, const std::string& hostDescription, int typeCode);
    ~ZNSharedMemory();

    ZNSharedMemory(const ZNSharedMemory&) = delete;
    ZNSharedMemory& operator=(const ZNSharedMemory&) = delete;

    int openOrCreate();
    int openMapping();
    int createMapping();
    int mapView();
    int closeHandle();
    // Removes the name, but only while it still names the object this instance has open.
    int unlink();
    void addUser();
    int claimSlot();
    int findFreeSlot() const;
    int findSlot(int64_t id) const;
    SharedEntryRef findEntry(int64_t id) const;
    SharedEntryRef entryAt(int index) const;
    static bool isEntryStale(SharedEntryRef entry, int64_t now);
    void setInstanceId(int64_t id);
    void writeEntry(const SharedMemoryEntry& image);
    void writePayload(MemoryBlock block);
    MemoryBlock readPayload() const;
    MemoryBlock readPayloadAt(int index) const;
    void clearOwnEntry();
    uint16_t getUserCount() const;
    // Gives the own entry back and one user less; the last user clears and removes the segment.
    // The view stays mapped while others remain (the destructor unmaps it).
    int release();
    int clearAndUnmap();
    void initialiseAsFirstUser();

    int getSlot() const { return slot.load(); }
    int getStatus() const { return status; }
    int64_t getInstanceId() const { return instanceId.load(); }
    std::string getLabel() const { return label; }
    const std::string& getName() const { return name; }
    uint8_t* getView() const { return view; }
    SharedMemoryEntry& getLocalEntry() { return localEntry; }

private:
    uint8_t* userCountWord() const { return view + cvsegment::userCountOffset; }
    void freeEntryIfOwn(int index);
    bool stillNamedHere() const;

    int fd = -1; // the mapping handle
    int32_t status = statusMapped;
    std::string name;
    std::atomic<int32_t> slot { -1 };
    std::atomic<int64_t> instanceId { 0 };
    std::string label;
    uint8_t* view = nullptr;
    SharedMemoryEntry localEntry;
    uint64_t objectInode = 0; // identity of the object behind fd
};

// A new random instance id: the hash of a version-4 UUID drawn from a 48-bit LCG seeded from
// the time sources; always above 0.
int64_t generateInstanceId();
// The same from a given generator seed; 0 when the result is not usable (0 or INT64_MIN).
int64_t instanceIdFromSeed(uint64_t seed);
// Four characters '@'..'Y', one per 16-bit word of the id, low word first.
std::string idToLabel(int64_t id);
} // namespace velmora
