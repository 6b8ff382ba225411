#pragma once
// The base look-and-feel every drawing class of the program derives from, the palette, the
// modulation colours and the two embedded Nimbus Sans faces.
//
//   ZNLookAndFeel            LookAndFeel_V4 with our scheme, colour table and shared overrides;
//                            its getTypefaceForFont maps every font to an embedded face.
//   ZNColours::accent ...    palette constants (juce::uint32 ARGB)
//   modulationColour (i)     1..4 green, red, blue, yellow; anything else ZNColours::text
//   fontForStyle (s, h)      "Regular"/"Book" -> regular face, "Bold" -> bold face, at height h;
//                            any other style prints a warning and gives the regular face at 14
//   regularTypeface(), boldTypeface()   the embedded faces, created on first use, kept until
//                            JUCE shuts down
//
// Text never depends on the fonts installed on the machine: the faces are compiled in. Only
// characters they lack (names in other scripts) are drawn from installed fonts, or as boxes.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
namespace ZNColours
{
inline constexpr juce::uint32 accent = 0xff4d4741;
inline constexpr juce::uint32 background = 0xff1a1a1a; // panels, popups, lists
inline constexpr juce::uint32 black = 0xff000000;
inline constexpr juce::uint32 blue = 0xff317fe5;
inline constexpr juce::uint32 brightText = 0xffe6e6e6;
inline constexpr juce::uint32 green = 0xff21bd65;
inline constexpr juce::uint32 grey = 0xff999999;
inline constexpr juce::uint32 nearBlack = 0xff0a0a0a; // outlines, dividers, text on lit parts
inline constexpr juce::uint32 panel = 0xff2d2a26;     // boxes and button bodies
inline constexpr juce::uint32 red = 0xffe03a1b;
inline constexpr juce::uint32 selection = 0xff464646; // the selected row of a list or menu
inline constexpr juce::uint32 text = 0xffd9d8d6;
inline constexpr juce::uint32 yellow = 0xfff1d154;    // lit lamps and LEDs
} // namespace ZNColours

// The four modulation colours, by 1-based index; any other index gives the text colour.
juce::Colour modulationColour(int index);

// The embedded faces. Created on first use (never during static initialisation, which a plug-in
// cannot afford) and kept until JUCE shuts down (made again if asked for after that). Null only
// if the data cannot be read.
juce::Typeface::Ptr regularTypeface();
juce::Typeface::Ptr boldTypeface();

// The only way the program names a font: a style and a height in design units.
juce::Font fontForStyle(const juce::String& style, float height);

class ZNLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ZNLookAndFeel();

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;
    int getDefaultScrollbarWidth() override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    // JUCE's drawing of text buttons and labels, with names in other scripts in their reading
    // order (reading_order.h), and button widths measured as drawn.
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
    int getTextButtonWidthToFitText(juce::TextButton&, int buttonHeight) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isHighlighted, bool isDown) override;

    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawCornerResizer(juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    // The colour scheme given to LookAndFeel_V4, in JUCE's entry order.
    static juce::LookAndFeel_V4::ColourScheme velmoraColourScheme();
};
} // namespace velmora
