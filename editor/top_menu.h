#pragma once
// The 64-unit bar across the top of the editor: page tabs, undo and redo, the preset selector,
// the side-panel toggles and the two modulation views; while the preset panel is open, the logo
// and save, save-as and close instead. It holds no state of its own: refresh derives every
// visible state from the editor and the preset library. Message thread only.

#include "editor/preset_selector.h"
#include "lookandfeel/button_look_and_feels.h"
#include "widgets/bound_widgets.h"

#include <array>
#include <memory>

namespace velmora
{
class PanelHost;

class TopMenu : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int kNumTabs = 5;
    static constexpr int kModToggleWidth = 102;
    static constexpr int kSideToggleWidth = 72;

    explicit TopMenu(PanelHost& owner);
    ~TopMenu() override;

    void refresh();
    void setUndoEnabled(bool enabled);
    void setRedoEnabled(bool enabled);
    void setSummaryButtonOn(bool on);
    void setModEditorButtonOn(bool on);

    PresetSelector& getPresetSelector() { return presetSelector; }
    ZNJuceButtonNotification& getNotificationButton() { return notificationButton; }

    void buttonClicked(juce::Button* button) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    // ---- for tests ----
    LayerButton& getTab(int page) { return *tabs[static_cast<size_t>(page)]; }
    ZNJuceButton& getUndoButton() { return undoButton; }
    ZNJuceButton& getRedoButton() { return redoButton; }
    ZNJuceButtonToggle& getCvButton() { return cvButton; }
    ZNJuceButtonToggle& getSettingsButton() { return settingsButton; }
    ZNJuceButtonToggle& getQuickHelpButton() { return quickHelpButton; }
    ZNJuceButtonToggle& getModEditorButton() { return modEditorButton; }
    ZNJuceButtonToggle& getModSummaryButton() { return modSummaryButton; }
    juce::ImageComponent& getLogo() { return logo; }
    ZNJuceButton& getSaveButton() { return saveButton; }
    ZNJuceButton& getSaveAsButton() { return saveAsButton; }
    ZNJuceButton& getCloseButton() { return closeButton; }

private:
    // Save over the current user file, or ask for a name when the current name may not be used.
    void saveClicked();

    PresetSelector presetSelector;
    PanelHost& owner;
    PluginPresetManager* presetLibrary;
    std::array<std::unique_ptr<LayerButton>, kNumTabs> tabs;
    ZNJuceButtonNotification notificationButton;
    ZNJuceButton undoButton;
    ZNJuceButton redoButton;
    ZNJuceButtonToggle cvButton;
    ZNJuceButtonToggle settingsButton;
    ZNJuceButtonToggle quickHelpButton;
    ZNJuceButtonToggle modEditorButton;
    ZNJuceButtonToggle modSummaryButton;
    juce::ImageComponent logo;
    ZNJuceButton saveButton;
    ZNJuceButton saveAsButton;
    ZNJuceButton closeButton;
    LayerButtonLookAndFeel tabLookAndFeel;
};
} // namespace velmora
