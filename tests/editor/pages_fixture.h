#pragma once
// Page tests: the editor rig plus helpers that play a slider gesture on a page the way the mouse
// does (drag start, optional turn, drag end), with the right button held or not.

#include "editor_fixture.h"
#include "widgets/headless.h"

#include <cstdlib>
#include <set>

namespace velmora::test
{
enum class Gesture
{
    leftClick,
    rightClick,
    drag
};

// Runs one gesture on a page's slider. A drag moves the value away from where it was.
inline void playGesture(juce::Slider::Listener& page, juce::Slider& slider, Gesture gesture)
{
    const auto saved = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = gesture == Gesture::rightClick
                                               ? juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)
                                               : juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    page.sliderDragStarted(&slider);
    if (gesture == Gesture::drag)
    {
        const double middle = (slider.getMinimum() + slider.getMaximum()) * 0.5;
        const double target = slider.getValue() < middle ? slider.getMaximum() : slider.getMinimum();
        slider.setValue(target, juce::sendNotificationSync);
    }
    page.sliderDragEnded(&slider);
    juce::ModifierKeys::currentModifiers = saved;
}

// The words of a name, lower case, with the abbreviations the modulation lists use spelled out
// as the parameter names spell them.
inline std::set<juce::String> nameWords(const juce::String& name)
{
    static const std::pair<const char*, const char*> spelled[] = {
        { "lpf", "low pass" }, { "hpf", "high pass" }, { "eg", "eg" }, { "amt", "amount" }, { "res", "resonance" },
        { "freq", "frequency" }, { "cntrl", "synth" }, { "sat", "saturation" }, { "osc", "oscillator" }, { "env", "envelope" },
    };
    juce::StringArray tokens;
    tokens.addTokens(name.toLowerCase(), " ", "");
    std::set<juce::String> words;
    for (auto token : tokens)
    {
        for (const auto& [shortForm, longForm] : spelled)
            if (token == shortForm)
                token = longForm;
        juce::StringArray parts;
        parts.addTokens(token, " ", "");
        for (const auto& part : parts)
            if (part.isNotEmpty())
                words.insert(part);
    }
    return words;
}
} // namespace velmora::test
