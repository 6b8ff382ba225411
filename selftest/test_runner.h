#pragma once
// The built-in self-tests' runner and log. Every program that opens an editor creates one runner
// (the first editor does); when the process was started with "--enable-tests" it opens the test
// log and the registered juce::UnitTests run once, on the message thread, in a message posted
// after the editor's construction. A run with failures makes the exit code 3; on a CI
// machine or with "--test-only" the application quits afterwards.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace velmora::selftest
{
inline constexpr const char* kLogFileName = "test-results.log";
inline constexpr juce::int64 kLogSizeLimit = 131072;
inline constexpr int kFailureExitCode = 3;

inline constexpr const char* kSeparatorLine = "=================================================================";
inline constexpr const char* kFlagFoundLine = "TEST FLAG provided: running tests";
inline constexpr const char* kCompleteSuiteLine = "                   RUNNING COMPLETE TEST SUITE                   ";
inline constexpr const char* kFocusedRunLine = "!!!!!              RUNNING ONLY FOCUSED TESTS               !!!!!";

juce::String failuresLine(int failures, int passes);
juce::String passedLine(bool focused, int passes);

// "CI" is exactly "1" or "true" (unset reads as empty).
bool isRunningOnCI();
// The process's command line without the program path; on Linux read from /proc/self/cmdline,
// so that a plug-in sees its host's arguments too.
juce::String commandLineParameters();
bool isTestOnlyRun();
// Tests replace the command line; an empty function restores the real one.
void setCommandLineForTesting(std::function<juce::String()> source);

// "HH:MM:SS : message" with hours unpadded, as the log writes its lines.
juce::String timeStampedLine(const juce::Time& time, const juce::String& message);

// The log: $XDG_CONFIG_HOME/Velmora/test-results.log (the program's folder is not writable once
// installed), trimmed to its last 128 KiB and opened with a banner. It is opened only when a run
// is requested, and becomes JUCE's current logger, so that the runner's and JUCE's lines (the
// full results) land in the file; outside CI they are echoed to the debug output as well.
class TestLogger : public juce::FileLogger
{
public:
    TestLogger();
    ~TestLogger() override;
    void logMessage(const juce::String& message) override;

    static juce::File defaultLogFile();
};

// The runner's lines: to the test log while it is the current logger, else to the debug output.
void logLine(const juce::String& line);

class TestRunner
{
public:
    class Pimpl : public juce::Thread
    {
    public:
        Pimpl();
        ~Pimpl() override;
        // Never started as a thread: called on the message thread by the scheduled message.
        void run() override;
        bool hasFinished() const { return hasRun; }
        // Opens the test log once, when a run is first requested.
        void openLog();

    private:
        bool hasRun = false;
        std::unique_ptr<TestLogger> logger;
    };

    TestRunner();
    ~TestRunner();
    Pimpl* getPimpl() const { return pimpl.get(); }

private:
    std::unique_ptr<Pimpl> pimpl;
};

// Called by every editor construction: creates the process's runner the first time and
// schedules a run when "--enable-tests" is given. Returns true when a run was scheduled.
bool onEditorConstructed();
bool runTestsIfRequested(TestRunner::Pimpl* pimpl);

// Runs the registered tests as the scheduled run does and returns (failures, passes); logs the
// banner and verdict. Exposed for tests of the runner itself.
struct RunTotals
{
    int failures = 0;
    int passes = 0;
    bool focused = false;
};
RunTotals runRegisteredTests();
} // namespace velmora::selftest
