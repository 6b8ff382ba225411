#pragma once
// The editor's fixed design canvas: every panel lives on one canvas 2048 units wide whose
// transform scales it to the window, and a viewport scrolls it when the window is smaller than
// the editor's minimum size.

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora
{
class ZNResizableUI
{
public:
    static constexpr int kCanvasWidth = 2048;
    static constexpr int kScrollBarThickness = 8;

    ZNResizableUI(juce::AudioProcessorEditor& owner, int canvasHeight);

    // Size limits, the owner's constrainer, its resizer corner (none in the standalone
    // application) and the viewport as the owner's child.
    void setSizeLimits(juce::Rectangle<int> minimum, juce::Rectangle<int> maximum);
    // Null is ignored.
    void addToCanvas(juce::Component* component);
    // Fits the canvas into the owner's bounds; the editor calls it first in resized().
    void layout(juce::Rectangle<int> ownerBounds);

    // The canvas scale that fits (w, h): the smaller of the two ratios.
    static float scaleFor(int canvasHeight, int width, int height);

    juce::Rectangle<int> canvasBounds;
    juce::ComponentBoundsConstrainer constrainer;
    juce::AudioProcessorEditor* owner;
    juce::Component scrollContent;
    juce::Component canvas;
    juce::Viewport viewport;
    juce::Rectangle<int> minimumBounds;
    juce::Rectangle<int> maximumBounds;
};
} // namespace velmora
