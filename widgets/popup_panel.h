#pragma once
// What every editor popup shares: a dark panel with a bright one-pixel border (and a line under
// its text field, if it has one), its own look-and-feel, a centred title and message, Escape to
// dismiss and Return to confirm while it shows, and the layout of its text column and buttons.
// The popups are children of the editor's canvas, never modal. Message thread only.

#include "lookandfeel/menu_look_and_feels.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
class ZNPopupPanel : public juce::Component
{
public:
    ~ZNPopupPanel() override;

    // Hides the popup and gives up the keyboard focus; Escape calls it.
    virtual void dismiss() { hidePopup(); }
    // The popup's action; Return calls it.
    virtual void confirm() {}

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    // The focus given to the popup (by the editor, or by the window's coming back) goes on to its
    // open field: typing goes there, never past the popup to the editor's keys.
    void focusGained(FocusChangeType cause) override;

    juce::String getTitleText() const { return titleLabel.getText(); }
    juce::String getMessageText() const { return messageLabel.getText(); }

protected:
    ZNPopupPanel(const juce::String& title, const juce::String& message);

    // A popup with nothing to confirm leaves Return to its parent.
    virtual bool confirmsOnReturn() const { return true; }

    void showOnTop();
    void hidePopup();
    // The popup's text field, whose bottom edge is underlined; null for none.
    void setUnderlinedField(juce::Component* field) { underlinedField = field; }
    // Listens on a text field's editor so that Return and Escape still reach the popup while the
    // field has the focus; without it, the field would take them for itself and leave the popup open.
    void forwardReturnAndEscape(juce::Component& fieldEditor) { fieldEditor.addKeyListener(&fieldKeys); }

    // A button that never takes the focus from the popup (its keys must keep working).
    void addButton(juce::TextButton& button, const juce::String& text);
    // The centred column the labels and fields stand in: 40 pixels in from either side.
    juce::Rectangle<int> textRow(int y, int height) const;
    // Two 160-pixel buttons in a row, their tops bottomMargin above the bottom edge plus a button's height.
    void placeButtons(juce::Button& left, int leftX, juce::Button& right, int rightX, int bottomMargin);
    int buttonHeight() { return lookAndFeel.getAlertWindowButtonHeight(); }

    SaveMenuLookAndFeel lookAndFeel;
    juce::Label titleLabel;
    juce::Label messageLabel;

private:
    struct FieldKeys : juce::KeyListener
    {
        explicit FieldKeys(ZNPopupPanel& p) : popup(p) {}
        bool keyPressed(const juce::KeyPress& key, juce::Component*) override
        {
            return (key == juce::KeyPress::returnKey || key == juce::KeyPress::escapeKey) && popup.keyPressed(key);
        }
        ZNPopupPanel& popup;
    };

    FieldKeys fieldKeys { *this };
    juce::Component* underlinedField = nullptr;
};
} // namespace velmora
