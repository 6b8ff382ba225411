#pragma once
// Where the standalone window opens and how a drag of one edge keeps the opposite one: plain
// rectangle arithmetic, so that it can be checked against any display layout.

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace velmora::window_placement
{
inline constexpr int kNoPosition = -100;

struct DisplayArea
{
    juce::Rectangle<int> total; // the whole display
    juce::Rectangle<int> user;  // without task bars
    bool isMain = false;
};

// The display whose whole area overlaps `r` the most; among equal overlaps the later one, so a
// rectangle on no display takes the last display of the list.
const DisplayArea* displayFor(juce::Rectangle<int> r, const std::vector<DisplayArea>& displays);

// The window's top-left corner: the stored one moved inside the user area of the display it
// overlaps most, or centred on the main display when either coordinate is not stored.
juce::Point<int> initialPosition(int storedX, int storedY, juce::Point<int> size, const std::vector<DisplayArea>& displays);

// The display the window opens on: the one its stored rectangle overlaps most, or the main one
// when either coordinate is not stored. Null only when there is no display.
const DisplayArea* openingDisplay(int storedX, int storedY, juce::Point<int> size, const std::vector<DisplayArea>& displays);

// The content size of a window that opens with content `size` and frame `border` in `area`:
// the same when the framed window fits; otherwise the largest size of the content's shape
// (width / height = `aspect`, or its own shape when `aspect` is 0) that does. Where that shape
// is smaller than `minimum` on either side, that side takes the minimum as far as the area has
// room for it: the framed window always fits, and the editor scrolls what it cannot show.
juce::Point<int> sizeFittingArea(juce::Point<int> size, const juce::BorderSize<int>& border, juce::Rectangle<int> area,
                                 double aspect, juce::Point<int> minimum);

// After a constrainer changed the size of `bounds`: the edges not being dragged stay put.
juce::Rectangle<int> keepUndraggedEdges(juce::Rectangle<int> bounds, juce::Rectangle<int> previous, bool stretchingTop,
                                        bool stretchingLeft, bool stretchingBottom, bool stretchingRight);

// The work area of `current` in a desktop's list of x, y, width, height per desktop; the first
// desktop's when `current` has no entry. Empty when the list holds no area of positive size.
std::optional<juce::Rectangle<int>> workAreaEntry(const std::vector<long>& values, long current);

// The displays with their user areas cut to the desktop's work area, where it covers them.
std::vector<DisplayArea> withinWorkArea(std::vector<DisplayArea> displays, juce::Rectangle<int> workArea);

// The displays as the framework sees them, with the desktop's work area where it publishes one.
std::vector<DisplayArea> currentDisplays();
} // namespace velmora::window_placement
