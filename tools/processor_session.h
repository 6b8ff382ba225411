#pragma once
// What the tools that run the plug-in processor outside a host share: a settings folder of their
// own, so that they never read or change the user's, and the message thread's work between two
// host blocks.

#include "platform/output_file.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora::tools
{
// A scratch XDG_CONFIG_HOME for this process (in $TMPDIR, else /tmp), removed with the object or
// by an interrupt (SIGINT, SIGTERM, SIGHUP) that ends the process first.
class PrivateSettingsFolder
{
public:
    explicit PrivateSettingsFolder(const char* toolName)
    {
        const char* temp = std::getenv("TMPDIR");
        const std::string folderOfTemporaries = temp != nullptr && temp[0] == '/' ? temp : "/tmp";
        std::string pattern = folderOfTemporaries + "/" + toolName + "-XXXXXX";
        if (const char* made = mkdtemp(pattern.data()))
        {
            folder = juce::File(juce::String(made));
            removal = platform::removeOnSignal(made);
            platform::removePartialFilesOnSignal();
            setenv("XDG_CONFIG_HOME", made, 1);
        }
    }
    ~PrivateSettingsFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
        platform::forgetOnSignal(removal);
    }
    PrivateSettingsFolder(const PrivateSettingsFolder&) = delete;
    PrivateSettingsFolder& operator=(const PrivateSettingsFolder&) = delete;

private:
    juce::File folder;
    int removal = -1;
};

// Runs what is posted to the message thread, as a host's message loop does between blocks.
inline void dispatchPendingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}
} // namespace velmora::tools
