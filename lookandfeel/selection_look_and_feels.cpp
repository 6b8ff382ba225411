/*
 * Paints two kinds of toggle button as a rounded fill with one line of text over it. Nothing is
 * stored here: fill strength, font weight and, in the first kind, text colour are worked out from
 * the button's toggle state at each paint, and labels go through the reading-order helpers so that
 * right-to-left names draw correctly.
 */
#include "lookandfeel/selection_look_and_feels.h"

#include "lookandfeel/reading_order.h"

namespace velmora
{
namespace
{
constexpr float itemCorner = 10.0f;

juce::uint8 fillAlpha(const juce::Button& button, bool isDown)
{
    // Tested before the toggle state, so a held button shows half strength either way: an on
    // button drops from 0xff to 0x80, an off one rises from 0 to 0x80.
    if (isDown)
        return 0x80;
    return button.getToggleState() ? 0xff : 0x00;
}

juce::Font styled(juce::Font font, bool bold)
{
    // Only the height of the given font survives in the bold case.
    return bold ? fontForStyle("Bold", font.getHeight()) : font;
}
} // namespace

void SelectionToggleLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                      bool, bool isDown)
{
    // The literal has no alpha byte, so it is fully transparent until withAlpha supplies one.
    g.setColour(juce::Colour(0xf1d154u).withAlpha(fillAlpha(button, isDown)));
    g.fillRoundedRectangle(button.getLocalBounds().toFloat(), itemCorner);
}

juce::Font SelectionToggleLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return fontForStyle("Regular", 28.0f);
}

void SelectionToggleLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    g.setFont(styled(getTextButtonFont(button, button.getHeight()), on));
    g.setColour(juce::Colour(on ? ZNColours::accent : ZNColours::text));
    // One line at scale 1.0: a long label is shortened, not squeezed or wrapped.
    drawFittedTextInReadingOrder(g, button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1,
                                 1.0f);
}

void SettingToggleLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                                    bool isDown)
{
    g.setColour(juce::Colour(0x4c4c4cu).withAlpha(fillAlpha(button, isDown)));
    g.fillRoundedRectangle(button.getLocalBounds().toFloat(), itemCorner);
}

juce::Font SettingToggleLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return fontForStyle("Regular", 28.0f);
}

void SettingToggleLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    g.setFont(on ? fontForStyle("Bold", 28.0f) : fontForStyle("Regular", 28.0f));
    // The same colour serves on and off, made opaque whatever alpha was set for it.
    g.setColour(button.findColour(juce::TextButton::textColourOnId).withAlpha(juce::uint8(0xff)));
    // Keeps 20 pixels free at each side; a button 30 wide would give -10, so the width stops at 0.
    drawFittedTextInReadingOrder(g, button.getButtonText(),
                                 { 20, 0, std::max(button.getWidth() - 40, 0), button.getHeight() },
                                 juce::Justification::left, 1, 1.0f);
}
} // namespace velmora
