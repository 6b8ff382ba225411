#pragma once
// The on-screen keyboard: one equal-width key per note of the current scale mask (no
// piano-style black-key offsets), a scroller strip above the keys whose handle position
// scrolls and whose width zooms, point-to-key mapping with velocity from the height and a bend
// across the key, and the engine's voice-takeover reports handed to the gesture recognizer.
// Keys are numbered by MIDI note. Message thread only.

#include "widgets/keyboard_gesture_recognizer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace velmora
{
class Sugar;
class ZNKeyboardWidget;

// One key: a vertical slider whose value (0..1) is the pressed depth shown. It ignores the
// mouse, so every gesture reaches the keyboard. Its component ID is its note name ("C2" = 60).
class ZNKeyWidget : public juce::Slider
{
public:
    explicit ZNKeyWidget(int note);
    int getNote() const { return note; }

private:
    int note;
};

class ZNKeyboardScrollerWidget : public juce::Component, public juce::ChangeBroadcaster
{
public:
    explicit ZNKeyboardScrollerWidget(ZNKeyboardWidget* keyboard) : keyboard(keyboard) {}

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    // Mouse handling by x coordinate, for the handlers above and for tests.
    void pressAt(juce::Point<float> p);
    void dragTo(float x);
    void release(float x);
    void doubleClickAt(float x);

    void setHandleWidth(float width);
    void scrollToOffset(float offset);
    void updateLayout();
    // Sets the position (clamped to 0..1), dirty when it changes.
    void setPosition(float newPosition);

    float position = 0.0f;
    float handleWidth = 300.0f;
    bool dirty = true;
    juce::Rectangle<float> track;
    float endSize = 0.0f;
    juce::Rectangle<float> handle, leftEnd, rightEnd;
    int dragMode = 0; // 0 none, 1 left end, 2 right end, 3 bar
    bool dragged = false;
    float dragStartX = 0.0f, dragStartPosition = 0.0f, dragStartWidth = 0.0f;

private:
    ZNKeyboardWidget* keyboard;
};

class ZNKeyboardWidget : public juce::Component, public juce::ChangeListener
{
public:
    static constexpr int numKeys = 133; // MIDI notes 0..132

    // The look-and-feels draw natural and sharp keys; they must outlive the widget.
    ZNKeyboardWidget(Sugar* host, juce::LookAndFeel* naturalKeys, juce::LookAndFeel* sharpKeys);
    ~ZNKeyboardWidget() override;

    void resized() override;
    void paint(juce::Graphics&) override {}
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // Every 33 ms from the editor's timer, after setScaleMask with the processor's mask.
    void refresh();
    void setScaleMask(int mask);

    struct KeyHit
    {
        int key = -1;
        float velocity = 0.0f;
        float bend = 0.0f; // semitones
    };
    KeyHit keyAtPosition(juce::Point<float> p) const;
    float velocityAtPosition(juce::Point<float> p, int key) const;
    void setScrollPosition(float x);
    void layoutKeys();
    juce::Array<juce::MouseInputSource> collectTouches(const juce::MouseEvent& e) const;

    // Scroll range in key positions (left edge offsets).
    float minScrollOffset() const;
    float maxScrollOffset() const;

    ZNKeyWidget* getKey(int note) const;
    ZNKeyboardGestureRecognizer* getRecognizer() const { return recognizer.get(); }
    KeyboardKeyState* getKeyState() const { return keyState.get(); }
    ZNKeyboardScrollerWidget& getScroller() { return *scroller; }
    Sugar* getHost() const { return host; }

    std::array<float, 12> gapDown {};
    std::array<float, 12> gapUp {};
    int minLaidOutKey = 255;
    int maxLaidOutKey = 0;
    int notesPerOctave = 7;
    float keySpacing = 110.0f;
    float keyWidth = 110.0f;
    float minSpacing = 90.0f;
    float maxSpacing = 400.0f;
    float scrollOffset = 0.0f;
    int firstKey = 36;
    int lastKey = 108;
    float correction = 0.0f;
    uint16_t scaleMask = 0;
    bool layoutDirty = false;
    juce::Rectangle<int> keyArea;
    // How often refresh looked at every key (tests: an idle keyboard looks at none).
    int getKeyScans() const { return keyScans; }

private:
    Sugar* host;
    std::unique_ptr<ZNKeyboardScrollerWidget> scroller;
    std::unique_ptr<KeyboardKeyState> keyState;
    std::unique_ptr<ZNKeyboardGestureRecognizer> recognizer;
    std::vector<std::unique_ptr<ZNKeyWidget>> keys;
    // The key state's revision the keys last showed; keysShown false after a layout, whose newly
    // shown keys take their state at the next refresh.
    uint32_t shownRevision = 0;
    bool keysShown = false;
    int keyScans = 0;
};
} // namespace velmora
