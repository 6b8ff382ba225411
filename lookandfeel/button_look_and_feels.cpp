/*
 * Paints the buttons through JUCE's look-and-feel callbacks: for a text button JUCE calls
 * drawButtonBackground first and drawButtonText second, on the same Graphics, so the label lands
 * on top. Positions are worked out from the button's size at each paint, and toggle, press and
 * enabled state are read then too. The objects themselves hold only colours, images and a
 * justification, which is why one object can serve many buttons. Side indents for text come from
 * sideIndent, and every label is drawn by drawFittedTextInReadingOrder.
 */
#include "lookandfeel/button_look_and_feels.h"

#include "lookandfeel/look_helpers.h"
#include "lookandfeel/reading_order.h"
#include "lookandfeel/widget_images.h"

namespace velmora
{
namespace
{

using look::max0;

// The colour with alpha 0xcc while `dimmed`, else opaque.
juce::Colour pressedAlpha(juce::uint32 argb, bool dimmed)
{
    // Colour::withAlpha has a float and an 8-bit overload; the cast selects the 0 to 255 one, as
    // the int from the conditional would be ambiguous.
    return juce::Colour(argb).withAlpha(static_cast<juce::uint8>(dimmed ? 0xcc : 0xff));
}

// A connected edge gets about half the indent, since it has no rounded end to clear. With corner
// 20 a free side gets 2 + 20 / 2 = 12 and a connected one 2 + 20 / 4 = 7, unless capF is smaller.
int sideIndent(int capF, int corner, bool connected) { return juce::jmin(capF, 2 + corner / (connected ? 4 : 2)); }

// Images are drawn with the opacity of the colour last set on g, so callers set a colour first;
// its alpha fades the icon, while its red, green and blue have no effect.
void drawIcon(juce::Graphics& g, const juce::Image& icon, juce::Rectangle<float> square)
{
    // Without an image the accent square simply stays empty.
    if (!icon.isValid())
        return;
    // The larger vertical margin makes the icon slot wider than high: a 24 by 24 square leaves 16
    // by 12. max0 keeps tiny buttons from giving a negative size.
    const juce::Rectangle<float> area(square.getX() + 4.0f, square.getY() + 6.0f, max0(square.getWidth() - 8.0f),
                                      max0(square.getHeight() - 12.0f));
    // The image is stretched to the slot whatever its own proportions are, so icons have to be
    // prepared for a slot of this shape.
    g.drawImage(icon, area, juce::RectanglePlacement::stretchToFit);
}
} // namespace

// For a free-standing button of 200 by 40 with capF 27 and capY 5, yIndent is min(5, 12) = 5,
// corner is 20 and both sides are 12, which gives { 12, 5, 176, 30 }. Callers test for an empty
// result before they draw.
juce::Rectangle<int> insetTextArea(const juce::Button& button, int capF, int capY)
{
    const int w = button.getWidth(), h = button.getHeight();
    const int yIndent = juce::jmin(capY, juce::roundToInt(0.3 * h));
    const int corner = juce::jmin(w, h) / 2;
    const int left = sideIndent(capF, corner, button.isConnectedOnLeft());
    const int right = sideIndent(capF, corner, button.isConnectedOnRight());
    const int textWidth = w - left - right;
    // Reached on very small buttons: at 8 by 8, corner is 4 and both free sides take 4, so nothing
    // is left.
    if (textWidth <= 0)
        return {};
    return { left, yIndent, textWidth, h - 2 * yIndent };
}

// ---------------------------------------------------------------- settings switch

SettingsToggleButtonLookAndFeel::SettingsToggleButtonLookAndFeel(juce::uint32 off, juce::uint32 on, juce::uint32 knob)
    : offColour(off), onColour(on), knobColour(knob)
{
}

// Leaves 5 pixels free on all sides, so 60 by 30 gives a track of 50 by 20. knobArea builds on
// this result, and its fixed offsets assume the 5-pixel margin.
juce::Rectangle<float> SettingsToggleButtonLookAndFeel::trackArea(int w, int h)
{
    return { 5.0f, 5.0f, static_cast<float>(max0(w - 10)), static_cast<float>(max0(h - 10)) };
}

// The knob sits 2 pixels inside the track. For 60 by 30 its diameter is 20 - 4 = 16; off, it
// starts at 5 + 2 = 7, and on, at 50 + 5 - 16 - 2 = 37, so it ends at 53 where the track ends at
// 55.
juce::Rectangle<float> SettingsToggleButtonLookAndFeel::knobArea(int w, int h, bool on)
{
    const auto track = trackArea(w, h);
    const float d = max0(track.getHeight() - 4.0f);
    const float x = on ? track.getWidth() + 5.0f - d - 2.0f : 7.0f;
    return { x, 7.0f, d, d };
}

// Hover and press are ignored; the look changes only with the toggle state.
void SettingsToggleButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                           const juce::Colour&, bool, bool)
{
    const bool on = button.getToggleState();
    const auto track = trackArea(button.getWidth(), button.getHeight());
    g.setColour(on ? onColour : offColour);
    // A radius of half the height turns the track's ends into semicircles, which match the round
    // knob.
    g.fillRoundedRectangle(track, track.getHeight() * 0.5f);
    g.setColour(knobColour);
    g.fillEllipse(knobArea(button.getWidth(), button.getHeight(), on));
}

// ---------------------------------------------------------------- popup and filter buttons

PopupButtonLookAndFeel::PopupButtonLookAndFeel(juce::Image image) : icon(std::move(image)) {}

// For 200 by 40 and m = 8 the result starts at x = 200 - 40 + 8 = 168 and measures 24 by 24. The
// height comes from h and the width from the smaller side, so the two are equal when the button is
// at least as wide as it is high.
juce::Rectangle<float> PopupButtonLookAndFeel::iconSquare(int w, int h, float m)
{
    const float side = static_cast<float>(juce::jmin(w, h));
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    return { fw - side + m, m, max0(side - 2.0f * m), max0(fh - 2.0f * m) };
}

void PopupButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                                  bool isDown)
{
    const int w = button.getWidth(), h = button.getHeight();
    g.setColour(juce::Colour(ZNColours::panel));
    g.fillRoundedRectangle(button.getLocalBounds().toFloat(), 8.0f);
    const auto square = iconSquare(w, h, 0.2f * static_cast<float>(h));
    // The body is painted opaque beforehand, so on press the translucent square darkens towards
    // the panel colour.
    g.setColour(pressedAlpha(ZNColours::accent, isDown));
    g.fillRoundedRectangle(square, 4.0f);
    // Sets the icon's opacity for drawIcon, so the icon fades together with its square.
    g.setColour(pressedAlpha(ZNColours::text, isDown));
    drawIcon(g, icon, square);
}

// The width leaves out half the button's height on the icon's side: at 200 by 40 the text box is
// 170 by 30. The justification is read from the public member at each paint, so an owner can
// change it without a subclass.
void PopupButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    const int w = button.getWidth(), h = button.getHeight();
    g.setFont(fontForStyle("Book", 30.0f));
    g.setColour(pressedAlpha(ZNColours::text, isDown));
    drawFittedTextInReadingOrder(g, button.getButtonText(), { 5, 5, static_cast<int>(w - 0.5 * h) - 10, h - 10 },
                                 textJustification, 1, 0.0f);
}

// The check images are fetched once here, so painting only has to choose between them.
FilterButtonLookAndFeel::FilterButtonLookAndFeel(juce::Image image)
    : PopupButtonLookAndFeel(std::move(image)), uncheckedImage(filterUncheckedImage()),
      checkedImage(filterCheckedImage())
{
}

// Replaces the base version without calling it, so no dark body is painted. The wider margin of a
// quarter of the height gives a smaller square: 20 by 20 on a button 40 high, against 24 by 24 in
// the base class.
void FilterButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                                   bool isDown)
{
    const int w = button.getWidth(), h = button.getHeight();
    const auto square = iconSquare(w, h, 0.25f * static_cast<float>(h));
    g.setColour(pressedAlpha(ZNColours::accent, isDown));
    g.fillRoundedRectangle(square, 4.0f);
    // This alpha stays in force for the check image below as well, so both images fade on press.
    g.setColour(pressedAlpha(ZNColours::text, isDown));
    drawIcon(g, icon, square);

    // At h = 40 the check image is 15 by 15 at (20, 14), the fractions being cut off.
    const int side = static_cast<int>(0.38 * h);
    g.drawImageWithin(button.getToggleState() ? checkedImage : uncheckedImage, static_cast<int>(0.5 * h),
                      static_cast<int>(0.36 * h), side, side, juce::RectanglePlacement::fillDestination);
}

void FilterButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    const int w = button.getWidth(), h = button.getHeight();
    // Serves both as the font height and as the cap on the side indents.
    const int capF = static_cast<int>(0.65 * h);
    const int yIndent = juce::jmin(4, juce::roundToInt(0.3 * h));
    const int corner = juce::jmin(w, h) / 2;
    // The text starts to the right of the check mark.
    const int left = static_cast<int>(sideIndent(capF, corner, button.isConnectedOnLeft()) + 1.25 * h);
    const int right = sideIndent(capF, corner, button.isConnectedOnRight());
    // For 200 by 40, left is 12 + 50 = 62, clear of the check image that ends at 35; right is 12,
    // which leaves 126.
    const int textWidth = w - left - right;
    if (textWidth <= 0)
        return;
    g.setFont(fontForStyle("Book", static_cast<float>(capF)));
    g.setColour(pressedAlpha(ZNColours::text, isDown));
    drawFittedTextInReadingOrder(g, button.getButtonText(), { left, yIndent, textWidth, h - 2 * yIndent },
                                 juce::Justification::centredLeft, 2, 0.0f);
}

// ---------------------------------------------------------------- sort headers

void LibrarianSortButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                          const juce::Colour&, bool, bool isDown)
{
    // At h = 40 the arrow is b = 20 wide and high, with e = 10 free to its right, so it starts at
    // x = width - 30.
    const int h = button.getHeight();
    const int b = static_cast<int>(0.5 * h);
    const int e = static_cast<int>(0.5 * b);
    const float x0 = static_cast<float>(button.getWidth() - e - b);
    // The extra 2 pixels set the arrow slightly below the middle: at h = 40 it spans 12 to 32.
    const float t = static_cast<float>(e + 2);
    const float fb = static_cast<float>(b);
    juce::Path arrow;
    // Both triangles fill the same box, so the arrow flips in place when the state changes.
    if (button.getToggleState())
        arrow.addTriangle(x0, t + fb, x0 + 0.5f * fb, t, x0 + fb, t + fb);
    else
        arrow.addTriangle(x0, t, x0 + 0.5f * fb, t + fb, x0 + fb, t);
    g.setColour(pressedAlpha(ZNColours::text, isDown));
    g.fillPath(arrow);
}

// The offset of 1.25 h is the one the filter buttons use, although no check image is drawn here;
// labels of both kinds therefore start at the same x at equal size, as long as neither indent cap
// applies. A press fades only the arrow, not this text.
void LibrarianSortButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    const int yIndent = juce::jmin(4, juce::roundToInt(0.3 * h));
    const int corner = juce::jmin(w, h) / 2;
    const int left = static_cast<int>(sideIndent(28, corner, button.isConnectedOnLeft()) + 1.25 * h);
    const int right = sideIndent(28, corner, button.isConnectedOnRight());
    const int textWidth = w - left - right;
    if (textWidth <= 0)
        return;
    g.setFont(fontForStyle("Book", 28.0f));
    g.setColour(juce::Colour(ZNColours::text));
    drawFittedTextInReadingOrder(g, button.getButtonText(), { left, yIndent, textWidth, h - 2 * yIndent },
                                 juce::Justification::centredLeft, 2, 0.0f);
}

// ---------------------------------------------------------------- settings, tags, plain text

void SettingsLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                               bool isDown)
{
    // Here a press raises the alpha, from about half to full, where the other buttons fade.
    g.setColour(juce::Colour(0xff4c4c4c).withAlpha(static_cast<juce::uint8>(isDown ? 0xff : 0x80)));
    g.fillRoundedRectangle(button.getLocalBounds().toFloat(), 13.25f);
}

// The height argument is ignored. drawButtonText takes its font from here, so an override in a
// subclass changes the painted text too, and JUCE's default width calculation for text buttons
// asks the same method.
juce::Font SettingsLookAndFeel::getTextButtonFont(juce::TextButton&, int) { return fontForStyle("Book", 28.0f); }

void SettingsLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont(getTextButtonFont(button, button.getHeight()));
    // The "on" text colour is used in both toggle states, and any transparency the owner gave it
    // is overridden.
    g.setColour(button.findColour(juce::TextButton::textColourOnId).withAlpha(static_cast<juce::uint8>(0xff)));
    drawFittedTextInReadingOrder(g, button.getButtonText(), { 20, 0, button.getWidth() - 40, button.getHeight() },
                                 juce::Justification::centred, 1, 1.0f);
}

void TagButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                                bool isDown)
{
    // A disabled tag looks the same as a pressed one. drawButtonText repeats this test, and the
    // two must agree for body and label to fade together.
    const bool dim = isDown || !button.isEnabled();
    // findColour looks at the button's own colours before those of the look-and-feel, so
    // differently coloured tags can share this object.
    const auto colour = button.findColour(button.getToggleState() ? juce::TextButton::buttonOnColourId
                                                                  : juce::TextButton::buttonColourId);
    // withAlpha replaces the alpha instead of scaling it, so a translucent colour from the owner
    // is still painted opaque at rest.
    g.setColour(colour.withAlpha(static_cast<juce::uint8>(dim ? 0x80 : 0xff)));
    g.fillRoundedRectangle(button.getLocalBounds().toFloat(), 10.0f);
}

void TagButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    const bool dim = isDown || !button.isEnabled();
    const auto colour = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                                  : juce::TextButton::textColourOffId);
    g.setFont(fontForStyle("Book", 28.0f));
    g.setColour(colour.withAlpha(static_cast<juce::uint8>(dim ? 0x80 : 0xff)));
    drawFittedTextInReadingOrder(g, button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1,
                                 1.0f);
}

// With no background, the text's alpha is the only sign of a press. There is no side indent, so
// the label may use the full width.
void TransparentButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    const int w = button.getWidth(), h = button.getHeight();
    const int yIndent = juce::jmin(4, juce::roundToInt(0.3 * h));
    g.setFont(fontForStyle("Book", 28.0f));
    g.setColour(pressedAlpha(ZNColours::text, isDown));
    drawFittedTextInReadingOrder(g, button.getButtonText(), { 0, yIndent, w, h - 2 * yIndent },
                                 juce::Justification::centred, 2, 0.0f);
}

// ---------------------------------------------------------------- icon, layer, preset name

IconTextButtonLookAndFeel::IconTextButtonLookAndFeel(juce::Image image) : icon(std::move(image)) {}

void IconTextButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                     bool, bool)
{
    // Stays in force for the rest of the button's painting.
    g.setOpacity(button.getToggleState() ? 1.0f : 77.0f / 255.0f);
    // At h = 40 the icon is 19 by 19 at (32, 11); its place depends on the height alone, not on
    // the width.
    const double h = button.getHeight();
    const int side = static_cast<int>(0.49 * h);
    g.drawImageWithin(icon, static_cast<int>(0.8 * h), static_cast<int>(0.29 * h), side, side,
                      juce::RectanglePlacement::fillDestination);
}

void IconTextButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int capF = static_cast<int>(0.68 * button.getHeight());
    const auto area = insetTextArea(button, capF, 5);
    if (area.isEmpty())
        return;
    g.setFont(fontForStyle("Book", static_cast<float>(capF)));
    // setColour replaces the opacity the background left behind, so the dimming must be repeated
    // here. 0x4d is 77, the same alpha as the icon's 77 / 255.
    g.setColour(juce::Colour(ZNColours::text).withAlpha(static_cast<juce::uint8>(button.getToggleState() ? 0xff : 0x4d)));
    drawFittedTextInReadingOrder(g, button.getButtonText(), area, juce::Justification::centred, 2, 0.0f);
}

void LayerButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                                  bool)
{
    // An inactive tab gets no background at all; only its label, in the accent colour, is visible.
    if (!button.getToggleState())
        return;
    g.setColour(juce::Colour(ZNColours::text));
    // The bar takes the lowest 2 pixels and stops 18 short of both sides: a tab 100 wide gets a
    // bar of 64. Below a width of 36, max0 makes it empty instead of negative.
    g.fillRect(18, button.getHeight() - 2, max0(button.getWidth() - 36), 2);
}

void LayerButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    const int yIndent = juce::jmin(4, juce::roundToInt(0.3 * h));
    g.setFont(fontForStyle("Book", 28.0f));
    g.setColour(juce::Colour(button.getToggleState() ? ZNColours::text : ZNColours::accent));
    drawFittedTextInReadingOrder(g, button.getButtonText(), { 0, yIndent, w, h - 2 * yIndent },
                                 juce::Justification::centred, 2, 0.0f);
}

void VelmoraPresetNameButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto area = insetTextArea(button, 30, 4);
    if (area.isEmpty())
        return;
    g.setFont(fontForStyle("Book", 30.0f));
    // The press is read from the button itself because both flags are left unnamed. With an empty
    // background this fade is the only press feedback.
    g.setColour(pressedAlpha(ZNColours::text, button.getState() == juce::Button::buttonDown));
    drawFittedTextInReadingOrder(g, button.getButtonText(), area, juce::Justification::centred, 1, 0.0f);
}

// ---------------------------------------------------------------- CV menu rows

void VelmoraCVMenuCheckboxLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                                                        bool isHighlighted, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    // The fade follows the mouse being over the row, not the press; the last flag is ignored.
    g.setColour(pressedAlpha(ZNColours::accent, isHighlighted));
    if (button.getToggleState())
        g.fillRoundedRectangle(13.0f, 0.0f, max0(static_cast<float>(w - 26)), static_cast<float>(h), 9.275f);
    g.setColour(pressedAlpha(ZNColours::text, isHighlighted));
    g.setFont(fontForStyle("Book", 28.0f));
    // The text starts 26 pixels inside the pill and ends at its right edge: in a row 200 wide the
    // pill spans 13 to 187 and the text 39 to 187. The text keeps this place when the row is not
    // selected.
    drawFittedTextInReadingOrder(g, button.getButtonText(), { 39, 0, max0((w - 26) - 26), h },
                                 juce::Justification::centredLeft, 1, 0.0f);
}
} // namespace velmora
