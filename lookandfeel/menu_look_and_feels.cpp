/*
 * Draws the text menus, combo boxes, option rows and grouped buttons, and supplies the fonts and
 * sizes JUCE asks for when laying them out. The constructors register colours that the drawing
 * code later reads back with findColour, so a colour set on a single button or box takes
 * precedence. A combo box goes through several calls: positionComboBoxText places its label,
 * drawComboBox paints the box around it, and the popup methods measure and paint the list. Apart
 * from those colours, the only state is an image in two of the classes. Layout is in fixed pixels,
 * partly clamped for small controls.
 */
#include "lookandfeel/menu_look_and_feels.h"

#include "lookandfeel/filmstrip.h"
#include "lookandfeel/look_helpers.h"
#include "lookandfeel/reading_order.h"

namespace velmora
{
namespace
{

using look::max0;

// Replaces the colour's alpha instead of scaling it: 0xff4c4c4c with alpha 128 becomes 0x804c4c4c.
juce::Colour withAlphaByte(juce::uint32 argb, juce::uint8 alpha) { return juce::Colour(argb).withAlpha(alpha); }

void setMenuTextColours(juce::LookAndFeel& lf)
{
    // drawMenuText reads only the "off" colour, so this half-transparent one has no effect on text
    // drawn through it.
    lf.setColour(juce::TextButton::textColourOnId, juce::Colour(0x80e6e6e6));
    lf.setColour(juce::TextButton::textColourOffId, juce::Colour(ZNColours::brightText));
}

// The three menu classes share their text drawing; only the font source, area and
// justification differ.
void drawMenuText(juce::Graphics& g, juce::TextButton& button, const juce::Font& font, juce::Rectangle<int> area,
                  juce::Justification justification, bool isDown)
{
    g.setFont(font);
    g.setColour(button.findColour(juce::TextButton::textColourOffId));
    // Has to come after setColour, which would reset the opacity. Disabled and pressed buttons
    // look the same.
    if (!button.isEnabled() || isDown)
        g.setOpacity(0.5f);
    drawFittedTextInReadingOrder(g, button.getButtonText(), area, justification, 1, 1.0f);
}
} // namespace

// ---------------------------------------------------------------- menus

PresetsMenuLookAndFeel::PresetsMenuLookAndFeel() { setMenuTextColours(*this); }

juce::Font PresetsMenuLookAndFeel::getTextButtonFont(juce::TextButton&, int) { return fontForStyle("Regular", 28.0f); }

void PresetsMenuLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    // Takes the font from getTextButtonFont, so that drawing agrees with whatever JUCE measures
    // through that method.
    drawMenuText(g, button, getTextButtonFont(button, button.getHeight()), button.getLocalBounds(),
                 juce::Justification::centredLeft, isDown);
}

ActionMenuLookAndFeel::ActionMenuLookAndFeel() { setMenuTextColours(*this); }

void ActionMenuLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                 bool isHighlighted, bool)
{
    // A disabled row gets no bar even under the mouse, and a row at rest paints no background at
    // all.
    if (!button.isEnabled() || !isHighlighted)
        return;
    g.setColour(juce::Colour(ZNColours::accent));
    // Leaves 2 px free above and below: in a row 50 high the bar covers rows 2 to 47, so bars of
    // touching rows would be 4 px apart.
    g.fillRect(0, 2, button.getWidth(), button.getHeight() - 4);
}

juce::Font ActionMenuLookAndFeel::getTextButtonFont(juce::TextButton&, int) { return fontForStyle("Regular", 28.0f); }

void ActionMenuLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    // Insets the text by 25 px on the left and 11 px on the right, so a 200 px button has its text
    // between 25 and 189.
    drawMenuText(g, button, getTextButtonFont(button, button.getHeight()),
                 { 25, 0, button.getWidth() - 36, button.getHeight() }, juce::Justification::centredLeft, isDown);
}

SaveMenuLookAndFeel::SaveMenuLookAndFeel() { setMenuTextColours(*this); }

juce::Font SaveMenuLookAndFeel::getTextButtonFont(juce::TextButton&, int) { return fontForStyle("Regular", 28.0f); }

void SaveMenuLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    // Names the font directly rather than calling getTextButtonFont; both must be changed together
    // to keep drawing and measuring in step.
    drawMenuText(g, button, fontForStyle("Regular", 28.0f), button.getLocalBounds(), juce::Justification::centred,
                 isDown);
}

// ---------------------------------------------------------------- combo boxes

ComboBoxMenuLookAndFeel::ComboBoxMenuLookAndFeel()
{
    // ModComboBoxLookAndFeel::drawComboBox fills the square behind its arrow with this colour
    // rather than drawing an outline with it.
    setColour(juce::ComboBox::outlineColourId, juce::Colour(ZNColours::accent));
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(ZNColours::panel));
    // The menu window itself is transparent; drawPopupMenuBackgroundWithOptions fills it.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x00000000));
}

juce::Font ComboBoxMenuLookAndFeel::getComboBoxFont(juce::ComboBox&) { return fontForStyle("Book", 28.0f); }

juce::Font ComboBoxMenuLookAndFeel::getPopupMenuFont() { return fontForStyle("Book", 28.0f); }

juce::PopupMenu::Options ComboBoxMenuLookAndFeel::getOptionsForComboBoxPopupMenu(juce::ComboBox& box,
                                                                               juce::Label& label)
{
    return ZNLookAndFeel::getOptionsForComboBoxPopupMenu(box, label);
}

void ComboBoxMenuLookAndFeel::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                                                 const juce::PopupMenu::Options&)
{
    g.setColour(juce::Colour(ZNColours::panel));
    g.fillRect(0, 0, width, height);
}

void ComboBoxMenuLookAndFeel::drawPopupMenuItemWithOptions(juce::Graphics& g, const juce::Rectangle<int>& area,
                                                           bool isHighlighted, const juce::PopupMenu::Item& item,
                                                           const juce::PopupMenu::Options&)
{
    const int x = area.getX(), y = area.getY(), aw = area.getWidth(), ah = area.getHeight();
    const int m = juce::jmin(aw, 10);
    // Takes up to 10 px off each side without going below zero. A width of 200 gives m = 10 and
    // inner = 180; a width of 15 gives m = 10 and inner = 15 - 10 - 5 = 0.
    const int inner = aw - m - juce::jmin(aw - m, 10);
    if (isHighlighted)
    {
        g.setColour(juce::Colour(ZNColours::accent));
        g.fillRoundedRectangle(juce::Rectangle<int>(x + m, y, inner, ah).toFloat(), 6.0f);
    }
    g.setFont(getPopupMenuFont());
    g.setColour(juce::Colour(ZNColours::text));
    const int indent = juce::jmin(inner, 10);
    // Only the item's text is used, so ticks, icons, shortcut text and the enabled state don't
    // show. With a width of 200 the text starts 20 px in and is 170 px wide.
    drawFittedTextInReadingOrder(g, item.text, { x + m + indent, y, inner - indent, ah },
                                 juce::Justification::centredLeft, 1);
}

void ComboBoxMenuLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool, int standardMenuItemHeight,
                                                        int& idealWidth, int& idealHeight)
{
    juce::Font font = getPopupMenuFont();
    int itemHeight;
    if (standardMenuItemHeight < 1)
    {
        // With no standard height the row follows the font: a font height of 28 gives 36.4,
        // rounded to 36, and an ideal height of 46 after the 10 px added below.
        itemHeight = juce::roundToInt(font.getHeight() * 1.3f);
    }
    else
    {
        itemHeight = standardMenuItemHeight;
        // The factor is 1 / 1.3, the inverse of the ratio used above, so a font too tall for the
        // row is shrunk to fit it. A standard height of 30 allows a font height of about 23.1.
        const float largest = static_cast<float>(standardMenuItemHeight) * 0.7692308f;
        if (font.getHeight() > largest)
            font.setHeight(juce::jlimit(0.1f, 10000.0f, largest));
    }
    idealHeight = itemHeight + 10;
    // Rounds the text width up so that no fraction of a pixel is lost, then adds twice the row
    // height. Text 120.3 wide in a row 46 high asks for 121 + 92 = 213. That leaves room for the
    // 30 px of margins and indent in drawPopupMenuItemWithOptions.
    idealWidth = static_cast<int>(std::ceil(stringWidthInReadingOrder(font, text))) + 2 * idealHeight;
}

void ModComboBoxLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                          juce::ComboBox& box)
{
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);

    // While the list is open, the square changes from the outline colour to the background colour
    // and the whole box gains an outline.
    juce::Colour square = box.findColour(juce::ComboBox::outlineColourId);
    if (box.isPopupActive())
    {
        g.setColour(juce::Colour(ZNColours::text));
        g.drawRoundedRectangle(0.0f, 0.0f, w, h, 8.0f, 2.0f);
        square = juce::Colour(ZNColours::background);
    }
    // The right edge, sx + sw, comes to width - 4 whatever the height. A 200 x 40 box gives sx =
    // 166 and sw = 30, and the square covers 166 to 196 across and 4 to 36 down.
    const int sx = width + 6 - height;
    const int sw = height - 10;
    g.setColour(square);
    g.fillRoundedRectangle(static_cast<float>(sx), 4.0f, static_cast<float>(sw), h - 8.0f, 4.0f);

    // Vertical middle of the square. For the same 200 x 40 box cy is 20, and the chevron runs from
    // (169, 18) down to (181, 23) and back up to (193, 18).
    const int cy = (height - 8) / 2 + 4;
    juce::Path chevron;
    chevron.startNewSubPath(static_cast<float>(sx + 3), static_cast<float>(cy - 2));
    chevron.lineTo(static_cast<float>(sx + sw / 2), static_cast<float>(cy + 3));
    chevron.lineTo(static_cast<float>(sx + sw - 3), static_cast<float>(cy - 2));
    g.setColour(box.findColour(juce::ComboBox::arrowColourId).withAlpha(box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath(chevron, juce::PathStrokeType(2.0f));
}

void ModComboBoxLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    label.setBounds(15, 1, box.getWidth() - 30, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

PopupComboBoxLookAndFeel::PopupComboBoxLookAndFeel(juce::Image image) : arrow(std::move(image)) {}

void PopupComboBoxLookAndFeel::drawComboBox(juce::Graphics& g, int, int, bool isButtonDown, int, int, int,
                                            int buttonH, juce::ComboBox& box)
{
    const float w = static_cast<float>(box.getWidth()), h = static_cast<float>(box.getHeight());
    if (box.isPopupActive())
    {
        g.setColour(juce::Colour(ZNColours::text));
        // The outline of an open box is what remains of this fill after the panel colour is laid
        // over it 2 px further in.
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);
        g.setColour(juce::Colour(ZNColours::panel));
        g.fillRoundedRectangle(2.0f, 2.0f, max0(w - 4.0f), max0(h - 4.0f), 4.0f);
    }
    else
    {
        g.setColour(juce::Colour(ZNColours::panel));
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);
    }
    // The arrow's square is cut from the right end, with a margin of a fifth of the button height.
    // A 200 x 40 box with buttonH 40 gives side = 40 and r = 8, so the square sits at (168, 8) and
    // measures 24 x 24.
    const float side = juce::jmin(static_cast<float>(buttonH), w);
    const float r = 0.2f * static_cast<float>(buttonH);
    const juce::Rectangle<float> squareArea(w - side + r, r, max0(side - 2.0f * r), max0(h - 2.0f * r));
    const juce::uint8 alpha = isButtonDown ? 204 : 255;
    g.setColour(withAlphaByte(ZNColours::accent, alpha));
    g.fillRoundedRectangle(squareArea, 4.0f);

    // The image is drawn with the current colour's opacity, so this line is what dims the arrow
    // while the button is down.
    g.setColour(withAlphaByte(ZNColours::text, alpha));
    if (!arrow.isValid() || g.getClipBounds().isEmpty())
        return;
    // Insets the arrow by 4 px across and 6 px down. The 24 x 24 square above leaves it 16 x 12 at
    // (172, 14), stretched without regard to its proportions.
    const juce::Rectangle<float> target(squareArea.getX() + 4.0f, r + 6.0f, max0(squareArea.getWidth() - 8.0f),
                                        max0(squareArea.getHeight() - 12.0f));
    g.drawImage(arrow, target, juce::RectanglePlacement::stretchToFit);
}

void PopupComboBoxLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    const int w = box.getWidth(), h = box.getHeight();
    const int b = static_cast<int>(static_cast<float>(h) * 0.2f);
    // Keeps the label clear of a square as wide as the box is high, where the arrow goes. For 200
    // x 40, b is 8 and the label runs from 8 to 152; a box no wider than it is high gets a label
    // of zero width.
    label.setBounds(b, 0, max0(juce::jmin(w, w - h) - 2 * b), max0(h));
    label.setFont(getComboBoxFont(box));
    if (label.getJustificationType() != juce::Justification::centred)
        label.setJustificationType(juce::Justification::centred);
}

// ---------------------------------------------------------------- option rows

void PopupOptionLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                                  bool)
{
    const float w = static_cast<float>(button.getWidth()), h = static_cast<float>(button.getHeight());
    g.setColour(juce::Colour(ZNColours::panel));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);
    // Hover and press are tested before the toggle state, so a selected row loses its selection
    // shape while the mouse is over it. The wash at alpha 26 is about a tenth opaque.
    if (button.getState() != juce::Button::buttonNormal)
    {
        g.setColour(withAlphaByte(ZNColours::text, 26));
        g.fillRect(0.0f, 0.0f, w, h);
    }
    else if (button.getToggleState())
    {
        g.setColour(juce::Colour(ZNColours::selection));
        g.fillRoundedRectangle(12.0f, 4.0f, max0(w - 24.0f), max0(h - 8.0f), 8.0f);
    }
}

void PopupOptionLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    g.setFont(fontForStyle("Book", 30.0f));
    g.setColour(withAlphaByte(ZNColours::text, isDown ? 204 : 255));
    // The insets of 17 px at the sides and 4 px above and below are fixed, so the text doesn't
    // move when the row's background changes.
    drawFittedTextInReadingOrder(g, button.getButtonText(),
                                 { 17, 4, max0(button.getWidth() - 34), max0(button.getHeight() - 8) },
                                 juce::Justification::centredLeft, 1, 0.0f);
}

// ---------------------------------------------------------------- CV routing buttons

CVButtonLookAndFeel::CVButtonLookAndFeel(juce::Image image) : icon(std::move(image)) {}

void CVButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                               bool)
{
    constexpr float corner = 9.275001f;
    constexpr float squareCap = 31.800001f;
    const float w = static_cast<float>(button.getWidth()), h = static_cast<float>(button.getHeight());
    g.setColour(juce::Colour(ZNColours::panel));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, corner);

    const float cw = max0(w - 2.0f), ch = max0(h - 2.0f);
    if (button.hasFocusOutline())
    {
        g.setColour(juce::Colour(ZNColours::text));
        g.drawRoundedRectangle(1.0f, 1.0f, cw, ch, corner, 1.0f);
    }
    // The icon square takes at most squareCap from the right and loses 5.3 px on every side. A 200
    // x 40 button gives cw = 198, ch = 38 and m = 31.8, so the square starts at (172.5, 6.3) and
    // measures 21.2 x 27.4.
    const float m = juce::jmin(cw, squareCap);
    const juce::Rectangle<float> square(cw + 1.0f - m + 5.3f, 6.3f, max0(m - 10.6f), max0(ch - 10.6f));
    g.setColour(juce::Colour(ZNColours::background));
    g.fillRoundedRectangle(square, 5.3f);

    // Sets the opacity the icon is drawn with; its colours come from the image itself.
    g.setColour(juce::Colour(ZNColours::text));
    setFilmstripImageQuality(g);
    if (!icon.isValid() || g.getClipBounds().isEmpty())
        return;
    // Centred placement keeps the icon's proportions inside the square, which is often not as wide
    // as it is high. The y of 9.3 is the square's 6.3 plus the 3 px inset, so the two must change
    // together.
    g.drawImage(icon,
                { square.getX() + 3.0f, 9.3f, max0(square.getWidth() - 6.0f), max0(square.getHeight() - 6.0f) },
                juce::RectanglePlacement::centred);
}

juce::Font CVButtonLookAndFeel::getTextButtonFont(juce::TextButton&, int) { return fontForStyle("Book", 28.0f); }

// ---------------------------------------------------------------- button group

void ButtonGroupLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                                  bool isDown)
{
    // A press wins over the toggle state, so a button that is on drops from 255 to 128 while held.
    // At alpha 0 the fill is invisible and the parent shows through.
    const juce::uint8 alpha = isDown ? 128 : button.getToggleState() ? 255 : 0;
    g.setColour(withAlphaByte(0xff4c4c4c, alpha));
    g.fillRoundedRectangle(button.getLocalBounds().toFloat(), 10.0f);
}

juce::Font ButtonGroupLookAndFeel::getTextButtonFont(juce::TextButton&, int) { return fontForStyle("Book", 28.0f); }

void ButtonGroupLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont(getTextButtonFont(button, button.getHeight()));
    // Uses the "on" colour in both states, so only the background shows which button is selected.
    // The cast is needed because withAlpha takes either a byte or a float, and a plain int would
    // be ambiguous.
    g.setColour(button.findColour(juce::TextButton::textColourOnId).withAlpha(static_cast<juce::uint8>(255)));
    drawFittedTextInReadingOrder(g, button.getButtonText(), { 20, 0, button.getWidth() - 40, button.getHeight() },
                                 juce::Justification::centred, 1, 1.0f);
}
} // namespace velmora
