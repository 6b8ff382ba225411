#pragma once
// The editor's settings overlay: a column of seven tab buttons on the right and, to their left,
// the selected tab's page. It opens on Advanced the first time and on the last tab afterwards;
// while visible, the editor's 1 s timer lets the Configuration and MIDI pages follow changes
// made elsewhere (a preset carrying MIDI settings, a device plugged in).

#include "browser/settings_panel_advanced.h"
#include "browser/settings_panel_config.h"
#include "browser/settings_panel_info.h"
#include "browser/settings_panel_midi.h"
#include "editor/editor_settings_panel.h"
#include "lookandfeel/selection_look_and_feels.h"

#include <array>

namespace velmora
{
class SettingsPanel : public EditorSettingsPanel, public juce::Button::Listener
{
public:
    static constexpr int kNumTabs = 7;

    SettingsPanel(VelmoraProcessor* processor, VelmoraEditor* editor);
    ~SettingsPanel() override;

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    void open() override;
    void updateTabs() override;
    void setAudioDeviceManager(juce::AudioDeviceManager* manager) override;
    void presetWasChanged() override { advanced.refresh(); }

    SettingsPanelAdvanced& getAdvancedPage() { return advanced; }
    SettingsPanelConfig& getConfigPage() { return config; }
    SettingsPanelMIDI& getMidiPage() { return midi; }
    SettingsPanelMIDIControl& getMidiControlPage() { return midiControl; }
    SettingsPanelShare& getSharePage() { return share; }
    SettingsPanelManual& getManualPage() { return manual; }
    SettingsPanelAbout& getAboutPage() { return about; }

    // Tab k (1..7): its button and its page.
    ZNJuceButtonText& getTabButton(int k) { return *buttons[static_cast<size_t>(k - 1)]; }
    juce::Component& getPage(int k) { return *pages[static_cast<size_t>(k - 1)]; }
    int getSelectedTab() const { return selectedTab; }

private:
    ZNJuceButtonText advancedButton { "Advanced", this };
    ZNJuceButtonText configButton { "Configuration", this };
    ZNJuceButtonText midiButton { "MIDI Connection", this };
    ZNJuceButtonText midiControlButton { "MIDI Control", this };
    ZNJuceButtonText shareButton { "Share", this };
    ZNJuceButtonText manualButton { "Manual", this };
    ZNJuceButtonText aboutButton { "About", this };
    int selectedTab = 0;
    VelmoraEditor* editor;
    SettingsPanelAdvanced advanced;
    SettingsPanelConfig config;
    SettingsPanelMIDI midi;
    SettingsPanelMIDIControl midiControl;
    SettingsPanelShare share;
    SettingsPanelManual manual;
    SettingsPanelAbout about;
    SettingToggleLookAndFeel tabLookAndFeel;

    std::array<ZNJuceButtonText*, kNumTabs> buttons;
    std::array<juce::Component*, kNumTabs> pages;
};
} // namespace velmora
