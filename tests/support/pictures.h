#pragma once
// Pictures compared pixel by pixel, for the tests of what is drawn.

#include <juce_graphics/juce_graphics.h>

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
} // namespace velmora::test
