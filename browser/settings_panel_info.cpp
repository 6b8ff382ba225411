/*
 * Implements three settings pages whose buttons mostly pass the request on to the preset library
 * or the editor. Each page gives its own look-and-feel to itself, and so to its children, in the
 * constructor and takes it back in the destructor. Sharing has the most logic: the library's
 * filter is run, its records are fetched, and they are either checked and exported or handed to
 * the preset panel's pack builder. The about page additionally sets up a read-only text field that
 * takes the remaining height.
 */
#include "browser/settings_panel_info.h"

#include "browser/settings_panel_midi.h"
#include "editor/velmora_editor.h"
#include "widgets/popup_host.h"

namespace velmora
{
// ---------------------------------------------------------------- share

SettingsPanelShare::SettingsPanelShare(VelmoraProcessor& p, VelmoraEditor& e)
    : processor(p), editor(e), library(p.getPresetManager())
{
    setLookAndFeel(&lookAndFeel);
    setUpSettingsLabel(*this, title, "shareTitle", "Share", "Bold", 42.0f);
    // Acts when the mouse goes down; an ordinary button acts on release.
    shareActiveButton.setTriggeredOnMouseDown(true);
    addAndMakeVisible(shareActiveButton);
    addAndMakeVisible(shareFilteredButton);
}

// The look-and-feel is a member and is destroyed before the component base, which must not still
// point to it.
SettingsPanelShare::~SettingsPanelShare() { setLookAndFeel(nullptr); }

void SettingsPanelShare::resized()
{
    title.setBounds(26, 28, 184, 42);
    // The three buttons are 42 high with gaps of 10, hence steps of 52: 80, 132, 184.
    shareActiveButton.setBounds(26, 80, 345, 42);
    shareFilteredButton.setBounds(26, 132, 345, 42);
    packButton.setBounds(26, 184, 345, 42);
}

// A record with a sourceIndex of 0 or more is not a user preset. Indices -1, -1 pass, while -1, 0
// fail. An empty list passes too.
bool SettingsPanelShare::holdsOnlyUserPresets(const juce::Array<PresetRecord>& records)
{
    for (const auto& record : records)
        if (record.sourceIndex >= 0)
            return false;
    return true;
}

void SettingsPanelShare::buttonClicked(juce::Button* button)
{
    if (button == &shareActiveButton)
        library.exportCurrentPreset();
    else if (button == &shareFilteredButton)
    {
        // The filter is run before its result is fetched, so that the records match the current
        // filter options.
        library.applyFilter();
        const auto records = library.getFilteredPresets();
        // A single other preset stops the whole export; it is not quietly dropped from the list.
        if (!holdsOnlyUserPresets(records))
        {
            editor.showAlert("Sharing filtered presets can\nonly include user presets",
                             "Please revise your preset filter options");
            return;
        }
        library.exportPresets(records);
    }
    else if (button == &packButton)
    {
        // No user-preset check here: the builder itself leaves out records without a file.
        library.applyFilter();
        const auto records = library.getFilteredPresets();
        // The call toggles, so it is made only when the panel is hidden; otherwise it would close
        // the panel the builder is about to appear in.
        if (!editor.getPresetPanel().isVisible())
            editor.togglePresetPanel();
        editor.getPresetPanel().openPackBuilder(records);
    }
}

// ---------------------------------------------------------------- manual

SettingsPanelManual::SettingsPanelManual(VelmoraProcessor& p, VelmoraEditor& e) : processor(p), editor(e)
{
    setLookAndFeel(&lookAndFeel);
    setUpSettingsLabel(*this, title, "manualTitle", "Manual", "Bold", 42.0f);
    addAndMakeVisible(manualButton);
    addAndMakeVisible(quickHelpButton);
    addAndMakeVisible(introductionButton);
}

SettingsPanelManual::~SettingsPanelManual() { setLookAndFeel(nullptr); }

void SettingsPanelManual::resized()
{
    title.setBounds(26, 28, 345, 42);
    manualButton.setBounds(26, 80, 345, 42);
    quickHelpButton.setBounds(26, 132, 345, 42);
    introductionButton.setBounds(26, 184, 345, 42);
}

// The address is requested from the editor at the moment of the click, and the other two buttons
// open views of the editor itself.
void SettingsPanelManual::buttonClicked(juce::Button* button)
{
    if (button == &manualButton)
        openWebLink(editor, editor.getManualUrl());
    else if (button == &quickHelpButton)
        editor.showQuickHelp();
    else if (button == &introductionButton)
        editor.showIntroduction();
}

// ---------------------------------------------------------------- about

SettingsPanelAbout::SettingsPanelAbout(VelmoraProcessor& p, VelmoraEditor& e) : processor(p), editor(e)
{
    setLookAndFeel(&lookAndFeel);
    setUpSettingsLabel(*this, title, "aboutTitle", "About", "Bold", 42.0f);
    setUpSettingsLabel(*this, versionLabel, "versionLabel", juce::String("Version: ") + kVersion, "Book", 28.0f);
    addAndMakeVisible(contactButton);

    // Read-only and scrollable, so that it fits any page height; selectable for copying.
    licenceText.setSetUp([](juce::TextEditor& field) {
        field.setName("licenceText");
        field.setMultiLine(true, true);
        field.setReadOnly(true);
        field.setCaretVisible(false);
        field.setScrollbarsShown(true);
        // Font and text colour apply to text added later, so both must be set before setText
        // below.
        field.setFont(fontForStyle("Book", 22.0f));
        field.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        field.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        field.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
        // An alpha of 0x33 is 51 of 255, one fifth, which keeps selected text readable.
        field.setColour(juce::TextEditor::highlightColourId, juce::Colour(ZNColours::text).withAlpha(juce::uint8(0x33)));
        field.setColour(juce::TextEditor::textColourId, juce::Colour(ZNColours::text));
        // The false argument suppresses the change message, as this is no edit by the user.
        field.setText(kLicenceNotice, false);
    });
    addAndMakeVisible(licenceText);
}

SettingsPanelAbout::~SettingsPanelAbout() { setLookAndFeel(nullptr); }

void SettingsPanelAbout::resized()
{
    title.setBounds(26, 28, 345, 42);
    versionLabel.setBounds(26, 80, 345, 42);
    contactButton.setBounds(26, 132, 345, 42);
    // Takes the height left under the buttons, less a bottom margin of 26: a page 900 high gives
    // 680. Below 220 the difference would be negative, so it is held at 0. The field reaches 4
    // pixels past the buttons on both sides.
    licenceText.setBounds(22, 194, 353, juce::jmax(0, getHeight() - 194 - 26));
}

void SettingsPanelAbout::buttonClicked(juce::Button* button)
{
    if (button == &contactButton)
        openWebLink(editor, editor.getSupportUrl());
}
} // namespace velmora
