#include "editor/synth_panel.h"
#include "editor/velmora_editor.h"
#include "selftest/registered_tests.h"
#include "widgets/bound_widgets.h"
#include "widgets/zn_juce_knob_mod.h"

#include <memory>

namespace velmora::selftest
{
VelmoraEditorTests::~VelmoraEditorTests() = default;

namespace
{
struct KnobCase
{
    const char* parameterId;
    const char* suffix;
    float atStart;
    float afterChange;
};

// Three modulation knobs and the wave selector of the synth 1 voice page.
constexpr KnobCase kKnobs[] {
    { "synth1LowPassCutoff", "LowPassCutoff", 0.2f, 1.0f },
    { "synth1LowPassRes", "LowPassRes", 0.5f, 0.9f },
    { "synth1OscWave", "OscWave", 5.0f, 5.0f },
    { "synth1LowPassEGAmt", "LowPassEGAmt", 0.37f, 1.0f },
};

// The value the knob's slider shows; NaN when the page has no such knob, so the check fails.
float knobValue(VelmoraEditor& editor, const char* suffix)
{
    auto* control = editor.getSynthPanel(0).getControl(suffix);
    if (auto* mod = dynamic_cast<ZNJuceKnobMod*>(control))
        return static_cast<float>(mod->getKnob().getValue());
    if (auto* snap = dynamic_cast<ZNJuceKnobSnap*>(control))
        return static_cast<float>(snap->getValue());
    return std::numeric_limits<float>::quiet_NaN();
}
} // namespace

void VelmoraEditorTests::runTest()
{
    beginTest("Init");
    auto processor = std::make_unique<VelmoraProcessor>();
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    juce::MidiBuffer midi;

    std::unique_ptr<VelmoraEditor> editor(new VelmoraEditor(*processor));
    expect(editor != nullptr);
    // Only the standalone program has a main window holding the processor's holder.
    expect(findStandaloneHolder() != nullptr);

    for (const auto& knob : kKnobs)
        expectWithinAbsoluteError(knobValue(*editor, knob.suffix), knob.atStart, 0.1f);

    for (const auto& knob : kKnobs)
    {
        if (auto* parameter = processor->getValueTreeState().getParameter(knob.parameterId))
        {
            parameter->setValue(1.0f);
            parameter->sendValueChangedMessageToListeners(1.0f);
        }
    }
    processor->prepareToPlay(44100.0, 256);
    processor->processBlock(buffer, midi);

    for (const auto& knob : kKnobs)
        expectWithinAbsoluteError(knobValue(*editor, knob.suffix), knob.afterChange, 0.001f);

    editor.reset();
    processor.reset();
}
} // namespace velmora::selftest
