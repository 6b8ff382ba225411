#pragma once
// Most tests draw offscreen. Without DISPLAY, JUCE would try ":0.0" and could meet an X server
// another program started (and that may go away mid-test); a display that cannot exist keeps
// them headless on every machine. A display the program was started with (an Xvfb of its own,
// for the tests that show windows) is kept, and `hasDisplay` says whether there is one.

#include <cstdlib>

namespace velmora::test
{
inline const bool startedWithDisplay = [] {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != 0)
        return true;
    setenv("DISPLAY", ":32767", 1);
    return false;
}();

inline bool hasDisplay() { return startedWithDisplay; }
} // namespace velmora::test
