/*
 * Runs the registered unit tests inside the program when its command line asks for it. An editor's
 * construction reaches onEditorConstructed, which makes sure the one runner exists and, if the
 * flag is present, opens the log and posts a message; the tests start when the message thread
 * handles it. The logger registers itself both as testLog and as JUCE's current logger, so lines
 * from logLine and from JUCE's test runner reach the same file. The totals decide the verdict line
 * and the exit code.
 */
#include "selftest/test_runner.h"

#include "common/user_settings.h"
#include "selftest/registered_tests.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace velmora::selftest
{
namespace
{
// Returned by reference so that the setter can assign to it. As a local static it is built on
// first use, whatever the order of static initialisation.
std::function<juce::String()>& commandLineOverride()
{
    static std::function<juce::String()> source;
    return source;
}

juce::String readProcessCommandLine()
{
    // NUL-separated arguments; the first is the program itself. The file reports no size, so it
    // is read as a stream.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    juce::StringArray arguments;
    std::string argument;
    // For a process started as "velmora --enable-tests --test-only" this yields three arguments,
    // and the result is "--enable-tests --test-only". If the file can't be opened the loop never
    // runs and the result is empty.
    while (std::getline(in, argument, '\0'))
        arguments.add(juce::String::fromUTF8(argument.data(), static_cast<int>(argument.size())));
    if (!arguments.isEmpty())
        arguments.remove(0);
    return arguments.joinIntoString(" ").trimStart();
}

// Posted by runTestsIfRequested; the run starts once the constructing editor is complete.
class ScheduleTestsCallback : public juce::CallbackMessage
{
public:
    explicit ScheduleTestsCallback(TestRunner::Pimpl* p) : pimpl(p) {}
    void messageCallback() override
    {
        if (pimpl != nullptr)
            pimpl->run();
    }

private:
    // Not owned: the runner must still exist when the message is delivered.
    TestRunner::Pimpl* pimpl;
};

// Ends the standalone application the way the desktop does (state kept); a plug-in has no
// application object and stays.
class QuitApplication : public juce::CallbackMessage
{
public:
    void messageCallback() override
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
};

TestLogger* testLog = nullptr;

// Owned here and deleted by destroyTestRunner at process exit.
TestRunner* theRunner = nullptr;

void destroyTestRunner()
{
    delete theRunner;
    theRunner = nullptr;
}
} // namespace

juce::String failuresLine(int failures, int passes)
{
    return "!!! TestSuite Failures !!! : " + juce::String(failures) + " failed out of " + juce::String(passes);
}

juce::String passedLine(bool focused, int passes)
{
    return juce::String(focused ? "Focused" : "Full") + " TestSuite Passed with " + juce::String(passes) + " tests";
}

bool isRunningOnCI()
{
    const char* value = std::getenv("CI");
    const juce::String text = value != nullptr ? juce::String::fromUTF8(value) : juce::String();
    return text == "1" || text == "true";
}

juce::String commandLineParameters()
{
    if (auto& source = commandLineOverride())
        return source();
    return readProcessCommandLine();
}

void setCommandLineForTesting(std::function<juce::String()> source)
{
    commandLineOverride() = std::move(source);
}

bool isTestOnlyRun()
{
    return commandLineParameters().contains("--test-only");
}

juce::String timeStampedLine(const juce::Time& time, const juce::String& message)
{
    // Five past nine and seven seconds gives "9:05:07 : message".
    return juce::String(time.getHours()) + ":" + juce::String(time.getMinutes()).paddedLeft('0', 2) + ":"
           + juce::String(time.getSeconds()).paddedLeft('0', 2) + " : " + message;
}

juce::File TestLogger::defaultLogFile()
{
    return UserSettings::configurationFolder().getChildFile("Velmora").getChildFile(kLogFileName);
}

TestLogger::TestLogger() : juce::FileLogger(defaultLogFile(), "Velmora " JucePlugin_VersionString, kLogSizeLimit)
{
    testLog = this;
    juce::Logger::setCurrentLogger(this);
}

TestLogger::~TestLogger()
{
    // If a newer TestLogger has taken over, destroying the older one must leave both registrations
    // alone. JUCE doesn't own its current logger, so the pointer has to be cleared before this
    // object goes.
    if (testLog == this)
    {
        testLog = nullptr;
        if (juce::Logger::getCurrentLogger() == this)
            juce::Logger::setCurrentLogger(nullptr);
    }
}

void TestLogger::logMessage(const juce::String& message)
{
    // The base class is named explicitly, since a plain call would come back to this override and
    // never end.
    juce::FileLogger::logMessage(timeStampedLine(juce::Time::getCurrentTime(), message));
    // A run started by hand is watched in its terminal; CI reads the file.
    if (!isRunningOnCI())
        juce::Logger::outputDebugString(message);
}

void logLine(const juce::String& line)
{
    if (testLog != nullptr)
        testLog->logMessage(line);
    else
        juce::Logger::outputDebugString(line);
}

TestRunner::Pimpl::Pimpl() : juce::Thread("Test Runner") {}

void TestRunner::Pimpl::openLog()
{
    if (logger == nullptr)
        logger = std::make_unique<TestLogger>();
}

TestRunner::Pimpl::~Pimpl()
{
    logger.reset();
}

RunTotals runRegisteredTests()
{
    // Must come first: getAllTests lists only the test objects that exist by then.
    ensureTestsRegistered();
    juce::UnitTestRunner runner;
    // A failed check is logged and counted instead of stopping in the debugger, so the rest of the
    // suite still runs.
    runner.setAssertOnFailure(false);
    runner.setPassesAreLogged(true);

    // A test registered without a name narrows a local run to such tests.
    juce::Array<juce::UnitTest*> focusedTests;
    for (auto* test : juce::UnitTest::getAllTests())
        if (test->getName().isEmpty())
            focusedTests.add(test);

    RunTotals totals;
    totals.focused = !focusedTests.isEmpty();
    logLine(kSeparatorLine);
    if (isRunningOnCI() || focusedTests.isEmpty())
    {
        logLine(kCompleteSuiteLine);
        logLine(kSeparatorLine);
        // With a seed of 0 JUCE picks a random one for the run and logs it.
        runner.runTests(juce::UnitTest::getAllTests(), 0);
    }
    else
    {
        logLine(kFocusedRunLine);
        logLine(kSeparatorLine);
        runner.runTests(focusedTests, 0);
    }

    for (int i = 0; i < runner.getNumResults(); ++i)
    {
        // JUCE keeps one result per beginTest section, counting its single expect calls, so these
        // are sums of checks over all sections.
        totals.failures += runner.getResult(i)->failures;
        totals.passes += runner.getResult(i)->passes;
    }

    logLine(kSeparatorLine);
    if (totals.failures > 0)
    {
        logLine(failuresLine(totals.failures, totals.passes));
        // A plug-in has no application object, so there the log alone carries the verdict.
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->setApplicationReturnValue(kFailureExitCode);
    }
    else
    {
        logLine(passedLine(totals.focused, totals.passes));
    }
    logLine(kSeparatorLine);
    return totals;
}

void TestRunner::Pimpl::run()
{
    // Each editor opened with the flag posts its own message, so this is called again for later
    // ones and must then do nothing. hasRun is set after the tests, which keeps hasFinished false
    // while they run.
    if (hasRun)
        return;
    runRegisteredTests();
    hasRun = true;
    // Posted rather than called, so the quit is handled after the current message has returned.
    if (isRunningOnCI() || isTestOnlyRun())
        (new QuitApplication())->post();
}

TestRunner::TestRunner() : pimpl(std::make_unique<Pimpl>()) {}

TestRunner::~TestRunner() = default;

bool runTestsIfRequested(TestRunner::Pimpl* pimpl)
{
    if (!commandLineParameters().contains("--enable-tests"))
        return false;
    // The log has to be open before the next line, or that line would go to the debug output
    // instead of the file.
    pimpl->openLog();
    logLine(kFlagFoundLine);
    (new ScheduleTestsCallback(pimpl))->post();
    return true;
}

bool onEditorConstructed()
{
    // The initialiser runs once per process, so the exit handler is registered once and later
    // editors share the same runner.
    static TestRunner* runner = [] {
        theRunner = new TestRunner();
        std::atexit(destroyTestRunner);
        return theRunner;
    }();
    return runTestsIfRequested(runner->getPimpl());
}
} // namespace velmora::selftest
