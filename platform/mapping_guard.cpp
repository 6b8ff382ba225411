#include "platform/mapping_guard.h"

#include "platform/mirrored_memory.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::platform
{
namespace
{
// One place per guarded range; a host with more instances than this runs the rest unguarded.
constexpr int kPlaces = 512;

enum PlaceState : int
{
    placeFree = 0,
    placeBusy = 1, // being filled in or emptied: the handler passes over it
    placeArmed = 2,
};

struct Place
{
    std::atomic<int> state { placeFree };
    std::atomic<uintptr_t> begin { 0 };
    std::atomic<uintptr_t> end { 0 };
    std::atomic<int> lost { 0 };
};

// Everything the handler reads is a lock-free atomic in static storage.
Place places[kPlaces];
std::atomic<int> handlersRunning { 0 };
std::atomic<unsigned long> faultsAnswered { 0 };
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Written once, before our handler is installed; read-only afterwards.
struct sigaction previousAction {};
std::once_flag installOnce;
bool installed = false;

bool zeroPages(uintptr_t begin, uintptr_t end)
{
    return mapZeroPagesOver(reinterpret_cast<void*>(begin), end - begin);
}

// A fault that is not ours: what the process would have done without us.
void passOn(int sig, siginfo_t* info, void* context)
{
    const bool withInfo = (previousAction.sa_flags & SA_SIGINFO) != 0;
    const auto handler = previousAction.sa_handler;
    if (withInfo && previousAction.sa_sigaction != nullptr
        && reinterpret_cast<void*>(previousAction.sa_sigaction) != reinterpret_cast<void*>(SIG_IGN))
    {
        previousAction.sa_sigaction(sig, info, context);
        return;
    }
    if (!withInfo && handler != SIG_DFL && handler != SIG_IGN)
    {
        handler(sig);
        return;
    }
    const bool sent = info == nullptr || info->si_code <= 0; // by kill() or raise(), not a fault
    if (handler == SIG_IGN && sent)
        return;
    // The default action: a real fault recurs when the instruction runs again, a sent signal
    // is raised once more.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(sig, &standard, nullptr);
    if (sent)
        raise(sig);
}

void onBusError(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    handlersRunning.fetch_add(1);
    const auto address = reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    bool answered = false;
    for (Place& p : places)
    {
        if (p.state.load() != placeArmed)
            continue;
        const uintptr_t begin = p.begin.load();
        const uintptr_t end = p.end.load();
        if (address < begin || address >= end)
            continue;
        // The object behind the range shrank: the whole range becomes private zero pages, so
        // this access and every later one complete, and its owner learns that it was lost.
        answered = zeroPages(begin, end);
        if (answered)
        {
            p.lost.store(1);
            faultsAnswered.fetch_add(1);
        }
        break;
    }
    handlersRunning.fetch_sub(1);
    errno = savedErrno;
    if (!answered)
        passOn(sig, info, context);
}

// This code may live in a plug-in that the host unloads: a handler left installed would point
// into code that is gone. Our handler, when still the installed one, hands back the one before.
struct RestoreAtUnload
{
    ~RestoreAtUnload()
    {
        if (!installed)
            return;
        struct sigaction current {};
        if (sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0
            && current.sa_sigaction == &onBusError)
            sigaction(SIGBUS, &previousAction, nullptr);
    }
} restoreAtUnload;

bool installHandler()
{
    std::call_once(installOnce, [] {
        struct sigaction ours {};
        ours.sa_sigaction = &onBusError;
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&ours.sa_mask);
        if (sigaction(SIGBUS, nullptr, &previousAction) == 0 && sigaction(SIGBUS, &ours, nullptr) == 0)
            installed = true;
        else
            std::printf("Mapping guard: the bus-error handler could not be installed (%d).\n", errno);
    });
    return installed;
}

uintptr_t pageRoundUp(uintptr_t n)
{
    const uintptr_t page = pageSize();
    return (n + page - 1) / page * page;
}
} // namespace

bool mapZeroPagesOver(void* start, size_t length)
{
    // The system call itself: no library wrapper (or a sanitizer's, which may lock or take the
    // new pages for a write racing with their readers) stands between a signal handler and it.
    const long r = syscall(SYS_mmap, start, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                           -1, 0L);
    return r != -1 && reinterpret_cast<void*>(r) == start;
}

bool MappingGuard::guard(void* start, size_t length)
{
    release();
    if (start == nullptr || length == 0 || !installHandler())
        return false;
    const auto begin = reinterpret_cast<uintptr_t>(start);
    for (int i = 0; i < kPlaces; ++i)
    {
        Place& p = places[i];
        int expected = placeFree;
        if (!p.state.compare_exchange_strong(expected, placeBusy))
            continue;
        p.begin.store(begin);
        // mmap maps whole pages: the last one belongs to the range too.
        p.end.store(begin + pageRoundUp(length));
        p.lost.store(0);
        p.state.store(placeArmed);
        place = i;
        return true;
    }
    std::printf("Mapping guard: all %d places are taken; a range stays unguarded.\n", kPlaces);
    return false;
}

void MappingGuard::release()
{
    if (place < 0)
        return;
    Place& p = places[place];
    p.state.store(placeBusy);
    // A handler that saw the place armed may still be mapping over the range: wait for it, so
    // that nothing maps over memory that its owner is about to give back.
    while (handlersRunning.load() != 0)
        sched_yield();
    p.begin.store(0);
    p.end.store(0);
    p.lost.store(0);
    p.state.store(placeFree);
    place = -1;
}

bool MappingGuard::isLost() const
{
    return place >= 0 && places[place].lost.load() != 0;
}

void MappingGuard::rearm()
{
    if (place >= 0)
        places[place].lost.store(0);
}

unsigned long MappingGuard::answeredFaults() { return faultsAnswered.load(); }
} // namespace velmora::platform
