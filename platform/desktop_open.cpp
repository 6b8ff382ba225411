#include "platform/desktop_open.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace velmora::platform
{
bool isOpenableDesktopTarget(const std::string& target)
{
    if (target.empty() || target.find('\0') != std::string::npos)
        return false;
    // A leading "-" could be read as an option; an absolute path never starts with one.
    if (target[0] == '/')
        return true;
    return target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0;
}

bool openWithDesktop(const std::string& target)
{
    if (!isOpenableDesktopTarget(target))
        return false;

    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};

    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;

    // Reaped in the background so that no zombie is left; the caller never waits.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
    return true;
}
} // namespace velmora::platform
