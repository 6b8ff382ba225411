#pragma once
// Frame selection in image strips: equal frames stacked vertically, frame 0 on top. Shared by
// every look-and-feel and widget that draws a frame, so the clamping rule lives in one place.

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace velmora
{
struct FilmstripFrame
{
    int sourceY = 0;
    int frameHeight = 0;
};

// frameHeight = imageHeight / frameCount (integer division); sourceY = frame × frameHeight, clamped
// to [0, imageHeight − frameHeight], so a frame past the end shows the last one. A null image
// (height 0) or a strip shorter than its frame count gives frameHeight 0: nothing visible.
inline FilmstripFrame filmstripFrame(int imageHeight, int frameCount, int frame)
{
    FilmstripFrame f;
    if (frameCount <= 0 || imageHeight <= 0)
        return f;
    f.frameHeight = imageHeight / frameCount;
    const long long y = (long long) frame * f.frameHeight;
    f.sourceY = (int) std::clamp<long long>(y, 0, imageHeight - f.frameHeight);
    return f;
}

// High resampling quality on scaled desktops, medium otherwise.
inline void setFilmstripImageQuality(juce::Graphics& g)
{
    g.setImageResamplingQuality(juce::Desktop::getInstance().getGlobalScaleFactor() > 1.0f
                                    ? juce::Graphics::highResamplingQuality
                                    : juce::Graphics::mediumResamplingQuality);
}

// Draws one frame of a strip (full strip width from sourceX) stretched into destination.
inline void drawFilmstripFrame(juce::Graphics& g, const juce::Image& strip, int frameCount, int frame,
                               juce::Rectangle<int> destination, int sourceX = 0)
{
    const auto f = filmstripFrame(strip.isValid() ? strip.getHeight() : 0, frameCount, frame);
    if (!strip.isValid() || f.frameHeight <= 0)
        return;
    setFilmstripImageQuality(g);
    g.drawImage(strip, destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(),
                sourceX, f.sourceY, strip.getWidth(), f.frameHeight);
}
} // namespace velmora
