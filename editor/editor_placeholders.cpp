/*
 * Paints a named coloured rectangle for each slot and counts refreshes made while a page is
 * visible; popups add keyboard focus and a call that raises and shows them.
 */
#include "editor/editor_placeholders.h"

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
namespace
{
constexpr float kNameHeight = 40.0f; // design units
} // namespace

PlaceholderPanel::PlaceholderPanel(const juce::String& name, juce::Colour fillColour) : fill(fillColour)
{
    setName(name);
    // JUCE skips painting what lies behind an opaque component, so the flag is set only when the
    // fill covers every pixel.
    setOpaque(fill.isOpaque());
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void PlaceholderPanel::paint(juce::Graphics& g)
{
    g.fillAll(fill);
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.drawRect(getLocalBounds(), 3);
    g.setColour(juce::Colour(ZNColours::text));
    g.setFont(fontForStyle("Regular", kNameHeight));
    // Tall panels start their name below the 19 units the top CV strip overlaps.
    const auto area = getLocalBounds().reduced(12).withTrimmedTop(getHeight() > 200 ? 20 : 0);
    g.drawFittedText(getName(), area, juce::Justification::centredTop, 2, 0.8f);
}

void PlaceholderPage::refresh()
{
    if (!isVisible())
        return;
    ++refreshCount;
}

PlaceholderPopup::PlaceholderPopup(const juce::String& title) : PlaceholderPanel(title, juce::Colour(ZNColours::panel))
{
    // Undoes the base constructor's refusal of focus, which would stop a popup from receiving
    // keys.
    setWantsKeyboardFocus(true);
}

void PlaceholderPopup::show()
{
    toFront(true);
    setVisible(true);
}
} // namespace velmora
