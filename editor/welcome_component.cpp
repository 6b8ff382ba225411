/*
 * Steps through a constant table of pages indexed by `page`. The buttons, the dots, setPage() and
 * show() change `page` and then call showPage(), which copies that entry's text and image into
 * members, relabels the buttons and asks for a repaint. paint() draws from those members and from
 * the rectangles resized() computed. Skipping on the first page or confirming the last one leads
 * to finish(), which stores the seen flag and hides the component.
 */
#include "editor/welcome_component.h"

#include "lookandfeel/velmora_art.h"
#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
namespace
{
struct WelcomePage
{
    const char* title;
    const char* body;
    const char* image;
};

// Indexed directly by `page`. The dot code in mouseUp() and paint() divides its strip by a literal
// 4, so a change in the number of pages must be made there too.
const WelcomePage kPages[WelcomeComponent::kNumPages] = {
    { "Welcome to \nVelmora",
      "A cutting-edge synthesizer capable of reaching the deepest depths of low-end tone and weight.",
      "welcomeInstrument" },
    { "Explore \npresets",
      "Open the preset browser to filter presets, select favorites, and access the expansion pack store.",
      "welcomePresets" },
    { "Modulate \neverything",
      "Open the Modulation Editor by clicking the \"M\" icon at the top-left corner and click a knob to route a modulation source.",
      "welcomeModulation" },
    { "Learn more \nwith quick help",
      "Click the ? to open the Quick Help menu and click any knob, switch, or meter for more information about that control.",
      "welcomeQuickHelp" },
};

} // namespace

WelcomeComponent::WelcomeComponent(PanelHost* e, UserSettings& s) : editor(e), settings(s)
{
    for (auto* b : { &leftButton, &rightButton })
    {
        b->setLookAndFeel(&buttonLookAndFeel);
        addAndMakeVisible(*b);
    }
    page = 0;
    setAlwaysOnTop(true);
    // The layout uses fixed coordinates, so it can run before a parent has given this component a
    // size.
    resized();
    showPage();
}

WelcomeComponent::~WelcomeComponent()
{
    // buttonLookAndFeel is declared after the buttons and so is destroyed before them; they must
    // let go of it first.
    leftButton.setLookAndFeel(nullptr);
    rightButton.setLookAndFeel(nullptr);
}

bool WelcomeComponent::shouldShow(const UserSettings& s)
{
    return s.getInteger("welcomeShown", 0) == 0;
}

void WelcomeComponent::showPage()
{
    // Protects the table index below; setPage() and the button handler clamp `page`, so they don't
    // reach this branch.
    if (page < 0 || page >= kNumPages)
    {
        finish();
        return;
    }
    const auto& p = kPages[page];
    title = juce::String(juce::CharPointer_UTF8(p.title));
    body = juce::String(juce::CharPointer_UTF8(p.body));
    image = art::getImage(p.image);
    leftButton.setButtonText(page == 0 ? "Skip intro" : "Previous");
    rightButton.setButtonText(page == kNumPages - 1 ? "Start Playing" : "Next");
    repaint();
}

void WelcomeComponent::setPage(int newPage)
{
    page = juce::jlimit(0, kNumPages - 1, newPage);
    showPage();
}

void WelcomeComponent::show()
{
    page = 0;
    showPage();
    setVisible(true);
}

void WelcomeComponent::finish()
{
    settings.setValue("welcomeShown", "1");
    setVisible(false);
}

void WelcomeComponent::buttonClicked(juce::Button* button)
{
    if (button == &leftButton)
    {
        if (page == 0)
            finish();
        else
        {
            page = juce::jmax(page - 1, 0);
            showPage();
        }
    }
    else if (button == &rightButton)
    {
        if (page == kNumPages - 1)
            finish();
        else
        {
            page = juce::jmin(page + 1, kNumPages - 1);
            showPage();
        }
    }
}

void WelcomeComponent::mouseUp(const juce::MouseEvent& e)
{
    const auto p = e.getEventRelativeTo(this).getPosition();
    if (!dotsBounds.contains(p))
        return;
    const int d = p.x - dotsBounds.getX();
    const int q = dotsBounds.getWidth() / 4;
    // With the strip 100 wide, q is 25: an offset of 60 passes 50 but not 75 and picks page 2.
    page = d > 3 * q ? 3 : d > 2 * q ? 2 : d > q ? 1 : 0;
    showPage();
}

void WelcomeComponent::resized()
{
    // Insetting the card by 40 leaves 720 x 880, from which rows are cut top down, so the order of
    // these calls sets the positions.
    cardBounds = { 625, 135, 800, 960 };
    auto inner = cardBounds.reduced(40);
    titleBounds = inner.removeFromTop(140);
    inner.removeFromTop(60);
    bodyBounds = inner.removeFromTop(100);
    imageBounds = inner.removeFromTop(440);
    inner.removeFromTop(20);
    dotsBounds = inner.removeFromTop(30).withSizeKeepingCentre(100, 20);
    buttonRowBounds = inner.removeFromBottom(50);
    // 720 / 2 - 15 gives each button 345, leaving a gap of 30 between them.
    const int half = buttonRowBounds.getWidth() / 2 - 15;
    auto row = buttonRowBounds;
    leftButton.setBounds(row.removeFromLeft(half));
    rightButton.setBounds(row.removeFromRight(half));
}

void WelcomeComponent::paint(juce::Graphics& g)
{
    // The cast selects the alpha overload that runs from 0 to 255; 84 is about one third opaque.
    g.fillAll(juce::Colours::black.withAlpha((juce::uint8) 84));
    g.setColour(juce::Colour(ZNColours::background));
    g.fillRoundedRectangle(cardBounds.toFloat(), 20.0f);

    g.setColour(juce::Colour(ZNColours::text));
    g.setFont(fontForStyle("Bold", 72.0f));
    g.drawFittedText(title, titleBounds, juce::Justification::centredLeft, 1, 0.0f);

    juce::GlyphArrangement bodyText;
    // The y passed here is the first line's baseline, so its letters rise above bodyBounds; 720 is
    // the card's inner width.
    bodyText.addJustifiedText(fontForStyle("Book", 36.0f), body, static_cast<float>(bodyBounds.getX()),
                              static_cast<float>(bodyBounds.getY()), 720.0f, juce::Justification::left);
    bodyText.draw(g);

    if (image.isValid())
        g.drawImageWithin(image, imageBounds.getX(), imageBounds.getY(), imageBounds.getWidth(), imageBounds.getHeight(),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);

    // Slots of 25 put the dot centres at 12.5, 37.5, 62.5 and 87.5, the middles of the ranges
    // mouseUp() tests.
    const float slot = static_cast<float>(dotsBounds.getWidth()) / 4.0f;
    for (int i = 0; i < kNumPages; ++i)
    {
        g.setColour(juce::Colour(i == page ? ZNColours::text : ZNColours::accent));
        const float cx = static_cast<float>(dotsBounds.getX()) + slot * (static_cast<float>(i) + 0.5f);
        const float cy = static_cast<float>(dotsBounds.getCentreY());
        g.fillEllipse(cx - 7.5f, cy - 7.5f, 15.0f, 15.0f);
    }
}
} // namespace velmora
