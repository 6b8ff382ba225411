// Tests that need several processes at once (writers of one shared file) run this test program
// again as children, each running one test of it with its part of the work in the environment.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace velmora::test
{
// Starts this program running the test `test` alone, with `variable`=`part` in an environment
// that is this one's less what would make GoogleTest leave that test out (shards, a filter) and
// less an inherited `variable`. Its output goes to `log`. The child's id, or -1.
inline pid_t startThisTestProgram(const char* test, const char* variable, const std::string& part, const juce::File& log)
{
    const std::string program = juce::File("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString();
    const std::string filter = std::string("--gtest_filter=") + test;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        if (entry.rfind("GTEST_", 0) != 0 && entry.rfind(variable, 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back(std::string(variable) + "=" + part);
    std::vector<char*> argv { const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr };
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = log.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}
} // namespace velmora::test
