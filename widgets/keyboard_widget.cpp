/*
 * Lays out the keys of the current scale, scrolls and zooms them from a strip above, and turns a
 * point into a note, velocity and bend. The scroller owns the position (0 to 1) and writes the key
 * spacing; the keyboard converts the position into an offset counted in keys. Scrolling, zooming
 * and mask changes set dirty flags, and the periodic refresh then does the layout and repainting.
 * Presses on the keys go to the gesture recognizer, and refresh copies the key state it was given
 * back into the sliders.
 */
#include "widgets/keyboard_widget.h"

#include "engine/graph.h"
#include "engine/sugar.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "widgets/keyboard_scale_library.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
constexpr float oneTwelfth = 0.083333336f;
constexpr int keyTop = 50;
constexpr int naturalKeyHeight = 295;
constexpr int sharpKeyHeight = 279;
// Velocity rises from 0 at 15 % above a key's bottom to 1 at 15 % below its top.
constexpr float velocitySpan = 0.7f;
constexpr int numReportedSlots = 18;

constexpr float minHandleWidth = 180.0f;
constexpr float maxHandleWidth = 300.0f;
// Presses beside the handle closer than this to an end do not scroll an octave.
constexpr float octaveClickMargin = 10.0f;
// The ends are easier to grab than they look.
constexpr int endGrabMargin = 25;
constexpr float dragThreshold = 5.0f;
} // namespace

// ---------------------------------------------------------------- key

ZNKeyWidget::ZNKeyWidget(int note_) : juce::Slider(juce::Slider::LinearVertical, juce::Slider::NoTextBox), note(note_)
{
    setRange(0.0, 1.0);
    setValue(0.0, juce::dontSendNotification);
    setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(false);
    setComponentID(note <= 127 ? juce::MidiMessage::getMidiNoteName(note, true, true, 2) : juce::String());
}

// ---------------------------------------------------------------- scroller

void ZNKeyboardScrollerWidget::resized()
{
    track = { 0.0f, 10.0f, static_cast<float>(std::max(getWidth(), 0)), static_cast<float>(std::max(getHeight() - 20, 0)) };
    endSize = track.getHeight();
    updateLayout();
}

void ZNKeyboardScrollerWidget::updateLayout()
{
    const float w = handleWidth;
    const float e = endSize;
    // The handle travels only the width it leaves free: a strip of 750, a handle of 300 and
    // position 0.5 give x = 225, and position 1 puts its right edge at the strip's end.
    const float x = static_cast<float>(juce::roundToInt((static_cast<float>(getWidth()) - w) * position));
    const float y = static_cast<float>(getY()) + static_cast<float>(getHeight()) * 0.5f - std::trunc(e) * 0.5f;
    leftEnd = { x, y, e, e };
    rightEnd = { x + w - e, y, e, e };
    handle = { x, y, w, e };
}

void ZNKeyboardScrollerWidget::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.fillRoundedRectangle(track, 15.0f);
    const float h2 = static_cast<float>(static_cast<int>(std::trunc(endSize)) / 2);
    g.setColour(juce::Colour(ZNColours::grey));
    g.fillRect(handle.getX() + h2, handle.getY(), std::max(handle.getWidth() - 2.0f * h2, 0.0f),
               std::max(handle.getHeight(), 0.0f));
    g.setColour(juce::Colour(ZNColours::text));
    g.fillEllipse(leftEnd);
    g.fillEllipse(rightEnd);
}

void ZNKeyboardScrollerWidget::setPosition(float newPosition)
{
    const float p = std::clamp(newPosition, 0.0f, 1.0f);
    if (p != position)
    {
        position = p;
        dirty = true;
    }
}

void ZNKeyboardScrollerWidget::setHandleWidth(float w)
{
    // Written as a negated comparison so that a NaN width also becomes the minimum.
    const float a = (!(w >= minHandleWidth)) ? minHandleWidth : std::min(w, maxHandleWidth);
    if (a == handleWidth)
        return;
    handleWidth = a;
    if (keyboard != nullptr)
    {
        // A wider handle stands for more keys in view, so spacing falls as width grows. 1/120 is
        // the inverse of 300 - 180: width 240 gives 0.5 * (400 - 90) + 90 = 245, width 300 gives
        // 90.
        const float spacing = (1.0f - (a - minHandleWidth) * (1.0f / 120.0f)) *
                                  (keyboard->maxSpacing - keyboard->minSpacing) +
                              keyboard->minSpacing;
        if (spacing != keyboard->keySpacing)
        {
            keyboard->layoutDirty = true;
            keyboard->keySpacing = std::clamp(spacing, keyboard->minSpacing, keyboard->maxSpacing);
        }
    }
    dirty = true;
}

// An end of 20 pixels grows to 70 by 70 and reaches 45 into the handle, so the narrowest handle of
// 180 still leaves 90 in the middle for scrolling.
static juce::Rectangle<int> grownEnd(const juce::Rectangle<float>& r)
{
    return juce::Rectangle<int>::leftTopRightBottom(juce::roundToInt(r.getX()), juce::roundToInt(r.getY()),
                                                     juce::roundToInt(r.getRight()), juce::roundToInt(r.getBottom()))
        .expanded(endGrabMargin);
}

void ZNKeyboardScrollerWidget::pressAt(juce::Point<float> point)
{
    // dragTo works from these start values and the total movement, so clamping in one step does
    // not add up over a drag.
    dragStartPosition = position;
    dragStartWidth = handleWidth;
    dragStartX = point.x;
    dragged = false;
    const juce::Point<int> p = point.roundToInt();
    if (grownEnd(leftEnd).contains(p))
        dragMode = 1;
    else if (grownEnd(rightEnd).contains(p))
        dragMode = 2;
    else
        dragMode = 3;
}

void ZNKeyboardScrollerWidget::dragTo(float x)
{
    const float dx = x - dragStartX;
    // This flag only decides whether release counts as a click; the movement below applies from
    // the start. Moving back does not clear it.
    if (std::abs(static_cast<float>(juce::roundToInt(x)) - static_cast<float>(juce::roundToInt(dragStartX))) > dragThreshold)
        dragged = true;
    if (dragMode == 1 || dragMode == 2)
    {
        // The left end widens the handle when it moves left: width 240 and dx = -30 give 270. The
        // position stays, but the new spacing changes the offset range, so the keyboard recomputes
        // its offset.
        const float width = dragMode == 1 ? dragStartWidth - dx : dragStartWidth + dx;
        setHandleWidth(std::clamp(width, minHandleWidth, maxHandleWidth));
        if (keyboard != nullptr)
            keyboard->setScrollPosition(position);
    }
    else if (dragMode == 3)
    {
        // Dividing by the free width keeps the handle under the pointer: with 450 free, 90 pixels
        // move the position by 0.2. The range is 0 when the handle fills the strip.
        const float range = static_cast<float>(getWidth()) - handleWidth;
        setPosition(dragStartPosition + (range != 0.0f ? dx / range : 0.0f));
    }
    // The end rectangles must be current before release compares against them. The change message
    // arrives later and only sets layoutDirty.
    updateLayout();
    sendChangeMessage();
}

// A click beside the handle scrolls one octave, which is notesPerOctave keys. The drag mode does
// not matter: 15 pixels beside an end is within its grab area and still scrolls.
void ZNKeyboardScrollerWidget::release(float x)
{
    dragMode = 0;
    if (dragged || keyboard == nullptr)
        return;
    if (x > rightEnd.getRight() + octaveClickMargin)
        scrollToOffset(keyboard->scrollOffset + static_cast<float>(keyboard->notesPerOctave));
    else if (x < leftEnd.getX() - octaveClickMargin)
        scrollToOffset(keyboard->scrollOffset - static_cast<float>(keyboard->notesPerOctave));
}

void ZNKeyboardScrollerWidget::doubleClickAt(float x)
{
    if (x >= leftEnd.getX() && x < rightEnd.getRight())
    {
        setHandleWidth(maxHandleWidth);
        if (keyboard != nullptr)
            keyboard->setScrollPosition(position);
    }
}

void ZNKeyboardScrollerWidget::mouseDown(const juce::MouseEvent& e) { pressAt(e.position); }
void ZNKeyboardScrollerWidget::mouseDrag(const juce::MouseEvent& e) { dragTo(e.position.x); }
void ZNKeyboardScrollerWidget::mouseUp(const juce::MouseEvent& e) { release(e.position.x); }
void ZNKeyboardScrollerWidget::mouseDoubleClick(const juce::MouseEvent& e) { doubleClickAt(e.position.x); }

// The inverse of setScrollPosition: limits a key offset in the same order and turns it into a
// position.
void ZNKeyboardScrollerWidget::scrollToOffset(float o)
{
    if (keyboard == nullptr)
        return;
    const float max = keyboard->maxScrollOffset();
    const float min = keyboard->minScrollOffset();
    const float limited = std::max(std::min(o, max), min);
    const float range = max - min;
    setPosition(range != 0.0f ? (limited - min) / range : 0.0f);
}

// ---------------------------------------------------------------- keyboard

ZNKeyboardWidget::ZNKeyboardWidget(Sugar* host_, juce::LookAndFeel* naturalKeys, juce::LookAndFeel* sharpKeys)
    : host(host_)
{
    scroller = std::make_unique<ZNKeyboardScrollerWidget>(this);
    // The recognizer gets a raw pointer to the key state, so the state is made first and the
    // destructor drops the recognizer first.
    keyState = std::make_unique<KeyboardKeyState>(this);
    recognizer = std::make_unique<ZNKeyboardGestureRecognizer>(host, keyState.get());
    recognizer->setKeyboard(this);
    scroller->addChangeListener(this);
    addAndMakeVisible(*scroller);
    setWantsKeyboardFocus(false);
    keys.reserve(numKeys);
    for (int note = 0; note < numKeys; ++note)
    {
        auto key = std::make_unique<ZNKeyWidget>(note);
        key->setLookAndFeel(KeyboardScaleLibrary::isNaturalNote(note) ? naturalKeys : sharpKeys);
        addChildComponent(*key);
        keys.push_back(std::move(key));
    }
}

ZNKeyboardWidget::~ZNKeyboardWidget()
{
    scroller->removeChangeListener(this);
    for (auto& key : keys)
        key->setLookAndFeel(nullptr);
    recognizer.reset();
    keyState.reset();
    scroller.reset();
    keys.clear();
}

ZNKeyWidget* ZNKeyboardWidget::getKey(int note) const
{
    return note >= 0 && note < numKeys ? keys[static_cast<size_t>(note)].get() : nullptr;
}

void ZNKeyboardWidget::resized()
{
    scroller->setBounds(25, 0, std::max(getWidth() - 50, 0), 40);
    keyArea = { 10, 0, std::max(getWidth() - 20, 0), std::max(getHeight(), 0) };
    layoutKeys();
}

void ZNKeyboardWidget::mouseDown(const juce::MouseEvent& e)
{
    if (recognizer != nullptr)
        recognizer->touchesBegan(collectTouches(e), e);
}

void ZNKeyboardWidget::mouseDrag(const juce::MouseEvent& e)
{
    if (recognizer != nullptr)
        recognizer->touchesMoved(collectTouches(e), e);
}

void ZNKeyboardWidget::mouseUp(const juce::MouseEvent& e)
{
    if (recognizer != nullptr)
        recognizer->touchesEnded(collectTouches(e));
}

juce::Array<juce::MouseInputSource> ZNKeyboardWidget::collectTouches(const juce::MouseEvent& e) const
{
    juce::Array<juce::MouseInputSource> out;
    juce::Desktop& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumMouseSources(); ++i)
        if (juce::MouseInputSource* source = desktop.getMouseSource(i))
            if (source->getIndex() == e.source.getIndex())
                out.add(*source);
    return out;
}

void ZNKeyboardWidget::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == scroller.get())
        layoutDirty = true;
}

void ZNKeyboardWidget::setScaleMask(int mask)
{
    const uint16_t m = static_cast<uint16_t>(mask);
    if (m == scaleMask)
        return;
    scaleMask = m;
    gapDown.fill(0.0f);
    gapUp.fill(0.0f);
    if (m != 0)
    {
        int first = -1, previous = -1;
        for (int n = 0; n < 12; ++n)
        {
            if ((m & (1 << n)) == 0)
                continue;
            if (first < 0)
                first = n;
            // The gaps are semitones to the neighbouring scale notes. Mask 129 (C and G) gives 7
            // from C up to G, and the wrap below gives 0 + 12 - 7 = 5 from G up to the next C. A
            // scale of one note gets 12 both ways.
            if (previous >= 0)
                gapUp[static_cast<size_t>(previous)] = gapDown[static_cast<size_t>(n)] = static_cast<float>(n - previous);
            previous = n;
        }
        gapUp[static_cast<size_t>(previous)] = gapDown[static_cast<size_t>(first)] =
            static_cast<float>(first + 12 - previous);
    }
    int count = 0;
    for (int n = 0; n < 12; ++n)
        count += (m >> n) & 1;
    notesPerOctave = count;
    setScrollPosition(scroller->position);
    layoutDirty = true;
}

float ZNKeyboardWidget::maxScrollOffset() const
{
    return static_cast<float>(lastKey) * oneTwelfth * static_cast<float>(notesPerOctave) -
           static_cast<float>(keyArea.getWidth()) / keySpacing;
}

// Leaves the same gap before the first key as between two keys: spacing 245 and width 110 give 21
// - 1 + 0.449 = 20.449, which puts key 36 at 0.551 * 245 = 135 pixels.
float ZNKeyboardWidget::minScrollOffset() const
{
    return static_cast<float>(firstKey) * oneTwelfth * static_cast<float>(notesPerOctave) - 1.0f + keyWidth / keySpacing;
}

void ZNKeyboardWidget::setScrollPosition(float x)
{
    const float max = maxScrollOffset();
    const float min = minScrollOffset();
    float offset = min + (max - min) * x;
    // The minimum is applied last, so it wins when the view is wider than the keys and max is
    // below min.
    offset = std::min(offset, max);
    offset = std::max(offset, min);
    if (offset != scrollOffset)
    {
        scrollOffset = offset;
        layoutDirty = true;
    }
}

void ZNKeyboardWidget::layoutKeys()
{
    keysShown = false;
    // Starting as an empty range makes velocityAtPosition return 0 for any key if none is laid
    // out.
    minLaidOutKey = 255;
    maxLaidOutKey = 0;
    for (auto& key : keys)
        key->setVisible(false);
    for (int o = 0; o <= 10; ++o)
    {
        // l counts the scale's notes within the octave, so keys are evenly spaced whatever their
        // pitch distance. At spacing 110 and offset 30, note 64 in a C major mask lands at (2 + 35
        // - 30) * 110 + 10 = 780.
        int l = 0;
        for (int n = 0; n < 12; ++n)
        {
            const int i = 12 * o + n;
            if (i < firstKey || (scaleMask & (1 << n)) == 0)
                continue;
            const float x = static_cast<float>(l) * keySpacing +
                            ((static_cast<float>(o * notesPerOctave) - scrollOffset) * keySpacing +
                             static_cast<float>(keyArea.getX()));
            const int height = KeyboardScaleLibrary::isNaturalNote(i) ? naturalKeyHeight : sharpKeyHeight;
            ZNKeyWidget& key = *keys[static_cast<size_t>(i)];
            key.setBounds(static_cast<int>(x), keyTop, std::max(static_cast<int>(keyWidth), 0), height);
            key.setVisible(true);
            minLaidOutKey = std::min(minLaidOutKey, i);
            maxLaidOutKey = std::max(maxLaidOutKey, i);
            ++l;
        }
    }
    layoutDirty = false;
}

float ZNKeyboardWidget::velocityAtPosition(juce::Point<float> p, int key) const
{
    if (key < minLaidOutKey || key > maxLaidOutKey)
        return 0.0f;
    const ZNKeyWidget* widget = getKey(key);
    if (widget == nullptr)
        return 0.0f;
    const float y = static_cast<float>(widget->getY());
    const float h = static_cast<float>(widget->getHeight());
    const float span = velocitySpan * h;
    if (span <= 0.0f)
        return 0.0f;
    // A natural key runs from 50 to 345 with a span of 206.5 and margins of 44.25, so y = 197.5
    // gives 103.25 / 206.5 = 0.5, and any y from 300.75 on gives 0.
    return std::clamp(((y + h) - p.y - (h - span) * 0.5f) / span, 0.0f, 1.0f);
}

// Takes the key whose centre is horizontally nearest, so a point above, below or beyond the keys
// still finds one; a tie goes to the lower note. The hit keeps key -1 when no key qualifies.
ZNKeyboardWidget::KeyHit ZNKeyboardWidget::keyAtPosition(juce::Point<float> p) const
{
    KeyHit hit;
    int best = -1;
    float bestD = 1000000.0f;
    for (int i = firstKey; i <= lastKey && i < numKeys; ++i)
    {
        if ((scaleMask & (1 << (i % 12))) == 0 || !keys[static_cast<size_t>(i)]->isVisible())
            continue;
        const ZNKeyWidget& key = *keys[static_cast<size_t>(i)];
        const float d = p.x - (static_cast<float>(key.getX()) + static_cast<float>(key.getWidth()) * 0.5f);
        if (std::abs(d) < std::abs(bestD))
        {
            best = i;
            bestD = d;
        }
    }
    if (best < 0 || best > 127)
        return hit;
    const size_t pc = static_cast<size_t>(best % 12);
    const float gap = bestD >= 0.0f ? gapUp[pc] : gapDown[pc];
    // Moving by one spacing is worth the gap to the neighbour. Halfway from C to D (gap 2, spacing
    // 110) gives 55 / 110 * 2 = 1 semitone, and -1 seen from D, so the pitch does not jump where
    // the nearest key changes. A correction of 1 removes the bend.
    hit.bend = bestD / keySpacing * (1.0f - correction) * gap;
    hit.velocity = velocityAtPosition(p, best);
    hit.key = best;
    return hit;
}

void ZNKeyboardWidget::refresh()
{
    // Needed on each refresh, as release and bar drags change only the scroller's position.
    setScrollPosition(scroller->position);
    if (scroller->dirty)
    {
        scroller->updateLayout();
        scroller->repaint();
        scroller->dirty = false;
    }
    // The keys follow the key state only when it changed or a layout showed other keys.
    if (!keysShown || keyState->getRevision() != shownRevision)
    {
        keysShown = true;
        shownRevision = keyState->getRevision();
        ++keyScans;
        for (int i = 0; i < numKeys; ++i)
        {
            ZNKeyWidget& key = *keys[static_cast<size_t>(i)];
            if (!key.isVisible())
                continue;
            const float value = keyState->isDown(i) ? keyState->getAmount(i) : 0.0f;
            if (key.getValue() != value)
            {
                key.setValue(value, juce::dontSendNotification);
                key.repaint();
            }
        }
    }
    if (layoutDirty)
        layoutKeys();
    if (host != nullptr && host->getGraph() != nullptr)
    {
        // The audio thread sets bit slot + 1 when Hold let a new note take a held key's voice.
        const int32_t taken = host->getGraph()->takeEndedVoices();
        for (int b = 1; b <= numReportedSlots; ++b)
            if ((taken & (1 << b)) != 0)
                recognizer->voiceTakenOver(b - 1);
    }
}
} // namespace velmora
