#pragma once
// What the popups, the action menu and the MIDI-learn overlay need of the editor that owns them.
// The base editor implements it; the widgets never include the editor.

#include <juce_core/juce_core.h>

namespace velmora
{
class PluginPresetManager;
class ZNJucePopupOverwrite;
class ZNJucePopupSaveAs;
class ZNJucePopupDelete;
class ZNKeyboardWidget;

class ZNPopupHost
{
public:
    virtual ~ZNPopupHost() = default;

    virtual PluginPresetManager& getPresetLibrary() = 0;
    // The editor's popups (the text-entry and confirmation popups reach each other through them).
    virtual ZNJucePopupOverwrite* getOverwritePopup() = 0;
    virtual ZNJucePopupSaveAs* getSaveAsPopup() = 0;
    virtual ZNJucePopupDelete* getDeletePopup() = 0;
    // The controller-number popup for a parameter, opened by a double click on a learn badge.
    virtual void showMidiLearnPopup(int parameterIndex, int controller, bool is14Bit) = 0;
    // An editor command (1046 leaves MIDI-learn mode), delivered asynchronously.
    virtual void postEditorCommand(int commandId) = 0;

    // The keyboard panel's on-screen keyboard; null when there is none.
    virtual ZNKeyboardWidget* getOnScreenKeyboard() = 0;
    // The processor's layer tools.
    virtual void copySynth1ToSynth2() = 0;
    virtual void copySynth2ToSynth1() = 0;
    virtual void swapSynthLayers() = 0;
    virtual juce::String getManualUrl() = 0;
    virtual juce::String getSupportUrl() = 0;
    // The editor's message popup: what happened (or did not) as the title, why as the message.
    virtual void showAlert(const juce::String& title, const juce::String& message) = 0;
};

// The current preset's name; "No Name" when it has none or there is no editor.
juce::String currentPresetNameOrNoName(ZNPopupHost* editor);

// Opens a web link in the desktop's browser; a link refused or not opened is told in the
// editor's alert. Every link the editor opens goes this way.
void openWebLink(ZNPopupHost& editor, const juce::String& link);
} // namespace velmora
