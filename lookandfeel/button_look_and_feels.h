#pragma once
// Text and icon buttons that are not drawn from image strips: switches of the settings tabs,
// popup and filter buttons, sort headers, tag, transparent, icon, layer and preset-name buttons,
// and the check-box rows of the CV routing menus. Each class overrides only what differs from
// ZNLookAndFeel; one object serves every button of its kind in a panel.

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
// Text area of the inset layout: yIndent = min(capY, 0.3 h), side indents capped at capF and
// narrowed on connected edges. Empty when no width is left for text.
juce::Rectangle<int> insetTextArea(const juce::Button& button, int capF, int capY);

// Switch with a rounded track and a round knob.
class SettingsToggleButtonLookAndFeel : public ZNLookAndFeel
{
public:
    // The settings pages' colours unless given: a panel-coloured track, blue when on, a text-coloured knob.
    explicit SettingsToggleButtonLookAndFeel(juce::uint32 offColour = ZNColours::panel, juce::uint32 onColour = ZNColours::blue,
                                             juce::uint32 knobColour = ZNColours::text);
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

    // The track and the knob drawn for a button size and state.
    static juce::Rectangle<float> trackArea(int w, int h);
    static juce::Rectangle<float> knobArea(int w, int h, bool on);

private:
    juce::Colour offColour, onColour, knobColour;
};

// A button that opens a popup: dark body, accent square with the icon at the right end.
class PopupButtonLookAndFeel : public ZNLookAndFeel
{
public:
    explicit PopupButtonLookAndFeel(juce::Image icon);
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool isDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool isDown) override;

    // The square at the right end, reduced by `margin` on every side.
    static juce::Rectangle<float> iconSquare(int w, int h, float margin);

    juce::Image icon;
    juce::Justification textJustification = juce::Justification::centred;
};

// The librarian's filter buttons: check image, label, icon square.
class FilterButtonLookAndFeel : public PopupButtonLookAndFeel
{
public:
    explicit FilterButtonLookAndFeel(juce::Image icon);
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool isDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool isDown) override;

private:
    juce::Image uncheckedImage, checkedImage;
};

// Column-header sort buttons: an arrow down when off, up when on.
class LibrarianSortButtonLookAndFeel : public ZNLookAndFeel
{
public:
    LibrarianSortButtonLookAndFeel() = default;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool isDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool isDown) override;
};

// Plain action buttons of the settings tabs and side panels.
class SettingsLookAndFeel : public ZNLookAndFeel
{
public:
    SettingsLookAndFeel() = default;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool isDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool isDown) override;
};

// Tag buttons; their owner sets the on and off colours.
class TagButtonLookAndFeel : public ZNLookAndFeel
{
public:
    TagButtonLookAndFeel() = default;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool isDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool isDown) override;
};

// Text-only buttons.
class TransparentButtonLookAndFeel : public ZNLookAndFeel
{
public:
    TransparentButtonLookAndFeel() = default;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool isDown) override;
};

// Icon and text, dimmed to 30 % while off.
class IconTextButtonLookAndFeel : public ZNLookAndFeel
{
public:
    explicit IconTextButtonLookAndFeel(juce::Image icon);
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool) override;

private:
    juce::Image icon;
};

// Layer tabs: an underline when on.
class LayerButtonLookAndFeel : public ZNLookAndFeel
{
public:
    LayerButtonLookAndFeel() = default;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool) override;
};

// The preset selector's name button: text only.
class VelmoraPresetNameButtonLookAndFeel : public ZNLookAndFeel
{
public:
    VelmoraPresetNameButtonLookAndFeel() = default;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool) override;
};

// Menu rows of the CV routing menus: a filled pill when selected, no tick box.
class VelmoraCVMenuCheckboxLookAndFeel : public ZNLookAndFeel
{
public:
    VelmoraCVMenuCheckboxLookAndFeel() = default;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;
};
} // namespace velmora
