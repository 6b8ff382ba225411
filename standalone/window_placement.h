#pragma once
// Where the standalone window opens and how a drag of one edge keeps the opposite one: plain
// rectangle arithmetic, so that it can be checked against any display layout.

#include <juce_graphics/juce_graphics.h>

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

// After a constrainer changed the size of `bounds`: the edges not being dragged stay put.
juce::Rectangle<int> keepUndraggedEdges(juce::Rectangle<int> bounds, juce::Rectangle<int> previous, bool stretchingTop,
                                        bool stretchingLeft, bool stretchingBottom, bool stretchingRight);

std::vector<DisplayArea> currentDisplays();
} // namespace velmora::window_placement
