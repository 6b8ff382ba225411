/*
 * Draws the sliders from the geometry JUCE hands in and the slider's own value. The three read-out
 * sliders share one drawLinearSlider; each subclass supplies its Units once, through the
 * constructor, and a getSliderLayout that decides the rectangle the shared code draws in. While
 * the mouse button is down, the value text is painted twice, and brightReadout decides which
 * characters the second pass covers. The vertical slider takes another route: thumbArea turns the
 * value into a rectangle and the image is stretched into it.
 */
#include "lookandfeel/slider_look_and_feels.h"

#include "lookandfeel/filmstrip.h"

namespace velmora
{
ReadoutSliderLookAndFeel::ReadoutSliderLookAndFeel(Units u) : units(u) {}

// The cut counts include the unit itself, and the spaces in the new unit stand in for the lost
// digits. With the % units, "12.34%" becomes "12.3  %" at step 0.1 and "12     %" at step 1. A
// step of 0 keeps the whole text.
juce::String ReadoutSliderLookAndFeel::brightReadout(const juce::String& text, double step) const
{
    // The bound is the single-precision 0.2, as the step is compared with it.
    if (step <= 0.02)
        return text;
    if (step <= static_cast<double>(0.2f))
        return text.dropLastCharacters(units.shortCut) + units.shortUnit;
    return text.dropLastCharacters(units.longCut) + units.longUnit;
}

void ReadoutSliderLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                                float sliderPos, float, float, juce::Slider::SliderStyle,
                                                juce::Slider& slider)
{
    // Half the thumb's diameter. A height of 40 with a top inset of 7 gives 16, so the thumb is 32
    // across and the track starts 16 in from x.
    const int half = (height - units.topInset) / 2;
    const int top = y + units.topInset;
    const float mid = static_cast<float>(top + half);

    g.setColour(juce::Colour(ZNColours::accent));
    g.drawLine(static_cast<float>(x + half), mid, static_cast<float>(x + width), mid, 3.0f);
    g.setColour(slider.findColour(juce::Slider::trackColourId));
    g.drawLine(static_cast<float>(x + half), mid, sliderPos, mid, 3.0f);

    g.setColour(juce::Colour(ZNColours::panel));
    const float tx = static_cast<float>(x + half + (width - half) / 2);
    g.drawLine(tx, mid - static_cast<float>(half), tx, mid + static_cast<float>(half), 1.0f);

    g.setColour(juce::Colour(ZNColours::brightText));
    const float fx = static_cast<float>(x);
    // Shrinks the travel by the thumb's diameter so that the thumb stays inside the track's ends.
    // With x 0, width 200 and half 16, position 100 puts the left edge at 84 and position 200 at
    // 168, so the right edge is 200. The test avoids a division by zero.
    const float thumbX = width != x ? (sliderPos - fx) / static_cast<float>(width - x)
                                              * static_cast<float>(width - x - 2 * half)
                                          + fx
                                    : fx;
    g.fillEllipse(thumbX, static_cast<float>(top), static_cast<float>(2 * half), static_cast<float>(2 * half));

    g.setFont(fontForStyle("Book", 28.0f));
    const juce::String text = slider.getTextFromValue(slider.getValue());
    if (!slider.isMouseButtonDown())
        return;

    const int w = slider.getWidth(), h = slider.getHeight();
    const juce::Rectangle<int> area(w / 2 - 5, 1, w / 2, h / 2);
    g.setColour(juce::Colour(ZNColours::accent));
    // The minimum scale of 1 forbids squeezing. Two texts squeezed by different amounts would no
    // longer line up digit on digit.
    g.drawFittedText(text, area, juce::Justification::topRight, 1, 1.0f);
    // Drawn over the dim text with the same alignment: the digits it blanks out stay dim.
    g.setColour(juce::Colour(ZNColours::brightText));
    g.drawFittedText(brightReadout(text, slider.getInterval()), area, juce::Justification::topRight, 1, 1.0f);
}

// The slider that asks for the label takes ownership of it. Font and alignment match the painted
// read-out.
juce::Label* ReadoutSliderLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = new juce::Label(slider.getComponentID(), juce::String(slider.getValue(), 0));
    label->setFont(fontForStyle("Book", 28.0f));
    label->setJustificationType(juce::Justification::topRight);
    return label;
}

ModSliderLookAndFeel::ModSliderLookAndFeel() : ReadoutSliderLookAndFeel({ 7, "  %", 2, "     %", 4 }) {}

juce::Slider::SliderLayout ModSliderLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    const int w = slider.getWidth(), h = slider.getHeight();
    return { { 0, h / 2, w, h / 2 }, { w / 2, 0, w / 2, h / 2 } };
}

TempoSliderLookAndFeel::TempoSliderLookAndFeel() : ReadoutSliderLookAndFeel({ 0, "   bpm", 5, "      bpm", 7 }) {}

// The strip's height is also the thumb's diameter here, as the top inset is 0. At h = 60 the strip
// runs from 40 to 60 and just reaches the bottom edge.
juce::Slider::SliderLayout TempoSliderLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    const int w = slider.getWidth(), h = slider.getHeight();
    return { { 0, h / 2 + 10, w, h / 3 }, { w / 2, 0, w / 2, h / 2 } };
}

TuningSliderLookAndFeel::TuningSliderLookAndFeel() : ReadoutSliderLookAndFeel({ 0, "   Hz", 4, "      Hz", 6 }) {}

juce::Slider::SliderLayout TuningSliderLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    const int w = slider.getWidth(), h = slider.getHeight();
    return { { 0, h / 2 + 10, w, h / 3 }, { w / 2, 0, w / 2, h / 2 } };
}

// ---------------------------------------------------------------- vertical

SliderVerticalLookAndFeel::SliderVerticalLookAndFeel(juce::Image image) : thumb(std::move(image)) {}

// Keeps the image's proportions at the slider's full width: a 100 by 50 image in a slider 40 wide
// and 200 high is 20 high and has 180 to travel. At three quarters of the range its top is at 45.
// A null image gives a height of 0.
juce::Rectangle<int> SliderVerticalLookAndFeel::thumbArea(const juce::Slider& slider) const
{
    const int w = slider.getWidth(), h = slider.getHeight();
    const int thumbH = thumb.isValid() && thumb.getWidth() > 0
                           ? static_cast<int>(static_cast<float>(thumb.getHeight())
                                              / static_cast<float>(thumb.getWidth()) * static_cast<float>(w))
                           : 0;
    const double span = slider.getMaximum() - slider.getMinimum();
    // Linear in the value, so a skew set on the slider has no effect here. An empty range puts the
    // thumb at the bottom.
    const double proportion = span != 0.0 ? (slider.getValue() - slider.getMinimum()) / span : 0.0;
    const int thumbY = static_cast<int>((1.0 - proportion) * (h - thumbH));
    return { 0, thumbY, w, thumbH };
}

void SliderVerticalLookAndFeel::drawLinearSlider(juce::Graphics& g, int, int, int, int, float, float, float,
                                                 juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto area = thumbArea(slider);
    setFilmstripImageQuality(g);
    if (thumb.isValid())
        g.drawImage(thumb, area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0, 0, thumb.getWidth(),
                    thumb.getHeight());
}
} // namespace velmora
