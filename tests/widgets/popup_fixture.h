/*
 * Stands in for the editor behind the ZNPopupHost interface. Lookups return the struct's own
 * members, while requests with an effect are appended to lists that a test reads afterwards. The
 * popups call back through the pointer they are given and start hidden on one canvas, so a test
 * can tell that one was opened by its visibility.
 */
#pragma once
// The editor as the popups and the action menu see it: a preset library on a fake processor in a
// temporary HOME, the editor's popups, and a record of the commands and layer actions asked for.

#include "headless.h"
#include "presets/preset_test_support.h"
#include "widgets/action_menu.h"
#include "widgets/confirmation_popups.h"
#include "widgets/popup_host.h"
#include "widgets/text_entry_popups.h"

#include <vector>

namespace velmora::test
{
struct FakeEditor : ZNPopupHost
{
    explicit FakeEditor(std::vector<juce::String> factory = {}) : host(std::move(factory))
    {
        // The casts give the list one element type. addChildComponent, unlike addAndMakeVisible,
        // leaves each popup hidden.
        for (juce::Component* c : { static_cast<juce::Component*>(&saveAs), static_cast<juce::Component*>(&overwrite),
                                    static_cast<juce::Component*>(&remove) })
        {
            canvas.addChildComponent(*c);
            c->setBounds(0, 0, 900, 500);
        }
        canvas.setBounds(0, 0, 2048, 1209);
    }

    PluginPresetManager& getPresetLibrary() override { return *host.library; }
    ZNJucePopupOverwrite* getOverwritePopup() override { return &overwrite; }
    ZNJucePopupSaveAs* getSaveAsPopup() override { return &saveAs; }
    ZNJucePopupDelete* getDeletePopup() override { return &remove; }
    void showMidiLearnPopup(int index, int controller, bool is14Bit) override
    {
        // The flag is stored as 1 or 0 so that a request fits in one row of ints.
        learnPopups.push_back({ index, controller, is14Bit ? 1 : 0 });
    }
    void postEditorCommand(int id) override { commands.push_back(id); }
    ZNKeyboardWidget* getOnScreenKeyboard() override { return nullptr; }
    void copySynth1ToSynth2() override { actions.add("copy 1 to 2"); }
    void copySynth2ToSynth1() override { actions.add("copy 2 to 1"); }
    void swapSynthLayers() override { actions.add("swap"); }
    juce::String getManualUrl() override { return {}; }
    juce::String getSupportUrl() override { return {}; }
    void showAlert(const juce::String& title, const juce::String& message) override
    {
        alerts.add(title + " | " + message);
    }

    // Declaration order matters: host and canvas are built before the popups that receive this,
    // and destroyed after them.
    testing::FakeHost host;
    juce::StringArray alerts;
    juce::Component canvas;
    ZNJucePopupSaveAs saveAs { this };
    ZNJucePopupOverwrite overwrite { this };
    ZNJucePopupDelete remove { this };
    std::vector<std::vector<int>> learnPopups;
    std::vector<int> commands;
    juce::StringArray actions;
};
} // namespace velmora::test
