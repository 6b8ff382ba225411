// Opening folders and web pages with the desktop: argument list, never a shell.

#include "platform/desktop_open.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using velmora::platform::isOpenableDesktopTarget;
using velmora::platform::openWithDesktop;

TEST(DesktopOpenTest, OnlyAbsolutePathsAndWebPagesAreOpened)
{
    // The last row gives its length explicitly, 8 bytes with a NUL in the middle. Built from the
    // literal alone it would stop at /tmp/a and pass as an ordinary absolute path.
    const std::pair<std::string, bool> cases[] = {
        {"/home/user/presets", true},
        {"/", true},
        {"https://example.com/x?y=1", true},
        {"http://example.com", true},
        {"", false},
        {"relative/folder", false},
        {"-h", false},
        {"--help", false},
        {"~/presets", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com", false},
        {"javascript:alert(1)", false},
        {std::string("/tmp/a\0b", 8), false},
    };
    for (const auto& [target, accepted] : cases)
    {
        SCOPED_TRACE(target);
        EXPECT_EQ(isOpenableDesktopTarget(target), accepted);
    }
    // The opening call itself turns a relative path down, not just the predicate.
    EXPECT_FALSE(openWithDesktop("relative"));
}

TEST(DesktopOpenTest, TargetReachesTheProgramAsOneUntouchedArgument)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/velmora-open-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder(pattern);
    const fs::path output = folder / "arguments";
    const fs::path marker = folder / "marker";
    {
        // The inner block closes the stream before the script runs: its text is flushed by then,
        // and Linux refuses to execute a file still open for writing.
        std::ofstream script(folder / "xdg-open");
        // Records the argument count and the first argument. Writing to a .tmp name and renaming
        // it means the waiting loop cannot see a half-written file.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$VELMORA_OPEN_TEST_OUT.tmp\"\n"
                  "mv \"$VELMORA_OPEN_TEST_OUT.tmp\" \"$VELMORA_OPEN_TEST_OUT\"\n";
    }
    ::chmod((folder / "xdg-open").c_str(), 0755);

    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The folder goes first so that its xdg-open is found before an installed one; the old entries
    // stay so the script can find mv.
    setenv("PATH", (folder.string() + ":" + oldPath).c_str(), 1);
    setenv("VELMORA_OPEN_TEST_OUT", output.c_str(), 1);

    // Spaces, quotes and shell syntax stay inside the one argument.
    const std::string target = folder.string() + "/a b 'c' \"d\" $(touch " + marker.string() + "); e";
    ASSERT_TRUE(openWithDesktop(target));

    // A successful open does not mean the script has finished, so wait for its output, at most 500
    // times 10 ms, or 5 s.
    for (int i = 0; i < 500 && !fs::exists(output); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setenv("PATH", oldPath.c_str(), 1);

    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    // The leading 1 is the argument count; a target split at its spaces would give a larger one.
    EXPECT_EQ(text.str(), "1\n" + target + "\n");
    // The marker would exist only if a shell had run the touch inside the target.
    EXPECT_FALSE(fs::exists(marker));
    fs::remove_all(folder);
}

TEST(DesktopOpenTest, MissingProgramIsReported)
{
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent-velmora", 1);
    // An absolute path is an acceptable target, so this failure has to come from the program not
    // being found.
    EXPECT_FALSE(openWithDesktop("/tmp"));
    setenv("PATH", oldPath.c_str(), 1);
}
