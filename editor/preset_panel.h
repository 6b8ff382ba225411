#pragma once
// The full-canvas page that replaces the synth pages while the preset panel is open: a left
// column with the "Library" and "Store" tabs and the audition toggle, and the librarian or the
// store beside it. The audition toggle always shows the processor's preview flag. Message
// thread only.

#include "lookandfeel/button_look_and_feels.h"
#include "presets/plugin_preset_manager.h"
#include "widgets/bound_widgets.h"

#include <memory>

namespace velmora
{
class SynthBaseProcessor;
class VelmoraEditor;

// The librarian and the pack store are built in the layer above the editor; the panel drives them
// through these, and the editor creates them with createPresetPanelLibrarian and
// createPresetPanelStore, resolved when the program is linked.
class PresetPanelLibrarian : public juce::Component
{
public:
    // Reads the library's filtered list and the current preset again.
    virtual void refresh() = 0;
    // Shows the current preset's details again (after it was modified).
    virtual void updatePresetDetails() = 0;
    // On: audition the selected preset; off: end the audition.
    virtual void setPreviewEnabled(bool enabled) = 0;
};
// Connected to the editor's new-tag popup and alert.
std::unique_ptr<PresetPanelLibrarian> createPresetPanelLibrarian(VelmoraEditor& editor, PluginPresetManager& library);

class PresetPanelStore : public juce::Component
{
public:
    // On: audition the pack preset auditioned last again; off: end the audition.
    virtual void setPreviewEnabled(bool enabled) = 0;
    // Shows the pack builder over the store's grid with a copy of these records.
    virtual void openPackBuilder(const juce::Array<PresetRecord>& records) = 0;
};
std::unique_ptr<PresetPanelStore> createPresetPanelStore(VelmoraEditor& editor);

class PresetPanel : public juce::Component,
                    public PresetChangeListener,
                    public PresetModifyListener,
                    public juce::Button::Listener
{
public:
    static constexpr int kColumnWidth = 196;

    // The processor's preview flag drives the audition toggle.
    PresetPanel(SynthBaseProcessor& processor, PluginPresetManager& library,
                std::unique_ptr<PresetPanelLibrarian> librarian, std::unique_ptr<PresetPanelStore> store);
    ~PresetPanel() override;

    void updateTabs();
    void updateTabButtons();
    // Switches to the store tab and opens its pack builder with these records.
    void openPackBuilder(const juce::Array<PresetRecord>& records);

    void buttonClicked(juce::Button* button) override;
    void presetChanged(const juce::String& presetName) override;
    void presetModified(const juce::String& presetName) override;
    void setVisible(bool shouldBeVisible) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    bool isShowingStore() const { return showingStore; }
    PresetPanelLibrarian& getLibrarian() { return *librarian; }
    PresetPanelStore& getStore() { return *store; }
    ZNJuceButtonText& getLibraryTab() { return libraryTab; }
    ZNJuceButtonText& getStoreTab() { return storeTab; }
    ZNJuceButtonToggle& getPreviewToggle() { return previewToggle; }

private:
    SynthBaseProcessor& processor;
    PluginPresetManager* library;
    bool showingStore = false;
    std::unique_ptr<PresetPanelLibrarian> librarian;
    std::unique_ptr<PresetPanelStore> store;
    ZNJuceButtonText libraryTab;
    ZNJuceButtonText storeTab;
    ZNJuceButtonToggle previewToggle;
    ZNLookAndFeel plainLookAndFeel;
    IconTextButtonLookAndFeel libraryTabLookAndFeel;
    IconTextButtonLookAndFeel storeTabLookAndFeel;
};
} // namespace velmora
