#pragma once
// The editor's own text-entry popups, children of its canvas rather than system dialogs, never
// modal: save the current preset under a new name, add a tag to it, and the rename popup. What is
// typed or pasted into their fields passes the name gate (name_entry_gate.h), whose note shows
// under the field; what they hold is checked again by the library's one rule for names
// (checkPresetName), which refuses a name it cannot keep and says why. Message thread only.

#include "widgets/name_entry_gate.h"
#include "widgets/popup_host.h"
#include "widgets/popup_panel.h"
#include "widgets/shown_text_field.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
class ZNJucePopup : public ZNPopupPanel, public juce::TextEditor::Listener
{
public:
    // `noun` says what the field takes ("name", "tag") in the gate's notes.
    ZNJucePopup(const juce::String& title, const juce::String& prompt, const juce::String& confirmText,
                const juce::String& cancelText, const juce::String& noun = "name");
    ~ZNJucePopup() override;

    virtual void show();

    // Without a change notification, then all of it selected; the field's note is cleared.
    void setFieldText(const juce::String& text);

    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override { confirm(); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { dismiss(); }
    void textEditorTextChanged(juce::TextEditor&) override {}
    void textEditorFocusLost(juce::TextEditor&) override {}

    juce::TextEditor& getTextField() { return *textField; }
    juce::TextButton& getConfirmButton() { return confirmButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    juce::Label& getTitleLabel() { return titleLabel; }
    // Why the last text typed or pasted into the field was refused or cut; empty when it was not.
    juce::Label& getFieldNote() { return fieldNote; }

protected:
    ShownTextField<> textField;
    juce::Label fieldNote;
    juce::TextButton confirmButton;
    juce::TextButton cancelButton;
};

class ZNJucePopupSaveAs : public ZNJucePopup
{
public:
    explicit ZNJucePopupSaveAs(ZNPopupHost* editor);

    void show() override;
    void confirm() override;
    void resized() override;

    juce::TextButton& getRandomButton() { return randomButton; }
    // The Random button: a new random name, and the popup takes the keyboard focus.
    void pickRandomName();

private:
    juce::Random random;
    ZNPopupHost* editor;
    juce::TextButton randomButton;
};

class ZNJucePopupNewTag : public ZNJucePopup
{
public:
    explicit ZNJucePopupNewTag(ZNPopupHost* editor);

    void show() override;
    void confirm() override;
    void resized() override;

private:
    ZNPopupHost* editor;
};

class ZNJucePopupRename : public ZNPopupPanel, public juce::Label::Listener
{
public:
    explicit ZNJucePopupRename(ZNPopupHost* editor);
    ~ZNJucePopupRename() override;

    // Return renames to the typed name (a name still being typed counts, as if its field had
    // been left); Escape drops it.
    void confirm() override;
    void dismiss() override;
    void resized() override;
    void labelTextChanged(juce::Label* label) override;
    void editorShown(juce::Label* label, juce::TextEditor& editor) override;

    void renameCurrentPreset(const juce::String& oldName, const juce::String& newName);
    juce::Label& getNameLabel() { return nameLabel; }
    juce::Label& getFieldNote() { return fieldNote; }

private:
    ZNPopupHost* editor;
    juce::Label nameLabel;
    juce::Label fieldNote;
    juce::TextButton saveButton;
    juce::TextButton cancelButton;
};
} // namespace velmora
