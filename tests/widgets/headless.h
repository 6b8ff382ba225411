#pragma once
// These tests draw offscreen. Without DISPLAY, JUCE would try ":0.0" and could meet an X server
// another program started (and that may go away mid-test); a display that cannot exist keeps
// them headless on every machine.

#include <cstdlib>

namespace velmora::test
{
inline const bool headlessDisplay = [] {
    setenv("DISPLAY", ":32767", 1);
    return true;
}();
} // namespace velmora::test
