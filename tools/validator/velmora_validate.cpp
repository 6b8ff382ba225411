// velmora-validate: loads the built VST3 bundle through JUCE's VST3 hosting, as a host does, and
// runs the checks plug-in validators apply, at a chosen strictness.
//
//   velmora-validate [--strictness 1..5] [--checks 2,5,7] [--seed N] [--max-peak X]
//                    [--hostile-cases N] [--inject-fault KIND] PATH.vst3
//
// Exit code 0 when every check passes, 1 when one fails, 2 when the plug-in cannot be loaded or
// the command line is wrong, 3 when a check does not finish in time.

#include "harness.h"
#include "realtime_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace velmora::validate;

namespace
{
void usage()
{
    std::printf("usage: velmora-validate [--strictness 1..%d] [--checks LIST] [--seed N] [--max-peak X]\n"
                "                        [--timeout SECONDS] [--hostile-cases N] [--inject-fault KIND] [--verbose]\n"
                "                        [--keep-home] PATH.vst3\n"
                "checks: 1 info, 2 processing, 3 rate changes, 4 automation, 5 state, 6 threads,\n"
                "        7 real-time, 8 editor, 9 two instances, 10 damaged states, 11 hostile files\n"
                "--hostile-cases: damaged states check 10 gives (1000; the long run gives 10000);\n"
                "                 check 10's time-out grows with it unless --timeout is given\n"
                "--keep-home: use the real HOME (by default the plug-in writes its settings into a scratch one)\n"
                "faults (to test the harness): %s\n",
                kMaxStrictness, knownFaults().joinIntoString(", ").toRawUTF8());
}

// The damaged-state check's time grows with its case count: unless a time-out was given, its
// time-out grows with it from the default's 1,000 cases.
double checkTimeoutFor(const Options& options, int check)
{
    if (options.timeoutGiven || check != 10)
        return options.checkTimeoutSeconds;
    return options.checkTimeoutSeconds * std::max(1.0, options.hostileCases / 1000.0);
}

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        auto value = [&]() -> juce::String { return i + 1 < argc ? juce::String(argv[++i]) : juce::String(); };
        if (arg == "--strictness")
            options.strictness = value().getIntValue();
        else if (arg == "--checks")
        {
            for (const auto& item : juce::StringArray::fromTokens(value(), ",", ""))
                options.checks.insert(item.getIntValue());
        }
        else if (arg == "--seed")
            options.seed = uint32_t(value().getLargeIntValue());
        else if (arg == "--max-peak")
            options.maxPeak = value().getFloatValue();
        else if (arg == "--timeout")
        {
            options.checkTimeoutSeconds = value().getDoubleValue();
            options.timeoutGiven = true;
        }
        else if (arg == "--hostile-cases")
            options.hostileCases = value().getIntValue();
        else if (arg == "--inject-fault")
            options.fault = value();
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--keep-home")
            options.keepHome = true;
        else if (arg == "--help" || arg == "-h")
            return false;
        else if (arg.startsWith("-"))
        {
            std::printf("unknown option %s\n", argv[i]);
            return false;
        }
        else
            options.pluginPath = arg;
    }
    if (options.pluginPath.isEmpty())
    {
        std::printf("no plug-in bundle given\n");
        return false;
    }
    if (options.strictness < 1 || options.strictness > kMaxStrictness)
    {
        std::printf("strictness must be 1 to %d\n", kMaxStrictness);
        return false;
    }
    for (int c : options.checks)
        if (c < 1 || c > kNumChecks)
        {
            std::printf("there is no check %d\n", c);
            return false;
        }
    if (options.fault.isNotEmpty() && !isKnownFault(options.fault))
    {
        std::printf("unknown fault \"%s\"\n", options.fault.toRawUTF8());
        return false;
    }
    if (options.hostileCases < 1)
    {
        std::printf("--hostile-cases must be at least 1\n");
        return false;
    }
    if (!(options.maxPeak > 0.0f) || !(options.checkTimeoutSeconds > 0.0))
    {
        std::printf("--max-peak and --timeout must be positive\n");
        return false;
    }
    return true;
}

class ScratchHome
{
public:
    explicit ScratchHome(bool wanted)
    {
        char path[] = "/tmp/velmora-validate-home.XXXXXX";
        if (!wanted || mkdtemp(path) == nullptr)
            return;
        folder = path;
        // Xlib finds the display's cookie under the home folder unless told where it is.
        if (const char* home = std::getenv("HOME"); home != nullptr && std::getenv("XAUTHORITY") == nullptr)
            setenv("XAUTHORITY", (std::string(home) + "/.Xauthority").c_str(), 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
    }
    ~ScratchHome()
    {
        if (!folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

private:
    std::string folder;
};

// Ends the process when a check hangs, naming the check: a deadlock must fail the run, not stall CI.
class Watchdog
{
public:
    Watchdog()
        : thread([this] { loop(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }
    void arm(int check, double seconds)
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = check;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000.0));
        limit = seconds;
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = 0;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!quit)
        {
            wake.wait_for(lock, std::chrono::milliseconds(250));
            if (current != 0 && std::chrono::steady_clock::now() > deadline)
            {
                std::printf("    FAIL [%d]: did not finish within %.0f s, %s\nRESULT: FAIL (check %d timed out)\n", current,
                            limit, crashContext(), current);
                std::fflush(stdout);
                _exit(3);
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    int current = 0;
    double limit = 0.0;
    std::chrono::steady_clock::time_point deadline;
    std::thread thread;
};
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
    {
        usage();
        return 2;
    }

    // The plug-in keeps settings and user presets under the home folder: a validation run, with its
    // random states, must not write into the user's, so it runs with a scratch one.
    ScratchHome scratchHome(!options.keepHome);

    prepareDisplay();
    juce::ScopedJuceInitialiser_GUI framework;
    installCrashReporter();
    setAllocationTracing(true);
    const double start = juce::Time::getMillisecondCounterHiRes();

    std::printf("velmora-validate: %s, strictness %d, seed %u%s\n", options.pluginPath.toRawUTF8(), options.strictness,
                options.seed,
                options.fault.isEmpty() ? "" : (", injected fault \"" + options.fault + "\"").toRawUTF8());
    std::fflush(stdout);

    setCrashContext(0, "loading the plug-in and reading its description", {});
    PluginLoader loader(options);
    if (!loader.found())
    {
        std::printf("RESULT: FAIL (the plug-in cannot be loaded: %s)\n", loader.error().toRawUTF8());
        return 2;
    }

    Report report;
    report.printAll = options.verbose;
    Session session { options, report, loader };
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
        Watchdog watchdog;
        for (const auto& check : checks)
        {
            if (!options.checks.empty() && options.checks.count(check.number) == 0)
                continue;
            report.beginCheck(check.number, check.title);
            watchdog.arm(check.number, checkTimeoutFor(options, check.number));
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
