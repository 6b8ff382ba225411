/*
 * Turns display rectangles and a stored corner into a window's opening position and content size,
 * and puts a rectangle back in place after a drag has resized it. Only currentDisplays asks the
 * system; the other functions work from their arguments, and nothing is kept between calls.
 * initialPosition gets its display from openingDisplay, which relies on displayFor when a corner
 * is stored. The display is chosen by total area, but the window is placed within its user area.
 * Both lookups return pointers into the caller's vector, which must outlive them unchanged.
 */
#include "standalone/window_placement.h"

#include "standalone/desktop_hints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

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
    // Widened before the multiplication, so the product is not computed in int. Rectangles that
    // don't meet give 0.
    return static_cast<int64_t>(i.getWidth()) * i.getHeight();
}
} // namespace

const DisplayArea* displayFor(juce::Rectangle<int> r, const std::vector<DisplayArea>& displays)
{
    const DisplayArea* best = nullptr;
    // Starts below zero so that a display with no overlap still replaces it: the result is null
    // only for an empty list.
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

const DisplayArea* openingDisplay(int storedX, int storedY, juce::Point<int> size, const std::vector<DisplayArea>& displays)
{
    if (displays.empty())
        return nullptr;
    if (storedX != kNoPosition && storedY != kNoPosition)
        return displayFor({ storedX, storedY, size.x, size.y }, displays);
    for (const auto& d : displays)
        if (d.isMain)
            return &d;
    return &displays.front();
}

juce::Point<int> initialPosition(int storedX, int storedY, juce::Point<int> size, const std::vector<DisplayArea>& displays)
{
    const auto* d = openingDisplay(storedX, storedY, size, displays);
    if (d == nullptr)
        return { 0, 0 };
    const int w = size.x;
    const int h = size.y;
    const auto a = d->user;
    // The inner jmax keeps the upper bound from falling below the lower one. In an area from 0 to
    // 1920, a stored x of 1500 with width 800 becomes 1120; with width 2000 the bound is 0, so the
    // left edge stays in view.
    if (storedX != kNoPosition && storedY != kNoPosition)
        return { clampTo(storedX, a.getX(), juce::jmax(a.getX(), a.getRight() - w)),
                 clampTo(storedY, a.getY(), juce::jmax(a.getY(), a.getBottom() - h)) };
    return { a.getX() + a.getWidth() / 2 - w / 2, a.getY() + a.getHeight() / 2 - h / 2 };
}

juce::Point<int> sizeFittingArea(juce::Point<int> size, const juce::BorderSize<int>& border, juce::Rectangle<int> area,
                                 double aspect, juce::Point<int> minimum)
{
    const int roomW = juce::jmax(1, area.getWidth() - border.getLeftAndRight());
    const int roomH = juce::jmax(1, area.getHeight() - border.getTopAndBottom());
    if (size.x <= roomW && size.y <= roomH)
        return size;
    if (aspect <= 0.0)
        aspect = size.y > 0 ? static_cast<double>(size.x) / size.y : 1.0;
    // The tighter of the two sides decides; the other follows the shape, rounded down so that it
    // still fits.
    int w = roomW;
    // For 1600 x 1000 in a room of 1000 x 500 at aspect 1.6, the full width would need a height of
    // 625, so the height becomes 500 and the width 800.
    int h = static_cast<int>(std::floor(roomW / aspect));
    if (h > roomH)
    {
        h = roomH;
        w = static_cast<int>(std::floor(roomH * aspect));
    }
    // A screen too small for the smallest window in the content's shape: each side as near its
    // minimum as the room allows. A window taller than the screen would put its title bar, and
    // with it the way to move or close it, out of reach.
    if (w < minimum.x || h < minimum.y)
    {
        // Here the shape gives way: with a minimum width of 900, that 800 x 500 becomes 900 x 500.
        w = juce::jmin(juce::jmax(w, minimum.x), roomW);
        h = juce::jmin(juce::jmax(h, minimum.y), roomH);
    }
    // Raising to the minimum must not enlarge a side beyond the requested size, and rounding down
    // must not leave 0.
    return { juce::jmax(1, juce::jmin(w, size.x)), juce::jmax(1, juce::jmin(h, size.y)) };
}

juce::Rectangle<int> keepUndraggedEdges(juce::Rectangle<int> b, juce::Rectangle<int> previous, bool top, bool left,
                                        bool bottom, bool right)
{
    // A previous bottom of 600 and a new height of 450 give y = 150. With both or neither edge
    // dragged, the constrainer's own position stands.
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

std::optional<juce::Rectangle<int>> workAreaEntry(const std::vector<long>& values, long current)
{
    // Whole groups of four only; leftover values at the end are ignored.
    const auto entries = static_cast<long>(values.size() / 4);
    if (entries == 0)
        return std::nullopt;
    const long i = current >= 0 && current < entries ? current : 0;
    const auto at = [&](long k) { return values[static_cast<size_t>(i * 4 + k)]; };
    constexpr long kLimit = 1L << 24; // far beyond any screen; keeps the sums below in range
    // Checked before the casts to int below, which could otherwise change a value where long is
    // wider.
    for (long k = 0; k < 4; ++k)
        if (at(k) < -kLimit || at(k) > kLimit)
            return std::nullopt;
    if (at(2) <= 0 || at(3) <= 0)
        return std::nullopt;
    return juce::Rectangle<int>(static_cast<int>(at(0)), static_cast<int>(at(1)), static_cast<int>(at(2)),
                                static_cast<int>(at(3)));
}

std::vector<DisplayArea> withinWorkArea(std::vector<DisplayArea> displays, juce::Rectangle<int> workArea)
{
    for (auto& d : displays)
    {
        const auto inside = d.user.getIntersection(workArea);
        // A display outside the work area keeps its own user area; an empty one would leave no
        // room for a window.
        if (!inside.isEmpty())
            d.user = inside;
    }
    return displays;
}

std::vector<DisplayArea> currentDisplays()
{
    std::vector<DisplayArea> out;
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        out.push_back({ d.totalArea, d.userArea, d.isMain });
    if (const auto workArea = standalone::desktopWorkArea())
        return withinWorkArea(std::move(out), *workArea);
    return out;
}
} // namespace velmora::window_placement
