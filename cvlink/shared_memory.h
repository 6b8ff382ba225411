#pragma once

// The shared CV segment: one named POSIX shared-memory object per host program, holding 128
// fixed-size entries and a 16-bit user count. Instances claim one entry each, stamp it with the
// wall clock and judge other entries live or dead by their stamps; there is no lock.

#include "cvlink/shared_access.h"
#include "platform/mapping_guard.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmora
{
// One entry of the segment, field for field as it lies in the mapping (little-endian).
struct SharedMemoryEntry
{
    static constexpr size_t payloadCapacity = 16384;

    uint16_t typeCode = 0;
    uint8_t reserved0[2] = {};
    int32_t ownerPid = 0;   // process of the owner; 0 when unknown (nobody judges it by its process)
    int64_t ownerId = 0;    // 0 or negative: the entry is free
    int64_t updateTime = 0; // wall-clock ms of the last claim or publication
    uint64_t ownerStart = 0; // that process's start time (clock ticks after boot), against pid reuse
    uint16_t payloadSize = 0;
    uint8_t reserved2[2] = {};
    int32_t sampleRate = 0;
    uint8_t payload[payloadCapacity] = {};
    int64_t payloadStamp = 0; // wall-clock ms of the last payload publication
};
static_assert(sizeof(SharedMemoryEntry) == 16432);
static_assert(offsetof(SharedMemoryEntry, ownerPid) == 4);
static_assert(offsetof(SharedMemoryEntry, ownerId) == 8);
static_assert(offsetof(SharedMemoryEntry, ownerStart) == 24);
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

// An entry whose process is gone is freed once it has not been updated for this long, so that
// an entry being claimed (its owner fields written one after another) is never judged on them.
inline constexpr int64_t deadPeerGraceMillis = 1000;

// Start time of a process in clock ticks after boot (/proc/<pid>/stat), 0 when unknown.
uint64_t processStartTime(int pid);
// False when the process is gone: no such process, a zombie, or another process that took
// its pid since (its start time differs from `startTime`, when that is known).
bool isProcessAlive(int pid, uint64_t startTime);

// The folder where this user's instances keep the name of their own segment: $XDG_RUNTIME_DIR,
// else $XDG_CACHE_HOME or ~/.cache, with a "Velmora" folder inside it; used only when owned by
// this user and writable by nobody else. Empty when there is none. Folders are made only when
// `create` (a name is to be published); looking one up leaves the disk as it is.
std::string privateFolder(bool create);
// A segment name that only this user's instances know, for when another user's object holds
// the usual name: the usual name with a random suffix, published in a file of the private
// folder (mode 0600) so that every instance of this user finds the same one. A published name
// is reused unless `replace`; empty when there is no private folder.
std::string privateSegmentName(const std::string& usualName, bool replace);
// The private name published for the usual name, without making one; empty when none.
std::string publishedPrivateName(const std::string& usualName);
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
    int32_t ownerPid() const { return shared::load<int32_t>(base + offsetof(SharedMemoryEntry, ownerPid)); }
    uint64_t ownerStart() const { return shared::load<uint64_t>(base + offsetof(SharedMemoryEntry, ownerStart)); }
    void setOwnerPid(int32_t v) const { shared::store(base + offsetof(SharedMemoryEntry, ownerPid), v); }
    void setOwnerStart(uint64_t v) const { shared::store(base + offsetof(SharedMemoryEntry, ownerStart), v); }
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
        statusDropped = 8, // another process changed the segment under us; it was let go
    };

    // Brackets one pass over the segment from any thread but the one that drops and rejoins it
    // (the audio thread, a host's thread restoring a state). While any is open the view is never
    // unmapped or swapped, and `linked` says whether the pass may use it at all.
    class Access
    {
    public:
        explicit Access(const ZNSharedMemory& m) : memory(m)
        {
            memory.accessors.fetch_add(1);
            isLinked = memory.attached.load();
        }
        ~Access() { memory.accessors.fetch_sub(1); }
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        bool linked() const { return isLinked; }

    private:
        const ZNSharedMemory& memory;
        bool isLinked = false;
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
    // Frees the entries of peers whose process is gone (killed without releasing), one user
    // each; returns how many. Makes system calls: never on the audio thread.
    int freeDeadPeers();
    int clearAndUnmap();
    void initialiseAsFirstUser();

    // Off the audio thread (the link's 33 ms tick): lets the segment go when another process
    // shrank, grew, removed or replaced it, or an access found its memory gone; from then on
    // every access reads zeros and the view is reported absent. True when it let it go now,
    // with a diagnostic line. byName false skips the look at the name (an open, a stat and a
    // close): removal and replacement are then found at a later check.
    bool checkSegment(bool byName = true);
    // After a drop: joins the segment again under the same instance id, by the same rules as at
    // construction (the usual name, or this user's own name when the usual one is unusable).
    // Tries at the first call after the drop, then every `rejoinRetryMillis`; waits for no
    // audio pass. True when it joined now.
    bool rejoin();
    bool isDropped() const { return dropped.load(); }
    static constexpr int64_t rejoinRetryMillis = 4000;

    int getSlot() const { return slot.load(); }
    int getStatus() const { return status; }
    int64_t getInstanceId() const { return instanceId.load(); }
    std::string getLabel() const { return label; }
    const std::string& getName() const { return name; }
    // The name composed from base and host; getName differs from it when that name was taken.
    const std::string& getUsualName() const { return usualName; }
    // The mapped view, or null when there is none or it was let go.
    uint8_t* getView() const { return attached.load() ? view : nullptr; }
    SharedMemoryEntry& getLocalEntry() { return localEntry; }

private:
    uint8_t* userCountWord() const { return view + cvsegment::userCountOffset; }
    void freeEntryIfOwn(int index);
    bool stillNamedHere() const;
    int openOrCreateAnyName();
    int openOrCreateNamed(bool mayCreate);
    bool nameExists() const;
    void unmapView();
    void drop(const std::string& why);
    void say(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    int fd = -1; // the mapping handle
    int32_t status = statusMapped;
    std::string name;
    std::atomic<int32_t> slot { -1 };
    std::atomic<int64_t> instanceId { 0 };
    std::string label;
    uint8_t* view = nullptr;
    SharedMemoryEntry localEntry;
    uint64_t objectInode = 0; // identity of the object behind fd
    std::string usualName;
    bool refusedForeign = false; // the last mapView found an object that is not ours
    int32_t processId = 0;
    uint64_t processStart = 0;

    // Faults inside the view are answered with zero pages (see platform/mapping_guard.h).
    platform::MappingGuard guard;
    // The view may be used: set once mapped and counted in, cleared when it is let go.
    std::atomic<bool> attached { false };
    std::atomic<bool> dropped { false };
    // Audio passes inside the view now (Access).
    mutable std::atomic<int> accessors { 0 };
    // Serialises drop, rejoin and the state reader's id change, which may run on a host's
    // thread; the audio thread never takes it.
    std::recursive_mutex segmentLock;
    int64_t lastJoinAttempt = 0;
    bool joinAttempted = false;
    bool quiet = false; // repeated attempts to join do not repeat their diagnostics
};

// A new random instance id: the hash of a version-4 UUID drawn from a 48-bit LCG seeded from
// the time sources; always above 0.
int64_t generateInstanceId();
// The same from a given generator seed; 0 when the result is not usable (0 or INT64_MIN).
int64_t instanceIdFromSeed(uint64_t seed);
// Four characters '@'..'Y', one per 16-bit word of the id, low word first.
std::string idToLabel(int64_t id);
} // namespace velmora
