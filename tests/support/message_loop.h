#pragma once
// JUCE's message loop on the test thread, for the tests of every area that links the plug-in code.

#include <juce_events/juce_events.h>

namespace velmora::test
{
// Delivers posted messages (asynchronous calls, clicks and updates) for a while.
inline void runMessages(int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
} // namespace velmora::test
