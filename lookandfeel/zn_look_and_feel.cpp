/*
 * Styles the program's JUCE widgets with a fixed palette and draws their text in two embedded
 * Nimbus Sans faces. The font bytes are patched in memory, then turned into typefaces held by one
 * singleton until JUCE shuts down. fontForStyle takes its faces from that singleton directly,
 * while getTypefaceForFont steers fonts made elsewhere to the same two. The constructor fills the
 * colour table, and button, label and tick drawing reads it back through findColour, so a colour
 * set on one component can override it.
 */
#include "lookandfeel/zn_look_and_feel.h"

#include "lookandfeel/embedded_typeface.h"
#include "lookandfeel/reading_order.h"

#include <velmora_font_resources.h>

#include <cmath>
#include <cstring>
#include <iostream>

namespace velmora
{
namespace
{
uint16_t readBigEndian16(const juce::MemoryBlock& font, size_t at)
{
    // The cast to uint8_t comes before the shift: a plain char may be signed, and a byte such as
    // 0xFE would widen to a negative number and spoil the upper half.
    return (uint16_t) (((uint16_t) (uint8_t) font[at] << 8) | (uint8_t) font[at + 1]);
}

// Takes an int so that a negative value can be passed: the masks keep its low 16 bits in two's
// complement, so -300 is stored as 0xFE 0xD4.
void writeBigEndian16(juce::MemoryBlock& font, size_t at, int value)
{
    font[at] = (char) ((value >> 8) & 0xff);
    font[at + 1] = (char) (value & 0xff);
}

// JUCE sizes a font by its ascent plus descent. FreeType reads those from the 'hhea' table (1,000
// units for Nimbus Sans) where the Windows renderer the layouts were designed on reads the 'OS/2'
// Windows metrics (about 1,374 units), so the same height drew glyphs a third larger here. Copying
// the Windows metrics into 'hhea' makes a height mean the same glyph size on both.
juce::MemoryBlock withWindowsLineMetrics(const char* data, int size)
{
    juce::MemoryBlock font(data, (size_t) size);
    if (size < 12)
        return font;
    size_t os2 = 0, hhea = 0;
    const int tables = readBigEndian16(font, 4);
    for (int i = 0; i < tables; ++i)
    {
        // Table records of 16 bytes follow the 12-byte header, with the tag at 0 and the 32-bit
        // offset at 8. Record 2 thus starts at 12 + 2 * 16 = 44. A count larger than the data
        // allows ends the loop instead of reading past the block.
        const size_t record = 12 + (size_t) i * 16;
        if (record + 16 > font.getSize())
            break;
        const auto offset = ((size_t) readBigEndian16(font, record + 8) << 16) | readBigEndian16(font, record + 10);
        if (std::memcmp(font.begin() + record, "OS/2", 4) == 0)
            os2 = offset;
        else if (std::memcmp(font.begin() + record, "hhea", 4) == 0)
            hhea = offset;
    }
    // An offset of 0 means the table was not found, as the header itself sits there. The limits
    // cover the last bytes touched below: OS/2 up to 77, hhea up to 7.
    if (os2 == 0 || hhea == 0 || os2 + 78 > font.getSize() || hhea + 8 > font.getSize())
        return font;
    const int winAscent = readBigEndian16(font, os2 + 74);
    const int winDescent = readBigEndian16(font, os2 + 76);
    if (winAscent > 0 && winDescent > 0)
    {
        writeBigEndian16(font, hhea + 4, winAscent);
        // OS/2 stores the descent as a positive distance below the baseline, hhea as a negative
        // coordinate, hence the sign.
        writeBigEndian16(font, hhea + 6, -winDescent);
    }
    return font;
}

juce::Typeface::Ptr makeTypeface(const char* data, int size)
{
    const juce::MemoryBlock font = withWindowsLineMetrics(data, size);
    juce::Typeface::Ptr face = createEmbeddedTypeface(font.getData(), font.getSize());
    // FreeType refuses data it cannot read; a face without a name is such a refusal.
    if (face == nullptr || face->getName().isEmpty())
        return nullptr;
    return face;
}

juce::Font fontFrom(const juce::Typeface::Ptr& face)
{
    return face != nullptr ? juce::Font(face) : juce::Font();
}

// The faces go when JUCE shuts down, with its own typeface cache. Held in function statics they
// outlived JUCE's leak counters for the glyphs they load after their creation, and every one of
// those glyphs and its path was reported as leaked at exit.
class EmbeddedFaces : private juce::DeletedAtShutdown
{
public:
    // Clears the singleton pointer, so a later getInstance makes a new object instead of returning
    // the deleted one; the false below permits that second creation.
    ~EmbeddedFaces() override { clearSingletonInstance(); }

    const juce::Typeface::Ptr regular =
        makeTypeface(VelmoraFontResources::NimbusSansRegular_otf, VelmoraFontResources::NimbusSansRegular_otfSize);
    const juce::Typeface::Ptr bold =
        makeTypeface(VelmoraFontResources::NimbusSansBold_otf, VelmoraFontResources::NimbusSansBold_otfSize);

    JUCE_DECLARE_SINGLETON(EmbeddedFaces, false)
};

JUCE_IMPLEMENT_SINGLETON(EmbeddedFaces)
} // namespace

juce::Typeface::Ptr regularTypeface()
{
    return EmbeddedFaces::getInstance()->regular;
}

juce::Typeface::Ptr boldTypeface()
{
    return EmbeddedFaces::getInstance()->bold;
}

juce::Colour modulationColour(int index)
{
    switch (index)
    {
        case 1: return juce::Colour(ZNColours::green);
        case 2: return juce::Colour(ZNColours::red);
        case 3: return juce::Colour(ZNColours::blue);
        case 4: return juce::Colour(0xfff7cf31);
        default: return juce::Colour(ZNColours::text);
    }
}

juce::Font fontForStyle(const juce::String& style, float height)
{
    if (style == "Bold")
        return fontFrom(boldTypeface()).withHeight(height);
    if (style == "Regular" || style == "Book")
        return fontFrom(regularTypeface()).withHeight(height);

    // An unknown style loses the requested height as well: "Italic" at 30 gives the regular face
    // at 14.
    std::cout << "WARNING: font style not found" << std::endl;
    return fontFrom(regularTypeface()).withHeight(14.0f);
}

juce::LookAndFeel_V4::ColourScheme ZNLookAndFeel::velmoraColourScheme()
{
    // The position decides the meaning: window, widget and menu background, outline, default text,
    // default fill, highlighted text, highlighted fill, menu text.
    return {0xff1e1e1e, 0xff323232, 0xff1e1e1e, 0xff989898, 0xffffffff,
            0xffa2a2a2, 0xffffffff, 0xff4f4f4f, 0xffffffff};
}

ZNLookAndFeel::ZNLookAndFeel()
{
    // Must come before the table: setting a scheme makes LookAndFeel_V4 reassign its standard
    // colour IDs, which would overwrite the entries below.
    setColourScheme(velmoraColourScheme());

    using namespace juce;
    const std::pair<int, uint32> table[] = {
        {ResizableWindow::backgroundColourId, ZNColours::background},
        {AlertWindow::backgroundColourId, ZNColours::background},
        {AlertWindow::textColourId, ZNColours::text},
        {AlertWindow::outlineColourId, ZNColours::background},
        {TextEditor::backgroundColourId, 0xff555555},
        {PopupMenu::backgroundColourId, ZNColours::background},
        {PopupMenu::textColourId, ZNColours::text},
        {PopupMenu::highlightedBackgroundColourId, ZNColours::accent},
        {TooltipWindow::backgroundColourId, ZNColours::background},
        {ComboBox::backgroundColourId, ZNColours::black},
        {ComboBox::textColourId, ZNColours::text},
        {TextButton::buttonColourId, 0xff555555},
        {TextButton::textColourOnId, ZNColours::brightText},
        {ToggleButton::textColourId, ZNColours::brightText},
        {ToggleButton::tickColourId, ZNColours::brightText},
        {ToggleButton::tickDisabledColourId, ZNColours::brightText},
        {ListBox::backgroundColourId, ZNColours::background},
        {ListBox::outlineColourId, ZNColours::brightText},
        {ListBox::textColourId, ZNColours::brightText},
        {ScrollBar::thumbColourId, 0x80e6e6e6},
        {Label::textColourId, ZNColours::text},
    };
    for (const auto& [id, argb] : table)
        setColour(id, Colour(argb));
}

juce::Typeface::Ptr ZNLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    // Only the exact style "Bold" is bold; "Italic" and "Bold Italic" use the regular face.
    juce::Typeface::Ptr face = font.getTypefaceStyle() == "Bold" ? boldTypeface() : regularTypeface();
    if (face != nullptr)
        return face;
    return juce::LookAndFeel_V4::getTypefaceForFont(font);
}

int ZNLookAndFeel::getDefaultScrollbarWidth()
{
    return 5;
}

void ZNLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                         const juce::Colour& backgroundColour, bool isHighlighted, bool)
{
    juce::Colour colour = backgroundColour;
    // Hover replaces the given colour with a dark grey, 30 percent of the way from black to 0xe6,
    // about 69 per channel. A button that is toggled on keeps its colour.
    if (isHighlighted && !button.getToggleState())
        colour = juce::Colour(ZNColours::black).interpolatedWith(juce::Colour(ZNColours::brightText), 0.3f);
    g.setColour(colour);
    g.fillRoundedRectangle(0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), 4.0f);
}

juce::Font ZNLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return fontForStyle("Regular", 28.0f);
}

void ZNLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted,
                                     bool isDown)
{
    const float tick = 30.800001f;
    drawTickBox(g, button, 4.0f, ((float) button.getHeight() - tick) * 0.5f, tick, tick, button.getToggleState(),
                button.isEnabled(), isHighlighted, isDown);

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(g.getCurrentFont().withHeight(28.0f));
    // Comes after setColour, because the opacity applies to the colour already set. Only the text
    // dims: drawTickBox ignores the enabled flag.
    if (!button.isEnabled())
        g.setOpacity(0.5f);

    // The text starts at 31 + 8 = 39 and leaves 2 units free on the right, so a 100-wide button
    // has 59 for it. The limits at 0 keep a narrow button from passing a negative width.
    const int textX = juce::roundToInt(tick) + 8;
    const int textWidth = std::max(0, std::max(0, button.getWidth() - textX) - 2);
    drawFittedTextInReadingOrder(g, button.getButtonText(), { textX, 0, textWidth, button.getHeight() },
                                 juce::Justification::centredLeft, 1, 1.0f);
}

void ZNLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const juce::Font font = getTextButtonFont(button, button.getHeight());
    g.setFont(font);
    g.setColour(button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                          : juce::TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    // The insets follow the button's size. For 100 x 40 the corner size is 20, so a free side gets
    // 2 + 20 / 2 = 12 and a side joined to a neighbour 2 + 20 / 4 = 7, both under the cap of
    // round(28 * 0.6) = 17. Two free sides leave 76 units for the text.
    const int yIndent = std::min(4, button.proportionOfHeight(0.3f));
    const int cornerSize = std::min(button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    if (textWidth > 0)
        drawFittedTextInReadingOrder(g, button.getButtonText(),
                                     { leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2 },
                                     juce::Justification::centred, 2);
}

int ZNLookAndFeel::getTextButtonWidthToFitText(juce::TextButton& button, int buttonHeight)
{
    const juce::Font font = getTextButtonFont(button, buttonHeight);
    // Adds one button height as total side margin: at height 40 that is 20 a side, more than the
    // 12 drawButtonText takes. Rounding up keeps a fractional text width from being squeezed.
    return static_cast<int>(std::ceil(stringWidthInReadingOrder(font, button.getButtonText()))) + buttonHeight;
}

void ZNLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    const float alpha = label.isEnabled() ? 1.0f : 0.5f;
    if (!label.isBeingEdited())
    {
        const juce::Font font = getLabelFont(label);
        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(font);
        const auto textArea = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
        // As many whole lines as fit, at least one: an area 60 high with a font of 28 gives 2, and
        // one of 20 still gives 1.
        const int lines = std::max(1, static_cast<int>(static_cast<float>(textArea.getHeight()) / font.getHeight()));
        drawFittedTextInReadingOrder(g, label.getText(), textArea, label.getJustificationType(), lines,
                                     label.getMinimumHorizontalScale());
        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    }
    else if (label.isEnabled())
        g.setColour(label.findColour(juce::Label::outlineColourId));
    g.drawRect(label.getLocalBounds());
}

void ZNLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                bool ticked, bool, bool, bool)
{
    if (ticked)
    {
        g.setColour(component.findColour(juce::ToggleButton::tickColourId));
        const auto tick = getTickShape(0.75f);
        // The tick is stretched to fill an area inset by 4 at the sides and 5 above and below,
        // 22.8 x 20.8 for the 30.8 box, so that it clears the outline, which is inset by 3. A tiny
        // box gives zero sizes, not negative ones.
        g.fillPath(tick, tick.getTransformToScaleToFit(x + 4.0f, y + 5.0f, std::max(0.0f, w - 8.0f),
                                                       std::max(0.0f, h - 10.0f), false));
    }
    g.setColour(component.findColour(juce::ToggleButton::tickDisabledColourId));
    g.drawRoundedRectangle(x + 3.0f, y + 3.0f, std::max(0.0f, w - 6.0f), std::max(0.0f, h - 6.0f), 3.0f, 1.0f);
}

int ZNLookAndFeel::getAlertWindowButtonHeight()
{
    return 40;
}

juce::Font ZNLookAndFeel::getAlertWindowTitleFont()
{
    return fontForStyle("Bold", 44.0f);
}

juce::Font ZNLookAndFeel::getAlertWindowMessageFont()
{
    return fontForStyle("Regular", 44.0f);
}

void ZNLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    g.fillRect(0, 0, width, height);
}

// Empty, so a corner resizer paints nothing; its mouse handling is the component's own and still
// works.
void ZNLookAndFeel::drawCornerResizer(juce::Graphics&, int, int, bool, bool) {}
} // namespace velmora
