#include "editor/editor_placeholders.h"

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
namespace
{
constexpr juce::uint32 kTextColour = 0xffd9d8d6;
constexpr float kNameHeight = 40.0f; // design units
} // namespace

PlaceholderPanel::PlaceholderPanel(const juce::String& name, juce::Colour fillColour) : fill(fillColour)
{
    setName(name);
    setOpaque(fill.isOpaque());
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void PlaceholderPanel::paint(juce::Graphics& g)
{
    g.fillAll(fill);
    g.setColour(juce::Colour(0xff0a0a0a));
    g.drawRect(getLocalBounds(), 3);
    g.setColour(juce::Colour(kTextColour));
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

PlaceholderTopMenu::PlaceholderTopMenu() : PlaceholderPanel("Top menu", juce::Colour(0xff1a1a1a))
{
    for (auto* b : { &undoButton, &redoButton })
    {
        b->setWantsKeyboardFocus(false);
        b->setEnabled(false);
        b->setAlpha(0.5f);
        addAndMakeVisible(b);
    }
}

void PlaceholderTopMenu::resized()
{
    const int h = getHeight();
    undoButton.setBounds(getWidth() - 360, h / 8, 160, h * 3 / 4);
    redoButton.setBounds(getWidth() - 190, h / 8, 160, h * 3 / 4);
}

PlaceholderPopup::PlaceholderPopup(const juce::String& title) : PlaceholderPanel(title, juce::Colour(0xff2d2a26))
{
    setWantsKeyboardFocus(true);
}

void PlaceholderPopup::show()
{
    toFront(true);
    setVisible(true);
}
} // namespace velmora
