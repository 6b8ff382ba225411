/*
 * Builds the common frame of the editor's popups and routes their keys. A subclass adds its fields
 * and buttons to the title and message, then shows the panel with showOnTop. Focus that lands on
 * the panel moves on to the open text editor, whose Return and Escape come back through the field
 * listener to keyPressed, which calls the virtual confirm or dismiss.
 */
#include "widgets/popup_panel.h"

namespace velmora
{
namespace
{
constexpr int buttonWidth = 160;

void setUpLabel(juce::Label& label, const juce::String& text, const juce::Font& font)
{
    label.setText(text, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centred);
    label.setFont(font);
}
} // namespace

ZNPopupPanel::ZNPopupPanel(const juce::String& title, const juce::String& message)
{
    setLookAndFeel(&lookAndFeel);
    setUpLabel(titleLabel, title, lookAndFeel.getAlertWindowTitleFont());
    setUpLabel(messageLabel, message, lookAndFeel.getAlertWindowMessageFont());
    addAndMakeVisible(titleLabel);
    addAndMakeVisible(messageLabel);
}

ZNPopupPanel::~ZNPopupPanel()
{
    // The look-and-feel is a member, so the component must let go of it before it is destroyed.
    setLookAndFeel(nullptr);
}

void ZNPopupPanel::showOnTop()
{
    setWantsKeyboardFocus(true);
    toFront(false);
    setVisible(true);
}

void ZNPopupPanel::hidePopup()
{
    setWantsKeyboardFocus(false);
    setVisible(false);
}

void ZNPopupPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::brightText));
    g.drawRect(getLocalBounds(), 1);
    if (underlinedField != nullptr)
    {
        // These bounds are relative to the field's parent, so the line meets the field only when
        // it is a direct child of the panel.
        const juce::Rectangle<int> b = underlinedField->getBounds();
        g.drawHorizontalLine(b.getBottom() - 1, static_cast<float>(b.getX()), static_cast<float>(b.getRight()));
    }
}

bool ZNPopupPanel::keyPressed(const juce::KeyPress& key)
{
    // The field listener calls this directly, so a hidden popup has to decline the key here.
    if (!isVisible())
        return false;
    if (key == juce::KeyPress::escapeKey)
    {
        dismiss();
        return true;
    }
    if (key == juce::KeyPress::returnKey && confirmsOnReturn())
    {
        confirm();
        return true;
    }
    return false;
}

void ZNPopupPanel::focusGained(FocusChangeType)
{
    if (underlinedField == nullptr)
        return;
    // A label's editor while it is open; a text field's editor, its child.
    juce::TextEditor* field = nullptr;
    if (auto* label = dynamic_cast<juce::Label*>(underlinedField))
        field = label->getCurrentTextEditor();
    else
        for (auto* child : underlinedField->getChildren())
            if ((field = dynamic_cast<juce::TextEditor*>(child)) != nullptr)
                break;
    // A closed label has no editor; the focus then stays on the panel, where Return and Escape
    // still work.
    if (field != nullptr && field->isShowing())
        field->grabKeyboardFocus();
}

void ZNPopupPanel::addButton(juce::TextButton& button, const juce::String& text)
{
    button.setButtonText(text);
    button.setWantsKeyboardFocus(false);
    addAndMakeVisible(button);
}

juce::Rectangle<int> ZNPopupPanel::textRow(int y, int height) const
{
    const int cx = getWidth() / 2, bw = getWidth() - 80;
    return { cx - bw / 2, y, bw, height };
}

void ZNPopupPanel::placeButtons(juce::Button& left, int leftX, juce::Button& right, int rightX, int bottomMargin)
{
    const int bh = buttonHeight();
    // A 300-pixel panel with 40-pixel buttons and a margin of 20 puts both tops at 240.
    const int y = getHeight() - bh - bottomMargin;
    left.setBounds(leftX, y, buttonWidth, bh);
    right.setBounds(rightX, y, buttonWidth, bh);
}
} // namespace velmora
