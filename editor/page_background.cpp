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
    render(shownWidth());
}

int PageBackground::shownWidth() const
{
    float scale = juce::Component::getApproximateScaleFactorForComponent(this);
    if (auto* peer = getPeer())
        scale *= (float) peer->getPlatformScaleFactor();
    return renditionWidth(getWidth() > 0 ? getWidth() : 2048, scale);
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
    wantedWidth = pixelWidth;
    setImage(draw(page, pixelWidth));
}

juce::Image PageBackground::draw(const juce::String& pageName, int pixelWidth)
{
    // Drawn once per page and width, and shared by every page and editor in the process while
    // anyone holds it (and for the image cache's grace period after).
    const auto key = ("pageBackground/" + pageName + "/" + juce::String(pixelWidth)).hashCode64();
    auto image = juce::ImageCache::getFromHashCode(key);
    if (image.isValid())
        return image;
    const auto art = art::defaultPageArt(pageName);
    const int pixelHeight = juce::jmax(1, juce::roundToInt(pixelWidth * art.designHeight / art.designWidth));
    image = art::renderPageBackground(art, pixelWidth, pixelHeight);
    juce::ImageCache::addImageToCache(image, key);
    return image;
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
