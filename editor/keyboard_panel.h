#pragma once
// The strip under the pages in the standalone application: pitch and modulation wheels, the
// on-screen keyboard with its scroll and zoom strip, and the Scale, Hold and keyboard-correction
// controls. The wheels bypass the parameter state: they set the graph's wheel parameters and send
// pitch bend and controller 1 to the MIDI output.

#include "editor/layer_panel.h"
#include "lookandfeel/keyboard_look_and_feels.h"
#include "widgets/bound_widgets.h"
#include "widgets/keyboard_scale_library.h"
#include "widgets/keyboard_widget.h"

namespace velmora
{
class Param;
class Sugar;

class KeyboardPanel : public LayerPanel, public juce::ChangeListener
{
public:
    KeyboardPanel(PanelHost& owner, VelmoraProcessor& processor, const juce::String& name, Sugar* engine);
    ~KeyboardPanel() override;

    void refresh() override;
    void refreshAfterPresetChange() override { refreshFromProcessor(); }
    void refreshFromProcessor();
    void panic();
    void addMidiLearnWidgets();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent&) override {}
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void buttonClicked(juce::Button*) override;
    void buttonStateChanged(juce::Button*) override {}
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // ---- for tests ----
    ZNJuceKnob& getPitchWheel() { return pitchWheel; }
    ZNJuceKnob& getModWheel() { return modWheel; }
    ZNJuceKnob& getCorrectionKnob() { return correctionKnob; }
    ZNJuceButtonText& getHoldButton() { return holdButton; }
    ZNJuceButtonText& getScaleButton() { return scaleButton; }
    ZNKeyboardWidget& getKeyboard() { return keyboard; }

private:
    Param* graphParam(const char* id) const;

    Sugar* engine;
    Param* pitchWheelParam = nullptr;
    Param* modWheelParam = nullptr;
    ZNJuceKnob pitchWheel;
    ZNJuceKnob modWheel;
    ZNJuceKnob correctionKnob;
    ZNJuceButtonText holdButton;
    ZNJuceButtonText scaleButton;
    VelmoraKeyLookAndFeel whiteKeys;
    VelmoraKeyLookAndFeel blackKeys;
    ZNKeyboardWidget keyboard;
    VelmoraKeyboardWheelLookAndFeel wheelLook;
    VelmoraHoldButtonLookAndFeel buttonLook;
    VelmoraCorrectionKnobLookAndFeel correctionLook;
    KeyboardScaleLibrary library;
    float panelHeight = 250.0f;
    float wheelAreaWidth = 200.0f;
};
} // namespace velmora
