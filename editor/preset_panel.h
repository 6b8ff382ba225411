#pragma once
// The full-canvas page that replaces the synth pages while the preset panel is open: a left
// column with the "Library" and "Store" tabs and the audition toggle, and the librarian or the
// store beside it. The audition toggle always shows the processor's preview flag. Message
// thread only.

#include "browser/librarian_component.h"
#include "editor/editor_placeholders.h"
#include "lookandfeel/button_look_and_feels.h"
#include "widgets/bound_widgets.h"

namespace velmora
{
class VelmoraEditor;

class PresetPanel : public juce::Component,
                    public PresetChangeListener,
                    public PresetModifyListener,
                    public juce::Button::Listener
{
public:
    static constexpr int kColumnWidth = 196;

    PresetPanel(VelmoraEditor& editor, PluginPresetManager& library);
    ~PresetPanel() override;

    void updateTabs();
    void updateTabButtons();

    void buttonClicked(juce::Button* button) override;
    void presetChanged(const juce::String& presetName) override;
    void presetModified(const juce::String& presetName) override;
    void setVisible(bool shouldBeVisible) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    bool isShowingStore() const { return showingStore; }
    LibrarianComponent& getLibrarian() { return librarian; }
    juce::Component& getStore() { return store; }
    ZNJuceButtonText& getLibraryTab() { return libraryTab; }
    ZNJuceButtonText& getStoreTab() { return storeTab; }
    ZNJuceButtonToggle& getPreviewToggle() { return previewToggle; }

private:
    VelmoraEditor* editor;
    PluginPresetManager* library;
    bool showingStore = false;
    LibrarianComponent librarian;
    // The pack store's own view comes later; until then it ends an audition when asked to stop.
    PlaceholderPanel store { "Store", juce::Colour(0xff1a1a1a) };
    ZNJuceButtonText libraryTab;
    ZNJuceButtonText storeTab;
    ZNJuceButtonToggle previewToggle;
    ZNLookAndFeel plainLookAndFeel;
    IconTextButtonLookAndFeel libraryTabLookAndFeel;
    IconTextButtonLookAndFeel storeTabLookAndFeel;
};
} // namespace velmora
