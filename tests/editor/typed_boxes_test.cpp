// A number typed into a knob's box in the editor lands on a value that shows that number, as it
// does in a host's field, however it is spelt.
#include "pages_fixture.h"
#include "editor/output_panel.h"
#include "editor/synth_panel.h"
#include "widgets/zn_juce_knob_mod.h"

using namespace velmora;
using namespace velmora::test;

TEST(TypedBoxes, ATypedNumberShowsItselfInTheKnobsBoxAndTheParameter)
{
    EditorRig rig;
    struct Row
    {
        const char* control; // a synth page's suffix or an output page's id
        const char* id;
        const char* typed;
        const char* shows;
    };
    const Row rows[] = {
        { "LowPassCutoff", "synth1LowPassCutoff", "17.18", "17.18 Hz" },
        { "LowPassCutoff", "synth1LowPassCutoff", "17,18 hz", "17.18 Hz" },
        { "LowPassCutoff", "synth1LowPassCutoff", "\u0661\u0667\u066b\u0661\u0668 Hz", "17.18 Hz" },
        { "LowPassCutoff", "synth1LowPassCutoff", "1000", "1000.00 Hz" },
        { "LowPassCutoff", "synth1LowPassCutoff", "200 Hz", "200.00 Hz" },
        { "compThreshold", "compThreshold", "-6 dB", "-6.00 dB" },
        { "synthVolumeParam", "synthVolumeParam", "-6.00", "-6.00dB" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(juce::String(row.id) + " \"" + juce::String::fromUTF8(row.typed) + "\"");
        juce::Component* control = rig.editor->getSynthPanel(0).getControl(row.control);
        if (control == nullptr)
            control = rig.editor->getOutputPanel().getControl(row.control);
        auto* knob = dynamic_cast<juce::Slider*>(control);
        if (auto* withModulation = dynamic_cast<ZNJuceKnobMod*>(control))
            knob = &withModulation->getKnob();
        ASSERT_NE(knob, nullptr);
        knob->setValue(knob->getValueFromText(juce::String::fromUTF8(row.typed)), juce::sendNotificationSync);
        EXPECT_EQ(knob->getTextFromValue(knob->getValue()), row.shows);
        EXPECT_EQ(rig.processor->getValueTreeState().getParameter(row.id)->getCurrentValueAsText(), row.shows);
    }
}
