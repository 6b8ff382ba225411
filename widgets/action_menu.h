#pragma once
// The drop-down list of preset and layer actions under the preset selector: twelve text rows
// in one column, grouped by separator lines. Every row closes the menu and then runs its
// action. Save Preset and Delete Current Preset are enabled only while the current preset is a
// user preset with its file; the menu follows every preset change. While visible it closes on
// any press outside itself. Message thread only.

#include "presets/plugin_preset_manager.h"
#include "lookandfeel/menu_look_and_feels.h"
#include "widgets/bound_widgets.h"
#include "widgets/popup_host.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace velmora
{
class ActionMenu : public juce::Component, public PresetChangeListener, public juce::Button::Listener
{
public:
    enum Row
    {
        initPreset,
        savePreset,
        savePresetAs,
        deleteCurrentPreset,
        copySynth1To2,
        copySynth2To1,
        swapSynths,
        importState,
        exportState,
        openPresetsFolder,
        openManual,
        contactUs,
        numRows
    };
    static constexpr int rowHeight = 50;

    explicit ActionMenu(ZNPopupHost* editor);
    ~ActionMenu() override;

    void presetChanged(const juce::String& presetName) override;
    void setVisible(bool shouldBeVisible) override;
    void buttonClicked(juce::Button* button) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void refreshEntries();
    // The control that opens and closes the menu: presses on it are left to it, so that a
    // press there while the menu is open closes the menu instead of opening it again.
    void setToggleComponent(juce::Component* component) { toggleComponent = component; }
    ZNJuceButtonText& getEntry(Row row) { return *entries[static_cast<size_t>(row)]; }
    bool isListeningToDesktop() const { return listeningToDesktop; }

private:
    void listenToDesktop(bool on);
    void runAction(Row row);

    ActionMenuLookAndFeel lookAndFeel;
    ZNPopupHost* editor;
    PluginPresetManager* presetLibrary;
    std::array<std::unique_ptr<ZNJuceButtonText>, numRows> entries;
    bool listeningToDesktop = false;
    juce::Component::SafePointer<juce::Component> toggleComponent;
};
} // namespace velmora
