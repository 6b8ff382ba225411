#pragma once
// The keyboard-scale page (reached with the keyboard panel's Scale button): twelve note toggles,
// a scale and a root choice from the scale library, a Lock switch that keeps the scale when
// presets load, and the base frequency between 430 and 450 Hz. The processor's scale mask is the
// single source of truth; the note toggles follow it.

#include "editor/layer_panel.h"
#include "lookandfeel/keyboard_look_and_feels.h"
#include "widgets/bound_widgets.h"
#include "widgets/keyboard_scale_library.h"
#include "widgets/zn_juce_combo_box.h"

#include <memory>
#include <vector>

namespace velmora
{
class Sugar;

class ScalePanel : public LayerPanel, public juce::ComboBox::Listener
{
public:
    ScalePanel(PanelHost& owner, VelmoraProcessor& processor, const juce::String& name, Sugar* host);
    ~ScalePanel() override;

    void refresh() override;
    void refreshAfterPresetChange() override { updateFromPreset(); }
    void updateFromPreset();
    void setMask(int m);

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent&) override {}
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void sliderValueChanged(juce::Slider*) override;

    // ---- for tests ----
    ZNJuceButtonText& getNoteButton(int pitchClass) { return *noteButtons[(size_t) pitchClass]; }
    ZNJuceButtonText& getLockButton() { return lockButton; }
    ZNJuceComboBox& getScaleBox() { return scaleBox; }
    ZNJuceComboBox& getRootBox() { return rootBox; }
    juce::Slider& getBaseFrequencySlider() { return baseFrequencySlider; }

private:
    void notifyKeyboard();

    Sugar* host;
    juce::Slider baseFrequencySlider;
    ZNJuceComboBox scaleBox;
    ZNJuceComboBox rootBox;
    ZNJuceButtonText lockButton;
    std::vector<std::unique_ptr<ZNJuceButtonText>> noteButtons;
    KeyboardScaleLibrary library;
    juce::StringArray rootNames;
    int mask = 0;
    bool changed = false;
    VelmoraBaseFreqSliderLookAndFeel sliderLook;
    VelmoraHoldButtonLookAndFeel lockLook;
    VelmoraScaleKeyLookAndFeel keyLook;
};
} // namespace velmora
