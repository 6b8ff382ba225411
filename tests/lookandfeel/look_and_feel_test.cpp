// The base look-and-feel: font styles, palette and colour tables, the typeface substitution, and
// text drawn offscreen from the embedded faces alone.

#include "lookandfeel/zn_look_and_feel.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>

using namespace velmora;

namespace
{
// JUCE up for the whole program and shut down at its end, inside it: the faces, JUCE's typeface
// cache and desktop go then, not among the static destructors, where JUCE's leak counters saw
// them all as leaked.
class JuceUp : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// GoogleTest takes ownership of the environment, so the bare new needs no delete. Registration
// runs during static initialisation, but SetUp runs only once the tests start, so JUCE is not
// brought up before main.
const auto* const juceUp = ::testing::AddGlobalTestEnvironment(new JuceUp());

// Captures what fontForStyle writes to standard output.
struct CoutCapture
{
    std::ostringstream text;
    // Declared after text because its initialiser passes text.rdbuf(); swapping the two members
    // would use the stream before it is constructed. The destructor puts the old buffer back
    // before text dies, so std::cout is not left with a dangling pointer.
    std::streambuf* previous = std::cout.rdbuf(text.rdbuf());
    ~CoutCapture() { std::cout.rdbuf(previous); }
};

// Counts pixels brighter than half. For white text on black, brightness follows glyph coverage, so
// faint anti-aliased edges are left out.
int countInkedPixels(const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.5f)
                ++count;
    return count;
}

juce::Image drawText(const juce::Font& font, const juce::String& text)
{
    // The true argument clears the image to black, and the software type keeps the pixels in plain
    // memory, where getPixelAt can read them without a window.
    juce::Image image(juce::Image::RGB, 400, 80, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);
    g.setFont(font);
    g.drawText(text, 0, 0, 400, 80, juce::Justification::centred, false);
    return image;
}
} // namespace

TEST(FontForStyle, KnownStylesGiveTheEmbeddedFacesAtTheirHeight)
{
    struct Case
    {
        const char* style;
        juce::Typeface* face;
    };
    // Faces are compared by address, so the test needs each typeface function to hand out the same
    // object on every call. "Book" is a second name for the regular face.
    const Case cases[] = {{"Regular", regularTypeface().get()}, {"Book", regularTypeface().get()},
                          {"Bold", boldTypeface().get()}};
    for (const auto& c : cases)
    {
        // A new capture for each style keeps one style's output from being counted against the
        // next.
        CoutCapture capture;
        const auto font = fontForStyle(c.style, 30.0f);
        EXPECT_EQ(font.getTypefacePtr().get(), c.face) << c.style;
        EXPECT_FLOAT_EQ(font.getHeight(), 30.0f) << c.style;
        EXPECT_TRUE(capture.text.str().empty()) << c.style;
    }
    // The address comparisons above could still pass if both functions returned null or shared one
    // face; these three checks rule that out.
    EXPECT_NE(regularTypeface(), nullptr);
    EXPECT_NE(boldTypeface(), nullptr);
    EXPECT_NE(regularTypeface(), boldTypeface());
}

TEST(FontForStyle, UnknownStylesWarnAndGiveTheRegularFaceAtFourteen)
{
    // Matching is exact and case-sensitive: "bold" differs only in case and "Bold Italic" merely
    // starts with a known style, yet both must fall back. The requested height of 30 is dropped
    // for 14 as well.
    for (const char* style : {"", "bold", "BOLD", "Italic", "Bold Italic", "regular", "Medium"})
    {
        CoutCapture capture;
        const auto font = fontForStyle(style, 30.0f);
        // Comparing the whole text also proves that the warning is written once per call, not
        // repeated.
        EXPECT_EQ(capture.text.str(), "WARNING: font style not found\n") << '"' << style << '"';
        EXPECT_EQ(font.getTypefacePtr().get(), regularTypeface().get()) << style;
        EXPECT_FLOAT_EQ(font.getHeight(), 14.0f) << style;
    }
}

TEST(EmbeddedFaces, StyleNamesReadRegularAndBold)
{
    EXPECT_EQ(regularTypeface()->getName(), "Nimbus Sans");
    EXPECT_EQ(regularTypeface()->getStyle(), "Regular");
    EXPECT_EQ(boldTypeface()->getName(), "Nimbus Sans");
    EXPECT_EQ(boldTypeface()->getStyle(), "Bold");
}

TEST(EmbeddedFaces, TextRendersOffscreenWithoutSystemFonts)
{
    // The test environment may have no fonts at all; these faces come from the program's data.
    const auto regular = drawText(fontForStyle("Regular", 40.0f), "Velmora Bass 123");
    const auto bold = drawText(fontForStyle("Bold", 40.0f), "Velmora Bass 123");
    const int regularInk = countInkedPixels(regular);
    const int boldInk = countInkedPixels(bold);
    // The picture has 400 x 80 = 32,000 pixels, so 500 is about 1.6 percent: enough to tell text
    // from a blank picture without fixing the exact shapes.
    EXPECT_GT(regularInk, 500);
    EXPECT_GT(boldInk, regularInk); // heavier strokes
}

TEST(ZNLookAndFeel, TypefaceSubstitutionUsesOnlyTheExactBoldStyle)
{
    ZNLookAndFeel lnf;
    struct Case
    {
        const char* style;
        bool bold;
    };
    for (const auto& c : {Case{"Bold", true}, Case{"Regular", false}, Case{"Italic", false}, Case{"Bold Italic", false},
                          Case{"bold", false}})
    {
        // The family belongs to neither embedded face, so the result can depend only on the style.
        juce::Font font("Some Other Family", c.style, 20.0f);
        EXPECT_EQ(lnf.getTypefaceForFont(font).get(), (c.bold ? boldTypeface() : regularTypeface()).get()) << c.style;
    }
}

TEST(ZNLookAndFeel, DefaultLookAndFeelMakesPlainFontsUseTheEmbeddedFaces)
{
    // A plain font carries no typeface: JUCE asks the default look-and-feel, which must give the
    // embedded face, so the text is pixel for pixel the text of fontForStyle.
    ZNLookAndFeel lnf;
    // JUCE keeps only a pointer to the default look-and-feel and does not own it. It must be taken
    // back before lnf leaves scope, so no ASSERT, which returns from the test on failure, may
    // stand between the two calls.
    juce::LookAndFeel::setDefaultLookAndFeel(&lnf);
    const auto plain = drawText(juce::Font(40.0f), "Plain text");
    const auto bold = drawText(juce::Font(40.0f, juce::Font::bold), "Plain text");
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);

    const auto expected = drawText(fontForStyle("Regular", 40.0f), "Plain text");
    const auto expectedBold = drawText(fontForStyle("Bold", 40.0f), "Plain text");
    // Two blank pictures would also match pixel for pixel, so ink is required first.
    EXPECT_GT(countInkedPixels(plain), 300);
    // Every second row and column is compared, 200 x 40 = 8,000 points. ASSERT stops at the first
    // mismatch instead of reporting thousands.
    for (int y = 0; y < plain.getHeight(); y += 2)
        for (int x = 0; x < plain.getWidth(); x += 2)
        {
            ASSERT_EQ(plain.getPixelAt(x, y), expected.getPixelAt(x, y)) << x << "," << y;
            ASSERT_EQ(bold.getPixelAt(x, y), expectedBold.getPixelAt(x, y)) << x << "," << y;
        }
}

TEST(Palette, NamedColoursAndModulationColours)
{
    EXPECT_EQ(ZNColours::accent, 0xff4d4741u);
    EXPECT_EQ(ZNColours::black, 0xff000000u);
    EXPECT_EQ(ZNColours::brightText, 0xffe6e6e6u);
    EXPECT_EQ(ZNColours::grey, 0xff999999u);
    EXPECT_EQ(ZNColours::text, 0xffd9d8d6u);

    // Indices 1 to 4 have their own colours; 0, 5 and -1 lie just outside and give the same value
    // as ZNColours::text.
    const std::pair<int, juce::uint32> table[] = {{1, 0xff21bd65}, {2, 0xffe03a1b}, {3, 0xff317fe5}, {4, 0xfff7cf31},
                                                  {0, 0xffd9d8d6}, {5, 0xffd9d8d6}, {-1, 0xffd9d8d6}};
    for (const auto& [index, argb] : table)
        EXPECT_EQ(modulationColour(index).getARGB(), argb) << index;
}

TEST(ZNLookAndFeel, ColourSchemeAndColourTable)
{
    ZNLookAndFeel lnf;
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    const std::pair<UI, juce::uint32> scheme[] = {
        {UI::windowBackground, 0xff1e1e1e}, {UI::widgetBackground, 0xff323232}, {UI::menuBackground, 0xff1e1e1e},
        {UI::outline, 0xff989898},          {UI::defaultText, 0xffffffff},      {UI::defaultFill, 0xffa2a2a2},
        {UI::highlightedText, 0xffffffff},  {UI::highlightedFill, 0xff4f4f4f},  {UI::menuText, 0xffffffff},
    };
    for (const auto& [entry, argb] : scheme)
        EXPECT_EQ(lnf.getCurrentColourScheme().getUIColour(entry).getARGB(), argb) << (int) entry;

    using namespace juce;
    // LookAndFeel_V4 rewrites its colour ids whenever a scheme is set, so ids that differ from the
    // scheme must be set after it. The window background shows this: 0xff1e1e1e in the scheme,
    // 0xff1a1a1a here.
    const std::pair<int, uint32> table[] = {
        {ResizableWindow::backgroundColourId, 0xff1a1a1a},
        {AlertWindow::backgroundColourId, 0xff1a1a1a},
        {AlertWindow::textColourId, 0xffd9d8d6},
        {AlertWindow::outlineColourId, 0xff1a1a1a},
        {TextEditor::backgroundColourId, 0xff555555},
        {PopupMenu::backgroundColourId, 0xff1a1a1a},
        {PopupMenu::textColourId, 0xffd9d8d6},
        {PopupMenu::highlightedBackgroundColourId, 0xff4d4741},
        {TooltipWindow::backgroundColourId, 0xff1a1a1a},
        {ComboBox::backgroundColourId, 0xff000000},
        {ComboBox::textColourId, 0xffd9d8d6},
        {TextButton::buttonColourId, 0xff555555},
        {TextButton::textColourOnId, 0xffe6e6e6},
        {ToggleButton::textColourId, 0xffe6e6e6},
        {ToggleButton::tickColourId, 0xffe6e6e6},
        {ToggleButton::tickDisabledColourId, 0xffe6e6e6},
        {ListBox::backgroundColourId, 0xff1a1a1a},
        {ListBox::outlineColourId, 0xffe6e6e6},
        {ListBox::textColourId, 0xffe6e6e6},
        {ScrollBar::thumbColourId, 0x80e6e6e6},
        {Label::textColourId, 0xffd9d8d6},
    };
    for (const auto& [id, argb] : table)
        EXPECT_EQ(lnf.findColour(id).getARGB(), argb) << std::hex << id;
}

TEST(ZNLookAndFeel, FixedMetricsAndFonts)
{
    ZNLookAndFeel lnf;
    juce::TextButton button("x");
    button.setSize(40, 10);
    EXPECT_EQ(lnf.getDefaultScrollbarWidth(), 5);
    EXPECT_EQ(lnf.getAlertWindowButtonHeight(), 40);
    // The font is 28 high although the button is only 10, so the height is fixed and does not
    // follow the button.
    EXPECT_FLOAT_EQ(lnf.getTextButtonFont(button, 10).getHeight(), 28.0f);
    EXPECT_EQ(lnf.getTextButtonFont(button, 10).getTypefacePtr(), regularTypeface());
    EXPECT_FLOAT_EQ(lnf.getAlertWindowTitleFont().getHeight(), 44.0f);
    EXPECT_EQ(lnf.getAlertWindowTitleFont().getTypefacePtr(), boldTypeface());
    EXPECT_FLOAT_EQ(lnf.getAlertWindowMessageFont().getHeight(), 44.0f);
    EXPECT_EQ(lnf.getAlertWindowMessageFont().getTypefacePtr(), regularTypeface());
}

TEST(ZNLookAndFeel, ButtonBackgroundTintsOnlyHighlightedButtonsThatAreOff)
{
    ZNLookAndFeel lnf;
    juce::TextButton button("b");
    button.setSize(40, 20);
    // Draws on a new transparent image each time and samples the middle of the 40 x 20 button,
    // away from edges and corners. A background that drew nothing would read as 0.
    auto centre = [&](bool highlighted, bool on) {
        button.setToggleState(on, juce::dontSendNotification);
        juce::Image image(juce::Image::ARGB, 40, 20, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        lnf.drawButtonBackground(g, button, juce::Colour(0xff123456), highlighted, false);
        return image.getPixelAt(20, 10).getARGB();
    };
    EXPECT_EQ(centre(false, false), 0xff123456u);
    EXPECT_EQ(centre(true, false), 0xff444444u);
    // Being on wins over the highlight: the colour passed in comes back unchanged.
    EXPECT_EQ(centre(true, true), 0xff123456u);
}

TEST(ZNLookAndFeel, TickBoxOutlineIsDrawnWhetherTickedOrNot)
{
    ZNLookAndFeel lnf;
    juce::ToggleButton button;
    for (bool ticked : {false, true})
    {
        juce::Image image(juce::Image::ARGB, 40, 40, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        // The tick comes from the ticked argument; the button's own toggle state is never set.
        lnf.drawTickBox(g, button, 0, 0, 40, 40, ticked, true, false, false);
        // the 1-unit outline runs along y = 3 (anti-aliased over rows 2 and 3)
        EXPECT_GT(image.getPixelAt(20, 2).getAlpha() + image.getPixelAt(20, 3).getAlpha(), 100) << ticked;
        // inside the box only the tick is inked
        EXPECT_EQ(image.getPixelAt(20, 20).getAlpha() > 100, ticked) << ticked;
    }
}

TEST(ZNLookAndFeel, AFontHeightSpansTheFacesWindowsLineMetrics)
{
    // A height is ascent plus descent as the Windows renderer measures them (1,374 font units for
    // Nimbus Sans, capitals 729 units high), so a capital "H" at height 137.4 is about 72.9 pixels.
    for (const char* style : {"Regular", "Bold"})
    {
        juce::Image image(juce::Image::RGB, 400, 200, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            g.setColour(juce::Colours::white);
            // At this height one pixel is 1,374 / 137.4 = 10 font units, so 729 units become 72.9
            // pixels.
            g.setFont(fontForStyle(style, 137.4f));
            g.drawText("H", 0, 0, 400, 200, juce::Justification::centred, false);
        }
        // -1 means no ink yet. Rows are scanned downwards, so top is set once and bottom is
        // overwritten until the last inked row.
        int top = -1, bottom = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.5f)
                {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
        // With no ink both stay -1 and the height below would come out as 1, so the test stops
        // here first.
        ASSERT_GE(top, 0) << style;
        // Both end rows count, hence the + 1: ink from row 60 to row 132 is 73 pixels. The
        // tolerance accepts 70.4 to 75.4, which leaves room for anti-aliased edges.
        EXPECT_NEAR(bottom - top + 1, 72.9, 2.5) << style;
    }
}
