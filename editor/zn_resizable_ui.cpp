#include "editor/zn_resizable_ui.h"

#include "processor/synth_base_processor.h"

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
    const int x = ownerBounds.getX();
    const int y = ownerBounds.getY();
    const int w = ownerBounds.getWidth();
    const int h = ownerBounds.getHeight();
    viewport.setBounds(0, 0, w, h);
    const int s = minimumBounds.getHeight() > h ? viewport.getScrollBarThickness() : 0;
    scrollContent.setBounds(0, 0, juce::jmax(minimumBounds.getWidth() - s, w - s), juce::jmax(minimumBounds.getHeight(), h));
    canvas.setBounds(0, canvasBounds.getY(), canvasBounds.getWidth(), canvasBounds.getY() + canvasBounds.getHeight());

    // Uniform scale, centred horizontally, the canvas's top at the area's top.
    const int areaHeight = juce::jmax(y + h - canvasBounds.getY(), 0);
    const float scale = scaleFor(canvasBounds.getHeight(), w, areaHeight);
    if (scale <= 0.0f)
    {
        canvas.setTransform({});
        return;
    }
    const float scaledWidth = canvasBounds.getWidth() * scale;
    const float dx = static_cast<float>(x) + (static_cast<float>(w) - scaledWidth) * 0.5f;
    canvas.setTransform(juce::AffineTransform::scale(scale).translated(dx - canvasBounds.getX() * scale,
                                                                        static_cast<float>(canvasBounds.getY()) - canvasBounds.getY() * scale));
}
} // namespace velmora
