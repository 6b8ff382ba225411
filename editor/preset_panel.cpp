/*
 * Switches between the librarian and the store, which it owns, and passes the preview toggle on to
 * whichever is showing. showingStore is the single record of the current tab; clicks and
 * openPackBuilder() set it and then call updateTabs(), which derives button states and visibility
 * from it. Listener calls from the preset library and becoming visible refresh the views as well.
 */
#include "editor/preset_panel.h"

#include "lookandfeel/velmora_art.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "processor/synth_base_processor.h"

namespace velmora
{
// Both views must be non-null, as they are used at once. The store is added hidden to match
// showingStore being false, so updating the buttons is enough here.
PresetPanel::PresetPanel(SynthBaseProcessor& p, PluginPresetManager& lib,
                         std::unique_ptr<PresetPanelLibrarian> libraryView, std::unique_ptr<PresetPanelStore> storeView)
    : processor(p),
      library(&lib),
      librarian(std::move(libraryView)),
      store(std::move(storeView)),
      libraryTab("Library", this),
      storeTab("Store", this),
      previewToggle(art::getImage("previewToggle"), this, nullptr, 0),
      libraryTabLookAndFeel(art::getImage("iconLibrary")),
      storeTabLookAndFeel(art::getImage("iconStore"))
{
    library->addPresetChangeListener(this);
    library->addPresetModifyListener(this);
    libraryTab.setLookAndFeel(&libraryTabLookAndFeel);
    storeTab.setLookAndFeel(&storeTabLookAndFeel);
    for (auto* tab : { &libraryTab, &storeTab })
        tab->setWantsKeyboardFocus(false);
    addAndMakeVisible(libraryTab);
    addAndMakeVisible(storeTab);
    addAndMakeVisible(previewToggle);
    addAndMakeVisible(*librarian);
    addChildComponent(*store);
    updateTabButtons();
    librarian->refresh();
}

// The tabs' look-and-feels are declared after the tabs and destroyed before them, so they must be
// detached here.
PresetPanel::~PresetPanel()
{
    library->removePresetChangeListener(this);
    library->removePresetModifyListener(this);
    setLookAndFeel(nullptr);
    libraryTab.setLookAndFeel(nullptr);
    storeTab.setLookAndFeel(nullptr);
}

// Nothing is notified, so copying the processor's preview flag into the toggle does not start or
// end an audition.
void PresetPanel::updateTabButtons()
{
    libraryTab.setToggleState(!showingStore, juce::dontSendNotification);
    storeTab.setToggleState(showingStore, juce::dontSendNotification);
    previewToggle.setToggleState(processor.isPreviewActive(), juce::dontSendNotification);
}

void PresetPanel::updateTabs()
{
    updateTabButtons();
    librarian->setVisible(!showingStore);
    store->setVisible(showingStore);
    librarian->refresh();
}

void PresetPanel::buttonClicked(juce::Button* button)
{
    if (button == &libraryTab || button == &storeTab)
    {
        showingStore = button == &storeTab;
        updateTabs();
    }
    else if (button == &previewToggle)
    {
        const bool on = previewToggle.getToggleState();
        if (showingStore)
            store->setPreviewEnabled(on);
        else
            librarian->setPreviewEnabled(on);
    }
}

// The tab is switched first, so the store is already visible when its builder opens.
void PresetPanel::openPackBuilder(const juce::Array<PresetRecord>& records)
{
    showingStore = true;
    updateTabs();
    store->openPackBuilder(records);
}

void PresetPanel::presetChanged(const juce::String&)
{
    updateTabs();
}

// Only the details are read again; the list and the tabs stay as they are.
void PresetPanel::presetModified(const juce::String&)
{
    librarian->updatePresetDetails();
    repaint();
}

// Refreshes on each call with true, which picks up preview or preset changes made while hidden.
void PresetPanel::setVisible(bool shouldBeVisible)
{
    juce::Component::setVisible(shouldBeVisible);
    if (shouldBeVisible)
        updateTabs();
}

void PresetPanel::resized()
{
    libraryTab.setBounds(0, 63, 198, 46);
    storeTab.setBounds(0, 109, 193, 46);
    previewToggle.setBounds(33, 1015, 118, 53);
    librarian->setBounds(kColumnWidth, 0, getWidth() - kColumnWidth, getHeight());
    store->setBounds(librarian->getBounds());
}

void PresetPanel::paint(juce::Graphics& g)
{
    // Moves the origin up, so y = 64 below is the panel's top edge. The views are children and
    // paint over these lines from x = 196 on.
    g.setOrigin(0, -64);
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.fillRect(0, 64, getWidth(), 4);
    g.fillRect(kColumnWidth, 64, 4, getHeight());
}
} // namespace velmora
