/*
 * Paints the keyboard controls from plain shapes and, for the keys, three stacked images. JUCE
 * calls the overrides during a repaint; they read the control's value or toggle state and change
 * nothing in it. Shapes go down back to front, so the order of the calls decides what covers what.
 * For a key, levelArea works out where the moving image goes and drawStretched puts it there.
 * Lengths left after subtracting a margin are clamped at zero, so a very small control gives empty
 * shapes rather than negative sizes.
 */
#include "lookandfeel/keyboard_look_and_feels.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
// At value 0 the level image hangs this far below the key's top; each unit of value lifts it
// by the key's height.
constexpr double levelDrop = 35.0;

void drawStretched(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    // Callers pass images and areas unchecked and rely on this test for a null image or a size
    // clamped to nothing.
    if (image.isNull() || area.isEmpty())
        return;
    // Above a desktop scale of 1 the smoother resampling is chosen.
    g.setImageResamplingQuality(juce::Desktop::getInstance().getGlobalScaleFactor() > 1.0f
                                    ? juce::Graphics::highResamplingQuality
                                    : juce::Graphics::mediumResamplingQuality);
    g.drawImage(image, area, juce::RectanglePlacement::stretchToFit);
}
} // namespace

VelmoraKeyLookAndFeel::VelmoraKeyLookAndFeel(juce::Image overlay, juce::Image background, juce::Image level)
    : overlayImage(std::move(overlay)), backgroundImage(std::move(background)), levelImage(std::move(level))
{
}

VelmoraKeyLookAndFeel::~VelmoraKeyLookAndFeel()
{
    // Releases the references in reverse order of declaration, as the members' own destruction
    // would.
    levelImage = {};
    backgroundImage = {};
    overlayImage = {};
}

juce::Rectangle<float> VelmoraKeyLookAndFeel::levelArea(int width, int height, int w, int h, double value)
{
    const juce::Rectangle<float> track(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    const juce::Rectangle<float> key(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h));
    if (track.isEmpty() || key.isEmpty())
        return {};
    // fillDestination takes the larger of the two scales, and without an alignment flag the result
    // stays anchored at the top left, so only the translation moves it. With a track of 80 x 180
    // and a key of 100 x 200 the scale is max(1.25, 1.11) = 1.25 and the size 100 x 225. The top
    // is then at 35 for value 0 and at 35 - 200 * 0.5 = -65 for value 0.5.
    const juce::AffineTransform fit = juce::RectanglePlacement(juce::RectanglePlacement::fillDestination)
                                          .getTransformToFit(track, key)
                                          .translated(0.0f, static_cast<float>(levelDrop - static_cast<double>(h) * value));
    return track.transformedBy(fit);
}

void VelmoraKeyLookAndFeel::drawLinearSlider(juce::Graphics& g, int, int, int width, int height, float, float, float,
                                             juce::Slider::SliderStyle, juce::Slider& slider)
{
    const int w = slider.getWidth();
    const int h = slider.getHeight();
    const double value = slider.getValue();
    drawStretched(g, backgroundImage, { 0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h) });
    const juce::Rectangle<float> k = levelArea(width, height, w, h, value);
    // Leaves 4 px free on each side. An empty rectangle from levelArea stays empty through the
    // clamp, so the level image is skipped.
    drawStretched(g, levelImage, { k.getX() + 4.0f, k.getY(), std::max(k.getWidth() - 8.0f, 0.0f), k.getHeight() });
    // Must follow the level image to cover it; it is stretched to one pixel below the key's bottom
    // edge.
    drawStretched(g, overlayImage, { 0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h + 1) });
    g.setFont(fontForStyle("Bold", 28.0f));
    g.setColour(juce::Colour(value > 0.0 ? ZNColours::yellow : ZNColours::grey));
    g.drawText(slider.getComponentID(), juce::Rectangle<int>(0, 0, w, 40), juce::Justification::centred, true);
}

void VelmoraKeyboardWheelLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                                       float sliderPos, float, float, juce::Slider::SliderStyle,
                                                       juce::Slider&)
{
    const float m = static_cast<float>(inset);
    const juce::Rectangle<float> track(static_cast<float>(x) + m, static_cast<float>(y),
                                       std::max(static_cast<float>(width) - 2.0f * m, 0.0f), static_cast<float>(height));
    g.setColour(juce::Colour(ZNColours::accent));
    g.fillRoundedRectangle(track, 7.0f);
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.drawRoundedRectangle(track, 7.0f, 4.0f);
    // The thumb lies 2 px inside the track on both sides. With width 60 and inset 10, t is 12, tw
    // 36 and th 25.2, so sliderPos 100 puts the thumb's top at 88 + 2.52 = 90.52.
    const float t = m + 2.0f;
    const float tw = std::max(static_cast<float>(width) - 2.0f * t, 0.0f);
    const float th = 0.7f * tw;
    const float thumbY = 0.88f * sliderPos + 0.1f * th;
    g.setColour(juce::Colour(ZNColours::panel));
    g.fillRoundedRectangle(t, thumbY, tw, th, 4.0f);
}

void VelmoraCorrectionKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int, int, int, int height, float position,
                                                        float startAngle, float endAngle, juce::Slider& slider)
{
    // The dial sits in a square of side height, centred in the slider, behind a 30 px margin. For
    // a 200 x 160 slider and height 140, d is 80, left 60 and top 40, which puts the centre at
    // (100, 80), the slider's own centre.
    const float d = std::max(static_cast<float>(height) - 60.0f, 0.0f);
    const float left = static_cast<float>(slider.getWidth() - height) * 0.5f + 30.0f;
    const float top = static_cast<float>(slider.getHeight() - height) * 0.5f + 30.0f;
    const float r = d / 2.0f;
    const juce::Point<float> centre(left + r, top + r);
    g.setColour(juce::Colour(ZNColours::panel));
    g.fillEllipse(left, top, d, d);
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.drawEllipse(left, top, d, d, 2.0f);
    // JUCE measures rotary angles clockwise from twelve o'clock, while cos and sin start at three
    // o'clock, hence the quarter turn taken off. An interpolated angle of 0 becomes -pi/2 and
    // points straight up.
    const float angle = startAngle + position * (endAngle - startAngle) - juce::MathConstants<float>::halfPi;
    g.setColour(juce::Colour(ZNColours::text));
    g.drawLine(centre.x, centre.y, centre.x + r * std::cos(angle), centre.y + r * std::sin(angle), 2.0f);
}

void VelmoraHoldButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                        bool, bool)
{
    const juce::Rectangle<float> area = button.getLocalBounds().toFloat();
    // Only the toggle state picks the fill. drawButtonText tests the same state, so fill and label
    // colour have to be changed together.
    g.setColour(juce::Colour(button.getToggleState() ? ZNColours::yellow : ZNColours::panel));
    g.fillRoundedRectangle(area, 8.0f);
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.drawRoundedRectangle(area, 8.0f, 2.0f);
}

void VelmoraHoldButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont(fontForStyle("Bold", 28.0f));
    g.setColour(juce::Colour(button.getToggleState() ? ZNColours::nearBlack : ZNColours::text));
    g.drawText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void VelmoraScaleKeyLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                      bool, bool isDown)
{
    const juce::Rectangle<float> area = button.getLocalBounds().toFloat();
    if (isDown || button.getToggleState())
    {
        g.setColour(juce::Colour(ZNColours::yellow));
        g.fillRoundedRectangle(area, 20.0f);
        return;
    }
    g.setColour(juce::Colour(ZNColours::grey));
    g.fillRoundedRectangle(area, 20.0f);
    g.setColour(juce::Colour(ZNColours::panel));
    // Covers all but a 4 px rim of the grey shape. The corner radius drops by the same 4 px, from
    // 20 to 16, which keeps the rim even around the corners.
    g.fillRoundedRectangle({ 4.0f, 4.0f, std::max(area.getWidth() - 8.0f, 0.0f), std::max(area.getHeight() - 8.0f, 0.0f) },
                           16.0f);
}

void VelmoraBaseFreqSliderLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                                        float sliderPos, float, float, juce::Slider::SliderStyle,
                                                        juce::Slider& slider)
{
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    const float trackY = fy + 0.5f * (fh - 4.0f);
    g.setColour(juce::Colour(ZNColours::panel));
    g.fillRect(fx, trackY, fw, 4.0f);
    g.fillRect(fx + 0.5f * (fw - 4.0f), fy + 0.5f * (fh - 0.5f * fh), 4.0f, 0.5f * fh);

    const float centre = static_cast<float>(x + width / 2);
    const double range = slider.getMaximum() - slider.getMinimum();
    // A slider with no range counts as being in the middle, which avoids a division by zero.
    const double proportion = range != 0.0 ? (slider.getValue() - slider.getMinimum()) / range : 0.5;
    float left, barWidth;
    if (proportion >= 0.5)
    {
        left = centre;
        barWidth = sliderPos - centre;
    }
    else
    {
        left = sliderPos;
        barWidth = centre - sliderPos;
    }
    g.setColour(juce::Colour(ZNColours::yellow));
    // The side was chosen from the value, but the length comes from sliderPos, which can disagree,
    // for instance on a skewed slider; the clamp then gives no bar. With centre 100, sliderPos 150
    // in the upper half fills 100 to 150, and sliderPos 50 in the lower half fills 50 to 100.
    g.fillRect(left, trackY, std::max(barWidth, 0.0f), 4.0f);

    const float diameter = 2.0f * static_cast<float>(getSliderThumbRadius(slider));
    g.setColour(juce::Colour(ZNColours::text));
    g.fillEllipse(juce::Rectangle<float>(diameter, diameter).withCentre({ sliderPos, fy + 0.5f * fh }));
}
} // namespace velmora
