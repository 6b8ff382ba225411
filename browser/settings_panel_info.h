#pragma once
// The settings panel's last three tabs: "Share" exports the current preset or the user presets
// the librarian's filter shows, "Manual" opens the user manual, the quick help or the
// introduction, and "About" shows the version and opens the contact page. Web pages open only
// as http or https addresses through the desktop's opener.

#include "lookandfeel/button_look_and_feels.h"
#include "processor/velmora_processor.h"
#include "widgets/bound_widgets.h"
#include "widgets/shown_text_field.h"

namespace velmora
{
class VelmoraEditor;

class SettingsPanelShare : public juce::Component, public juce::Button::Listener
{
public:
    SettingsPanelShare(VelmoraProcessor& processor, VelmoraEditor& editor);
    ~SettingsPanelShare() override;

    void paint(juce::Graphics&) override {}
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // The filtered list may be shared only when it holds user presets alone.
    static bool holdsOnlyUserPresets(const juce::Array<PresetRecord>& records);

    ZNJuceButtonText& getShareActiveButton() { return shareActiveButton; }
    ZNJuceButtonText& getShareFilteredButton() { return shareFilteredButton; }
    ZNJuceButtonText& getPackButton() { return packButton; }

private:
    VelmoraProcessor& processor;
    VelmoraEditor& editor;
    PluginPresetManager& library;
    juce::Label title;
    ZNJuceButtonText shareActiveButton { "Share Active Preset", this };
    ZNJuceButtonText shareFilteredButton { "Share Filtered Presets", this };
    // Built and laid out but never added: no gesture reaches it.
    ZNJuceButtonText packButton { "Pack Filtered Presets", this };
    SettingsLookAndFeel lookAndFeel;
};

class SettingsPanelManual : public juce::Component, public juce::Button::Listener
{
public:
    SettingsPanelManual(VelmoraProcessor& processor, VelmoraEditor& editor);
    ~SettingsPanelManual() override;

    void paint(juce::Graphics&) override {}
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    ZNJuceButtonText& getManualButton() { return manualButton; }
    ZNJuceButtonText& getQuickHelpButton() { return quickHelpButton; }
    ZNJuceButtonText& getIntroductionButton() { return introductionButton; }

private:
    VelmoraProcessor& processor;
    VelmoraEditor& editor;
    juce::Label title;
    ZNJuceButtonText manualButton { "Show User Manual", this };
    ZNJuceButtonText quickHelpButton { "Show Quick Help", this };
    ZNJuceButtonText introductionButton { "Show Introduction", this };
    SettingsLookAndFeel lookAndFeel;
};

class SettingsPanelAbout : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr const char* kVersion = JucePlugin_VersionString;

    SettingsPanelAbout(VelmoraProcessor& processor, VelmoraEditor& editor);
    ~SettingsPanelAbout() override;

    void paint(juce::Graphics&) override {}
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // The licence in short and where its full texts are, below the page's buttons.
    static constexpr const char* kLicenceNotice =
        "Velmora is free software and comes with no warranty. It is distributed under the GNU General "
        "Public License, version 3, as JUCE and the VST3 SDK it is built with are (GPL-3); its own "
        "source files may also be used under any later version.\n\n"
        "It contains the Nimbus Sans faces of URW++ (AGPL-3 with the font exception) and word lists "
        "from WordNet 3.0 (Princeton University).\n\n"
        "The full texts (LICENSE, NOTICE, COPYING-AGPL-3) are in share/doc/velmora where it is "
        "installed and in the plug-in's Velmora.vst3/Contents/Resources.";

    juce::Label& getVersionLabel() { return versionLabel; }
    ZNJuceButtonText& getContactButton() { return contactButton; }
    juce::TextEditor& getLicenceText() { return *licenceText; }

private:
    VelmoraProcessor& processor;
    VelmoraEditor& editor;
    juce::Label title, versionLabel;
    ZNJuceButtonText contactButton { "Contact Us", this };
    ShownTextField<> licenceText;
    SettingsLookAndFeel lookAndFeel;
};
} // namespace velmora
