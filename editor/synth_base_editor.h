#pragma once
// The product-neutral editor base: the text-entry and confirmation popups, the editor's
// look-and-feel, the parameter attachments that bind controls by id, and the echo of a control's
// value to MIDI as a controller. The product editor derives from it; the listener handlers here
// are placeholders that it overrides. It is the host the popups, the action menu and the MIDI-learn
// overlay talk to; a popup that shows takes the keyboard focus (so Return and Escape reach it) and
// hands it back to the editor when it hides.

#include "editor/editor_look_and_feel.h"
#include "editor/parameter_attachment.h"
#include "presets/plugin_preset_manager.h"
#include "processor/synth_base_processor.h"
#include "common/user_settings.h"
#include "widgets/confirmation_popups.h"
#include "widgets/popup_host.h"
#include "widgets/text_entry_popups.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace velmora
{
class SynthBaseEditor : public juce::AudioProcessorEditor,
                        public PresetChangeListener,
                        public PresetModifyListener,
                        public juce::Button::Listener,
                        public juce::Slider::Listener,
                        public juce::AudioProcessorListener,
                        public ZNPopupHost,
                        public PresetProblemListener,
                        public UserSettings::WriteFailureListener,
                        private juce::ComponentListener
{
public:
    explicit SynthBaseEditor(SynthBaseProcessor& processor);
    ~SynthBaseEditor() override;

    juce::String getManualUrl() override;
    juce::String getSupportUrl() override;

    // ---- the popups' host ----
    PluginPresetManager& getPresetLibrary() override { return processor->getPresetManager(); }
    ZNJucePopupOverwrite* getOverwritePopup() override { return &overwritePopup; }
    ZNJucePopupSaveAs* getSaveAsPopup() override { return &saveAsPopup; }
    ZNJucePopupDelete* getDeletePopup() override { return &deletePopup; }
    void showMidiLearnPopup(int parameterIndex, int controller, bool is14Bit) override;
    void postEditorCommand(int commandId) override { postCommandMessage(commandId); }
    ZNKeyboardWidget* getOnScreenKeyboard() override { return nullptr; }
    // The editor's message popup: what happened (or did not) as the title, why as the message.
    void showAlert(const juce::String& title, const juce::String& message) override;

    // ---- failures the user must know about ----
    void presetOperationFailed(const juce::String& title, const juce::String& message) override;
    void settingsWriteFailed(const juce::String& problem) override;

    ZNJucePopupNewTag& getNewTagPopup() { return newTagPopup; }
    ZNJucePopupRename& getRenamePopup() { return renamePopup; }
    ZNJucePopupAlert& getAlertPopup() { return alertPopup; }
    ZNJucePopupMidiLearn& getMidiLearnPopup() { return midiLearnPopup; }

    std::unique_ptr<ButtonAttachmentHolder> makeButtonAttachment(const juce::String& parameterId, juce::Button& button);
    std::unique_ptr<SliderAttachmentHolder> makeSliderAttachment(const juce::String& parameterId, juce::Slider& slider);

    // Echoes a bound control's parameter as a MIDI controller when controller sending and the
    // controller map are on and the parameter has a learned controller. lastSentMidiValue is the
    // control's own record of what went out last (-1 before the first message).
    void sendControlAsMidiCc(const juce::String& parameterName, int& lastSentMidiValue);

    SynthBaseProcessor* getProcessor() const { return processor; }
    EditorLookAndFeel& getEditorLookAndFeel() { return lookAndFeel; }

    // ---- listener placeholders ----
    void presetChanged(const juce::String& presetName) override;
    void presetModified(const juce::String& presetName) override;
    void buttonClicked(juce::Button*) override;
    void buttonStateChanged(juce::Button*) override {}
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override {}
    void sliderDragEnded(juce::Slider*) override {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    void paint(juce::Graphics& g) override;
    void resized() override {}

protected:
    // The seven popups in their fixed order (the product editor places them on its canvas).
    std::array<juce::Component*, 7> getPopups();

    ZNJucePopupNewTag newTagPopup { this };
    ZNJucePopupSaveAs saveAsPopup { this };
    ZNJucePopupOverwrite overwritePopup { this };
    ZNJucePopupDelete deletePopup { this };
    ZNJucePopupRename renamePopup { this };
    ZNJucePopupAlert alertPopup { this };
    ZNJucePopupMidiLearn midiLearnPopup;
    SynthBaseProcessor* processor;
    EditorLookAndFeel lookAndFeel;

    void focusGained(FocusChangeType cause) override;

private:
    void componentVisibilityChanged(juce::Component& component) override;

    // The desktop's default look-and-feel while any editor of the process is open: shared, so
    // that one editor going away never takes the default from under another.
    std::shared_ptr<EditorLookAndFeel> desktopDefault;
};
} // namespace velmora
