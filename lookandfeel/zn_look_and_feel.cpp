#include "lookandfeel/zn_look_and_feel.h"

#include <velmora_font_resources.h>

#include <iostream>

namespace velmora
{
namespace
{
juce::Typeface::Ptr makeTypeface(const char* data, int size)
{
    juce::Typeface::Ptr face = juce::Typeface::createSystemTypefaceFor(data, (size_t) size);
    // FreeType refuses data it cannot read; a face without a name is such a refusal.
    if (face == nullptr || face->getName().isEmpty())
        return nullptr;
    return face;
}

juce::Font fontFrom(const juce::Typeface::Ptr& face)
{
    return face != nullptr ? juce::Font(face) : juce::Font();
}
} // namespace

juce::Typeface::Ptr regularTypeface()
{
    static const juce::Typeface::Ptr face =
        makeTypeface(VelmoraFontResources::NimbusSansRegular_otf, VelmoraFontResources::NimbusSansRegular_otfSize);
    return face;
}

juce::Typeface::Ptr boldTypeface()
{
    static const juce::Typeface::Ptr face =
        makeTypeface(VelmoraFontResources::NimbusSansBold_otf, VelmoraFontResources::NimbusSansBold_otfSize);
    return face;
}

juce::Colour modulationColour(int index)
{
    switch (index)
    {
        case 1: return juce::Colour(0xff21bd65);
        case 2: return juce::Colour(0xffe03a1b);
        case 3: return juce::Colour(0xff317fe5);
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

    std::cout << "WARNING: font style not found" << std::endl;
    return fontFrom(regularTypeface()).withHeight(14.0f);
}

juce::LookAndFeel_V4::ColourScheme ZNLookAndFeel::velmoraColourScheme()
{
    return {0xff1e1e1e, 0xff323232, 0xff1e1e1e, 0xff989898, 0xffffffff,
            0xffa2a2a2, 0xffffffff, 0xff4f4f4f, 0xffffffff};
}

ZNLookAndFeel::ZNLookAndFeel()
{
    setColourScheme(velmoraColourScheme());

    using namespace juce;
    const std::pair<int, uint32> table[] = {
        {ResizableWindow::backgroundColourId, 0xff1a1a1a},
        {AlertWindow::backgroundColourId, 0xff1a1a1a},
        {AlertWindow::textColourId, ZNColours::text},
        {AlertWindow::outlineColourId, 0xff1a1a1a},
        {TextEditor::backgroundColourId, 0xff555555},
        {PopupMenu::backgroundColourId, 0xff1a1a1a},
        {PopupMenu::textColourId, ZNColours::text},
        {PopupMenu::highlightedBackgroundColourId, ZNColours::accent},
        {TooltipWindow::backgroundColourId, 0xff1a1a1a},
        {ComboBox::backgroundColourId, 0xff000000},
        {ComboBox::textColourId, ZNColours::text},
        {TextButton::buttonColourId, 0xff555555},
        {TextButton::textColourOnId, ZNColours::brightText},
        {ToggleButton::textColourId, ZNColours::brightText},
        {ToggleButton::tickColourId, ZNColours::brightText},
        {ToggleButton::tickDisabledColourId, ZNColours::brightText},
        {ListBox::backgroundColourId, 0xff1a1a1a},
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
    if (!button.isEnabled())
        g.setOpacity(0.5f);

    const int textX = juce::roundToInt(tick) + 8;
    g.drawFittedText(button.getButtonText(),
                     textX, 0, std::max(0, std::max(0, button.getWidth() - textX) - 2), button.getHeight(),
                     juce::Justification::centredLeft, 1, 1.0f);
}

void ZNLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                bool ticked, bool, bool, bool)
{
    if (ticked)
    {
        g.setColour(component.findColour(juce::ToggleButton::tickColourId));
        const auto tick = getTickShape(0.75f);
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

void ZNLookAndFeel::drawCornerResizer(juce::Graphics&, int, int, bool, bool) {}
} // namespace velmora
