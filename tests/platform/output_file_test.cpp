// The checked output file the programs write through: a failure at any step is reported with the
// file's name, what was there survives a failed or interrupted write, links are followed, and
// devices are written in place.

#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using velmora::platform::OutputFile;
using velmora::platform::writeWholeFile;

namespace
{
class OutputFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-output-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string contentOf(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Every name in the folder: no temporary file may be left behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(folder))
            all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }

    fs::path folder;
};

TEST_F(OutputFileTest, ReplacesAFileOnlyOnceCompleteAndLeavesNothingElse)
{
    const fs::path target = folder / "out.wav";
    put(target, "old");
    {
        OutputFile file;
        ASSERT_TRUE(file.open(target.string())) << file.error();
        ASSERT_TRUE(file.write("new content", 11));
        EXPECT_EQ(contentOf(target), "old") << "replaced before the write was complete";
        ASSERT_TRUE(file.seek(0));
        ASSERT_TRUE(file.write("N", 1));
        ASSERT_TRUE(file.commit()) << file.error();
    }
    EXPECT_EQ(contentOf(target), "New content");
    EXPECT_EQ(names(), std::vector<std::string> { "out.wav" });

    // Dropped without commit: the old content stays, and the temporary file goes.
    {
        OutputFile file;
        ASSERT_TRUE(file.open(target.string()));
        ASSERT_TRUE(file.write("half", 4));
    }
    EXPECT_EQ(contentOf(target), "New content");
    EXPECT_EQ(names(), std::vector<std::string> { "out.wav" });
}

// The product's files are written under one hidden name whatever their own, which a later start
// recognises as a leftover; the programs' under a name that shows which file it becomes.
TEST_F(OutputFileTest, EachRuleWritesUnderItsOwnTemporaryName)
{
    const std::string longName(240, 'n');
    struct Case
    {
        velmora::platform::OutputRules rules;
        std::string leaf;
        bool hidden;
    };
    const Case cases[] = {
        { velmora::platform::OutputRules::forKeptFiles(), "Velmora.settings", true },
        { velmora::platform::OutputRules::forKeptFiles(), longName, true },
        { velmora::platform::OutputRules::forPrograms(), "out.wav", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.leaf.substr(0, 20));
        const fs::path target = folder / c.leaf;
        OutputFile file(c.rules);
        ASSERT_TRUE(file.open(target.string())) << file.error();
        ASSERT_TRUE(file.write("data", 4));
        const std::vector<std::string> during = names();
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(velmora::platform::isHiddenTemporaryName(during[0]), c.hidden) << during[0];
        if (c.hidden)
            EXPECT_EQ(during[0].size(), std::string(".velmora-0123456789abcdef.tmp").size()) << during[0];
        else
            EXPECT_EQ(during[0].rfind(c.leaf + ".part-", 0), 0u) << during[0];
        ASSERT_TRUE(file.commit()) << file.error();
        EXPECT_EQ(names(), std::vector<std::string> { c.leaf });
        fs::remove(target);
    }
    for (const char* leaf : { ".velmora-.tmp", ".velmora-0123456789abcdef0.tmp", ".velmora-C0FFEE.tmp",
                              ".velmora-notes.tmp", "velmora-c0ffee.tmp", ".velmora-c0ffee.tmp.wav" })
        EXPECT_FALSE(velmora::platform::isHiddenTemporaryName(leaf)) << leaf;
}

TEST_F(OutputFileTest, KeepsTheModeOfTheFileItReplaces)
{
    const fs::path target = folder / "script";
    put(target, "old");
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read);
    std::string error;
    ASSERT_TRUE(writeWholeFile(target.string(), "new", 3, error)) << error;
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read);
}

TEST_F(OutputFileTest, FollowsLinksAndKeepsThem)
{
    fs::create_directory(folder / "takes");
    put(folder / "takes" / "real.wav", "old");
    fs::create_symlink("takes/real.wav", folder / "link.wav");
    fs::create_symlink("link.wav", folder / "link2.wav");
    fs::create_symlink("takes/new.wav", folder / "dangling.wav");
    std::string error;
    ASSERT_TRUE(writeWholeFile((folder / "link2.wav").string(), "through two links", 17, error)) << error;
    EXPECT_TRUE(fs::is_symlink(folder / "link.wav"));
    EXPECT_TRUE(fs::is_symlink(folder / "link2.wav"));
    EXPECT_EQ(contentOf(folder / "takes" / "real.wav"), "through two links");
    ASSERT_TRUE(writeWholeFile((folder / "dangling.wav").string(), "made", 4, error)) << error;
    EXPECT_TRUE(fs::is_symlink(folder / "dangling.wav"));
    EXPECT_EQ(contentOf(folder / "takes" / "new.wav"), "made");

    fs::create_symlink("loop.wav", folder / "loop.wav");
    EXPECT_FALSE(writeWholeFile((folder / "loop.wav").string(), "x", 1, error));
    EXPECT_NE(error.find("loop.wav: Too many levels of symbolic links"), std::string::npos) << error;
}

TEST_F(OutputFileTest, RefusesWhatCannotBeWrittenNamingTheFile)
{
    fs::create_directory(folder / "takes");
    put(folder / "takes" / "inside", "kept");
    put(folder / "plain", "kept");
    struct Case
    {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        { (folder / "takes").string(), ": it is a folder" },
        { (folder / "missing" / "x.wav").string(), ": No such file or directory" },
        { (folder / "plain" / "x.wav").string(), ": Not a directory" },
        { "", ": no file name given" },
    };
    for (const Case& c : cases)
    {
        std::string error;
        EXPECT_FALSE(writeWholeFile(c.path, "data", 4, error)) << c.path;
        EXPECT_EQ(error, "cannot write " + c.path + c.reason);
    }
    EXPECT_EQ(contentOf(folder / "takes" / "inside"), "kept");
    EXPECT_EQ(contentOf(folder / "plain"), "kept");
    EXPECT_EQ(names(), (std::vector<std::string> { "plain", "takes" }));
}

TEST_F(OutputFileTest, WritesDevicesInPlaceAndReportsTheirFailures)
{
    OutputFile null;
    ASSERT_TRUE(null.open("/dev/null"));
    EXPECT_TRUE(null.writesInPlace());
    EXPECT_TRUE(null.write("x", 1));
    EXPECT_TRUE(null.commit()) << null.error();

    // A short write stays in the buffer until the end: the failure must come out there.
    OutputFile full;
    ASSERT_TRUE(full.open("/dev/full"));
    EXPECT_TRUE(full.write("short", 5));
    EXPECT_FALSE(full.commit());
    EXPECT_EQ(full.error(), "cannot write /dev/full: No space left on device");

    // A long one fails at once, and so does everything after it.
    OutputFile fullAtOnce;
    ASSERT_TRUE(fullAtOnce.open("/dev/full"));
    const std::vector<char> block(1 << 20, 'x');
    EXPECT_FALSE(fullAtOnce.write(block.data(), block.size()));
    EXPECT_FALSE(fullAtOnce.write("x", 1));
    EXPECT_FALSE(fullAtOnce.commit());
    EXPECT_EQ(fullAtOnce.error(), "cannot write /dev/full: No space left on device");
}

TEST_F(OutputFileTest, APipeCannotGoBackWhichIsNoError)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    OutputFile file;
    ASSERT_TRUE(file.open("/dev/fd/" + std::to_string(ends[1])));
    EXPECT_TRUE(file.writesInPlace());
    EXPECT_TRUE(file.write("abc", 3));
    EXPECT_FALSE(file.seek(0));
    EXPECT_FALSE(file.failed()) << file.error();
    EXPECT_TRUE(file.commit()) << file.error();
    char got[4] = {};
    EXPECT_EQ(read(ends[0], got, 3), 3);
    EXPECT_STREQ(got, "abc");
    close(ends[0]);
    close(ends[1]);
}

// A full disk, as a file-size limit shows it: the write fails, the old file stays, nothing else
// is left.
TEST_F(OutputFileTest, AFullDiskKeepsTheOldFile)
{
    const fs::path target = folder / "image.png";
    put(target, "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit { 4096, 4096 };
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<char> image(100000, 'p');
        std::string error;
        const bool written = writeWholeFile(target.string(), image.data(), image.size(), error);
        _exit(!written && error == "cannot write " + target.string() + ": File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was not reported as it should be";
    EXPECT_EQ(contentOf(target), "old");
    EXPECT_EQ(names(), std::vector<std::string> { "image.png" });
}

// Interrupted: the temporary file goes, and the process ends by the signal, as it would have.
TEST_F(OutputFileTest, AnInterruptRemovesTheTemporaryFile)
{
    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        const fs::path target = folder / "long.wav";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            velmora::platform::removePartialFilesOnSignal();
            OutputFile file;
            if (!file.open(target.string()) || !file.write("data", 4) || !file.seek(0))
                _exit(2);
            raise(signalNumber);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
        EXPECT_TRUE(names().empty()) << names().front();
    }
}
} // namespace

// Ctrl-C pressed twice, or a signal sent to the process and again to its group, while the
// partial files are being removed: whichever thread the further signals reach, the removal
// completes and the process ends by the first signal. A scratch folder of many files makes the
// removal take long enough for the second signal to land in it.
TEST_F(OutputFileTest, FurtherSignalsWaitForTheRemoval)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer runs signal handlers at points of its own choosing, not as the process would";
#endif
    struct Case
    {
        const char* what;
        int first, second;
        bool toGroup;
    };
    const Case cases[] = {
        { "SIGINT twice to the process", SIGINT, SIGINT, false },
        { "SIGINT twice to the process group", SIGINT, SIGINT, true },
        { "SIGTERM, then SIGINT to the group", SIGTERM, SIGINT, true },
        { "SIGHUP, then SIGTERM", SIGHUP, SIGTERM, false },
    };
    constexpr int kTries = 20;
    for (const auto& c : cases)
        for (int attempt = 0; attempt < kTries; ++attempt)
        {
            SCOPED_TRACE(std::string(c.what) + ", try " + std::to_string(attempt + 1));
            const fs::path target = folder / "long.wav";
            const fs::path scratch = folder / "scratch";
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                setpgid(0, 0);
                close(ready[0]);
                velmora::platform::removePartialFilesOnSignal();
                fs::create_directory(scratch);
                for (int i = 0; i < 1000; ++i)
                    std::ofstream(scratch / ("file-" + std::to_string(i)));
                if (velmora::platform::removeOnSignal(scratch.string()) < 0)
                    _exit(2);
                OutputFile file;
                if (!file.open(target.string()) || !file.write("data", 4))
                    _exit(2);
                // Another thread, running, for a signal to the process to be delivered to.
                std::thread other([] {
                    for (;;)
                        pause();
                });
                other.detach();
                if (write(ready[1], "r", 1) != 1)
                    _exit(2);
                for (;;)
                    pause();
            }
            close(ready[1]);
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            close(ready[0]);
            // The child is its own group once it has said it is ready.
            const auto send = [&](int signalNumber) { return c.toGroup ? killpg(child, signalNumber) : kill(child, signalNumber); };
            EXPECT_EQ(send(c.first), 0);
            EXPECT_EQ(send(c.second), 0);
            // Bounded: a child that never ends is a failure, not a hung test run.
            int status = 0;
            pid_t ended = 0;
            for (int waited = 0; waited < 1000 && ended == 0; ++waited)
            {
                ended = waitpid(child, &status, WNOHANG);
                if (ended == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (ended == 0)
            {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                FAIL() << "the child did not end within 10 s of the signals";
            }
            ASSERT_EQ(ended, child);
            EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == c.first || WTERMSIG(status) == c.second))
                << "status " << status;
            const auto left = names();
            EXPECT_TRUE(left.empty()) << left.front() << " is left";
            fs::remove_all(scratch);
            if (!left.empty())
                for (const auto& name : left)
                    fs::remove_all(folder / name);
        }
}
