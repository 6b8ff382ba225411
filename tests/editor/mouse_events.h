#pragma once
// A mouse event at a point of a component, for calling a component's mouse handlers directly
// (no window, no real pointer).

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::test
{
inline juce::MouseEvent eventAt(juce::Component& c, juce::Point<float> p)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                            juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}
// A left-button event of a press made at `down`, now at `at`: a drag when they differ.
inline juce::MouseEvent leftButtonEventAt(juce::Component& c, juce::Point<float> at, juce::Point<float> down,
                                          bool buttonHeld = true)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::ModifierKeys mods = buttonHeld ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)
                                               : juce::ModifierKeys();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now, 1,
                            at != down);
}
} // namespace velmora::test
