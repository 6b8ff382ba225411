// velmora-validate: loads the built VST3 bundle through JUCE's VST3 hosting, as a host does, and
// runs the checks plug-in validators apply, at a chosen strictness.
//
//   velmora-validate [--strictness 1..5] [--checks 2,5,7] [--seed N] [--max-peak X]
//                    [--hostile-cases N] [--inject-fault KIND] PATH.vst3
//   velmora-validate --load-times N PATH.vst3
//
// Exit code 0 when every check passes, 1 when one fails, 2 when the plug-in cannot be loaded or
// the command line is wrong, 3 when a check does not finish in time, 77 when --host-locale names a
// locale this machine does not have.

#include "harness.h"
#include "realtime_watch.h"
#include "platform/command_line.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace velmora::validate;

namespace
{
// Prints the whole help text from one format string. The strictness limit and the fault names come
// from the harness, but the check list and the 1000 default cases are literal text, so they have
// to be edited by hand when the table in main or those defaults change.
void usage()
{
    std::printf("velmora-validate: loads a built VST3 bundle as a host does and runs the plug-in checks on it\n\n"
                "usage: velmora-validate [--strictness 1..%d] [--checks LIST] [--seed N] [--max-peak X]\n"
                "                        [--timeout SECONDS] [--hostile-cases N] [--inject-fault KIND] [--verbose]\n"
                "                        [--keep-home] [--host-locale] PATH.vst3\n"
                "       velmora-validate --load-times N PATH.vst3\n"
                "checks: 1 info, 2 processing, 3 rate changes, 4 automation, 5 state, 6 threads,\n"
                "        7 real-time, 8 editor, 9 two instances, 10 damaged states, 11 hostile files\n"
                "--hostile-cases: damaged states check 10 gives (1000; the long run gives 10000);\n"
                "                 check 10's time-out grows with it unless --timeout is given\n"
                "--keep-home: use the real HOME (by default the plug-in writes its settings into a scratch one)\n"
                "--host-locale: set the locale from the environment (LC_ALL, LANG) first, as Qt and GTK hosts do;\n"
                "               exit code 77 when that locale is not installed\n"
                "--load-times: instead of the checks, creates N instances one after another and prints the\n"
                "              wall time of each one's creation, prepareToPlay and first 256-frame block at\n"
                "              48 kHz (figures, not a check)\n"
                "faults (to test the harness): %s\n",
                kMaxStrictness, knownFaults().joinIntoString(", ").toRawUTF8());
}

// The damaged-state check's time grows with its case count: unless a time-out was given, its
// time-out grows with it from the default's 1,000 cases.
double checkTimeoutFor(const Options& options, int check)
{
    // A time-out given on the command line is taken as it is, even for check 10.
    if (options.timeoutGiven || check != 10)
        return options.checkTimeoutSeconds;
    // 10000 cases get ten times the configured time-out. 200 cases would give a factor of 0.2,
    // which the lower bound of 1.0 raises, so a short run keeps the full time-out. Dividing by
    // 1000.0 keeps fractions: 1500 cases give 1.5.
    return options.checkTimeoutSeconds * std::max(1.0, options.hostileCases / 1000.0);
}

// Reads the command line into options; returns false when the run stops there, with the exit code.
bool parse(int argc, char** argv, Options& options, int& exitCode)
{
    namespace cli = velmora::cli;
    // Set up front so that each early return below reports a usage error without naming it. The
    // help branch replaces it with 0, and when parse returns true the caller ignores it.
    exitCode = cli::kUsageError;
    // JUCE leaves the program's own name out of the list, so index 0 is the first real argument.
    const juce::ArgumentList args(argc, argv);
    for (int i = 0; i < args.size(); ++i)
    {
        // A copy of the text, because value() moves i on and args[i] then refers to the option's
        // value.
        const juce::String arg = args[i].text;
        // Takes the next argument as the option's value and advances i, so the loop does not read
        // it again as an option or a path. With "--seed 7 X.vst3", i goes from 0 to 1 here and the
        // loop continues at 2. At the end of the list it gives an empty string.
        auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i].text.toStdString() : std::string(); };
        if (arg == "--strictness")
        {
            const auto v = cli::integerOption("--strictness", value(), "a strictness", 1, kMaxStrictness);
            if (!v)
                return false;
            options.strictness = int(*v);
        }
        else if (arg == "--checks")
        {
            const std::string list = value();
            for (const auto& item : juce::StringArray::fromTokens(juce::String(list), ",", ""))
            {
                const auto v = cli::integerOption("--checks", item.toStdString(), "check numbers", 1, kNumChecks);
                if (!v)
                    return false;
                // Numbers add up over the list and over repeated --checks options. Their order has
                // no effect, since main walks its own table and only asks whether a number is
                // present: "7,2" runs 2 and then 7.
                options.checks.insert(int(*v));
            }
        }
        else if (arg == "--seed")
        {
            // The upper bound is the largest uint32_t, so a seed within the range survives the
            // cast below unchanged.
            const auto v = cli::integerOption("--seed", value(), "a seed", 0, 4294967295LL);
            if (!v)
                return false;
            options.seed = uint32_t(*v);
        }
        else if (arg == "--max-peak")
        {
            const auto v = cli::numberOption("--max-peak", value(), "a peak level", 0.0, 1.0e6, true);
            if (!v)
                return false;
            options.maxPeak = float(*v);
        }
        else if (arg == "--timeout")
        {
            const auto v = cli::numberOption("--timeout", value(), "a time in seconds", 0.0, 86400.0, true);
            if (!v)
                return false;
            options.checkTimeoutSeconds = *v;
            options.timeoutGiven = true;
        }
        else if (arg == "--hostile-cases")
        {
            const auto v = cli::integerOption("--hostile-cases", value(), "a number of cases", 1, 100000000);
            if (!v)
                return false;
            options.hostileCases = int(*v);
        }
        else if (arg == "--inject-fault")
            options.fault = value();
        else if (arg == "--load-times")
        {
            const auto v = cli::integerOption("--load-times", value(), "a number of instances", 1, 1000);
            if (!v)
                return false;
            options.loadTimes = int(*v);
        }
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--keep-home")
            options.keepHome = true;
        else if (arg == "--host-locale")
            options.hostLocale = true;
        else if (cli::isHelpOption(arg.toStdString()))
        {
            usage();
            // Asking for help stops the run but is not an error.
            exitCode = 0;
            return false;
        }
        else if (args[i].isOption())
        {
            // Tested after the known options and before the path, so a misspelt option is reported
            // instead of being taken for the bundle.
            cli::unknownOption(arg.toStdString());
            return false;
        }
        else if (options.pluginPath.isNotEmpty())
        {
            // One bundle per run: a second one is never dropped unseen.
            cli::complain("takes one plug-in bundle, given \"%s\" and \"%s\"", options.pluginPath.toRawUTF8(),
                          arg.toRawUTF8());
            return false;
        }
        else
            options.pluginPath = arg;
    }
    // Checked after the loop, because the path may stand before, between or after the options.
    if (options.pluginPath.isEmpty())
    {
        cli::complain("no plug-in bundle given (velmora-validate --help lists the options)");
        return false;
    }
    if (options.fault.isNotEmpty() && !isKnownFault(options.fault))
    {
        cli::complain("unknown fault \"%s\" (the faults: %s)", options.fault.toRawUTF8(),
                      knownFaults().joinIntoString(", ").toRawUTF8());
        return false;
    }
    return true;
}

// Points the process's home and configuration folders at a new temporary folder and deletes that
// folder on destruction. The environment is shared by the whole process, so the object has to be
// built before the plug-in is loaded or other threads read those variables. An empty folder member
// means nothing was redirected.
class ScratchHome
{
public:
    explicit ScratchHome(bool wanted)
    {
        // A writable array, since mkdtemp replaces the X's in place with the name it created. The
        // test below checks wanted first, so no folder is made when none is asked for.
        char path[] = "/tmp/velmora-validate-home.XXXXXX";
        if (!wanted || mkdtemp(path) == nullptr)
            return;
        folder = path;
        // Xlib finds the display's cookie under the home folder unless told where it is.
        if (const char* home = std::getenv("HOME"); home != nullptr && std::getenv("XAUTHORITY") == nullptr)
            setenv("XAUTHORITY", (std::string(home) + "/.Xauthority").c_str(), 1);
        // Has to follow the XAUTHORITY step, which still needs the user's own HOME.
        setenv("HOME", folder.c_str(), 1);
        // Set as well because a value inherited from the user's environment would take precedence
        // over HOME.
        setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
    }
    ~ScratchHome()
    {
        if (!folder.empty())
        {
            std::error_code ignored;
            // The error_code overload reports file system errors through its argument rather than
            // throwing, which a destructor must not do.
            std::filesystem::remove_all(folder, ignored);
        }
    }
    // Two copies would share one folder, and the first to be destroyed would delete it under the
    // other.
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

private:
    std::string folder;
};

// Ends the process when a check hangs, naming the check: a deadlock must fail the run, not stall CI.
class Watchdog
{
public:
    // The thread starts running loop() during construction, so it relies on the other members
    // being initialised already; see the order of the members below.
    Watchdog()
        : thread([this] { loop(); })
    {
    }
    ~Watchdog()
    {
        {
            // The inner scope releases the mutex before join. loop() needs it to return from its
            // wait, so joining while holding it would deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }
    // Starts the countdown for one check, replacing any earlier one. No notification is needed,
    // since loop() looks at the deadline on its own at least every quarter of a second.
    void arm(int check, double seconds)
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = check;
        // The steady clock is immune to changes of the system time. Seconds become whole
        // milliseconds: 0.25 gives 250.
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000.0));
        limit = seconds;
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Zero means no check is running, which works because check numbers start at 1. As loop()
        // tests and exits under the same mutex, a check can no longer time out once this returns.
        current = 0;
    }

private:
    void loop()
    {
        // Held except while wait_for sleeps, which is when arm, disarm and the destructor get
        // their turn.
        std::unique_lock<std::mutex> lock(mutex);
        while (!quit)
        {
            // Wakes on the notification from the destructor or after 250 ms, so a time-out is
            // noticed up to about that much late. A spurious wake-up does no harm, because quit
            // and the deadline are both tested again.
            wake.wait_for(lock, std::chrono::milliseconds(250));
            if (current != 0 && std::chrono::steady_clock::now() > deadline)
            {
                std::printf("    FAIL [%d]: did not finish within %.0f s, %s\nRESULT: FAIL (check %d timed out)\n", current,
                            limit, crashContext(), current);
                // _exit does not flush stdio buffers, so without this the verdict could be lost
                // when the output goes to a pipe or file.
                std::fflush(stdout);
                // Skips static destructors and exit handlers, which could themselves wait on
                // whatever the hung check holds.
                _exit(3);
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    // Number of the check being timed, or 0. The deadline and limit mean something only while this
    // is not 0.
    int current = 0;
    double limit = 0.0;
    std::chrono::steady_clock::time_point deadline;
    // Declared last on purpose: members are initialised in order of declaration, and the new
    // thread uses the mutex, the condition variable and the fields above at once.
    std::thread thread;
};
double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The process's CPU time: on a shared machine it varies far less than the wall time.
double cpuMilliseconds()
{
    // This clock adds up the time of all the process's threads, so the CPU figure can exceed the
    // wall time when several work at once. 2 s and 500000000 ns give 2500 ms.
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Times what a host waits for when it loads the plug-in: the bundle's scan (the module loaded),
// then each instance's creation, prepareToPlay and first block. The first instance also pays for
// what the process shares between instances.
int timeLoads(const Options& options)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    auto start = std::chrono::steady_clock::now();
    double cpuStart = cpuMilliseconds();
    // Built after both clocks are read, so that loading the module falls within the first figure
    // printed.
    PluginLoader loader(options);
    if (!loader.found())
    {
        std::printf("the plug-in cannot be loaded: %s\n", loader.error().toRawUTF8());
        return 2;
    }
    std::printf("module load and scan: %.1f ms (CPU %.1f ms)\n", millisecondsSince(start), cpuMilliseconds() - cpuStart);
    std::vector<double> totals, cpuTotals;
    for (int i = 0; i < options.loadTimes; ++i)
    {
        start = std::chrono::steady_clock::now();
        cpuStart = cpuMilliseconds();
        auto plugin = loader.create(rate, block);
        if (plugin == nullptr)
        {
            std::printf("no instance: %s\n", loader.error().toRawUTF8());
            return 2;
        }
        const double created = millisecondsSince(start);
        // Building the runner counts towards the total but towards none of the three phases, so
        // the total can be a little more than their sum.
        BlockRunner runner(*plugin, block, options.seed);
        auto phase = std::chrono::steady_clock::now();
        runner.prepare(rate, block);
        const double prepared = millisecondsSince(phase);
        phase = std::chrono::steady_clock::now();
        runner.runSilentInput(block);
        const double firstBlock = millisecondsSince(phase);
        // Read before the objects of this round go out of scope, which keeps their teardown out of
        // the figures.
        const double total = millisecondsSince(start);
        const double cpu = cpuMilliseconds() - cpuStart;
        totals.push_back(total);
        cpuTotals.push_back(cpu);
        std::printf("instance %d: %.1f ms, CPU %.1f ms (create %.1f, prepareToPlay %.1f, first block %.1f)\n", i + 1,
                    total, cpu, created, prepared, firstBlock);
        std::fflush(stdout);
    }
    // With three or more instances, at least two remain after the first is left out.
    if (totals.size() > 2)
    {
        // Drops the first instance, which carries the shared start-up cost, and takes the middle
        // of the rest. Totals of 90, 12, 10 and 14 leave 10, 12 and 14, so the result is 12. For
        // an even count it takes the upper of the two middle values. Wall and CPU medians are
        // found separately and may come from different instances.
        const auto laterMedian = [](const std::vector<double>& all) {
            std::vector<double> later(all.begin() + 1, all.end());
            std::sort(later.begin(), later.end());
            return later[later.size() / 2];
        };
        std::printf("median of instances 2-%d: %.1f ms, CPU %.1f ms\n", int(totals.size()), laterMedian(totals),
                    laterMedian(cpuTotals));
    }
    return 0;
}
} // namespace

// The order of the steps matters: the environment and locale are settled before JUCE starts, and
// JUCE before the plug-in is loaded. Locals are destroyed in reverse, so the loader goes before
// the JUCE framework, and the scratch home is removed last.
int main(int argc, char** argv)
{
    velmora::cli::programName() = "velmora-validate";
    Options options;
    int exitCode = 0;
    if (!parse(argc, argv, options, exitCode))
        return exitCode;

    // The plug-in keeps settings and user presets under the home folder: a validation run, with its
    // random states, must not write into the user's, so it runs with a scratch one.
    ScratchHome scratchHome(!options.keepHome);

    // Hosts built on Qt or GTK run under the user's locale, often one with a decimal comma.
    if (options.hostLocale)
    {
        // A C or C++ program starts in the "C" locale, with a decimal point, until this call
        // adopts the one from the environment. A null result means the locale was left unchanged.
        const char* locale = std::setlocale(LC_ALL, "");
        if (locale == nullptr)
        {
            std::printf("velmora-validate: the locale the environment names is not installed on this machine\n");
            return 77;
        }
        std::printf("velmora-validate: host locale %s, decimal point \"%s\"\n", locale, std::localeconv()->decimal_point);
    }

    // As a host would be: its X server or a peer closing a connection fails a write, not the run.
    velmora::cli::surviveClosedPeers();
    prepareDisplay();
    juce::ScopedJuceInitialiser_GUI framework;
    // Leaves before the crash reporter and allocation tracing are switched on, so neither can
    // affect the timings.
    if (options.loadTimes > 0)
        return timeLoads(options);
    installCrashReporter();
    setAllocationTracing(true);
    const double start = juce::Time::getMillisecondCounterHiRes();

    // The string built for the fault text is a temporary that lives until the printf call has
    // finished, so the raw pointer taken from it stays valid long enough.
    std::printf("velmora-validate: %s, strictness %d, seed %u%s\n", options.pluginPath.toRawUTF8(), options.strictness,
                options.seed,
                options.fault.isEmpty() ? "" : (", injected fault \"" + options.fault + "\"").toRawUTF8());
    std::fflush(stdout);

    // Check number 0 stands for the time before any check has begun.
    setCrashContext(0, "loading the plug-in and reading its description", {});
    PluginLoader loader(options);
    if (!loader.found())
    {
        std::printf("RESULT: FAIL (the plug-in cannot be loaded: %s)\n", loader.error().toRawUTF8());
        return 2;
    }

    Report report;
    report.printAll = options.verbose;
    // One session serves all the checks, so they use the same loaded module and record their
    // failures in the same report.
    Session session { options, report, loader };
    // The number is what --checks selects, what the watchdog prints and what checkTimeoutFor
    // compares with 10, so renumbering a check means changing those places and the help text too.
    struct Check
    {
        int number;
        const char* title;
        void (*run)(Session&);
    };
    const Check checks[] = {
        { 1, "Plug-in info", checkPluginInfo },
        { 2, "Processing at every sample rate and block size", checkProcessing },
        { 3, "Sample-rate and block-size changes without releaseResources", checkRateChanges },
        { 4, "Automation and parameter texts", checkAutomation },
        { 5, "State save and restore", checkState },
        { 6, "Thread safety: parameters set while processing", checkThreadSafety },
        { 7, "Real-time: no allocation or blocking on the audio thread", checkRealtime },
        { 8, "Editor opened and closed while processing", checkEditor },
        { 9, "Two instances in one process", checkTwoInstances },
        { 10, "Damaged states through the VST3 wrapper", checkDamagedStates },
        { 11, "Hostile preset, controller-map and pack files in the user folder", checkHostileFiles },
    };

    {
        // The block ends the watchdog's thread before the summary is printed, so the two cannot
        // mix their RESULT lines.
        Watchdog watchdog;
        for (const auto& check : checks)
        {
            // An empty set means that no selection was made, and every check runs.
            if (!options.checks.empty() && options.checks.count(check.number) == 0)
                continue;
            report.beginCheck(check.number, check.title);
            watchdog.arm(check.number, checkTimeoutFor(options, check.number));
            // An exception becomes a failure of this check alone: control still reaches disarm and
            // endCheck, and the later checks run. The second handler is for thrown types not
            // derived from std::exception.
            try
            {
                check.run(session);
            }
            catch (const std::exception& e)
            {
                report.fail(juce::String("exception: ") + e.what());
            }
            catch (...)
            {
                report.fail("unknown exception");
            }
            watchdog.disarm();
            report.endCheck();
        }
    }

    // Counted from before the plug-in was loaded, so the time includes loading as well as the
    // checks.
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    if (report.failed())
    {
        juce::StringArray failed;
        for (int c : report.failures())
            failed.add(juce::String(c));
        std::printf("RESULT: FAIL (checks %s) in %.1f s\n", failed.joinIntoString(", ").toRawUTF8(), seconds);
    }
    else
        std::printf("RESULT: PASS in %.1f s\n", seconds);
    std::fflush(stdout);
    return report.failed() ? 1 : 0;
}
