// Tab text as it is drawn: the top menu's page tabs and the preset panel's Library and Store
// tabs, on their panels' background, off and on. The design gives these colours, faint inactive
// tabs included, and they are kept; each one's contrast ratio (WCAG 2) is measured from the pixels.

#include "lookandfeel/button_look_and_feels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>

using namespace velmora;

namespace
{
double channelLuminance(juce::uint8 v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relativeLuminance(juce::Colour c)
{
    return 0.2126 * channelLuminance(c.getRed()) + 0.7152 * channelLuminance(c.getGreen())
           + 0.0722 * channelLuminance(c.getBlue());
}

double contrastRatio(juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (juce::jmax(la, lb) + 0.05) / (juce::jmin(la, lb) + 0.05);
}

// The drawn pixel that stands out most from the background: the core of the glyphs' strokes.
juce::Colour inkOf(const juce::Image& image, juce::Colour background)
{
    juce::Colour ink = background;
    double best = 1.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            if (const double r = contrastRatio(c, background); r > best)
            {
                best = r;
                ink = c;
            }
        }
    return ink;
}

// A tab on its panel: the panel's fill, then the button drawn by its look-and-feel.
class TabOnPanel : public juce::Component
{
public:
    TabOnPanel(juce::LookAndFeel& look, juce::Rectangle<int> bounds, bool on)
    {
        button.setLookAndFeel(&look);
        button.setToggleState(on, juce::dontSendNotification);
        setSize(bounds.getWidth(), bounds.getHeight());
        button.setBounds(getLocalBounds());
        addAndMakeVisible(button);
    }
    ~TabOnPanel() override { button.setLookAndFeel(nullptr); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(kPanel)); }

    static constexpr juce::uint32 kPanel = 0xff1a1a1a;
    juce::TextButton button { "SYNTH 2" };
};

TEST(TabText, DrawnColoursAndTheirContrast)
{
    LayerButtonLookAndFeel pageTab;
    IconTextButtonLookAndFeel libraryTab { juce::Image() };
    const juce::Colour panel(TabOnPanel::kPanel);
    const juce::Colour text(0xffd9d8d6);
    struct Case
    {
        const char* what;
        juce::LookAndFeel& look;
        juce::Rectangle<int> bounds;
        bool on;
        juce::Colour ink;
    };
    const Case cases[] = {
        { "page tab, inactive", pageTab, { 0, 0, 116, 64 }, false, juce::Colour(0xff4d4741) },
        { "page tab, active", pageTab, { 0, 0, 116, 64 }, true, text },
        { "Library/Store tab, inactive", libraryTab, { 0, 0, 198, 46 }, false,
          panel.interpolatedWith(text, 0x4d / 255.0f) },
        { "Library/Store tab, active", libraryTab, { 0, 0, 198, 46 }, true, text },
    };
    for (const auto& c : cases)
    {
        TabOnPanel tab(c.look, c.bounds, c.on);
        const auto image = tab.createComponentSnapshot(tab.getLocalBounds(), true, 2.0f);
        const auto ink = inkOf(image, panel);
        const double ratio = contrastRatio(ink, panel);
        std::cout << c.what << ": text #" << ink.toDisplayString(false) << " on #" << panel.toDisplayString(false)
                  << ", contrast " << juce::String(ratio, 2) << ":1\n";
        EXPECT_NEAR(ink.getRed(), c.ink.getRed(), 3) << c.what;
        EXPECT_NEAR(ink.getGreen(), c.ink.getGreen(), 3) << c.what;
        EXPECT_NEAR(ink.getBlue(), c.ink.getBlue(), 3) << c.what;
        if (c.on)
        {
            EXPECT_GE(ratio, 4.5) << c.what << ": the active tab reads as body text";
        }
    }
}
} // namespace
