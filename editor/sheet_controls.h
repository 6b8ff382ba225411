#pragma once
// What a panel needs to make a control from its control sheet row: the knob strip of its face and
// the range of the parameter it is bound to (so that it shows the right position before it is
// bound, and a stepped knob has the parameter's steps).

#include "common/control_sheets.h"
#include "instrument/descriptor_lookup.h"
#include "lookandfeel/velmora_art.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
inline juce::Image sheetKnobStrip(char strip)
{
    return art::getImage(strip == 'A' ? "knobFaceA" : strip == 'B' ? "knobFaceB" : "knobFaceC");
}

inline juce::NormalisableRange<double> sheetParameterRange(const DescriptorRow* d, double interval = 0.0)
{
    if (d == nullptr)
        return { 0.0, 1.0 };
    return { static_cast<double>(d->minimum), static_cast<double>(d->maximum), interval };
}
} // namespace velmora
