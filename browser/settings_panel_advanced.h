#pragma once
// The settings panel's "Advanced" tab: hold, default accent routing, glide on legato, the
// duophonic switch and voice-allocation mode, and the internal tempo (standalone application)
// or the tuning reference (plug-ins). These belong to the instrument's state, so every user
// change is one named step in the processor's undo history.
//
// The undo history lives in the processor and outlives any editor. The actions therefore hold
// no pointer to a control: they reach the page of whichever editor is open when they run
// (findLivePage), so an undo after the editor was closed and reopened still updates the screen.

#include "lookandfeel/button_look_and_feels.h"
#include "lookandfeel/menu_look_and_feels.h"
#include "lookandfeel/slider_look_and_feels.h"
#include "lookandfeel/widget_images.h"
#include "processor/velmora_processor.h"
#include "widgets/bound_widgets.h"
#include "widgets/small_controls.h"
#include "widgets/zn_juce_combo_box.h"

namespace velmora
{
class VelmoraEditor;

class SettingsPanelAdvanced : public juce::Component,
                              public juce::Button::Listener,
                              public juce::ComboBox::Listener,
                              public juce::Slider::Listener
{
public:
    static constexpr float kDefaultTempo = 120.0f;
    static constexpr float kDefaultTuning = 440.0f;

    // The four switch rows an action may set.
    enum class Row
    {
        hold,
        defaultAccent,
        glideOnLegato,
        duophonic
    };

    SettingsPanelAdvanced(VelmoraProcessor& processor, VelmoraEditor& editor);
    ~SettingsPanelAdvanced() override;

    void visibilityChanged() override;
    void paint(juce::Graphics&) override {}
    void resized() override;

    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderDragEnded(juce::Slider* slider) override;

    // Re-reads every value from the engine; nothing while hidden.
    void refresh();
    // Sets a switch row without notification.
    void showRow(Row row, bool on);

    // The Advanced page of the editor currently open on this processor, or null.
    static SettingsPanelAdvanced* findLivePage(VelmoraProcessor& processor);
    // Up to six significant digits, no trailing zeros: 120, 123.45.
    static juce::String valueText(double value);

    class SetHoldAction;
    class SetDefaultAccentAction;
    class SetGlideOnLegatoAction;
    class SetDuophonicAction;
    class SetVoiceAllocationModeAction;
    class SetTempoAction;
    class SetTuningAction;

    // ---- for tests ----
    ZNJuceButtonToggleSwipe* getToggle(Row row) const;
    ZNJuceComboBox& getModeBox() { return modeBox; }
    ZNJuceSliderFine* getTempoSlider() { return standalone ? &tempoSlider : nullptr; }
    ZNJuceSliderFine* getTuningSlider() { return standalone ? nullptr : &tuningSlider; }

private:
    void applyFineStep();
    juce::Label& addLabel(juce::Label& label, const juce::String& name, const juce::String& text,
                          const juce::String& style, float height);
    int rowY() const { return standalone ? 96 : 146; }

    VelmoraProcessor& processor;
    VelmoraEditor& editor;
    const bool standalone;

    juce::Label title, holdLabel, accentLabel, glideLabel, duophonicTitle, duophonicLabel, modeLabel, tempoLabel,
        tuningLabel;
    ZNJuceButtonToggleSwipe holdToggle { {}, this };
    ZNJuceButtonToggleSwipe accentToggle { {}, this };
    ZNJuceButtonToggleSwipe glideToggle { {}, this };
    ZNJuceButtonToggleSwipe duophonicToggle { {}, this };
    ZNJuceComboBox modeBox;
    ZNJuceSliderFine tempoSlider;
    ZNJuceSliderFine tuningSlider;

    SettingsToggleButtonLookAndFeel toggleLookAndFeel;
    TempoSliderLookAndFeel tempoLookAndFeel;
    TuningSliderLookAndFeel tuningLookAndFeel;
    PopupComboBoxLookAndFeel comboLookAndFeel { popupArrowImage() };

    bool fineActive = false;
    float dragStartTempo = 0.0f;
    float dragStartTuning = 0.0f;
};
} // namespace velmora
