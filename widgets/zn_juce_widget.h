#pragma once
// The small interfaces every bound control shares: the parameter part through which MIDI learn
// and the controller echo find a control, the quick-help listener the editor implements, and
// the slider listener the layer panels implement.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
// Mixed in (after the JUCE bases) by every control bound to a parameter. Code holding a control
// as a juce::Component reaches it with a dynamic_cast.
class ZNJuceWidget
{
public:
    // Last value echoed as a MIDI controller for this control, -1 until one was sent.
    int lastSentMidiValue = -1;
    // The control's parameter id, written when the MIDI-learn overlay places a badge over it.
    juce::String parameterName;
};

// The editor shows the help text of the control that was touched.
class ZNQuickHelpListener
{
public:
    virtual ~ZNQuickHelpListener() = default;
    virtual void quickHelpRequested(int helpId) = 0;
};

// A slider listener that also hears right-button releases.
class ZNJuceSliderListener : public juce::Slider::Listener
{
public:
    virtual void sliderReleasedWithRightButton(juce::Slider* slider) = 0;
};
} // namespace velmora
