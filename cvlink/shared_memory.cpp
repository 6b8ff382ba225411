#include "cvlink/shared_memory.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace velmora
{
namespace
{
constexpr size_t kOwnerIdOffset = offsetof(SharedMemoryEntry, ownerId);
constexpr size_t kOwnerIdEnd = kOwnerIdOffset + sizeof(int64_t);
constexpr size_t kMaxBaseLength = 200;  // POSIX names stay well below NAME_MAX
constexpr int kHostCharacters = 8;
// A second opener may find the object between its creation and its sizing; it waits this long.
constexpr int kSizeWaitTries = 50;
constexpr long kSizeWaitNanos = 1000000;
constexpr int kOpenAttempts = 3;

std::atomic<int64_t (*)()> injectedClock { nullptr };

bool isSafeNameChar(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

uint64_t mix64(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Saturating count changes on the shared 16-bit word: a count left high by crashed processes
// never wraps to 0, and a count of 0 never wraps to 65,535.
uint16_t incrementCount(uint8_t* word)
{
    auto* p = reinterpret_cast<uint16_t*>(word);
    uint16_t v = __atomic_load_n(p, __ATOMIC_RELAXED);
    while (v < 0xFFFF && !__atomic_compare_exchange_n(p, &v, static_cast<uint16_t>(v + 1), true, __ATOMIC_ACQ_REL,
                                                      __ATOMIC_RELAXED))
    {
    }
    return v < 0xFFFF ? static_cast<uint16_t>(v + 1) : v;
}

uint16_t decrementCount(uint8_t* word)
{
    auto* p = reinterpret_cast<uint16_t*>(word);
    uint16_t v = __atomic_load_n(p, __ATOMIC_RELAXED);
    while (v > 0 && !__atomic_compare_exchange_n(p, &v, static_cast<uint16_t>(v - 1), true, __ATOMIC_ACQ_REL,
                                                 __ATOMIC_RELAXED))
    {
    }
    return v > 0 ? static_cast<uint16_t>(v - 1) : 0;
}
} // namespace

// ------------------------------------------------------------------ segment helpers

namespace cvsegment
{
int64_t nowMillis()
{
    if (int64_t (*fn)() = injectedClock.load())
        return fn();
    return platform::wallClockMillis();
}

void setClockForTesting(int64_t (*fn)()) { injectedClock.store(fn); }

std::string composeName(const std::string& baseName, const std::string& hostDescription)
{
    std::string result = "/";
    for (size_t i = 0; i < baseName.size() && result.size() <= kMaxBaseLength; ++i)
    {
        const auto c = static_cast<unsigned char>(baseName[i]);
        if (i == 0 && c == '/')
            continue;
        result += isSafeNameChar(c) ? static_cast<char>(c) : '_';
    }
    result += '_';

    int characters = 0;
    for (size_t i = 0; i < hostDescription.size() && characters < kHostCharacters; ++i)
    {
        const auto c = static_cast<unsigned char>(hostDescription[i]);
        if ((c & 0xC0u) == 0x80u) // continuation byte of a character already counted
            continue;
        result += isSafeNameChar(c) ? static_cast<char>(c) : '_';
        ++characters;
    }
    return result;
}

bool isOlderThanDeadLimit(int64_t now, int64_t then)
{
    int64_t age = 0;
    if (__builtin_sub_overflow(now, then, &age))
        return then < 0; // a stamp far in the past is dead, one far in the future is not
    return age / 1000 > deadAfterSeconds;
}
} // namespace cvsegment

void SharedEntryRef::copyPayload(void* destination, size_t offset, size_t n) const
{
    auto* d = static_cast<uint8_t*>(destination);
    const size_t capacity = SharedMemoryEntry::payloadCapacity;
    const size_t available = offset < capacity ? std::min(n, capacity - offset) : 0;
    if (base != nullptr && available > 0)
        shared::copyOut(d, base + offsetof(SharedMemoryEntry, payload) + offset, available);
    else if (available > 0)
        std::memset(d, 0, available);
    if (n > available)
        std::memset(d + available, 0, n - available);
}

// ------------------------------------------------------------------ ZNSharedMemory

ZNSharedMemory::ZNSharedMemory(const std::string& baseName, const std::string& hostDescription, int typeCode)
    : name(baseName)
{
    localEntry.sampleRate = 44100;
    name = cvsegment::composeName(baseName, hostDescription);
    openOrCreate();
    localEntry.typeCode = static_cast<uint16_t>(typeCode);
    setInstanceId(generateInstanceId());
}

ZNSharedMemory::~ZNSharedMemory()
{
    release();
    // Other users remain: this instance's own view and handle still go.
    if (view != nullptr)
    {
        munmap(view, cvsegment::segmentSize);
        view = nullptr;
    }
    closeHandle();
}

int ZNSharedMemory::openOrCreate()
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt)
    {
        if (openMapping() != statusMapped && createMapping() != statusMapped)
            return 1;
        if (mapView() != statusMapped)
            return 0;
        addUser();
        // A last user may have unlinked the name between our open and our count: such an
        // object is seen by nobody else, so leave it and open afresh.
        if (stillNamedHere())
            return 0;
        clearOwnEntry();
        decrementCount(userCountWord());
        munmap(view, cvsegment::segmentSize);
        view = nullptr;
        slot.store(-1);
        closeHandle();
    }
    status = statusOpenFailed;
    return 1;
}

int ZNSharedMemory::openMapping()
{
    fd = shm_open(name.c_str(), O_RDWR, 0600);
    if (fd < 0)
    {
        std::printf("Could not open file mapping object (%d).\n", errno);
        status = statusOpenFailed;
        return statusOpenFailed;
    }
    status = statusMapped;
    return statusMapped;
}

int ZNSharedMemory::createMapping()
{
    fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST)
    {
        // Another process created it first: use theirs.
        fd = shm_open(name.c_str(), O_RDWR, 0600);
        if (fd >= 0)
        {
            status = statusMapped;
            return statusMapped;
        }
    }
    else if (fd >= 0)
    {
        // A new object is zero-filled: count 0 and every entry free, no further set-up.
        if (ftruncate(fd, static_cast<off_t>(cvsegment::segmentSize)) == 0)
        {
            status = statusMapped;
            return statusMapped;
        }
        const int error = errno;
        close(fd);
        fd = -1;
        shm_unlink(name.c_str());
        errno = error;
    }
    std::printf("Could not create file mapping object (%d).\n", errno);
    fd = -1;
    status = statusCreateFailed;
    return statusCreateFailed;
}

int ZNSharedMemory::mapView()
{
    if (fd < 0)
    {
        status = statusMapFailed;
        return statusMapFailed;
    }

    // Every opener checks the object before touching it: a foreign, half-created or
    // differently sized object is never mapped.
    struct stat info {};
    bool ok = false;
    for (int tries = 0; tries < kSizeWaitTries; ++tries)
    {
        if (fstat(fd, &info) != 0)
            break;
        if (info.st_size == static_cast<off_t>(cvsegment::segmentSize))
        {
            ok = true;
            break;
        }
        if (info.st_size != 0)
            break;
        const timespec pause { 0, kSizeWaitNanos };
        nanosleep(&pause, nullptr);
    }
    if (ok && (info.st_uid != geteuid() || (info.st_mode & 077) != 0))
    {
        std::printf("Shared CV segment %s is not private to this user; not used.\n", name.c_str());
        ok = false;
    }
    else if (!ok)
    {
        std::printf("Shared CV segment %s has %lld bytes instead of %zu; not used.\n", name.c_str(),
                    static_cast<long long>(info.st_size), cvsegment::segmentSize);
    }

    void* mapped = MAP_FAILED;
    if (ok)
    {
        mapped = mmap(nullptr, cvsegment::segmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED)
            std::printf("Could not map view of file (%d).\n", errno);
    }
    if (mapped == MAP_FAILED)
    {
        closeHandle();
        status = statusMapFailed;
        return statusMapFailed;
    }
    view = static_cast<uint8_t*>(mapped);
    objectInode = static_cast<uint64_t>(info.st_ino);
    status = statusMapped;
    return statusMapped;
}

int ZNSharedMemory::closeHandle()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
    return 0;
}

bool ZNSharedMemory::stillNamedHere() const
{
    const int probe = shm_open(name.c_str(), O_RDONLY, 0600);
    if (probe < 0)
        return false;
    struct stat info {};
    const bool same = fstat(probe, &info) == 0 && static_cast<uint64_t>(info.st_ino) == objectInode;
    close(probe);
    return same;
}

int ZNSharedMemory::unlink()
{
    if (stillNamedHere())
        shm_unlink(name.c_str());
    return 0;
}

void ZNSharedMemory::addUser()
{
    if (view == nullptr)
        return;
    incrementCount(userCountWord());
    claimSlot();
}

int ZNSharedMemory::claimSlot()
{
    if (view == nullptr)
        return -1;
    const int s = findFreeSlot();
    slot.store(s);
    if (s >= 0)
    {
        const SharedEntryRef e = entryAt(s);
        e.setOwnerId(instanceId.load());
        e.setPayloadSize(0);
        e.setSampleRate(0);
        e.setUpdateTime(cvsegment::nowMillis());
    }
    return s;
}

int ZNSharedMemory::findFreeSlot() const
{
    if (view == nullptr)
        return -1;
    for (int i = 0; i < cvsegment::entryCount; ++i)
    {
        if (entryAt(i).ownerId() <= 0)
            return i;
    }
    const int64_t now = cvsegment::nowMillis();
    const int64_t threshold = now > INT64_MIN + cvsegment::reuseAfterMillis ? now - cvsegment::reuseAfterMillis
                                                                            : INT64_MIN;
    int best = -1;
    int64_t bestTime = 0;
    for (int i = 0; i < cvsegment::entryCount; ++i)
    {
        const int64_t t = entryAt(i).updateTime();
        if (t < threshold && (best < 0 || t < bestTime))
        {
            best = i;
            bestTime = t;
        }
    }
    return best;
}

int ZNSharedMemory::findSlot(int64_t id) const
{
    // Free entries carry ids of 0 or below: such an id names nobody.
    if (view == nullptr || id <= 0)
        return -1;
    for (int i = 0; i < cvsegment::entryCount; ++i)
    {
        if (entryAt(i).ownerId() == id)
            return i;
    }
    return -1;
}

SharedEntryRef ZNSharedMemory::findEntry(int64_t id) const
{
    const int i = findSlot(id);
    return i >= 0 ? entryAt(i) : SharedEntryRef();
}

SharedEntryRef ZNSharedMemory::entryAt(int index) const
{
    if (view == nullptr || index < 0 || index >= cvsegment::entryCount)
        return SharedEntryRef();
    return SharedEntryRef(view + static_cast<size_t>(index) * cvsegment::entrySize);
}

bool ZNSharedMemory::isEntryStale(SharedEntryRef entry, int64_t now)
{
    return !entry || cvsegment::isOlderThanDeadLimit(now, entry.updateTime());
}

void ZNSharedMemory::setInstanceId(int64_t id)
{
    // |INT64_MIN| does not exist and 0 would leave every claimed entry free: both get a new id.
    int64_t wanted = id == INT64_MIN || id == 0 ? generateInstanceId() : (id < 0 ? -id : id);
    // Another entry holding it means a duplicated instance (or ourselves): take a fresh one.
    for (int tries = 0; tries < 4 && findSlot(wanted) >= 0; ++tries)
        wanted = generateInstanceId();

    const int64_t previous = instanceId.exchange(wanted);
    label = idToLabel(wanted);
    const int s = slot.load();
    if (view != nullptr && s >= 0 && s < cvsegment::entryCount)
    {
        // Only while it is still ours: a newcomer may have taken the entry over.
        const SharedEntryRef e = entryAt(s);
        if (e.ownerId() == previous)
        {
            e.setPayloadSize(0);
            e.setOwnerId(0);
            e.setUpdateTime(0);
        }
    }
    claimSlot();
}

void ZNSharedMemory::writeEntry(const SharedMemoryEntry& image)
{
    const int64_t own = instanceId.load();
    const int i = findSlot(own);
    if (i < 0)
    {
        claimSlot();
        return;
    }
    // Everything but the owner id, which stays the id the entry was found under.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&image);
    uint8_t* e = entryAt(i).bytes();
    shared::copyIn(e, bytes, kOwnerIdOffset);
    shared::copyIn(e + kOwnerIdEnd, bytes + kOwnerIdEnd, cvsegment::entrySize - kOwnerIdEnd);
    slot.store(i);
}

void ZNSharedMemory::writePayload(MemoryBlock block)
{
    int i = findSlot(instanceId.load());
    if (i < 0)
    {
        slot.store(-1);
        i = claimSlot();
    }
    if (i < 0)
        return;
    // Longer blocks are cut to the payload: the size field and the entry hold no more.
    const size_t n = std::min(block.size(), SharedMemoryEntry::payloadCapacity);
    const SharedEntryRef e = entryAt(i);
    const int64_t now = cvsegment::nowMillis();
    e.setPayloadSize(static_cast<uint16_t>(n));
    e.setOwnerId(instanceId.load());
    e.setUpdateTime(now);
    localEntry.updateTime = now;
    if (n > 0)
        shared::copyIn(e.bytes() + offsetof(SharedMemoryEntry, payload), block.data(), n);
}

MemoryBlock ZNSharedMemory::readPayload() const
{
    const SharedEntryRef e = findEntry(instanceId.load());
    if (!e)
        return {};
    MemoryBlock block(std::min<size_t>(e.payloadSize(), SharedMemoryEntry::payloadCapacity));
    e.copyPayload(block.data(), 0, block.size());
    return block;
}

MemoryBlock ZNSharedMemory::readPayloadAt(int index) const
{
    const SharedEntryRef e = entryAt(index);
    if (!e)
        return {};
    MemoryBlock block(std::min<size_t>(e.payloadSize(), SharedMemoryEntry::payloadCapacity));
    e.copyPayload(block.data(), 0, block.size());
    return block;
}

void ZNSharedMemory::freeEntryIfOwn(int index)
{
    const SharedEntryRef e = entryAt(index);
    if (e && e.ownerId() == instanceId.load())
    {
        e.setPayloadSize(0);
        e.setOwnerId(0);
        e.setUpdateTime(0);
    }
}

void ZNSharedMemory::clearOwnEntry() { freeEntryIfOwn(slot.load()); }

uint16_t ZNSharedMemory::getUserCount() const
{
    return view != nullptr ? shared::load<uint16_t>(userCountWord()) : 0;
}

int ZNSharedMemory::release()
{
    if (view == nullptr)
    {
        closeHandle();
        return 0;
    }
    uint16_t remaining = getUserCount();
    if (remaining > 0)
    {
        clearOwnEntry();
        remaining = decrementCount(userCountWord());
    }
    slot.store(-1);
    // Others still use it: the view stays mapped, so that a user added through addUser can be
    // released through the same instance; the destructor unmaps it.
    if (remaining > 0)
        return remaining;
    clearAndUnmap();
    unlink();
    closeHandle();
    return 0;
}

int ZNSharedMemory::clearAndUnmap()
{
    if (view == nullptr)
        return 0;
    for (int i = 0; i < cvsegment::entryCount; ++i)
    {
        const SharedEntryRef e = entryAt(i);
        e.setOwnerId(0);
        e.setUpdateTime(0);
        e.setPayloadSize(0);
    }
    shared::store<uint16_t>(userCountWord(), 0);
    munmap(view, cvsegment::segmentSize);
    view = nullptr;
    slot.store(-1);
    return 0;
}

void ZNSharedMemory::initialiseAsFirstUser()
{
    if (view == nullptr)
        return;
    for (int i = 0; i < cvsegment::entryCount; ++i)
    {
        const SharedEntryRef e = entryAt(i);
        e.setOwnerId(0);
        e.setUpdateTime(0);
        e.setPayloadSize(0);
    }
    shared::store<uint16_t>(userCountWord(), 1);
    slot.store(0);
    entryAt(0).setOwnerId(instanceId.load());
}

// ------------------------------------------------------------------ ids and labels

int64_t instanceIdFromSeed(uint64_t seed)
{
    // Sixteen bytes from the 48-bit LCG (bits 40..47 of each new state), made a version-4 UUID.
    constexpr uint64_t kMask48 = 0xFFFFFFFFFFFFull;
    uint8_t uuid[16];
    uint64_t state = seed;
    for (uint8_t& byte : uuid)
    {
        state = (state * 25214903917ull + 11u) & kMask48;
        byte = static_cast<uint8_t>(state >> 40);
    }
    uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);

    uint64_t h = 0;
    for (const uint8_t byte : uuid)
        h = h * 101u + byte; // wraps
    const auto v = static_cast<int64_t>(h + 11u);
    if (v == 0 || v == INT64_MIN)
        return 0;
    return v < 0 ? -v : v;
}

int64_t generateInstanceId()
{
    static std::atomic<uint64_t> counter { 0 };
    for (;;)
    {
        uint64_t seed = static_cast<uint64_t>(platform::wallClockMillis());
        seed = mix64(seed ^ platform::monotonicNanos());
        seed = mix64(seed ^ (static_cast<uint64_t>(getpid()) << 20));
        seed = mix64(seed ^ counter.fetch_add(1));
        seed = mix64(seed ^ reinterpret_cast<uintptr_t>(&seed));
        if (const int64_t id = instanceIdFromSeed(seed); id > 0)
            return id;
    }
}

std::string idToLabel(int64_t id)
{
    const auto bits = static_cast<uint64_t>(id);
    std::string text(4, '@');
    for (int k = 0; k < 4; ++k)
    {
        const auto word = static_cast<uint16_t>(bits >> (16 * k));
        text[static_cast<size_t>(k)] = static_cast<char>(0x40 + word % 26);
    }
    return text;
}
} // namespace velmora
