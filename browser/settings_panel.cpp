/*
 * Lays out the settings overlay and shows one page at a time. A tab click or open() stores a tab
 * number in selectedTab, and updateTabs() derives the rest from it: which page is visible, which
 * button is lit and which pages re-read their values. It does nothing while the panel is hidden,
 * so becoming visible has to bring everything up to date.
 */
#include "browser/settings_panel.h"

namespace velmora
{
std::unique_ptr<EditorSettingsPanel> createSettingsPanel(VelmoraProcessor& processor, VelmoraEditor& editor)
{
    return std::make_unique<SettingsPanel>(&processor, &editor);
}

SettingsPanel::SettingsPanel(VelmoraProcessor* p, VelmoraEditor* e)
    : editor(e),
      advanced(*p, *e),
      config(*p, *e),
      midi(*p, *e),
      midiControl(*p, *e),
      share(*p, *e),
      manual(*p, *e),
      about(*p, *e),
      buttons { &advancedButton, &configButton, &midiButton, &midiControlButton, &shareButton, &manualButton,
                &aboutButton },
      pages { &advanced, &config, &midi, &midiControl, &share, &manual, &about }
{
    for (auto* button : buttons)
    {
        button->setLookAndFeel(&tabLookAndFeel);
        addAndMakeVisible(button);
    }
    // Pages start hidden; updateTabs() shows the selected one.
    for (auto* page : pages)
        addChildComponent(page);
}

SettingsPanel::~SettingsPanel()
{
    // tabLookAndFeel is declared after the buttons and so destroyed before them; they must let go
    // of it here.
    for (auto* button : buttons)
        button->setLookAndFeel(nullptr);
}

void SettingsPanel::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.fillRect(0, 0, w, 3);
    g.fillRect(0, 0, 3, h);
    g.fillRect(w - 285, 0, 3, h);
}

void SettingsPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    for (int k = 1; k <= kNumTabs; ++k)
        getTabButton(k).setBounds(w - 252, 28 + 52 * (k - 1), 230, 48);
    for (auto* page : pages)
        page->setBounds(w - 698, 0, 400, h);
}

void SettingsPanel::visibilityChanged() { updateTabs(); }

void SettingsPanel::buttonClicked(juce::Button* button)
{
    for (int k = 1; k <= kNumTabs; ++k)
        if (button == &getTabButton(k))
        {
            selectedTab = k;
            button->setToggleState(true, juce::dontSendNotification);
            updateTabs();
            return;
        }
}

void SettingsPanel::open()
{
    // Zero means no tab was chosen yet. This has to be settled first, because setVisible() already
    // runs updateTabs() through visibilityChanged(); the call at the end serves a panel that was
    // visible before.
    if (selectedTab == 0)
        selectedTab = 1;
    if (!isVisible())
    {
        setVisible(true);
        toFront(true);
    }
    updateTabs();
}

void SettingsPanel::updateTabs()
{
    if (!isVisible())
        return;
    for (int k = 1; k <= kNumTabs; ++k)
        getPage(k).setVisible(k == selectedTab);
    // Without notification, as a notifying change would arrive in buttonClicked() like another
    // click.
    for (int k = 1; k <= kNumTabs; ++k)
        getTabButton(k).setToggleState(k == selectedTab, juce::dontSendNotification);
    config.refresh();
    if (midi.isVisible())
        midi.refreshDevices();
    midiControl.refresh();
}

void SettingsPanel::setAudioDeviceManager(juce::AudioDeviceManager* manager)
{
    midi.setAudioDeviceManager(manager);
    config.setAudioDeviceManager(manager);
}
} // namespace velmora
