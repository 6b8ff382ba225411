#include "editor/zn_resizable_ui.h"

#include "processor/synth_base_processor.h"

#include <cmath>

namespace velmora
{
ZNResizableUI::ZNResizableUI(juce::AudioProcessorEditor& ownerEditor, int canvasHeight)
    : canvasBounds(0, 0, kCanvasWidth, canvasHeight), owner(&ownerEditor), viewport(juce::String()),
      minimumBounds(canvasBounds), maximumBounds(canvasBounds)
{
    canvas.setVisible(true);
    scrollContent.addAndMakeVisible(canvas);
}

void ZNResizableUI::setSizeLimits(juce::Rectangle<int> minimum, juce::Rectangle<int> maximum)
{
    minimumBounds = minimum;
    maximumBounds = maximum;
    const int minW = juce::jmax(0, minimum.getWidth());
    const int minH = juce::jmax(0, minimum.getHeight());
    constrainer.setSizeLimits(minW, minH, juce::jmax(minW, maximum.getWidth()), juce::jmax(minH, maximum.getHeight()));
    owner->setConstrainer(&constrainer);
    // A window frame resizes the standalone editor; a host's window needs the corner.
    owner->setResizable(true, !SynthBaseProcessor::isStandalone());
    viewport.setScrollBarsShown(true, true, true, true);
    viewport.setViewedComponent(&scrollContent, false);
    viewport.setScrollBarThickness(kScrollBarThickness);
    owner->addAndMakeVisible(viewport);
}

void ZNResizableUI::addToCanvas(juce::Component* component)
{
    if (component != nullptr)
        canvas.addAndMakeVisible(component);
}

float ZNResizableUI::scaleFor(int canvasHeight, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0.0f;
    return juce::jmin(static_cast<float>(width) / kCanvasWidth, static_cast<float>(height) / canvasHeight);
}

void ZNResizableUI::layout(juce::Rectangle<int> ownerBounds)
{
    const int w = juce::jmax(0, ownerBounds.getWidth());
    const int h = juce::jmax(0, ownerBounds.getHeight());
    viewport.setBounds(0, 0, w, h);
    canvas.setBounds(0, canvasBounds.getY(), canvasBounds.getWidth(), canvasBounds.getY() + canvasBounds.getHeight());

    // The canvas scales to fit the editor, but never below the scale it has at the minimum size:
    // smaller than that, it keeps that scale, anchored at the top left, and the viewport scrolls
    // to the rest, so that nothing is cut off or shrunk past reading.
    const float fitScale = scaleFor(canvasBounds.getHeight(), w, h);
    const float minimumScale = scaleFor(canvasBounds.getHeight(), minimumBounds.getWidth(), minimumBounds.getHeight());
    const float scale = juce::jmax(fitScale, minimumScale);
    if (scale <= 0.0f)
    {
        scrollContent.setBounds(0, 0, w, h);
        canvas.setTransform({});
        return;
    }
    // A part of a pixel more than the view is rounding, not a reason for a scroll bar.
    constexpr float kSlack = 0.05f;
    const float scaledWidth = canvasBounds.getWidth() * scale;
    const float scaledHeight = canvasBounds.getHeight() * scale;
    const int s = viewport.getScrollBarThickness();
    // Each scroll bar takes room from the other direction.
    bool vertical = scaledHeight > h + kSlack;
    bool horizontal = scaledWidth > (vertical ? w - s : w) + kSlack;
    if (horizontal && !vertical)
        vertical = scaledHeight > h - s + kSlack;
    const int viewWidth = vertical ? w - s : w;
    const int viewHeight = horizontal ? h - s : h;
    const auto extent = [](float scaled) { return static_cast<int>(std::ceil(scaled - kSlack)); };
    scrollContent.setBounds(0, 0, juce::jmax(viewWidth, extent(scaledWidth)), juce::jmax(viewHeight, extent(scaledHeight)));

    // Centred across the view while it fits; the top always at the top.
    const float dx = scaledWidth <= viewWidth + kSlack ? (static_cast<float>(viewWidth) - scaledWidth) * 0.5f : 0.0f;
    canvas.setTransform(juce::AffineTransform::scale(scale).translated(dx - canvasBounds.getX() * scale,
                                                                        static_cast<float>(canvasBounds.getY()) - canvasBounds.getY() * scale));
}
} // namespace velmora
