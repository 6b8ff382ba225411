#include "standalone/window_placement.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::window_placement
{
namespace
{
int clampTo(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

int64_t overlapArea(juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    const auto i = a.getIntersection(b);
    return static_cast<int64_t>(i.getWidth()) * i.getHeight();
}
} // namespace

const DisplayArea* displayFor(juce::Rectangle<int> r, const std::vector<DisplayArea>& displays)
{
    const DisplayArea* best = nullptr;
    int64_t bestArea = -1;
    for (const auto& d : displays)
    {
        const int64_t area = overlapArea(r, d.total);
        if (area >= bestArea)
        {
            bestArea = area;
            best = &d;
        }
    }
    return best;
}

juce::Point<int> initialPosition(int storedX, int storedY, juce::Point<int> size, const std::vector<DisplayArea>& displays)
{
    if (displays.empty())
        return { 0, 0 };
    const int w = size.x;
    const int h = size.y;
    if (storedX != kNoPosition && storedY != kNoPosition)
    {
        const auto* d = displayFor({ storedX, storedY, w, h }, displays);
        const auto a = d->user;
        return { clampTo(storedX, a.getX(), juce::jmax(a.getX(), a.getRight() - w)),
                 clampTo(storedY, a.getY(), juce::jmax(a.getY(), a.getBottom() - h)) };
    }
    const DisplayArea* main = &displays.front();
    for (const auto& d : displays)
        if (d.isMain)
        {
            main = &d;
            break;
        }
    const auto a = main->user;
    return { a.getX() + a.getWidth() / 2 - w / 2, a.getY() + a.getHeight() / 2 - h / 2 };
}

juce::Rectangle<int> keepUndraggedEdges(juce::Rectangle<int> b, juce::Rectangle<int> previous, bool top, bool left,
                                        bool bottom, bool right)
{
    if (top && !bottom)
        b.setY(previous.getBottom() - b.getHeight());
    else if (bottom && !top)
        b.setY(previous.getY());
    if (left && !right)
        b.setX(previous.getRight() - b.getWidth());
    else if (right && !left)
        b.setX(previous.getX());
    return b;
}

std::vector<DisplayArea> currentDisplays()
{
    std::vector<DisplayArea> out;
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        out.push_back({ d.totalArea, d.userArea, d.isMain });
    return out;
}
} // namespace velmora::window_placement
