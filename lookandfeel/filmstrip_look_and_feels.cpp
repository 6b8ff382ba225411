/*
 * Draws knobs and buttons by picking a frame of an image strip for drawFilmstripFrame, except for
 * one checkbox drawn as a vector circle. A knob's slider position passes through the subclass's
 * frameForPosition to a frame number, which selects the picture and, while a highlight is set, the
 * angle of a bar turned over it. The strip buttons choose frame 0 or 1 from their toggle or
 * pressed state. setPositionHighlight must be called once the knob has its size, and again if that
 * changes, since the bar's placement is worked out there.
 */
#include "lookandfeel/filmstrip_look_and_feels.h"

#include "lookandfeel/widget_images.h"

#include "engine/math_constants.h"

namespace velmora
{
// Divides by numFrames, not numFrames - 1, so the last frame stops one step short of the full
// sweep: of 128 frames, index 0 gives -331 degrees (the same as 29 clockwise) and index 127 about
// -30.4.
float knobIndicatorAngle(int index, int numFrames)
{
    // The sweep of 303 degrees starts 29 degrees clockwise from straight down; the two quarter
    // turns bring the hanging bar round to the knob's zero.
    constexpr float sweep = 5.2883477f;
    constexpr float start = 2.6354473f;
    constexpr float quarterTurn = 0.5f * kPi;
    return static_cast<float>(index) / static_cast<float>(numFrames) * sweep - start - quarterTurn - quarterTurn;
}

namespace
{
// Half size, its top-left corner 5 units left of and 1 above the knob's centre.
juce::AffineTransform highlightTransformFor(const juce::Component& knob)
{
    return juce::AffineTransform::scale(0.5f).translated(static_cast<float>(knob.getWidth() / 2 - 5),
                                                         static_cast<float>(knob.getHeight() / 2 - 1));
}

void drawIndicator(juce::Graphics& g, const juce::Image& indicator, const juce::AffineTransform& base, int index,
                   int numFrames, const juce::Slider& slider)
{
    const float angle = knobIndicatorAngle(index, numFrames);
    // Placed first, then turned about the knob's centre, so that the bar swings round it. Both
    // steps halve the size as integers and so agree on the centre: 31 for a knob 63 wide.
    const auto transform = base.followedBy(juce::AffineTransform::rotation(
        angle, static_cast<float>(slider.getWidth() / 2), static_cast<float>(slider.getHeight() / 2)));
    if (indicator.isValid() && !g.getClipBounds().isEmpty())
        g.drawImageTransformed(indicator, transform);
}
} // namespace

// ---------------------------------------------------------------- knobs

FilmstripKnobLookAndFeel::FilmstripKnobLookAndFeel(juce::Image strip, int frames)
    : filmstrip(std::move(strip)), numFrames(frames), indicator(knobPositionIndicator())
{
}

void FilmstripKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int, int, int, int, float sliderPos, float, float,
                                                juce::Slider& slider)
{
    const int frame = frameForPosition(sliderPos);
    drawFilmstripFrame(g, filmstrip, numFrames, frame, slider.getLocalBounds(), sourceX);
    if (!highlight.isValid())
        return;
    // drawFilmstripFrame clamps the frame itself, but the angle does not: position 1.0 can give
    // frame 128 of 128, which must become 127 to match the picture.
    drawIndicator(g, indicator, indicatorTransform, juce::jmin(frame, numFrames - 1), numFrames, slider);
}

void FilmstripKnobLookAndFeel::setPositionHighlight(juce::Image image, juce::Component& knob)
{
    // An invalid image turns the bar off; the old transform stays but is not read.
    highlight = std::move(image);
    if (highlight.isValid())
        indicatorTransform = highlightTransformFor(knob);
}

KnobLookAndFeel::KnobLookAndFeel(juce::Image strip, int frames) : FilmstripKnobLookAndFeel(std::move(strip), frames) {}

int KnobLookAndFeel::frameForPosition(float sliderPos) const
{
    return juce::roundToInt(static_cast<float>(numFrames) * sliderPos);
}

KnobSnapLookAndFeel::KnobSnapLookAndFeel(juce::Image strip, int stepCount, int first, int perStep)
    : FilmstripKnobLookAndFeel(std::move(strip), 128), steps(stepCount), firstFrame(first), framesPerStep(perStep)
{
}

int KnobSnapLookAndFeel::frameForPosition(float sliderPos) const
{
    // Steps are intervals, so there are steps + 1 stops. With 3 steps from frame 10, 40 apart,
    // position 0.4 gives 1.2, rounded to 1: frame 50.
    return firstFrame + juce::roundToInt(static_cast<float>(steps) * sliderPos) * framesPerStep;
}

// ---------------------------------------------------------------- buttons

SwitchLookAndFeel::SwitchLookAndFeel(juce::Image image) : strip(std::move(image)) {}

void SwitchLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                             bool)
{
    // A button that toggles on click shows its state; a momentary one also lights while held down.
    const bool on = button.getToggleState()
                    || (!button.getClickingTogglesState() && button.getState() == juce::Button::buttonDown);
    drawFilmstripFrame(g, strip, 2, on ? 1 : 0, button.getLocalBounds());
}

StompLookAndFeel::StompLookAndFeel(juce::Image image) : strip(std::move(image)) {}

void StompLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool isDown)
{
    const auto destination = imageArea.getWidth() > 0 && imageArea.getHeight() > 0 ? imageArea
                                                                                     : button.getLocalBounds();
    drawFilmstripFrame(g, strip, 2, isDown ? 1 : 0, destination);
}

ThreeStageLookAndFeel::ThreeStageLookAndFeel(juce::Image a, juce::Image b, juce::Image c)
    : image1(std::move(a)), image2(std::move(b)), image3(std::move(c))
{
}

void ThreeStageLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool isDown)
{
    // Any stage other than 0 and 2 falls to image2.
    const juce::Image& image = stage == 0 ? image3 : stage == 2 ? image1 : image2;
    drawFilmstripFrame(g, image, 2, isDown ? 1 : 0, button.getLocalBounds());
}

void ZNJuceButtonCheckboxLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    g.setColour(button.findColour(juce::ToggleButton::tickColourId));
    const float w = static_cast<float>(button.getWidth());
    const float h = static_cast<float>(button.getHeight());
    const float half = 0.5f * w;
    // Width sets the circle's size, height only its vertical place: at 20 by 20 it starts at (10,
    // 5.2) and is 8.2 across.
    const float y = static_cast<float>(static_cast<double>((h - half) * 0.5f) + 0.2);
    const float side = static_cast<float>(0.41 * static_cast<double>(w));
    juce::Path circle;
    circle.addEllipse(half, y, side, side);
    g.strokePath(circle, juce::PathStrokeType(1.5f));
    if (button.getToggleState())
        g.fillPath(circle);
}
} // namespace velmora
