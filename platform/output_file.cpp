#include "platform/output_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::platform
{
namespace
{
constexpr size_t kBufferBytes = 64 * 1024;
// The kernel's limit on links followed in one path.
constexpr int kMaxLinks = 40;

// Paths a signal handler removes: a slot is claimed, filled, then marked ready, so that the
// handler only ever reads a complete path.
enum SlotState : int
{
    kFree = 0,
    kFilling = 1,
    kReady = 2
};
struct RemovalSlot
{
    std::atomic<int> state { kFree };
    char path[PATH_MAX] {};
};
constexpr int kRemovalSlots = 16;
RemovalSlot removals[kRemovalSlots];

// A folder's entries as the kernel hands them out (getdents64), read without the C library,
// which a signal handler must not enter.
struct DirectoryEntry
{
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Removes `name` in the folder `parent`, and everything in it when it is a folder, using only
// calls a signal handler may make. Links are removed, never followed.
void removeTreeAt(int parent, const char* name, int depth)
{
    if (::unlinkat(parent, name, 0) == 0 || errno != EISDIR || depth > 32)
        return;
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0)
    {
        // Removing entries while reading may skip some: read again until a pass finds none.
        for (bool removed = true; removed;)
        {
            removed = false;
            ::lseek(folder, 0, SEEK_SET);
            alignas(8) char entries[2048];
            long bytes = 0;
            while ((bytes = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0)
                for (long at = 0; at < bytes;)
                {
                    const auto* entry = reinterpret_cast<const DirectoryEntry*>(entries + at);
                    at += entry->length;
                    const char* leaf = entry->name;
                    if (leaf[0] == '.' && (leaf[1] == '\0' || (leaf[1] == '.' && leaf[2] == '\0')))
                        continue;
                    removeTreeAt(folder, leaf, depth + 1);
                    removed = true;
                }
        }
        ::close(folder);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The signals that remove the partial files.
constexpr int kEndingSignals[] = { SIGINT, SIGTERM, SIGHUP };
// Set by the first handler to run: that one removes the files and ends the process.
std::atomic<bool> ending { false };

extern "C" void removeRegisteredAndEnd(int signalNumber)
{
    // A further signal (a second Ctrl-C, or the same one sent to the process group) is held back
    // in this thread while the handler runs; delivered to another thread it lands here and waits
    // there, so that the process does not end before the files are gone.
    if (ending.exchange(true))
        for (;;)
            ::pause();
    const int savedErrno = errno;
    for (RemovalSlot& slot : removals)
        if (slot.state.load() == kReady)
            removeTreeAt(AT_FDCWD, slot.path, 0);
    errno = savedErrno;
    // Back to the default, then the signal again: held back until the handler returns, it ends
    // the process as it would have without the handler (the exit status says which signal).
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(signalNumber, &defaults, nullptr);
    ::raise(signalNumber);
}

// The file a path names once symbolic links are followed: the path itself when it names nothing
// (a new file). False with the error number otherwise.
bool followLinks(const std::string& path, std::string& resolved, int& errorNumber)
{
    resolved = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops)
    {
        struct stat status {};
        if (::lstat(resolved.c_str(), &status) != 0)
        {
            if (errno == ENOENT)
                return true;
            errorNumber = errno;
            return false;
        }
        if (!S_ISLNK(status.st_mode))
            return true;
        char link[PATH_MAX + 1];
        const ssize_t length = ::readlink(resolved.c_str(), link, PATH_MAX);
        if (length < 0)
        {
            errorNumber = errno;
            return false;
        }
        std::string next(link, size_t(length));
        const size_t slash = resolved.rfind('/');
        if (!next.empty() && next.front() != '/' && slash != std::string::npos)
            next = resolved.substr(0, slash + 1) + next;
        resolved = next;
    }
    errorNumber = ELOOP;
    return false;
}

constexpr char kHiddenPrefix[] = ".velmora-";
constexpr char kHiddenSuffix[] = ".tmp";
constexpr size_t kHiddenDigits = 16;

// Random enough that writers in other processes rarely meet; creating the file exclusively makes
// a meeting harmless.
uint64_t randomBits()
{
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits)
        return bits;
    static std::atomic<uint64_t> counter { 0 };
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (uint64_t(now.tv_sec) << 32) ^ uint64_t(now.tv_nsec) ^ (uint64_t(::getpid()) << 20) ^ ++counter;
}

std::string temporaryName(OutputRules::Temporary shape, const std::string& leaf, int attempt)
{
    if (shape == OutputRules::Temporary::hidden)
    {
        char digits[kHiddenDigits + 1];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(randomBits()));
        return kHiddenPrefix + std::string(digits) + kHiddenSuffix;
    }
    const std::string suffix = ".part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    return leaf.size() + suffix.size() <= NAME_MAX ? leaf + suffix : ".velmora" + suffix;
}

bool writeAll(int descriptor, const char* data, size_t size, int& errorNumber)
{
    while (size > 0)
    {
        const ssize_t n = ::write(descriptor, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write that takes nothing and gives no reason: no space is the only one left.
            errorNumber = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}
} // namespace

bool isHiddenTemporaryName(const std::string& leaf)
{
    const size_t prefix = sizeof kHiddenPrefix - 1;
    const size_t suffix = sizeof kHiddenSuffix - 1;
    if (leaf.size() <= prefix + suffix || leaf.size() > prefix + kHiddenDigits + suffix
        || leaf.compare(0, prefix, kHiddenPrefix) != 0
        || leaf.compare(leaf.size() - suffix, suffix, kHiddenSuffix) != 0)
        return false;
    for (size_t i = prefix; i < leaf.size() - suffix; ++i)
        if (!((leaf[i] >= '0' && leaf[i] <= '9') || (leaf[i] >= 'a' && leaf[i] <= 'f')))
            return false;
    return true;
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::open(const std::string& path)
{
    discard();
    target = path;
    message.clear();
    failure = 0;
    writePosition = 0;
    inPlace = false;
    buffer.clear();
    if (path.empty())
        return fail(ENOENT, "no file name given");

    // What the path names in the end, as the kernel follows it (also through /proc's links to
    // open files, such as /dev/stdout).
    struct stat status {};
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode))
        return fail(EISDIR, "it is a folder");
    if (rules.destination == OutputRules::Destination::nameItself)
    {
        if (!openTemporary(path))
            return false;
    }
    else
    {
        std::string destination;
        int errorNumber = 0;
        if (exists && S_ISREG(status.st_mode))
        {
            // Links followed by name must reach that same file; a link to an open file's
            // descriptor names no place beside which a file could be made.
            struct stat reached {};
            if (!followLinks(path, destination, errorNumber) || ::stat(destination.c_str(), &reached) != 0
                || reached.st_dev != status.st_dev || reached.st_ino != status.st_ino)
                return openInPlace(path, O_TRUNC);
        }
        else if (exists)
            return openInPlace(path, 0);
        else if (!followLinks(path, destination, errorNumber))
            return fail(errorNumber);
        if (!openTemporary(destination))
            return false;
    }
    // A replaced file keeps who may read it.
    if (exists && S_ISREG(status.st_mode))
        (void) ::fchmod(descriptor, status.st_mode & 07777);
    return true;
}

bool OutputFile::openTemporary(const std::string& destination)
{
    const size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? destination : destination.substr(slash + 1);
    for (int attempt = 0; attempt < 1000 && descriptor < 0; ++attempt)
    {
        temporary = folder + temporaryName(rules.temporary, leaf, attempt);
        // Named for removal before it exists: a signal between its creation and its naming would
        // leave it behind. A name that is taken holds our process number, so what a signal then
        // removes is a partial file of an earlier process of that number, or one of our own.
        signalSlot = removeOnSignal(temporary);
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                            static_cast<mode_t>(rules.newFileMode));
        if (descriptor >= 0)
            break;
        const int openError = errno;
        forgetOnSignal(signalSlot);
        signalSlot = -1;
        if (openError != EEXIST)
        {
            temporary.clear();
            return fail(openError);
        }
    }
    if (descriptor < 0)
    {
        temporary.clear();
        return fail(EEXIST);
    }
    destinationPath = destination;
    return true;
}

bool OutputFile::openInPlace(const std::string& path, int flags)
{
    inPlace = true;
    descriptor = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags);
    return descriptor >= 0 || fail(errno);
}

bool OutputFile::write(const void* data, size_t size)
{
    if (descriptor < 0 || failed())
        return false;
    const char* bytes = static_cast<const char*>(data);
    if (buffer.size() + size > kBufferBytes)
    {
        if (!flushBuffer())
            return false;
        if (size >= kBufferBytes)
        {
            int errorNumber = 0;
            if (!writeAll(descriptor, bytes, size, errorNumber))
                return fail(errorNumber);
            writePosition += size;
            return true;
        }
    }
    if (buffer.capacity() < kBufferBytes)
        buffer.reserve(kBufferBytes);
    buffer.insert(buffer.end(), bytes, bytes + size);
    writePosition += size;
    return true;
}

bool OutputFile::seek(uint64_t position)
{
    if (descriptor < 0 || failed() || !flushBuffer())
        return false;
    if (::lseek(descriptor, off_t(position), SEEK_SET) < 0)
        return errno == ESPIPE ? false : fail(errno);
    writePosition = position;
    return true;
}

bool OutputFile::commit()
{
    if (descriptor < 0)
    {
        if (!failed())
            fail(EBADF, "the file is not open");
        return false;
    }
    flushBuffer();
    // Only a file of our own is synced: a device or a pipe written in place has nothing to sync.
    if (!failed() && rules.syncBeforeRename && !temporary.empty() && ::fsync(descriptor) != 0)
        fail(errno);
    const int closed = ::close(descriptor);
    const int closeError = errno;
    descriptor = -1;
    // Linux has closed the file even when close was interrupted.
    if (closed != 0 && closeError != EINTR)
        fail(closeError);
    if (!failed() && !temporary.empty() && ::rename(temporary.c_str(), destinationPath.c_str()) != 0)
        fail(errno);
    if (failed())
    {
        discard();
        return false;
    }
    forgetTemporary();
    return true;
}

void OutputFile::discard()
{
    closeDescriptor();
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    forgetTemporary();
    buffer.clear();
}

bool OutputFile::fail(int errorNumber)
{
    return fail(errorNumber, std::string(std::strerror(errorNumber)));
}

bool OutputFile::fail(int errorNumber, const std::string& reason)
{
    if (message.empty())
    {
        message = "cannot write " + target + ": " + reason;
        failure = errorNumber;
    }
    return false;
}

bool OutputFile::flushBuffer()
{
    if (buffer.empty())
        return !failed();
    int errorNumber = 0;
    const bool written = writeAll(descriptor, buffer.data(), buffer.size(), errorNumber);
    buffer.clear();
    return written || fail(errorNumber);
}

void OutputFile::closeDescriptor()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

void OutputFile::forgetTemporary()
{
    forgetOnSignal(signalSlot);
    signalSlot = -1;
    temporary.clear();
    destinationPath.clear();
}

bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string& error)
{
    OutputFile file;
    if (file.open(path) && file.write(data, size) && file.commit())
        return true;
    error = file.error();
    return false;
}

int removeOnSignal(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kRemovalSlots; ++i)
    {
        int expected = kFree;
        if (removals[i].state.compare_exchange_strong(expected, kFilling))
        {
            std::memcpy(removals[i].path, path.c_str(), path.size() + 1);
            removals[i].state.store(kReady);
            return i;
        }
    }
    return -1;
}

void forgetOnSignal(int handle)
{
    if (handle >= 0 && handle < kRemovalSlots)
        removals[handle].state.store(kFree);
}

void removePartialFilesOnSignal()
{
    // Each of them is held back while the handler runs in a thread: a second one there would
    // otherwise interrupt the removal and wait for it for good.
    struct sigaction action {};
    action.sa_handler = removeRegisteredAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kEndingSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (const int signalNumber : kEndingSignals)
    {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL)
            continue;
        ::sigaction(signalNumber, &action, nullptr);
    }
}
} // namespace velmora::platform
