#pragma once
// The command-line checks every Velmora program shares (the tools, the engine-only renderer and
// the app): messages that name the program, numbers read whole and within their range, unknown
// options refused with exit code 2, whether an X display can be reached, and standard output
// checked at exit. Plain C++ in the lowest layer, so that the app and the tools above it, and the
// engine-only renderer, which has no JUCE, all check their arguments the same way.

#include "platform/number_text.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace velmora::cli
{
// Exit codes: 2 for a command line that cannot be run as given, 1 for a run that failed.
constexpr int kUsageError = 2;
constexpr int kRunFailed = 1;

// The name the program gives itself in its messages.
inline std::string& programName()
{
    static std::string name = "velmora";
    return name;
}

// ---------------------------------------------------------------- standard streams

namespace detail
{
// What a program wrote to standard output must have arrived: at exit standard output is flushed,
// and a failure (standard output closed, a full disk, /dev/full) turns a successful exit into
// exit code 1 with a message; a failed run keeps its own code.
inline void checkStandardOutputAtExit(int status, void*)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    if (flushed && std::ferror(stdout) == 0)
        return;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", programName().c_str(),
                 flushError != 0 ? std::strerror(flushError) : "an earlier write failed");
    std::fflush(stderr);
    _exit(status != 0 ? status : kRunFailed);
}

// Set up before main. A standard stream the program was started without takes /dev/null, opened
// for reading only: no file the program opens later can take its number (and receive its
// messages), and writing to it still fails, as it would have.
struct StandardStreams
{
    StandardStreams()
    {
        for (int stream = 0; stream <= 2; ++stream)
        {
            if (fcntl(stream, F_GETFD) != -1 || errno != EBADF)
                continue;
            const int opened = open("/dev/null", O_RDONLY);
            if (opened >= 0 && opened != stream)
            {
                dup2(opened, stream);
                close(opened);
            }
        }
        // The name exists before the check is registered, so that it outlives the check.
        programName();
        on_exit(checkStandardOutputAtExit, nullptr);
    }
};
inline const StandardStreams standardStreams;
} // namespace detail

// "NAME: message" on standard error.
inline void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void complain(const char* format, ...)
{
    std::fprintf(stderr, "%s: ", programName().c_str());
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// An option the program does not know (or a stray argument): named, with where to look. Returns
// the exit code.
inline int unknownOption(const std::string& argument)
{
    if (!argument.empty() && argument[0] == '-')
        complain("unknown option \"%s\" (%s --help lists the options)", argument.c_str(), programName().c_str());
    else
        complain("unexpected argument \"%s\" (%s --help lists the options)", argument.c_str(), programName().c_str());
    return kUsageError;
}

inline bool isHelpOption(const std::string& argument)
{
    return argument == "--help" || argument == "-h";
}

// The whole text as a finite decimal number (leading and trailing blanks allowed), or nothing:
// "12abc", "", "nan" and "1e999" are not numbers.
inline std::optional<double> parseNumber(const std::string& text)
{
    // Read as in the C locale whatever the process's locale: "0.5" is a half everywhere.
    const platform::LeadingNumber number = platform::readLeadingDouble(text);
    if (number.length == 0 || number.outOfRange || !std::isfinite(number.value))
        return std::nullopt;
    const char* end = text.c_str() + number.length;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return std::nullopt;
    return number.value;
}

// The whole text as a whole number, or nothing ("2.5" and "3x" are not).
inline std::optional<long long> parseInteger(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return std::nullopt;
    return value;
}

// An option's number within [minimum, maximum] (above the minimum only when `aboveMinimum`);
// otherwise says what the option takes and returns nothing. `what` names the quantity, as in
// "a length in seconds".
inline std::optional<double> numberOption(const std::string& option, const std::string& text, const char* what,
                                          double minimum, double maximum, bool aboveMinimum = false)
{
    const std::optional<double> value = parseNumber(text);
    const bool inRange = value && (aboveMinimum ? *value > minimum : *value >= minimum) && *value <= maximum;
    if (inRange)
        return value;
    complain("%s takes %s %s %g %s %g, not \"%s\"", option.c_str(), what, aboveMinimum ? "above" : "from", minimum,
             aboveMinimum ? "and up to" : "to", maximum, text.c_str());
    return std::nullopt;
}

inline std::optional<long long> integerOption(const std::string& option, const std::string& text, const char* what,
                                              long long minimum, long long maximum)
{
    const std::optional<long long> value = parseInteger(text);
    if (value && *value >= minimum && *value <= maximum)
        return value;
    complain("%s takes %s, a whole number from %lld to %lld, not \"%s\"", option.c_str(), what, minimum, maximum,
             text.c_str());
    return std::nullopt;
}

// For a program that speaks to peers over sockets and pipes (its X server, the audio server): a
// peer that closes the connection, as a server not ready yet or one going away does, then shows as
// a write that fails, which the program's libraries report and answer. By default the write would
// raise SIGPIPE, which ends the program at once without a word. Only for programs: a plug-in
// leaves the host's signal handling alone.
inline void surviveClosedPeers()
{
    std::signal(SIGPIPE, SIG_IGN);
}

// Whether an X display can be opened: $DISPLAY set and its server answering. Xlib is loaded
// here only for the question, as the framework loads it. A server that was started a moment
// ago may have its socket but not accept yet (a session starting, a test's own server on a busy
// machine): it is asked again for about `patienceMs` before the answer is no. Such a server may
// also close a connection it has just accepted, so the program survives closed peers from here on.
inline bool displayReachable(int patienceMs = 2000)
{
    surviveClosedPeers();
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (xlib == nullptr)
        return false;
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    const auto open = reinterpret_cast<OpenDisplay>(dlsym(xlib, "XOpenDisplay"));
    const auto close = reinterpret_cast<CloseDisplay>(dlsym(xlib, "XCloseDisplay"));
    if (open == nullptr || close == nullptr)
        return false;
    constexpr int kRetryMs = 100;
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;)
    {
        if (void* connection = open(nullptr))
        {
            close(connection);
            // Xlib stays loaded: unloading it with its per-process state set up is not safe.
            return true;
        }
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
        if (elapsedMs + kRetryMs > patienceMs)
            return false;
        const timespec pause { 0, kRetryMs * 1000000L };
        nanosleep(&pause, nullptr);
    }
}

// The message of a program that needs a display and has none; returns the exit code.
inline int noDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        complain("no display ($DISPLAY is empty): this program opens windows and needs an X display");
    else
        complain("cannot reach the X display \"%s\": this program opens windows and needs one", display);
    return kRunFailed;
}
} // namespace velmora::cli
