#pragma once
// The editor's confirmation, message and controller-number popups: asks before a save or
// rename overwrites a user preset, before the current preset is deleted, shows a message, and
// lets the user type the MIDI controller of a parameter in MIDI-learn mode, clear it, or switch
// it between 7 and 14 bits. Children of the editor's canvas, never modal; message thread only.

#include "lookandfeel/menu_look_and_feels.h"
#include "widgets/popup_host.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmora
{
class Sugar;

class ZNJucePopupOverwrite : public juce::Component
{
public:
    explicit ZNJucePopupOverwrite(ZNPopupHost* editor);
    ~ZNJucePopupOverwrite() override;

    void showForSaveAs(const juce::String& name);
    void showForRename(const juce::String& oldName, const juce::String& newName);

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    juce::Label& getMessageLabel() { return messageLabel; }
    juce::TextButton& getOverwriteButton() { return overwriteButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

private:
    void showPopup();
    void close();
    void overwrite();

    SaveMenuLookAndFeel lookAndFeel;
    ZNPopupHost* editor;
    juce::Label titleLabel;
    juce::Label messageLabel;
    juce::TextButton overwriteButton;
    juce::TextButton cancelButton;
    juce::String newName;
    juce::String oldName;
    bool renameMode = false;
};

class ZNJucePopupDelete : public juce::Component
{
public:
    explicit ZNJucePopupDelete(ZNPopupHost* editor);
    ~ZNJucePopupDelete() override;

    void show();
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    juce::Label& getMessageLabel() { return messageLabel; }
    juce::TextButton& getDeleteButton() { return deleteButton; }

private:
    void close();
    void deletePreset();

    SaveMenuLookAndFeel lookAndFeel;
    ZNPopupHost* editor;
    juce::Label titleLabel;
    juce::Label messageLabel;
    juce::TextButton deleteButton;
    juce::TextButton cancelButton;
};

class ZNJucePopupAlert : public juce::Component
{
public:
    explicit ZNJucePopupAlert(ZNPopupHost* editor);
    ~ZNJucePopupAlert() override;

    void show(const juce::String& title, const juce::String& message);
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

private:
    void close();

    SaveMenuLookAndFeel lookAndFeel;
    ZNPopupHost* editor;
    juce::Label titleLabel;
    juce::Label messageLabel;
    juce::TextButton okButton;
};

class ZNJucePopupMidiLearn : public juce::Component
{
public:
    ZNJucePopupMidiLearn(ZNPopupHost* editor, Sugar* engine);
    ~ZNJucePopupMidiLearn() override;

    void show(int parameterIndex, int controller, bool is14Bit);
    // Set: the typed number (digits only, clamped to 0..119); clear: no controller. Closes.
    void applyController(bool set);
    void toggleBitDepth(bool wasFourteenBit);

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    // The controller number a typed text gives: its digits, the leading number, 0..119.
    static int parseController(const juce::String& text);

    juce::Label& getCcLabel() { return ccLabel; }
    juce::TextButton& getSetButton() { return setButton; }
    juce::TextButton& getClearButton() { return clearButton; }
    juce::TextButton& getBitDepthButton() { return bitDepthButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

private:
    void close();

    // The number field's editor has the focus while the user types; without this, it would take
    // Return and Escape for itself and leave the popup open.
    struct FieldKeys : juce::KeyListener
    {
        explicit FieldKeys(ZNJucePopupMidiLearn& p) : popup(p) {}
        bool keyPressed(const juce::KeyPress& key, juce::Component*) override
        {
            return (key == juce::KeyPress::returnKey || key == juce::KeyPress::escapeKey) && popup.keyPressed(key);
        }
        ZNJucePopupMidiLearn& popup;
    };

    SaveMenuLookAndFeel lookAndFeel;
    ZNPopupHost* editor;
    juce::Label titleLabel;
    juce::Label messageLabel;
    juce::Label ccLabel;
    FieldKeys fieldKeys { *this };
    juce::TextButton setButton;
    juce::TextButton clearButton;
    juce::TextButton bitDepthButton;
    juce::TextButton cancelButton;
    int parameterIndex = 0;
    int controller = 0;
    Sugar* engine;
};
} // namespace velmora
