#pragma once
// Pictures compared and measured pixel by pixel, for the tests of what is drawn.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

namespace velmora::test
{
// The same size and every pixel alike.
inline bool sameImage(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Pixels of light text on a dark ground within the area.
inline int inkIn(const juce::Image& image, juce::Rectangle<int> area)
{
    int ink = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += image.getPixelAt(x, y).getBrightness() > 0.45f ? 1 : 0;
    return ink;
}

// The widest run of columns without ink in the area between its first and its last inked column.
inline int widestGap(const juce::Image& image, juce::Rectangle<int> area)
{
    int widest = 0, run = 0;
    bool started = false;
    for (int x = area.getX(); x < area.getRight(); ++x)
    {
        if (inkIn(image, { x, area.getY(), 1, area.getHeight() }) > 0)
        {
            if (started)
                widest = std::max(widest, run);
            started = true;
            run = 0;
        }
        else
            ++run;
    }
    return widest;
}
} // namespace velmora::test
