#pragma once
// The settings panel's "Configuration" tab: silent preset changes, the knob position highlight
// and the knobs' reset target in every deliverable, and in the standalone application the audio
// device type, output, sample rate and buffer size. Every choice is stored in the settings file;
// the stored audio choices are applied when the editor receives the device manager, after the
// standalone holder opened its devices from its own saved state, so they take precedence.

#include "lookandfeel/button_look_and_feels.h"
#include "lookandfeel/menu_look_and_feels.h"
#include "lookandfeel/widget_images.h"
#include "processor/velmora_processor.h"
#include "widgets/bound_widgets.h"
#include "widgets/zn_juce_combo_box.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace velmora
{
class VelmoraEditor;

// The audio keys of the settings file as read; missing keys read as 0 or empty.
struct StoredAudioSettings
{
    double sampleRate = 0.0;
    int bufferSize = 0;
    juce::String deviceType;
    juce::String output;

    static StoredAudioSettings read(UserSettings& settings);
    // The setup with the stored choices that apply: a rate above 0, a size of at least 1, an
    // output that the current type lists (any other is ignored).
    juce::AudioDeviceManager::AudioDeviceSetup applyTo(juce::AudioDeviceManager::AudioDeviceSetup setup,
                                                       const juce::StringArray& outputNames) const;
};

class SettingsPanelConfig : public juce::Component,
                            public juce::Button::Listener,
                            public juce::ComboBox::Listener,
                            public juce::ChangeListener
{
public:
    SettingsPanelConfig(VelmoraProcessor& processor, VelmoraEditor& editor);
    ~SettingsPanelConfig() override;

    void visibilityChanged() override { refresh(); }
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { refreshDeviceLists(); }

    void setAudioDeviceManager(juce::AudioDeviceManager* manager);
    // Shows the stored preferences and, in the standalone application, the devices; nothing
    // while hidden.
    void refresh();
    void refreshDeviceLists();
    void applyStoredAudioSettings();

    ZNJuceButtonToggleSwipe& getSilentToggle() { return silentToggle; }
    ZNJuceButtonToggleSwipe& getHighlightToggle() { return highlightToggle; }
    ZNJuceButtonToggleSwipe& getResetToggle() { return resetToggle; }
    ZNJuceComboBox& getSampleRateBox() { return sampleRateBox; }
    ZNJuceComboBox& getBufferSizeBox() { return bufferSizeBox; }
    ZNJuceComboBox& getDeviceTypeBox() { return deviceTypeBox; }
    ZNJuceComboBox& getOutputBox() { return outputBox; }
    // Empty while an audio device plays; otherwise the sentence that says why none does.
    juce::String getAudioStatusText() const { return audioStatus.isVisible() ? audioStatus.getText() : juce::String(); }
    // Why no device is open, from the manager's state and the error of the last attempt.
    static juce::String describeMissingAudio(juce::AudioDeviceManager& manager, const juce::String& lastError);

private:
    bool anyPopupShown() const;
    void applySetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup);

    VelmoraProcessor& processor;
    VelmoraEditor& editor;
    juce::AudioDeviceManager* deviceManager = nullptr;
    const bool standalone;

    juce::Label title, silentLabel, highlightLabel, resetLabel, audioTitle, sampleRateLabel, bufferSizeLabel,
        deviceTypeLabel, outputLabel;
    // Under the device boxes while no audio device plays.
    juce::Label audioStatus;
    juce::String lastOpenError;
    ZNJuceButtonToggleSwipe silentToggle { {}, this };
    ZNJuceButtonToggleSwipe highlightToggle { {}, this };
    ZNJuceButtonToggleSwipe resetToggle { {}, this };
    ZNJuceComboBox sampleRateBox, bufferSizeBox, deviceTypeBox, outputBox;

    SettingsToggleButtonLookAndFeel toggleLookAndFeel;
    PopupComboBoxLookAndFeel comboLookAndFeel { popupArrowImage() };

    juce::AudioDeviceManager::AudioDeviceSetup rememberedSetup;
    juce::StringArray typeNames;
    juce::StringArray outputNames;
    juce::Array<double> sampleRates;
    juce::Array<int> bufferSizes;
    juce::String currentTypeName;
};
} // namespace velmora
