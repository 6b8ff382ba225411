#pragma once
// Turns mouse, finger and pen gestures on the on-screen keyboard into notes for the engine.
// Eighteen touch slots, one per sounding on-screen note; the slot number is the engine's key
// slot. Posts note, pitch, pressure and pen records into the graph's message ring, mirrors
// every gesture as MIDI output when the host's MIDI output is on (one MPE member channel per
// touch in MPE output mode), and latches notes while Hold is on. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

namespace velmora
{
class Sugar;
class ZNKeyboardWidget;

struct KeyboardTouchSlot
{
    int touchId = 0; // source index + 1001; 0 = no touch
    bool latched = false;
    bool retouched = false;
    int key = -1;
    float pressure = 0.0f;
    int lastChannelPressure = -1;
    int lastBend = INT_MIN;
    uint8_t channel = 0; // MPE member channel 2..16, 0 = none

    void clear() { *this = KeyboardTouchSlot {}; }
};

// Per-key down flag and pressed depth, from which the keyboard draws pressed keys. Keys 1..127
// only: note 0 and numbers above 127 always count as up.
class KeyboardKeyState
{
public:
    explicit KeyboardKeyState(ZNKeyboardWidget* keyboard) : keyboard(keyboard) {}

    static bool hasEntry(int key) { return key >= 1 && key <= 127; }
    bool isDown(int key) const { return hasEntry(key) && down[static_cast<size_t>(key)]; }
    float getAmount(int key) const { return hasEntry(key) ? amount[static_cast<size_t>(key)] : 0.0f; }
    void setDown(int key, bool on);
    void setAmount(int key, float value);
    // down = false also clears the amount and shows the key as up. Keys without an entry are left alone.
    void setKeyDown(int key, int slot, bool down);
    // The key's widget shows value 0 (no notification).
    void showKeyUp(int key);
    // Moves on with every change above: the keyboard's refresh compares it before looking at keys.
    uint32_t getRevision() const { return revision; }

private:
    ZNKeyboardWidget* keyboard;
    std::array<bool, 128> down {};
    std::array<float, 128> amount {};
    uint32_t revision = 0;
};

// One touch as the recognizer sees it: the source, its point in keyboard coordinates and, for a
// pen, its pressure and tilts (-1..1).
struct KeyboardTouch
{
    enum class Kind
    {
        mouse,
        finger,
        pen
    };
    int sourceIndex = 0;
    juce::Point<float> position;
    Kind kind = Kind::mouse;
    float penPressure = 0.0f;
    float tiltX = 0.0f;
    float tiltY = 0.0f;
};

class ZNKeyboardGestureRecognizer : public juce::Component
{
public:
    static constexpr int numSlots = 18;
    static constexpr int touchIdBase = 1001;

    ZNKeyboardGestureRecognizer(Sugar* host, KeyboardKeyState* keyState);

    void setKeyboard(ZNKeyboardWidget* owner) { keyboard = owner; }

    // The keyboard's mouse handlers: every source of the list is one touch.
    void touchesBegan(const juce::Array<juce::MouseInputSource>& sources, const juce::MouseEvent& event);
    void touchesMoved(const juce::Array<juce::MouseInputSource>& sources, const juce::MouseEvent& event);
    void touchesEnded(const juce::Array<juce::MouseInputSource>& sources);

    // The same for one touch already in keyboard coordinates.
    void beginTouch(const KeyboardTouch& touch);
    void moveTouch(const KeyboardTouch& touch);
    void endTouch(const KeyboardTouch& touch);

    void setHold(bool on);
    bool isHoldOn() const { return hold; }
    void releaseHeldKeys();
    void resetAllKeys();
    // The engine took slot's voice while Hold was on.
    void voiceTakenOver(int slot);

    const KeyboardTouchSlot& getSlot(int slot) const { return slots[static_cast<size_t>(slot)]; }
    int getChannelUseCount(int channelIndex) const { return useCount[static_cast<size_t>(channelIndex)]; }

private:
    juce::Point<float> keyboardPosition(const juce::MouseEvent& event) const;
    int allocateTouchSlot(int sourceIndex, int key);
    int findSlot(int touchId) const;
    // The lowest slot that matches, or -1.
    template <typename Predicate>
    int firstSlotWhere(Predicate matches) const
    {
        for (int s = 0; s < numSlots; ++s)
            if (matches(slots[static_cast<size_t>(s)]))
                return s;
        return -1;
    }
    bool anySlotHasKey(int key, int except = -1) const;
    // Ends a re-touched latched note.
    void touchEnded(const KeyboardTouch& touch);
    float touchPressure(const KeyboardTouch& touch, int slot, int key);
    static float penValue(const KeyboardTouch& touch);
    void post(int32_t status, int32_t data, float value1, float value2);
    void sendMidi(int slot, int status, int data1, int data2);
    void sendPressure(float pressure, int key, int slot);
    int noteOnVelocity(float v) const;
    int noteOffVelocity(float v) const;
    bool graphSendsVelocity() const;
    bool midiOutputEnabled() const;
    bool mpeOutput() const;
    void touchSlotAged(int slot);
    void takeChannel(KeyboardTouchSlot& slot);
    void releaseChannel(KeyboardTouchSlot& slot);
    void moveChannelBeforeHead(int c);

    Sugar* host;
    KeyboardKeyState* keyState;
    ZNKeyboardWidget* keyboard = nullptr;
    bool hold = false;
    std::array<KeyboardTouchSlot, numSlots> slots {};
    std::vector<int> ageOrder; // least recently allocated first

    // MPE member channels 1..15 (MIDI channels 2..16), kept in order of reuse: from head to
    // tail the free channels in the order they became free, then the busy ones, the one to be
    // shared next first. tail -1: none free.
    int head = 1;
    int tail = 15;
    std::array<int, 16> next {};
    std::array<int, 16> prev {};
    std::array<uint8_t, 16> useCount {};

    std::array<int, 128> polyPressure {};
    int channelPressure = 0;
};
} // namespace velmora
