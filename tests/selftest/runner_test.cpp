// The self-test runner's decisions and texts, the log, and the tests that need no processor
// (pack document, shared segment) run through JUCE's runner in this process.

#include "selftest/registered_tests.h"
#include "selftest/test_runner.h"
#include "widgets/headless.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <optional>

namespace velmora::selftest
{
namespace
{
// Gives one environment variable a value, or removes it, for as long as the object lives, then
// puts back what was there. An empty optional means unset, which the CI cases keep apart from a
// variable set to an empty string.
class EnvironmentScope
{
public:
    EnvironmentScope(const char* n, std::optional<std::string> value) : name(n)
    {
        // The text is copied before the variable changes, because the pointer from getenv may not
        // survive a later setenv or unsetenv.
        if (const char* old = std::getenv(name))
            previous = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvironmentScope()
    {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive the scope; a string literal does.
    const char* name;
    // Empty when the variable did not exist, so that the destructor removes it again instead of
    // leaving an empty one.
    std::optional<std::string> previous;
};

class CommandLineScope
{
public:
    explicit CommandLineScope(juce::String line)
    {
        setCommandLineForTesting([line] { return line; });
    }
    ~CommandLineScope() { setCommandLineForTesting({}); }
};

// A scratch configuration folder, so that the log goes there.
class ScratchConfig : public ::testing::Test
{
protected:
    juce::TemporaryFile folder;
    // Optional because the variable can be set only once SetUp has made the folder, and must be
    // put back at a chosen moment in TearDown.
    std::optional<EnvironmentScope> config;
    void SetUp() override
    {
        folder.getFile().createDirectory();
        config.emplace("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toStdString());
    }
    void TearDown() override
    {
        config.reset();
        folder.getFile().deleteRecursively();
    }
};

// Brings JUCE's message manager up for one test. The tests declare it first so that it is
// destroyed last, after the loggers and runners that use it.
struct ScopedJuce
{
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

TEST(SelfTestRunner, OnlyOneAndTrueMeanContinuousIntegration)
{
    // The match is exact: case counts and so does a leading space, and unset and empty are
    // separate cases.
    const std::pair<std::optional<std::string>, bool> cases[] {
        { std::nullopt, false }, { "", false },   { "1", true },      { "true", true },
        { "TRUE", false },       { "yes", false }, { "True", false }, { " 1", false },
        { "0", false },
    };
    for (const auto& [value, expected] : cases)
    {
        EnvironmentScope ci("CI", value);
        EXPECT_EQ(isRunningOnCI(), expected) << (value ? "'" + *value + "'" : std::string("unset"));
    }
}

TEST(SelfTestRunner, VerdictLinesCarryTheirNumbers)
{
    EXPECT_EQ(failuresLine(3, 120), "!!! TestSuite Failures !!! : 3 failed out of 120");
    EXPECT_EQ(passedLine(false, 35918), "Full TestSuite Passed with 35918 tests");
    EXPECT_EQ(passedLine(true, 4), "Focused TestSuite Passed with 4 tests");
    EXPECT_EQ(juce::String(kSeparatorLine).length(), 65);
    EXPECT_EQ(juce::String(kCompleteSuiteLine).length(), 65);
    EXPECT_EQ(juce::String(kFocusedRunLine).length(), 65);
}

TEST(SelfTestRunner, LinesAreStampedWithAnUnpaddedHour)
{
    // Hour 6 stays a single digit while minute 5 and second 9 are padded, giving 6:05:09. The date
    // does not reach the line.
    const juce::Time morning(2026, 11, 14, 6, 5, 9);
    EXPECT_EQ(timeStampedLine(morning, "x"), "6:05:09 : x");
    const juce::Time evening(2026, 11, 14, 23, 59, 0);
    EXPECT_EQ(timeStampedLine(evening, "TEST FLAG provided: running tests"),
              "23:59:00 : TEST FLAG provided: running tests");
}

TEST(SelfTestRunner, FlagsAreFoundInTheCommandLine)
{
    {
        CommandLineScope line("--enable-tests --test-only");
        EXPECT_TRUE(isTestOnlyRun());
    }
    {
        CommandLineScope line("--enable-tests");
        EXPECT_FALSE(isTestOnlyRun());
    }
    // The real command line of this process: the test program's own arguments.
    EXPECT_FALSE(commandLineParameters().contains("--enable-tests"));
}

TEST_F(ScratchConfig, TheLogIsTrimmedAndOpenedWithItsBanner)
{
    const juce::File log = TestLogger::defaultLogFile();
    EXPECT_TRUE(log.isAChildOf(folder.getFile()));
    log.getParentDirectory().createDirectory();
    // An old log over the limit keeps only its last 128 KiB.
    std::string old;
    // The lines add up to 288,890 characters, more than twice the 128 KiB that may stay, so the
    // trim has to drop the early ones and keep number 19999.
    for (int i = 0; i < 20000; ++i)
        old += "old line " + std::to_string(i) + "\n";
    ASSERT_TRUE(log.replaceWithText(juce::String(old)));
    {
        // The logger lives only inside this block, so the file is complete before it is read
        // below.
        EnvironmentScope ci("CI", std::nullopt);
        TestLogger logger;
    }
    const juce::String text = log.loadFileAsString();
    EXPECT_TRUE(text.contains("Velmora 1.0.1"));
    EXPECT_TRUE(text.contains("old line 19999"));
    EXPECT_FALSE(text.contains("old line 0\n"));
    // The opening banner comes on top of the kept tail, so the file may exceed the limit by a
    // little; 200 bytes leave room for it.
    EXPECT_LE(log.getSize(), kLogSizeLimit + 200);
}

TEST_F(ScratchConfig, OnCiTheRunnersLinesGoToTheLogWithTimeStamps)
{
    ScopedJuce juce;
    {
        EnvironmentScope ci("CI", "true");
        TestLogger logger;
        // Two routes into the same file: the runner's own line here, and JUCE's global logger in
        // the next statement.
        logLine(kFlagFoundLine);
        juce::Logger::writeToLog("a line of JUCE's runner");
    }
    const juce::StringArray lines = juce::StringArray::fromLines(TestLogger::defaultLogFile().loadFileAsString());
    // The exact comparison holds only if the clock still shows the second in which the line was
    // written; the second condition accepts any stamp.
    EXPECT_TRUE(lines.contains(timeStampedLine(juce::Time::getCurrentTime(), kFlagFoundLine))
                || lines.joinIntoString("\n").contains(" : TEST FLAG provided: running tests"));
    EXPECT_TRUE(lines.joinIntoString("\n").contains(" : a line of JUCE's runner"));
    // Once the logger is gone nothing points at it any more.
    EXPECT_EQ(juce::Logger::getCurrentLogger(), nullptr);
}

TEST_F(ScratchConfig, WithoutTheFlagNothingIsScheduledAndNoLogIsWritten)
{
    ScopedJuce juce;
    EnvironmentScope ci("CI", std::nullopt);
    // This flag alone does not ask for a run; that takes --enable-tests.
    CommandLineScope line("--test-only");
    TestRunner runner;
    EXPECT_FALSE(runTestsIfRequested(runner.getPimpl()));
    EXPECT_FALSE(TestLogger::defaultLogFile().exists()) << "an editor opened in a host leaves no file behind";
}

// A test registered without a name narrows a local run to itself and the verdict says so.
class NamelessTest : public juce::UnitTest
{
public:
    // Constructing a juce::UnitTest adds it to JUCE's global list and destroying it takes it out,
    // so a local object is registered for one test only.
    NamelessTest() : juce::UnitTest({}, {}) {}
    void runTest() override
    {
        beginTest("nameless");
        // Each expect counts as one pass, hence the 2 in the verdict and in the totals checked
        // below.
        expect(true);
        expect(true);
        ++runs;
    }
    int runs = 0;
};

// A run started by hand (not on CI): the scheduled run's banner, JUCE's lines and the verdict all
// reach the log, not only its opening banner.
TEST_F(ScratchConfig, AHandStartedRunWritesItsResultsToTheLog)
{
    ScopedJuce juce;
    EnvironmentScope ci("CI", std::nullopt);
    CommandLineScope line("--enable-tests");
    // Must exist before the run is requested, so that the run finds it in the list, and outlives
    // the runner declared after it.
    NamelessTest focused;
    TestRunner runner;
    // This only schedules the run; the tests start once the message loop below is pumped.
    ASSERT_TRUE(runTestsIfRequested(runner.getPimpl()));
    // Waits at most 100 rounds of 20 ms, about 2 s, and stops as soon as the run has finished.
    for (int i = 0; i < 100 && !runner.getPimpl()->hasFinished(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    ASSERT_TRUE(runner.getPimpl()->hasFinished());
    EXPECT_EQ(focused.runs, 1);
    const juce::String text = TestLogger::defaultLogFile().loadFileAsString();
    EXPECT_TRUE(text.contains(" : TEST FLAG provided: running tests")) << text;
    EXPECT_TRUE(text.contains(" : Focused TestSuite Passed with 2 tests")) << text;
    EXPECT_TRUE(text.contains("nameless")) << "JUCE's runner lines: " << text;
}

TEST_F(ScratchConfig, ANamelessTestFocusesALocalRun)
{
    ScopedJuce juce;
    // Narrowing applies to local runs, so a CI variable inherited from a build machine has to be
    // hidden.
    EnvironmentScope ci("CI", std::nullopt);
    NamelessTest focused;
    // Called directly, the run is over when this returns, with no message loop to pump.
    const RunTotals totals = runRegisteredTests();
    EXPECT_TRUE(totals.focused);
    EXPECT_EQ(focused.runs, 1);
    EXPECT_EQ(totals.failures, 0);
    EXPECT_EQ(totals.passes, 2) << "only the nameless test ran";
}

TEST(SelfTestRunner, TheTestsAreRegisteredInTheirOrder)
{
    ensureTestsRegistered();
    juce::StringArray names;
    for (auto* test : juce::UnitTest::getAllTests())
        names.add(test->getName());
    EXPECT_EQ(names.joinIntoString(","),
              "VelmoraProcessorTests,VelmoraEditorTests,ZNStoreManagerTests,JuceUtilsTests,ZNSharedMemoryTests");
}

// The tests that need no processor, run as the runner runs them; every check must pass.
TEST(SelfTestRunner, PackAndSharedSegmentTestsPass)
{
    ScopedJuce juce;
    // With this variable set to 1, JuceUtilsTests fails on purpose, so a value inherited from the
    // shell must not reach this run.
    EnvironmentScope forced(kForceFailureVariable, std::nullopt);
    for (const char* name : { "ZNStoreManagerTests", "ZNSharedMemoryTests", "JuceUtilsTests" })
    {
        juce::UnitTest* test = nullptr;
        for (auto* t : juce::UnitTest::getAllTests())
            if (t->getName() == name)
                test = t;
        ASSERT_NE(test, nullptr) << name;
        juce::UnitTestRunner runner;
        // By default JUCE's runner raises an assertion at a failed check; here failures are
        // counted and reported with their messages instead.
        runner.setAssertOnFailure(false);
        // A fixed seed makes the tests' random numbers repeatable; 0 would have JUCE pick one.
        runner.runTests({ test }, 1);
        int failures = 0;
        juce::StringArray messages;
        // JUCE keeps one result per beginTest section, so the failures of a whole test are the sum
        // over them.
        for (int i = 0; i < runner.getNumResults(); ++i)
        {
            failures += runner.getResult(i)->failures;
            messages.addArray(runner.getResult(i)->messages);
        }
        EXPECT_EQ(failures, 0) << name << ": " << messages.joinIntoString("\n");
    }
}

TEST(SelfTestRunner, TheSwitchMakesThePlaceholderFail)
{
    ScopedJuce juce;
    EnvironmentScope forced(kForceFailureVariable, "1");
    juce::UnitTest* test = nullptr;
    for (auto* t : juce::UnitTest::getAllTests())
        if (t->getName() == "JuceUtilsTests")
            test = t;
    ASSERT_NE(test, nullptr);
    juce::UnitTestRunner runner;
    runner.setAssertOnFailure(false);
    runner.runTests({ test }, 1);
    // Checked with an assertion because the next line dereferences result 0, which would be null
    // if nothing had run.
    ASSERT_EQ(runner.getNumResults(), 1);
    EXPECT_EQ(runner.getResult(0)->failures, 1);
}
} // namespace velmora::selftest
