#pragma once
// The on-screen keyboard on a recording engine: a started engine host whose graph hands every
// drained record to a recording node, and a 2048 x 345 keyboard on it. Touches are synthetic
// mouse, finger or pen events in keyboard coordinates.

#include "engine/sugar_fixture.h"
#include "widgets/keyboard_widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::test
{
struct KeyboardRig
{
    explicit KeyboardRig(int mask = 0xfff, float position = 0.0f)
    {
        keyboard.setBounds(0, 0, 2048, 345);
        keyboard.getScroller().setPosition(position);
        keyboard.setScaleMask(mask);
        keyboard.refresh();
        // A known baseline for the MIDI mirror: velocities fixed at 100, no pressure.
        sugar().setSendVelocity(false);
        sugar().setSendPolyPressure(false);
        sugar().setSendChannelPressure(false);
        drain();
    }

    ZNKeyboardGestureRecognizer& recognizer() { return *keyboard.getRecognizer(); }
    Sugar& sugar() { return *host.sugar; }
    std::vector<Rec> drain() { return strip(host.drain()); }

    juce::Rectangle<int> keyBounds(int note) { return keyboard.getKey(note)->getBounds(); }
    // A point on the key's centre line at the given velocity (0..1 over the key's middle 70 %).
    juce::Point<float> at(int note, float velocity = 0.5f, float dx = 0.0f)
    {
        const juce::Rectangle<int> b = keyBounds(note);
        const float h = static_cast<float>(b.getHeight());
        const float y = static_cast<float>(b.getBottom()) - 0.15f * h - velocity * 0.7f * h;
        return { static_cast<float>(b.getX()) + static_cast<float>(b.getWidth()) * 0.5f + dx, y };
    }
    static KeyboardTouch touch(int source, juce::Point<float> p, KeyboardTouch::Kind kind = KeyboardTouch::Kind::finger)
    {
        KeyboardTouch t;
        t.sourceIndex = source;
        t.position = p;
        t.kind = kind;
        return t;
    }
    void press(int source, int note, float velocity = 0.5f) { recognizer().beginTouch(touch(source, at(note, velocity))); }
    void move(int source, juce::Point<float> p) { recognizer().moveTouch(touch(source, p)); }
    void release(int source, int note, float velocity = 0.5f) { recognizer().endTouch(touch(source, at(note, velocity))); }

    juce::ScopedJuceInitialiser_GUI gui;
    HostFixture host;
    ZNKeyboardWidget keyboard { host.sugar.get(), nullptr, nullptr };
};

inline int32_t midiData(int channel, int data1, int data2)
{
    return (((channel - 1) & 0x7f) << 14) | ((data1 & 0x7f) << 7) | (data2 & 0x7f);
}
inline Rec midi(int status, int channel, int data1, int data2)
{
    return { status, midiData(channel, data1, data2), 0.0f, 0.0f };
}
} // namespace velmora::test
