#pragma once
// Text menus, the two kinds of JUCE combo box with their popup menus, the option rows of the
// program's own combo box, the CV routing buttons and the buttons of a button group.

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
// Text-only buttons of the section panels and the selection list; left-aligned text.
class PresetsMenuLookAndFeel : public ZNLookAndFeel
{
public:
    PresetsMenuLookAndFeel();
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
};

// Entries of the action menu: a hover bar behind enabled entries.
class ActionMenuLookAndFeel : public ZNLookAndFeel
{
public:
    ActionMenuLookAndFeel();
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool isHighlighted,
                              bool isDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
};

// The text-entry, confirmation and message popups and their buttons.
class SaveMenuLookAndFeel : public ZNLookAndFeel
{
public:
    SaveMenuLookAndFeel();
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
};

// What the two combo-box look-and-feels share: fonts and the popup menu's drawing.
class ComboBoxMenuLookAndFeel : public ZNLookAndFeel
{
public:
    ComboBoxMenuLookAndFeel();

    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::Font getPopupMenuFont() override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;
    void drawPopupMenuBackgroundWithOptions(juce::Graphics&, int width, int height,
                                            const juce::PopupMenu::Options&) override;
    void drawPopupMenuItemWithOptions(juce::Graphics&, const juce::Rectangle<int>& area, bool isHighlighted,
                                      const juce::PopupMenu::Item&, const juce::PopupMenu::Options&) override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
};

// Combo boxes of the modulation detail section: a chevron in a square at the right end.
class ModComboBoxLookAndFeel : public ComboBoxMenuLookAndFeel
{
public:
    ModComboBoxLookAndFeel() = default;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
};

// Combo boxes of the scale panel and the settings pages: an arrow image in the square.
class PopupComboBoxLookAndFeel : public ComboBoxMenuLookAndFeel
{
public:
    explicit PopupComboBoxLookAndFeel(juce::Image arrow);
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;

private:
    juce::Image arrow;
};

// Option rows in the popup of the program's own combo box.
class PopupOptionLookAndFeel : public ZNLookAndFeel
{
public:
    PopupOptionLookAndFeel() = default;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool isHighlighted,
                              bool isDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
};

// Routing buttons of the CV settings page: a dark square with the chevron at the right end,
// outlined while the page marks the button.
class CVButtonLookAndFeel : public ZNLookAndFeel
{
public:
    explicit CVButtonLookAndFeel(juce::Image icon);
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool isHighlighted,
                              bool isDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;

private:
    juce::Image icon;
};

// Buttons of the modulation summary's button group.
class ButtonGroupLookAndFeel : public ZNLookAndFeel
{
public:
    ButtonGroupLookAndFeel() = default;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool isHighlighted,
                              bool isDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
};
} // namespace velmora
