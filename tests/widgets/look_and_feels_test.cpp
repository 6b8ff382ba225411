// The slider, menu, combo-box, option and button look-and-feels: read-out texts, geometry
// probed at design coordinates, and the state rules that pick colours and alphas.

#include "lookandfeel/button_look_and_feels.h"
#include "lookandfeel/menu_look_and_feels.h"
#include "lookandfeel/slider_look_and_feels.h"
#include "widget_fixture.h"

namespace velmora::test
{
namespace
{
// Draws a component with a look-and-feel installed, then removes it again.
juce::Image drawWith(juce::Component& c, juce::LookAndFeel& lf)
{
    // The component only points at a look-and-feel it does not own, so the pointer is cleared
    // before returning. Callers can then destroy either object first, or draw the same component
    // again.
    c.setLookAndFeel(&lf);
    auto image = snapshot(c);
    c.setLookAndFeel(nullptr);
    return image;
}

// Returns the strongest alpha in the area, right and bottom edges excluded. Zero proves that
// nothing visible was painted there, but an empty area gives 0 too, so callers must pass one that
// covers the pixels they mean.
int maxAlphaIn(const juce::Image& image, juce::Rectangle<int> area)
{
    int alpha = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            alpha = juce::jmax(alpha, static_cast<int>(image.getPixelAt(x, y).getAlpha()));
    return alpha;
}

// ---------------------------------------------------------------- slider read-outs

struct ReadoutCase
{
    const char* slider;
    double step;
    const char* text;
    // The expected text keeps the unit. In the two-decimal cases a blanked digit leaves two spaces
    // and a blanked point one: ".00" in "120.00 bpm" becomes five spaces, and the space before the
    // unit makes six.
    const char* bright;
};

TEST(SliderReadout, BrightTextByStep)
{
    ModSliderLookAndFeel mod;
    TempoSliderLookAndFeel tempo;
    TuningSliderLookAndFeel tuning;
    const ReadoutCase cases[] = {
        // Step 1 blanks the decimals, 0.1 the last decimal, 0.01 nothing.
        { "tempo", 1.0, "120.00 bpm", "120      bpm" },
        { "tempo", 0.1, "120.00 bpm", "120.0   bpm" },
        { "tempo", 0.01, "120.00 bpm", "120.00 bpm" },
        { "tuning", 1.0, "440.00 Hz", "440      Hz" },
        { "tuning", 0.1, "440.00 Hz", "440.0   Hz" },
        { "tuning", 0.01, "440.00 Hz", "440.00 Hz" },
        { "mod", 1.0, "25.00%", "25     %" },
        { "mod", 0.1, "25.00%", "25.0  %" },
        { "mod", 0.01, "25.00%", "25.00%" },
        // The bound is the float 0.2; a text shorter than the cut keeps only the unit.
        { "mod", static_cast<double>(0.2f), "5.5 %", "5.5  %" },
        { "mod", 0.21, "5.5 %", "5     %" },
        { "tempo", 1.0, "bpm", "      bpm" },
        // Characters are counted as code points, not bytes.
        { "mod", 0.1, "\xc2\xb1" "2.00%", "\xc2\xb1" "2.0  %" },
    };
    for (const auto& c : cases)
    {
        // The casts give the three branches one common type, which the conditional needs to yield
        // a reference to one of the objects above. A name other than mod or tempo falls through to
        // tuning.
        const ReadoutSliderLookAndFeel& lf = juce::String(c.slider) == "mod"     ? static_cast<ReadoutSliderLookAndFeel&>(mod)
                                             : juce::String(c.slider) == "tempo" ? static_cast<ReadoutSliderLookAndFeel&>(tempo)
                                                                                 : static_cast<ReadoutSliderLookAndFeel&>(tuning);
        // fromUTF8 matters for the last case, where two bytes form one character; the plain char
        // pointer constructor expects ASCII. The streamed message tells which row failed, since
        // the loop shares one assertion.
        EXPECT_EQ(lf.brightReadout(juce::String::fromUTF8(c.text), c.step), juce::String::fromUTF8(c.bright))
            << c.slider << " step " << c.step << " text " << c.text;
    }
}

TEST(SliderReadout, LayoutsAndTextBox)
{
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    // Odd sizes pin the rounding: 301 / 2 gives 150 and 121 / 2 gives 60, so the last pixel row
    // stays unused. The tempo slider area is inset by 10 above and below: 60 + 10 = 70, and 60 -
    // 20 = 40.
    slider.setBounds(0, 0, 301, 121);
    ModSliderLookAndFeel mod;
    TempoSliderLookAndFeel tempo;
    auto layout = mod.getSliderLayout(slider);
    EXPECT_EQ(layout.sliderBounds, juce::Rectangle<int>(0, 60, 301, 60));
    EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(150, 0, 150, 60));
    layout = tempo.getSliderLayout(slider);
    EXPECT_EQ(layout.sliderBounds, juce::Rectangle<int>(0, 70, 301, 40));
    EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(150, 0, 150, 60));

    slider.setComponentID("amount");
    slider.setValue(7.6, juce::dontSendNotification);
    // createSliderTextBox returns a new label that the caller owns, hence the unique_ptr. The
    // label gets its name from the component ID set above and its text from the current value.
    std::unique_ptr<juce::Label> box(mod.createSliderTextBox(slider));
    EXPECT_EQ(box->getName(), "amount");
    // The expected text comes from JUCE's own conversion with 0 places, so the test does not
    // depend on how JUCE formats such a number.
    EXPECT_EQ(box->getText(), juce::String(7.6, 0));
    EXPECT_EQ(box->getJustificationType(), juce::Justification::topRight);
    EXPECT_FLOAT_EQ(box->getFont().getHeight(), 28.0f);
}

TEST(SliderReadout, ModSliderGeometry)
{
    // A mod slider whose slider area is 60 high: half = 26, the track at y + 33, the thumb 52
    // across with its top at y + 7.
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange(0.0, 1.0);
    slider.setColour(juce::Slider::trackColourId, juce::Colour(0xff317fe5));
    slider.setBounds(0, 0, 200, 120);
    ModSliderLookAndFeel lf;
    slider.setLookAndFeel(&lf);
    slider.setValue(0.0, juce::dontSendNotification);
    auto image = snapshot(slider);
    // The slider area is the lower half, so the track lies at 60 + 33 = 93. At the minimum the
    // thumb's centre is half its width in, at x = 26, not at x = 0.
    EXPECT_TRUE(near(image.getPixelAt(26, 93), juce::Colour(ZNColours::brightText), 10)) << "thumb at the start";
    EXPECT_TRUE(near(image.getPixelAt(150, 93), juce::Colour(ZNColours::accent), 10)) << "the track";
    // This pixel is above the track and beside the thumb, so it must stay empty; a filled
    // background would fail here.
    EXPECT_EQ(image.getPixelAt(150, 80).getAlpha(), 0);
    EXPECT_EQ(maxAlphaIn(image, { 0, 0, 200, 60 }), 0) << "no read-out while the mouse is up";

    slider.setValue(1.0, juce::dontSendNotification);
    image = snapshot(slider);
    // The thumb's right edge meets the end of the track; the filled part runs under it.
    EXPECT_TRUE(near(image.getPixelAt(200 - 26, 93), juce::Colour(ZNColours::brightText), 10));
    // The thumb now starts at 200 - 52 = 148, so x = 100 is clear of it. The fill takes the
    // slider's own trackColourId, while the unfilled track was the accent colour.
    EXPECT_TRUE(near(image.getPixelAt(100, 93), juce::Colour(0xff317fe5), 10)) << "the filled part";
    // lf is declared after the slider and so destroyed before it; without this reset the slider
    // would still refer to it, which JUCE asserts against in debug builds.
    slider.setLookAndFeel(nullptr);
}

TEST(SliderVertical, ThumbRunsFromBottomToTop)
{
    SliderVerticalLookAndFeel lf(solidImage(50, 20, juce::Colours::orange));
    juce::Slider slider(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    slider.setRange(-10.0, 10.0);
    slider.setBounds(0, 0, 100, 400);
    // thumbH = 20 / 50 * 100 = 40.
    slider.setValue(-10.0, juce::dontSendNotification);
    // The travel is 400 - 40 = 360, and y falls as the value rises: -10 gives 360, 10 gives 0, and
    // 0, halfway through the range, gives 180.
    EXPECT_EQ(lf.thumbArea(slider), juce::Rectangle<int>(0, 360, 100, 40));
    slider.setValue(10.0, juce::dontSendNotification);
    EXPECT_EQ(lf.thumbArea(slider), juce::Rectangle<int>(0, 0, 100, 40));
    slider.setValue(0.0, juce::dontSendNotification);
    EXPECT_EQ(lf.thumbArea(slider).getY(), 180);
    const auto image = drawWith(slider, lf);
    // The thumb covers y = 180 to 219, so y = 200 is near its middle. y = 100 is on the thumb's
    // path but must be clear, as no track is painted there.
    EXPECT_TRUE(near(image.getPixelAt(50, 200), juce::Colours::orange));
    EXPECT_EQ(image.getPixelAt(50, 100).getAlpha(), 0);
}

// ---------------------------------------------------------------- menus and combo boxes

TEST(MenuLookAndFeels, DisabledOrPressedMenuTextIsHalfOpaque)
{
    PresetsMenuLookAndFeel presets;
    EXPECT_EQ(presets.findColour(juce::TextButton::textColourOnId), juce::Colour(0x80e6e6e6));
    EXPECT_EQ(presets.findColour(juce::TextButton::textColourOffId), juce::Colour(0xffe6e6e6));
    // Wide letters with solid strokes give some fully covered pixels. With thin text, antialiasing
    // alone could keep the maximum alpha below that of the text colour.
    juce::TextButton button("MMMM");
    button.setBounds(0, 0, 200, 40);
    const int enabled = maxAlphaIn(drawWith(button, presets), button.getLocalBounds());
    button.setEnabled(false);
    const int disabled = maxAlphaIn(drawWith(button, presets), button.getLocalBounds());
    EXPECT_GT(enabled, 240);
    // 0x80 is 128 of 255. The maximum is taken over the whole button, so a background more opaque
    // than the text would also fail here.
    EXPECT_NEAR(disabled, 128, 3);
}

TEST(MenuLookAndFeels, ActionMenuHoverBarOnlyWhenEnabled)
{
    ActionMenuLookAndFeel lf;
    juce::TextButton button;
    button.setBounds(0, 0, 200, 40);
    juce::Image image(juce::Image::ARGB, 200, 40, true);
    {
        juce::Graphics g(image);
        // Highlighted is passed as true and down as false, so no mouse is needed. The bar covers
        // rows 2 to 37, leaving 2 clear rows at the top and bottom.
        lf.drawButtonBackground(g, button, juce::Colours::black, true, false);
    }
    EXPECT_EQ(image.getPixelAt(100, 1).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(100, 2), juce::Colour(ZNColours::accent));
    EXPECT_EQ(image.getPixelAt(100, 37), juce::Colour(ZNColours::accent));
    EXPECT_EQ(image.getPixelAt(100, 38).getAlpha(), 0);

    button.setEnabled(false);
    juce::Image disabled(juce::Image::ARGB, 200, 40, true);
    {
        juce::Graphics g(disabled);
        // The highlight flag is still true, so the look-and-feel has to ask the button itself
        // whether it is enabled.
        lf.drawButtonBackground(g, button, juce::Colours::black, true, false);
    }
    EXPECT_EQ(maxAlphaIn(disabled, disabled.getBounds()), 0);
}

TEST(MenuLookAndFeels, IdealPopupItemSize)
{
    ModComboBoxLookAndFeel lf;
    const juce::String text("Sawtooth");
    const int textWidth = static_cast<int>(std::ceil(lf.getPopupMenuFont().getStringWidthFloat(text)));
    int w = 0, h = 0;
    // The height is the standard height plus 10, and the width is the text plus twice that height:
    // 40 + 10 = 50, so 100 more. 40 / 1.3 is about 30.8, above the font's 28, so the font does not
    // shrink and textWidth holds.
    lf.getIdealPopupMenuItemSize(text, false, 40, w, h);
    EXPECT_EQ(h, 50);
    EXPECT_EQ(w, textWidth + 100);
    // With no standard height the font height decides. The separator flag is set as well, and the
    // height still follows the same rule.
    lf.getIdealPopupMenuItemSize(text, true, 0, w, h);
    EXPECT_EQ(h, 46) << "roundToInt(28 x 1.3) = 36, plus 10";
    // A small standard height shrinks the font to the height / 1.3.
    lf.getIdealPopupMenuItemSize(text, false, 13, w, h);
    EXPECT_EQ(h, 23);
    // At full font size the width would be textWidth + 2 x 23. The font is now 13 / 1.3 = 10 high,
    // so the text, and with it the total, must come out narrower.
    EXPECT_LT(w, textWidth + 46);
}

TEST(MenuLookAndFeels, ComboBoxColoursAndClosedSquare)
{
    ModComboBoxLookAndFeel mod;
    EXPECT_EQ(mod.findColour(juce::ComboBox::outlineColourId), juce::Colour(ZNColours::accent));
    EXPECT_EQ(mod.findColour(juce::ComboBox::backgroundColourId), juce::Colour(0xff2d2a26));
    EXPECT_EQ(mod.findColour(juce::PopupMenu::backgroundColourId), juce::Colour(0x00000000));

    juce::ComboBox box;
    box.setBounds(0, 0, 200, 40);
    const auto image = drawWith(box, mod);
    // Closed: no outline, the chevron square (sx = 166, 30 wide) in the outline colour.
    EXPECT_TRUE(near(image.getPixelAt(100, 1), juce::Colour(0xff2d2a26)));
    // x = 170 is inside the square's 166 to 196 and x = 160 just left of it, so the two probes
    // bracket its left edge.
    EXPECT_TRUE(near(image.getPixelAt(170, 30), juce::Colour(ZNColours::accent)));
    EXPECT_TRUE(near(image.getPixelAt(160, 20), juce::Colour(0xff2d2a26)));

    juce::Label label;
    mod.positionComboBoxText(box, label);
    // The text is 15 in from each side and 1 from top and bottom: 200 - 30 = 170 and 40 - 2 = 38.
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(15, 1, 170, 38));

    PopupComboBoxLookAndFeel popup(solidImage(44, 30, juce::Colours::white));
    // The label is reused, so this call must replace the bounds left by the mod look-and-feel and
    // set the justification as well.
    popup.positionComboBoxText(box, label);
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(8, 0, 144, 40));
    EXPECT_EQ(label.getJustificationType(), juce::Justification::centred);
}

TEST(MenuLookAndFeels, PopupItemHighlightAndNarrowItems)
{
    ModComboBoxLookAndFeel lf;
    juce::PopupMenu::Item item;
    juce::Image image(juce::Image::ARGB, 200, 40, true);
    {
        juce::Graphics g(image);
        // The background goes first because the item paints over it and leaves its side margins as
        // they are; the bar runs from x = 10 to 190.
        lf.drawPopupMenuBackgroundWithOptions(g, 200, 40, {});
        lf.drawPopupMenuItemWithOptions(g, { 0, 0, 200, 40 }, true, item, {});
    }
    EXPECT_EQ(image.getPixelAt(5, 20), juce::Colour(0xff2d2a26)) << "margin of 10 left of the bar";
    EXPECT_EQ(image.getPixelAt(100, 20), juce::Colour(ZNColours::accent));
    EXPECT_EQ(image.getPixelAt(195, 20), juce::Colour(0xff2d2a26)) << "and 10 right of it";

    // An item 15 wide: m = 10, inner = 0, nothing but the background.
    juce::Image narrow(juce::Image::ARGB, 15, 40, true);
    {
        juce::Graphics g(narrow);
        item.text = "Long text";
        // No background is drawn this time, so the alpha shows what the item alone painted.
        // Highlight and text are both set, and neither may appear.
        lf.drawPopupMenuItemWithOptions(g, { 0, 0, 15, 40 }, true, item, {});
    }
    EXPECT_EQ(maxAlphaIn(narrow, narrow.getBounds()), 0);
}

TEST(MenuLookAndFeels, OptionRowHoverWinsOverSelection)
{
    PopupOptionLookAndFeel lf;
    juce::TextButton row;
    row.setBounds(0, 0, 200, 32);
    row.setToggleState(true, juce::dontSendNotification);
    auto image = drawWith(row, lf);
    EXPECT_TRUE(near(image.getPixelAt(100, 16), juce::Colour(0xff464646))) << "selected: the inner bar";
    EXPECT_TRUE(near(image.getPixelAt(6, 16), juce::Colour(0xff2d2a26)));
    // setState gives the hover state without a mouse. The toggle state stays on, so both rules
    // apply and their order is what is tested.
    row.setState(juce::Button::buttonOver);
    image = drawWith(row, lf);
    // 0.1 white wash over the body, no inner bar.
    const auto washed = juce::Colour(0xff2d2a26).overlaidWith(juce::Colour(0xffd9d8d6).withAlpha(static_cast<juce::uint8>(26)));
    EXPECT_TRUE(near(image.getPixelAt(100, 16), washed, 3));
}

TEST(MenuLookAndFeels, ButtonGroupAlphaByState)
{
    ButtonGroupLookAndFeel lf;
    juce::TextButton button;
    button.setBounds(0, 0, 100, 40);
    // The on state is read from the button but the pressed state comes in as an argument, so each
    // call sets both. A fresh image keeps earlier paint out of the result.
    auto alphaFor = [&](bool on, bool down) {
        juce::Image image(juce::Image::ARGB, 100, 40, true);
        juce::Graphics g(image);
        button.setToggleState(on, juce::dontSendNotification);
        lf.drawButtonBackground(g, button, juce::Colours::black, false, down);
        return static_cast<int>(image.getPixelAt(50, 20).getAlpha());
    };
    EXPECT_EQ(alphaFor(false, false), 0);
    EXPECT_EQ(alphaFor(true, false), 255);
    EXPECT_EQ(alphaFor(true, true), 128) << "pressed while on";
}

TEST(MenuLookAndFeels, CvButtonMarksWithAnOutline)
{
    CVButtonLookAndFeel lf(solidImage(44, 30, juce::Colours::white));
    juce::TextButton button;
    button.setBounds(0, 0, 200, 50);
    auto image = drawWith(button, lf);
    EXPECT_TRUE(near(image.getPixelAt(100, 1), juce::Colour(0xff2d2a26)));
    // The dark square: x = 198 + 1 - 31.8 + 5.3 = 172.5, 21.2 wide.
    EXPECT_TRUE(near(image.getPixelAt(176, 25), juce::Colours::white, 10)) << "the icon in the square";
    EXPECT_TRUE(near(image.getPixelAt(174, 8), juce::Colour(0xff1a1a1a), 10));
    // The focus-outline flag is what marks the button. The same pixel showed the body colour
    // before, whose brightness is 0x2d / 255, about 0.18, so 0.4 tells the outline from it.
    button.setHasFocusOutline(true);
    image = drawWith(button, lf);
    EXPECT_GT(image.getPixelAt(100, 1).getBrightness(), 0.4f) << "the outline";
}

// ---------------------------------------------------------------- buttons

TEST(ButtonLookAndFeels, SettingsSwitchGeometry)
{
    // 40 x 30: a 30 x 20 track at (5, 5), a knob 16 across at x = 7 off and 17 on.
    EXPECT_EQ(SettingsToggleButtonLookAndFeel::trackArea(40, 30), juce::Rectangle<float>(5, 5, 30, 20));
    // The knob sits 2 inside the track: 5 + 2 = 7 when off, 5 + 30 - 2 - 16 = 17 when on, and its
    // size is 20 - 4 = 16.
    EXPECT_EQ(SettingsToggleButtonLookAndFeel::knobArea(40, 30, false), juce::Rectangle<float>(7, 7, 16, 16));
    EXPECT_EQ(SettingsToggleButtonLookAndFeel::knobArea(40, 30, true), juce::Rectangle<float>(17, 7, 16, 16));
    // Less than 10 high: the track has no height.
    EXPECT_EQ(SettingsToggleButtonLookAndFeel::trackArea(40, 8).getHeight(), 0.0f);

    // The colours are the track when off, the track when on, and the knob. Each pair of probes
    // below takes the knob's centre and a track pixel the knob does not cover.
    SettingsToggleButtonLookAndFeel lf(0xff1a1a1a, 0xff317fe5, 0xffd9d8d6);
    juce::TextButton button;
    button.setBounds(0, 0, 40, 30);
    auto image = drawWith(button, lf);
    EXPECT_TRUE(near(image.getPixelAt(15, 15), juce::Colour(0xffd9d8d6)));
    EXPECT_TRUE(near(image.getPixelAt(29, 15), juce::Colour(0xff1a1a1a)));
    button.setToggleState(true, juce::dontSendNotification);
    image = drawWith(button, lf);
    EXPECT_TRUE(near(image.getPixelAt(25, 15), juce::Colour(0xffd9d8d6)));
    EXPECT_TRUE(near(image.getPixelAt(10, 15), juce::Colour(0xff317fe5)));
}

TEST(ButtonLookAndFeels, SortArrowPointsDownOffUpOn)
{
    LibrarianSortButtonLookAndFeel lf;
    juce::TextButton button;
    button.setBounds(0, 0, 200, 40);
    // b = 20, e = 10, x0 = 170, t = 12.
    auto image = drawWith(button, lf);
    // x = 172 is close to the left corner of the arrow's wide side, so it is covered at that end
    // and clear at the narrow one. Probing both ends shows that the arrow turns over.
    EXPECT_GT(image.getPixelAt(172, 14).getAlpha(), 200) << "off: wide at the top";
    EXPECT_EQ(image.getPixelAt(172, 30).getAlpha(), 0);
    button.setToggleState(true, juce::dontSendNotification);
    image = drawWith(button, lf);
    EXPECT_EQ(image.getPixelAt(172, 14).getAlpha(), 0);
    EXPECT_GT(image.getPixelAt(172, 30).getAlpha(), 200) << "on: wide at the bottom";
}

TEST(ButtonLookAndFeels, InsetTextLayout)
{
    juce::TextButton button;
    button.setBounds(0, 0, 200, 40);
    // corner 20: indents min(F, 2 + 10) = 12; yIndent min(4, 12) = 4.
    EXPECT_EQ(insetTextArea(button, 30, 4), juce::Rectangle<int>(12, 4, 176, 32));
    button.setConnectedEdges(juce::Button::ConnectedOnLeft);
    // Only the joined side changes: its indent drops from 12 to 7, the right one stays 12, and 200
    // - 7 - 12 = 181.
    EXPECT_EQ(insetTextArea(button, 30, 4), juce::Rectangle<int>(7, 4, 181, 32));
    button.setConnectedEdges(0);
    button.setBounds(0, 0, 6, 40);
    EXPECT_TRUE(insetTextArea(button, 30, 4).isEmpty()) << "narrower than its indents";
}

TEST(ButtonLookAndFeels, TagButtonDimsWhenDisabledThroughItsParent)
{
    TagButtonLookAndFeel lf;
    juce::Component parent;
    juce::TextButton tag;
    parent.setBounds(0, 0, 100, 40);
    parent.addAndMakeVisible(tag);
    tag.setBounds(0, 0, 100, 40);
    tag.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff4d4741));
    tag.setLookAndFeel(&lf);
    EXPECT_EQ(snapshot(tag).getPixelAt(50, 5).getAlpha(), 255);
    // The tag's own enabled flag is untouched. isEnabled() on a child is also false when a parent
    // is disabled, and that is what must dim it.
    parent.setEnabled(false);
    EXPECT_EQ(snapshot(tag).getPixelAt(50, 5).getAlpha(), 128);
    tag.setLookAndFeel(nullptr);
}

TEST(ButtonLookAndFeels, IconTextButtonDimsWhenOff)
{
    IconTextButtonLookAndFeel lf(solidImage(40, 40, juce::Colours::white));
    juce::TextButton button;
    button.setBounds(0, 0, 200, 100);
    // Icon square at (80, 29), 49 across.
    button.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(drawWith(button, lf).getPixelAt(100, 50).getAlpha(), 255);
    button.setToggleState(false, juce::dontSendNotification);
    // Off draws at about 0.3 opacity: 0.3 x 255 = 76.5, rounded to 77. The tolerance of 2 leaves
    // room for rounding while the icon is scaled.
    EXPECT_NEAR(drawWith(button, lf).getPixelAt(100, 50).getAlpha(), 77, 2);
}

TEST(ButtonLookAndFeels, PopupButtonWithoutIconStillDrawsBodyAndSquare)
{
    // The braces matter: with round brackets this line would declare a function instead of an
    // object. The image is null, and body and square must not depend on it.
    PopupButtonLookAndFeel lf { juce::Image() };
    juce::TextButton button;
    button.setBounds(0, 0, 200, 50);
    const auto image = drawWith(button, lf);
    EXPECT_TRUE(near(image.getPixelAt(60, 3), juce::Colour(0xff2d2a26)));
    // Square: side 50, m = 10: (160, 10, 30, 30).
    EXPECT_TRUE(near(image.getPixelAt(175, 25), juce::Colour(ZNColours::accent)));
    // The square is as wide as the button is high and sits at the right end: 200 - 50 + 10 = 160,
    // and 50 - 2 x 10 = 30.
    EXPECT_EQ(PopupButtonLookAndFeel::iconSquare(200, 50, 10.0f), juce::Rectangle<float>(160, 10, 30, 30));
}

TEST(ButtonLookAndFeels, LayerButtonUnderlineWhenOn)
{
    LayerButtonLookAndFeel lf;
    juce::TextButton button;
    button.setBounds(0, 0, 200, 50);
    EXPECT_EQ(drawWith(button, lf).getPixelAt(100, 49).getAlpha(), 0);
    button.setToggleState(true, juce::dontSendNotification);
    const auto image = drawWith(button, lf);
    // Row 49 is the last of the 50, so the underline touches the bottom edge. x = 10 is short of
    // the 18 where it starts.
    EXPECT_EQ(image.getPixelAt(100, 49), juce::Colour(ZNColours::text));
    EXPECT_EQ(image.getPixelAt(10, 49).getAlpha(), 0) << "18 units in from each end";
}
} // namespace
} // namespace velmora::test
