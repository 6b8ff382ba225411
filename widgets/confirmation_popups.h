#pragma once
// The editor's confirmation, message and controller-number popups: asks before a save or
// rename overwrites a user preset, before the current preset is deleted, shows a message, and
// lets the user type the MIDI controller of a parameter in MIDI-learn mode, clear it, or switch
// it between 7 and 14 bits. Children of the editor's canvas, never modal; message thread only.

#include "widgets/popup_host.h"
#include "widgets/popup_panel.h"
#include "widgets/typed_value.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmora
{
class Sugar;

class ZNJucePopupOverwrite : public ZNPopupPanel
{
public:
    explicit ZNJucePopupOverwrite(ZNPopupHost* editor);

    void showForSaveAs(const juce::String& name);
    void showForRename(const juce::String& oldName, const juce::String& newName);

    // Writes the preset over the existing one, then closes.
    void confirm() override;
    void resized() override;

    juce::Label& getMessageLabel() { return messageLabel; }
    juce::TextButton& getOverwriteButton() { return overwriteButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

private:
    void showPopup();

    ZNPopupHost* editor;
    juce::TextButton overwriteButton;
    juce::TextButton cancelButton;
    juce::String newName;
    juce::String oldName;
    bool renameMode = false;
};

class ZNJucePopupDelete : public ZNPopupPanel
{
public:
    explicit ZNJucePopupDelete(ZNPopupHost* editor);

    void show();
    // Deletes the current preset, then closes.
    void confirm() override;
    void resized() override;

    juce::Label& getMessageLabel() { return messageLabel; }
    juce::TextButton& getDeleteButton() { return deleteButton; }

private:
    ZNPopupHost* editor;
    juce::TextButton deleteButton;
    juce::TextButton cancelButton;
};

class ZNJucePopupAlert : public ZNPopupPanel
{
public:
    explicit ZNJucePopupAlert(ZNPopupHost* editor);

    // `onClosed` runs when the user closes this message (a message shown over it drops it).
    void show(const juce::String& title, const juce::String& message, std::function<void()> onClosed = {});
    // A question: the action's button does it and closes; Cancel and Escape close without it.
    void ask(const juce::String& title, const juce::String& message, const juce::String& actionText,
             std::function<void()> action);
    // Hides the message with this title, if it shows, without running its action: what it said
    // no longer holds.
    void withdraw(const juce::String& title);
    void dismiss() override { close(); }
    void resized() override;
    juce::Label& getTitleLabel() { return titleLabel; }
    juce::Label& getMessageLabel() { return messageLabel; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getActionButton() { return actionButton; }

private:
    // Only a button and Escape close a message or a question.
    bool confirmsOnReturn() const override { return false; }
    void fitMessage();
    void close();

    ZNPopupHost* editor;
    juce::TextButton okButton;
    juce::TextButton actionButton;
    // What the question's button does, and what runs when a message is closed.
    std::function<void()> pendingAction;
    std::function<void()> closed;
};

class ZNJucePopupMidiLearn : public ZNPopupPanel
{
public:
    ZNJucePopupMidiLearn(ZNPopupHost* editor, Sugar* engine);

    void show(int parameterIndex, int controller, bool is14Bit);
    // Set: the typed number, or, when it is no controller number, the editor's message saying
    // why and the assignment kept; clear: no controller. Closes.
    void applyController(bool set);
    void toggleBitDepth(bool wasFourteenBit);

    // Return sets the typed number; Escape drops it.
    void confirm() override { applyController(true); }
    void dismiss() override;
    void resized() override;

    // The controller a typed text names, read as every typed number is ("20", "٢٠", "２０"): a
    // whole number from 0 to 119; anything else gives no value and the sentence that says why.
    static TypedValue readController(const juce::String& text);

    juce::Label& getCcLabel() { return ccLabel; }
    juce::TextButton& getSetButton() { return setButton; }
    juce::TextButton& getClearButton() { return clearButton; }
    juce::TextButton& getBitDepthButton() { return bitDepthButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

private:
    ZNPopupHost* editor;
    juce::Label ccLabel;
    juce::TextButton setButton;
    juce::TextButton clearButton;
    juce::TextButton bitDepthButton;
    juce::TextButton cancelButton;
    int parameterIndex = 0;
    int controller = 0;
    Sugar* engine;
};
} // namespace velmora
