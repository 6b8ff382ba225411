#include "editor/page_background.h"

#include "lookandfeel/velmora_art.h"

namespace velmora
{
namespace
{
constexpr int kMinimumPixels = 256;
constexpr int kMaximumPixels = 4096; // the master's width: never more detail than that
constexpr int kRedrawDelayMs = 150;  // lets a resize drag settle before drawing again
} // namespace

PageBackground::PageBackground()
{
    setImagePlacement(juce::RectanglePlacement::stretchToFit);
}

int PageBackground::renditionWidth(int width, float scale)
{
    if (!(scale > 0.0f) || width <= 0)
        return kMaximumPixels;
    return juce::jlimit(kMinimumPixels, kMaximumPixels, juce::roundToInt((float) width * scale));
}

void PageBackground::show(const juce::String& pageName)
{
    page = pageName;
    float scale = juce::Component::getApproximateScaleFactorForComponent(this);
    if (auto* peer = getPeer())
        scale *= (float) peer->getPlatformScaleFactor();
    render(renditionWidth(getWidth() > 0 ? getWidth() : 2048, scale));
}

void PageBackground::release()
{
    stopTimer();
    page.clear();
    setImage(juce::Image());
}

void PageBackground::render(int pixelWidth)
{
    if (page.isEmpty())
        return;
    const auto art = art::defaultPageArt(page);
    const int pixelHeight = juce::jmax(1, juce::roundToInt(pixelWidth * art.designHeight / art.designWidth));
    wantedWidth = pixelWidth;
    setImage(art::renderPageBackground(art, pixelWidth, pixelHeight));
}

void PageBackground::paint(juce::Graphics& g)
{
    ZNJuceBackgroundImage::paint(g);
    if (page.isEmpty() || getWidth() <= 0)
        return;
    const int needed = renditionWidth(getWidth(), g.getInternalContext().getPhysicalPixelScaleFactor());
    // A few per cent either way is not worth a redraw.
    if (std::abs(needed - getImage().getWidth()) * 25 > needed)
    {
        if (needed != wantedWidth || !isTimerRunning())
        {
            wantedWidth = needed;
            startTimer(kRedrawDelayMs);
        }
    }
}

void PageBackground::timerCallback()
{
    stopTimer();
    if (isVisible() && page.isNotEmpty())
        render(wantedWidth);
}
} // namespace velmora
