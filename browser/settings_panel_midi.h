#pragma once
// The settings panel's two MIDI tabs. "MIDI Connection" picks the input and output channels
// and, in the standalone application, the MIDI devices, with a panic button; the channel grids
// and device lists apply and store a choice themselves. "MIDI Control" sets the pitch-bend
// range, what a preset may take over, which MIDI messages go out and whether the controller map
// is active; each choice reaches the engine at once and is stored in the settings file, from
// which the processor restores it at start-up.

#include "lookandfeel/button_look_and_feels.h"
#include "lookandfeel/menu_look_and_feels.h"
#include "lookandfeel/widget_images.h"
#include "processor/velmora_processor.h"
#include "widgets/bound_widgets.h"
#include "widgets/selection_widgets.h"
#include "widgets/zn_juce_combo_box.h"

#include <array>
#include <memory>

namespace velmora
{
class VelmoraEditor;

// A label in the settings pages' style: component name, text, the face and height given.
void setUpSettingsLabel(juce::Component& page, juce::Label& label, const juce::String& name, const juce::String& text,
                        const juce::String& style, float height, bool add = true);

class SettingsPanelMIDI : public juce::Component, public juce::Button::Listener
{
public:
    SettingsPanelMIDI(VelmoraProcessor& processor, VelmoraEditor& editor);
    ~SettingsPanelMIDI() override;

    void paint(juce::Graphics&) override {}
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    void setAudioDeviceManager(juce::AudioDeviceManager* manager);
    // While visible: the device lists follow plugged devices, the grids the engine's channels.
    void refreshDevices();

    ZNJuceMidiChannelGrid& getInputChannelGrid() { return inputChannels; }
    ZNJuceMidiChannelGrid& getOutputChannelGrid() { return outputChannels; }
    ZNJuceMidiPortList& getInputDeviceList() { return inputDevices; }
    ZNJuceMidiPortList& getOutputDeviceList() { return outputDevices; }
    // Shown over a device list that has no devices.
    static constexpr const char* kNoDevicesText = "No MIDI devices";
    juce::Label& getNoInputsLabel() { return noInputsLabel; }
    juce::Label& getNoOutputsLabel() { return noOutputsLabel; }
    ZNJuceButtonText& getPanicButton() { return panicButton; }

private:
    void showEmptyDeviceLists();

    VelmoraProcessor& processor;
    VelmoraEditor& editor;
    juce::AudioDeviceManager* deviceManager = nullptr;
    const bool standalone;

    juce::Label title, inChannelLabel, outChannelLabel, inDeviceLabel, outDeviceLabel;
    juce::Label noInputsLabel, noOutputsLabel;
    ZNJuceMidiChannelGrid inputChannels;
    ZNJuceMidiChannelGrid outputChannels;
    ZNJuceMidiPortList inputDevices;
    ZNJuceMidiPortList outputDevices;
    ZNJuceButtonText panicButton { "Panic", this };
    SettingsLookAndFeel buttonLookAndFeel;
};

class SettingsPanelMIDIControl : public juce::Component, public juce::Button::Listener, public juce::ComboBox::Listener
{
public:
    SettingsPanelMIDIControl(VelmoraProcessor& processor, VelmoraEditor& editor);
    ~SettingsPanelMIDIControl() override;

    void visibilityChanged() override { refresh(); }
    void paint(juce::Graphics&) override {}
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    // Shows the engine's and the settings' values; nothing while hidden.
    void refresh();

    // The switch rows, in screen order, with the settings key each writes.
    enum Toggle
    {
        loadPitchBend,
        sendNotes,
        sendPolyPressure,
        sendChannelPressure,
        sendVelocity,
        sendControls,
        loadMapping,
        ccMapActive,
        numToggles
    };
    static const char* keyFor(Toggle toggle);

    ZNJuceButtonToggleSwipe& getToggle(Toggle t) { return *toggles[static_cast<size_t>(t)]; }
    ZNJuceComboBox& getRangeBox() { return rangeBox; }
    ZNJuceButtonText& getMapButton() { return mapButton; }
    ZNJuceButtonText& getImportButton() { return importButton; }
    ZNJuceButtonText& getExportButton() { return exportButton; }

private:
    void applyToggle(Toggle toggle, bool on);

    VelmoraProcessor& processor;
    VelmoraEditor& editor;

    juce::Label title, pitchBendLabel, loadPitchBendLabel, rangeLabel, outputLabel, sendNotesLabel, polyLabel,
        channelPressureLabel, velocityLabel, controlsLabel, mappingLabel, loadMappingLabel, enableMapLabel;
    std::array<std::unique_ptr<ZNJuceButtonToggleSwipe>, numToggles> toggles;
    ZNJuceComboBox rangeBox;
    ZNJuceButtonText mapButton { "Map MIDI", this };
    ZNJuceButtonText importButton { "Import Map", this };
    ZNJuceButtonText exportButton { "Export Map", this };

    SettingsLookAndFeel buttonLookAndFeel;
    SettingsToggleButtonLookAndFeel toggleLookAndFeel;
    PopupComboBoxLookAndFeel comboLookAndFeel { popupArrowImage() };
};
} // namespace velmora
