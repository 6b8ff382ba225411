#include "platform/sync.h"

#include <cerrno>
#include <unistd.h>
#include <sys/syscall.h>

namespace velmora::platform
{
// Asked of the kernel each time rather than cached per thread: in a plug-in loaded at run time a
// thread-local cache is allocated on the thread's first access, which would be on the audio thread.
uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

Semaphore::Semaphore(unsigned initialCount, unsigned maximumCount)
    : maximum(maximumCount == 0 ? 1 : maximumCount)
{
    valid = sem_init(&sem, 0, initialCount > maximum ? maximum : initialCount) == 0;
}

Semaphore::~Semaphore()
{
    if (valid)
        sem_destroy(&sem);
}

void Semaphore::wait()
{
    if (!valid)
        return;
    while (sem_wait(&sem) != 0 && errno == EINTR)
    {
    }
}

void Semaphore::post()
{
    if (!valid)
        return;
    int value = 0;
    // The ceiling check races only with other posters; the lock that uses this posts from one holder at a time.
    if (sem_getvalue(&sem, &value) == 0 && value >= static_cast<int>(maximum))
        return;
    sem_post(&sem);
}
} // namespace velmora::platform
