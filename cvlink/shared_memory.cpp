#include "cvlink/shared_memory.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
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

// A folder that only this user can change: owned by the effective user, not a link, and
// writable by nobody else.
bool isPrivateFolder(const std::string& path)
{
    struct stat info {};
    return !path.empty() && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()
           && (info.st_mode & 022) == 0;
}

// At most `limit` bytes of a regular file of this user that nobody else can read or write;
// false for anything else (a link, a pipe, another user's file).
bool readPrivateFile(const std::string& path, std::string& text, size_t limit)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()
              && (info.st_mode & 077) == 0 && info.st_size >= 0 && static_cast<size_t>(info.st_size) <= limit;
    if (ok)
    {
        text.assign(limit, '\0');
        const ssize_t n = read(fd, text.data(), limit);
        ok = n >= 0;
        text.resize(ok ? static_cast<size_t>(n) : 0);
    }
    close(fd);
    return ok;
}

constexpr size_t kSuffixCharacters = 16;

bool isSuffix(const std::string& text)
{
    if (text.size() != kSuffixCharacters)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string randomSuffix()
{
    uint8_t bytes[kSuffixCharacters / 2] {};
    size_t got = 0;
    while (got < sizeof(bytes))
    {
        const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string publishedNameFile(const std::string& folder, const std::string& usualName)
{
    // The usual name is one component made of [A-Za-z0-9_-] after its "/".
    return folder + "/" + usualName.substr(usualName.empty() || usualName[0] != '/' ? 0 : 1) + ".segment";
}

std::string suffixIn(const std::string& file)
{
    std::string text;
    if (!readPrivateFile(file, text, 64))
        return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return isSuffix(text) ? text : std::string();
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

namespace
{
// The state letter and start time of a process from /proc/<pid>/stat; false when there is no
// such file or it cannot be read as one.
bool readProcessStat(int pid, char& state, uint64_t& startTime)
{
    char path[48];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    // The command name in parentheses may hold anything: fields are counted after the last ')'.
    const char* p = std::strrchr(text, ')');
    if (p == nullptr || p[1] != ' ')
        return false;
    p += 2;
    state = *p;
    // Field 3 is the state; the start time is field 22.
    for (int field = 3; field < 22; ++field)
    {
        p = std::strchr(p, ' ');
        if (p == nullptr)
            return false;
        ++p;
    }
    char* end = nullptr;
    startTime = std::strtoull(p, &end, 10);
    return end != p;
}
} // namespace

uint64_t processStartTime(int pid)
{
    char state = 0;
    uint64_t start = 0;
    return pid > 0 && readProcessStat(pid, state, start) ? start : 0;
}

bool isProcessAlive(int pid, uint64_t startTime)
{
    if (pid <= 0)
        return true; // unknown: never judged dead by its process
    char state = 0;
    uint64_t start = 0;
    if (readProcessStat(pid, state, start))
        return state != 'Z' && state != 'X' && (startTime == 0 || start == startTime);
    // Without /proc the signal check still tells a missing process.
    return !(kill(pid, 0) != 0 && errno == ESRCH);
}

std::string privateFolder(bool create)
{
    std::string base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        base = runtime;
    if (!isPrivateFolder(base))
    {
        base.clear();
        if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] != '\0')
            base = cache[0] == '/' ? cache : "";
        else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        {
            base = std::string(home) + "/.cache";
            if (create)
                mkdir(base.c_str(), 0700);
        }
        if (!isPrivateFolder(base))
            return {};
    }
    const std::string folder = base + "/Velmora";
    if (create)
        mkdir(folder.c_str(), 0700);
    return isPrivateFolder(folder) ? folder : std::string();
}

std::string publishedPrivateName(const std::string& usualName)
{
    const std::string folder = privateFolder(false);
    if (folder.empty())
        return {};
    const std::string suffix = suffixIn(publishedNameFile(folder, usualName));
    return suffix.empty() ? std::string() : usualName + "-" + suffix;
}

std::string privateSegmentName(const std::string& usualName, bool replace)
{
    const std::string folder = privateFolder(true);
    if (folder.empty())
        return {};
    const std::string file = publishedNameFile(folder, usualName);
    if (!replace)
    {
        if (const std::string suffix = suffixIn(file); !suffix.empty())
            return usualName + "-" + suffix;
    }
    const std::string suffix = randomSuffix();
    if (suffix.empty())
        return {};
    // Written whole under a temporary name, then put in place in one step: an instance reading
    // meanwhile finds the old name or the new one, never a part.
    std::string temporary = file + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    const std::string text = suffix + "\n";
    const bool written = fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::string chosen;
    if (written && replace)
    {
        if (rename(temporary.c_str(), file.c_str()) == 0)
            return usualName + "-" + suffix;
    }
    else if (written)
    {
        // Another instance may publish at the same moment: the first one's name holds.
        const bool linked = link(temporary.c_str(), file.c_str()) == 0;
        const bool existed = !linked && errno == EEXIST;
        if (linked)
            chosen = suffix;
        else if (existed)
            chosen = suffixIn(file);
        if (chosen.empty() && existed)
        {
            // An unusable file in the way (damaged, not private): replaced.
            if (rename(temporary.c_str(), file.c_str()) == 0)
                return usualName + "-" + suffix;
        }
    }
    unlink(temporary.c_str());
    return chosen.empty() ? std::string() : usualName + "-" + chosen;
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
    // Every entry this instance claims or writes names its process, so that a peer can tell
    // when the process is gone.
    processId = static_cast<int32_t>(getpid());
    processStart = cvsegment::processStartTime(processId);
    localEntry.ownerPid = processId;
    localEntry.ownerStart = processStart;
    name = cvsegment::composeName(baseName, hostDescription);
    usualName = name;
    openOrCreate();
    localEntry.typeCode = static_cast<uint16_t>(typeCode);
    setInstanceId(generateInstanceId());
}

ZNSharedMemory::~ZNSharedMemory()
{
    release();
    // Other users remain: this instance's own view and handle still go.
    unmapView();
    closeHandle();
}

void ZNSharedMemory::unmapView()
{
    attached.store(false);
    // No fault may be answered over memory given back.
    guard.release();
    if (view != nullptr)
        munmap(view, cvsegment::segmentSize);
    view = nullptr;
}

void ZNSharedMemory::say(const char* format, ...) const
{
    if (quiet)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

int ZNSharedMemory::openOrCreate()
{
    const int result = openOrCreateAnyName();
    if (view != nullptr)
    {
        guard.guard(view, cvsegment::segmentSize);
        attached.store(true);
    }
    return result;
}

int ZNSharedMemory::openOrCreateAnyName()
{
    // The usual name while it is ours. When it does not exist, this user's instances may still
    // be on their own name from a time another user held the usual one: join them.
    name = usualName;
    if (!nameExists())
    {
        if (const std::string own = cvsegment::publishedPrivateName(usualName); !own.empty())
        {
            name = own;
            if (openOrCreateNamed(false) == 0 && view != nullptr)
                return 0;
            name = usualName;
        }
    }
    int result = openOrCreateNamed(true);
    // Another user's object (or one no instance of this product made) holds the usual name: a
    // name of our own that nobody else knows keeps the link working.
    for (int attempt = 0; attempt < 2 && view == nullptr && refusedForeign; ++attempt)
    {
        const std::string own = cvsegment::privateSegmentName(usualName, attempt > 0);
        if (own.empty())
        {
            say("Shared CV segment %s: no private folder for a name of our own; the link is off.\n",
                usualName.c_str());
            break;
        }
        say("Shared CV segment %s is taken; using %s instead.\n", usualName.c_str(), own.c_str());
        name = own;
        result = openOrCreateNamed(true);
    }
    return result;
}

bool ZNSharedMemory::nameExists() const
{
    const int probe = shm_open(name.c_str(), O_RDONLY, 0600);
    if (probe < 0)
        return errno != ENOENT;
    close(probe);
    return true;
}

int ZNSharedMemory::openOrCreateNamed(bool mayCreate)
{
    refusedForeign = false;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt)
    {
        if (openMapping() != statusMapped && (!mayCreate || createMapping() != statusMapped))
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
        unmapView();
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
        say("Could not open file mapping object (%d).\n", errno);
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
    say("Could not create file mapping object (%d).\n", errno);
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
        say("Shared CV segment %s is not private to this user; not used.\n", name.c_str());
        ok = false;
        refusedForeign = true;
    }
    else if (!ok)
    {
        refusedForeign = true;
        say("Shared CV segment %s has %lld bytes instead of %zu; not used.\n", name.c_str(),
            static_cast<long long>(info.st_size), cvsegment::segmentSize);
    }

    void* mapped = MAP_FAILED;
    if (ok)
    {
        mapped = mmap(nullptr, cvsegment::segmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED)
            say("Could not map view of file (%d).\n", errno);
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
        // The fresh stamp first and the id last: a peer looking for dead processes passes over
        // a fresh entry, so it never judges the id by the previous owner's process fields.
        const SharedEntryRef e = entryAt(s);
        e.setUpdateTime(cvsegment::nowMillis());
        e.setOwnerPid(processId);
        e.setOwnerStart(processStart);
        e.setPayloadSize(0);
        e.setSampleRate(0);
        e.setOwnerId(instanceId.load());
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
    const std::lock_guard<std::recursive_mutex> lock(segmentLock);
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
    const std::lock_guard<std::recursive_mutex> lock(segmentLock);
    // A segment let go is not ours to count down or clear any more.
    if (dropped.exchange(false))
    {
        unmapView();
        slot.store(-1);
    }
    if (view == nullptr)
    {
        closeHandle();
        return 0;
    }
    // Peers killed without releasing still count: without them this may be the last user.
    freeDeadPeers();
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

int ZNSharedMemory::freeDeadPeers()
{
    if (view == nullptr)
        return 0;
    const int64_t now = cvsegment::nowMillis();
    const int64_t own = instanceId.load();
    int freed = 0;
    for (int i = 0; i < cvsegment::entryCount; ++i)
    {
        const SharedEntryRef e = entryAt(i);
        const int64_t id = e.ownerId();
        const int64_t stamp = e.updateTime();
        int64_t age = 0;
        if (id <= 0 || id == own || __builtin_sub_overflow(now, stamp, &age) || age < cvsegment::deadPeerGraceMillis)
            continue;
        const int32_t pid = e.ownerPid();
        if (pid <= 0 || cvsegment::isProcessAlive(pid, e.ownerStart()))
            continue;
        // Only the entry as it was judged: a newcomer may have claimed it meanwhile, and another
        // instance freeing the same dead peer takes it (and its user) only once.
        if (e.updateTime() != stamp)
            continue;
        int64_t expected = id;
        auto* ownerWord = reinterpret_cast<int64_t*>(e.bytes() + offsetof(SharedMemoryEntry, ownerId));
        if (!__atomic_compare_exchange_n(ownerWord, &expected, int64_t { 0 }, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_RELAXED))
            continue;
        e.setPayloadSize(0);
        e.setUpdateTime(0);
        decrementCount(userCountWord());
        ++freed;
        std::printf("Shared CV segment %s: freed entry %d of instance %s (process %d is gone).\n", name.c_str(), i,
                    idToLabel(id).c_str(), static_cast<int>(pid));
    }
    return freed;
}

bool ZNSharedMemory::checkSegment(bool byName)
{
    const std::lock_guard<std::recursive_mutex> lock(segmentLock);
    if (!attached.load() || view == nullptr)
        return false;
    char why[160] = {};
    struct stat info {};
    if (guard.isLost())
        std::snprintf(why, sizeof(why), "lost its memory under an access (another process shrank it)");
    else if (fd >= 0 && fstat(fd, &info) != 0)
        std::snprintf(why, sizeof(why), "cannot be examined any more (%d)", errno);
    else if (fd >= 0 && info.st_size != static_cast<off_t>(cvsegment::segmentSize))
        std::snprintf(why, sizeof(why), "was resized to %lld bytes by another process",
                      static_cast<long long>(info.st_size));
    else if (byName && !stillNamedHere())
        std::snprintf(why, sizeof(why), "was removed or replaced by another process");
    else
        return false;
    drop(why);
    return true;
}

void ZNSharedMemory::drop(const std::string& why)
{
    attached.store(false);
    dropped.store(true);
    // An access still under way, and every later one, completes on private zero pages; the
    // view stays reserved until no audio pass is inside it (rejoin, release).
    if (!platform::mapZeroPagesOver(view, cvsegment::segmentSize))
        std::printf("Shared CV segment %s: its view could not be replaced (%d).\n", name.c_str(), errno);
    slot.store(-1);
    closeHandle();
    status = statusDropped;
    joinAttempted = false;
    quiet = false;
    std::printf("Shared CV segment %s %s: the CV link lets it go and joins a fresh one.\n", name.c_str(),
                why.c_str());
}

bool ZNSharedMemory::rejoin()
{
    const std::lock_guard<std::recursive_mutex> lock(segmentLock);
    if (!dropped.load())
        return false;
    const int64_t now = cvsegment::nowMillis();
    int64_t since = 0;
    if (joinAttempted && !__builtin_sub_overflow(now, lastJoinAttempt, &since) && since >= 0
        && since < rejoinRetryMillis)
        return false;
    // An audio pass that began before the drop may still be inside the old view.
    if (accessors.load() != 0)
        return false;
    lastJoinAttempt = now;
    const bool firstAttempt = !joinAttempted;
    joinAttempted = true;
    quiet = !firstAttempt;

    unmapView();
    openOrCreate();
    quiet = false;
    if (view == nullptr)
    {
        if (firstAttempt)
            std::printf("Shared CV segment %s: the CV link could not join it again; it tries every %lld s.\n",
                        usualName.c_str(), static_cast<long long>(rejoinRetryMillis / 1000));
        status = statusDropped;
        return false;
    }
    dropped.store(false);
    std::printf("Shared CV segment %s: the CV link joined it again (entry %d).\n", name.c_str(), slot.load());
    return true;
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
    unmapView();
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
    entryAt(0).setOwnerPid(processId);
    entryAt(0).setOwnerStart(processStart);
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
