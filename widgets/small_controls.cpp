/*
 * Snaps slider values to a step that can change during a drag, and shows levels as filmstrip
 * frames. Presses, drags and the panel's level go through updateInterval(), which picks the step
 * that snapValue() applies when juce::Slider asks where a value may land. An LED's setLevel()
 * works out a frame, repaints only when the frame changes and passes the shown level to
 * levelChanged(), which fades the glow. The glow is a sibling of its LED, so moves, resizes,
 * visibility and changes of parent have to be passed on to it.
 */
#include "widgets/small_controls.h"

#include "lookandfeel/filmstrip.h"
#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
// ---------------------------------------------------------------- fine slider

ZNJuceSliderFine::ZNJuceSliderFine() = default;

void ZNJuceSliderFine::setFineLevel(int level)
{
    fineLevel = level;
    updateInterval();
}

int ZNJuceSliderFine::dragLevelFor(int distance)
{
    // 50 screen pixels per level: up to 50 keeps step 1, beyond 50 gives 0.1, beyond 100 0.01.
    const double d = std::abs(distance) * 0.02;
    return d > 2.0 ? 2 : d > 1.0 ? 1 : 0;
}

// The finer of the two levels wins, so a held key can refine a drag but not coarsen it. A level
// above 2 matches no case and leaves the step as it was.
void ZNJuceSliderFine::updateInterval()
{
    const int level = juce::jmax(dragLevel, fineLevel);
    // The steps are single-precision values widened, as the panels compare against them.
    switch (level)
    {
    case 0: step = 1.0; break;
    case 1: step = static_cast<double>(0.1f); break;
    case 2: step = static_cast<double>(0.01f); break;
    default: break;
    }
}

double ZNJuceSliderFine::snapValue(double attemptedValue, DragMode dragMode)
{
    // Not dragged and not turned: typed into the box, where a number keeps the value it names.
    // A press that moves nothing (the start of a drag by speed) keeps it too.
    const double current = getValue();
    if ((dragMode == notDragging && !wheelTurning) || (dragMode != notDragging && attemptedValue == current))
        return attemptedValue;
    // Steps count from the minimum, not from zero: with minimum 0 and step 0.1, an attempted 3.26
    // gives floor(32.6 + 0.5) = 33 steps, so 3.3. A wheel turn from 3 to 3.2 at step 1 rounds back
    // to 3, so one step is added and it lands on 4.
    const double start = getMinimum();
    double v = start + step * std::floor((attemptedValue - start) / step + 0.5);
    // The wheel moves by one step at least (the value may sit a hair off the step, on the
    // range's grid).
    if (wheelTurning && std::abs(v - current) < step * 0.001 && attemptedValue != current)
        v += attemptedValue > current ? step : -step;
    return juce::jlimit(start, juce::jmax(start, getMaximum()), v);
}

void ZNJuceSliderFine::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // juce::Slider snaps a wheel turn with notDragging, just as it does typed text; this flag lets
    // snapValue() tell the two apart, so it must be set before the base call.
    const juce::ScopedValueSetter<bool> turning(wheelTurning, true);
    juce::Slider::mouseWheelMove(e, wheel);
}

void ZNJuceSliderFine::mouseDown(const juce::MouseEvent& e)
{
    // The value box would cover the track while dragging; it comes back on release.
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // The step is reset before the base call because the press itself can already move the value.
    dragLevel = 0;
    pressY = e.getScreenY();
    updateInterval();
    juce::Slider::mouseDown(e);
}

void ZNJuceSliderFine::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    juce::Slider::mouseDrag(e);
    // The base call above still used the old step; a new level counts from the next drag event. It
    // follows the present distance, so moving back coarsens the step: pressed at 400, the pointer
    // gives level 1 at 460 and level 0 at 440.
    const int level = dragLevelFor(e.getScreenY() - pressY);
    if (level != dragLevel)
    {
        dragLevel = level;
        updateInterval();
    }
}

void ZNJuceSliderFine::mouseUp(const juce::MouseEvent& e)
{
    setTextBoxStyle(juce::Slider::TextBoxRight, false, 0, 0);
    juce::Slider::mouseUp(e);
}

void ZNJuceSliderFine::paint(juce::Graphics& g) { juce::Slider::paint(g); }

// ---------------------------------------------------------------- LED

ZNJuceLed::ZNJuceLed(juce::Image strip, int frameCount) : filmstrip(std::move(strip)), frames(frameCount) {}

void ZNJuceLed::setLevel(float newLevel)
{
    float x = newLevel > 0.0f ? juce::jmin(newLevel, 1.0f) : 0.0f; // NaN gives 0 as well
    if (x == level)
        return;
    // Kept before blending, so getLevel() returns the level that was set, not the one shown.
    level = x;
    const float blendStart = rateThreshold - 10.0f;
    if (rate > blendStart)
    {
        // The blend grows over the 10 units below the threshold. After setRate(15) it starts at
        // 10, so e is 0.5, and a level of 0.2 shows as 0.2 + (0.7 - 0.2) * 0.5 = 0.45, frame 45 of
        // 100.
        const float e = juce::jlimit(0.0f, 1.0f, juce::jlimit(0.0f, 10.0f, rate - blendStart) * 0.1f);
        x = x + (steadyLevel - x) * e;
    }
    const int frame = juce::roundToInt(x * static_cast<float>(frames));
    if (frame == currentFrame)
        return;
    currentFrame = frame;
    levelChanged(x);
    repaint();
}

void ZNJuceLed::setRate(float newRate)
{
    rate = newRate;
    rateThreshold = 20.0f;
    steadyLevel = 0.7f;
}

void ZNJuceLed::setLevelAndRate(float newLevel, float newRate)
{
    setLevel(newLevel);
    setRate(newRate);
}

void ZNJuceLed::paint(juce::Graphics& g)
{
    if (!filmstrip.isValid())
        return;
    const auto frame = filmstripFrame(filmstrip.getHeight(), frames, currentFrame);
    setFilmstripImageQuality(g);
    if (frame.frameHeight <= 0)
        return;
    g.drawImage(filmstrip.getClippedImage({ 0, frame.sourceY, filmstrip.getWidth(), frame.frameHeight }), drawArea,
                juce::RectanglePlacement::stretchToFit);
}

void ZNJuceLed::resized() { drawArea = getLocalBounds().toFloat(); }

// ---------------------------------------------------------------- glowing LED

ZNJuceLedGlow::ZNJuceLedGlow(juce::Image strip, juce::Image glow, int frameCount)
    : ZNJuceLed(std::move(strip), frameCount), glowImage(std::move(glow))
{
    glowComponent.setImage(glowImage, juce::RectanglePlacement::centred);
    // The glow is larger than the LED; clicks around the LED belong to the panel.
    glowComponent.setInterceptsMouseClicks(false, false);
    glowComponent.setAlpha(getLevel());
}

ZNJuceLedGlow::~ZNJuceLedGlow()
{
    if (auto* parent = glowComponent.getParentComponent())
        parent->removeChildComponent(&glowComponent);
}

void ZNJuceLedGlow::levelChanged(float x) { glowComponent.setAlpha(x); }

// Also runs for changes further up the tree, so the glow is moved only if the direct parent
// differs. It must be a child of that parent before toBehind() can put it below the LED.
void ZNJuceLedGlow::parentHierarchyChanged()
{
    auto* parent = getParentComponent();
    if (auto* old = glowComponent.getParentComponent(); old != nullptr && old != parent)
        old->removeChildComponent(&glowComponent);
    if (parent == nullptr)
        return;
    glowComponent.setVisible(true);
    if (glowComponent.getParentComponent() != parent)
        parent->addChildComponent(glowComponent);
    glowComponent.toBehind(this);
    resized();
}

void ZNJuceLedGlow::visibilityChanged() { glowComponent.setVisible(isVisible()); }

// The glow's bounds are in the parent's coordinates, so a move without a new size needs the same
// layout.
void ZNJuceLedGlow::moved() { resized(); }

void ZNJuceLedGlow::resized()
{
    ZNJuceLed::resized();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float gw = static_cast<float>(glowImage.isValid() ? glowImage.getWidth() : 0);
    const float gh = static_cast<float>(glowImage.isValid() ? glowImage.getHeight() : 0);
    // Half the glow's pixel size, centred on the LED and one unit lower.
    const float x = static_cast<float>(getX()) + glowOffsetX - (gw / 2.0f - w) / 2.0f;
    // An LED of 20 by 20 at (100, 50) with a glow of 80 by 80 pixels gives x = 100 - (40 - 20) / 2
    // = 90, y = 50 + 1 - 10 = 41 and a size of 40 by 40.
    const float y = static_cast<float>(getY()) + glowOffsetY - (gh / 2.0f - h) / 2.0f;
    glowComponent.setBounds(static_cast<int>(x), static_cast<int>(y), static_cast<int>(gw / 2.0f),
                            static_cast<int>(gh / 2.0f));
}

// ---------------------------------------------------------------- background, label, editor

ZNJuceBackgroundImage::ZNJuceBackgroundImage() : juce::ImageComponent(juce::String())
{
    setImagePlacement(juce::RectanglePlacement::centred);
}

void ZNJuceBackgroundImage::paint(juce::Graphics& g)
{
    juce::ImageComponent::paint(g);
    g.setColour(juce::Colour(ZNColours::black));
    g.drawRect(getLocalBounds(), 2);
}

ZNJuceLabel::ZNJuceLabel() : juce::Label(juce::String(), juce::String()) {}

void ZNJuceLabel::mouseUp(const juce::MouseEvent& e)
{
    if (isEditableOnSingleClick() && isEnabled() && getLocalBounds().contains(e.getPosition())
        && !(e.mouseWasDraggedSinceMouseDown() || e.mods.isPopupMenu()))
        showEditor();
}

ZNJuceTextEditor::ZNJuceTextEditor() : juce::TextEditor(juce::String(), 0) {}

void ZNJuceTextEditor::mouseUp(const juce::MouseEvent& e)
{
    // Tests where the press began, not where it ended, so a selection dragged out of the text area
    // still gets its release.
    if (!getBorder().subtractedFrom(getLocalBounds()).contains(e.getMouseDownPosition()))
        return;
    juce::TextEditor::mouseUp(e);
}
} // namespace velmora
