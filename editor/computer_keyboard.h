#pragma once
// The computer keyboard as a note keyboard (standalone application): 18 keys on two rows play
// the engine's key slots 0..17 from a base note, with octave and velocity keys. Plain data and
// arithmetic, so that the editor's key handling reads like the table.

#include <algorithm>
#include <array>

namespace velmora::computer_keyboard
{
inline constexpr int kSlotCount = 18;
// Key codes (upper-case characters) of note slots 0..17.
inline constexpr std::array<int, kSlotCount> kNoteKeys { 'A', 'W', 'S', 'E', 'D', 'F', 'T', 'G', 'Y',
                                                          'H', 'U', 'J', 'K', 'O', 'L', 'P', ';', '\'' };
inline constexpr int kInitialBaseNote = 60;
inline constexpr int kInitialVelocity = 95;
inline constexpr int kLowestBaseNote = 36;
inline constexpr int kHighestBaseNote = 96;
inline constexpr int kOctave = 12;
inline constexpr int kVelocityStep = 16;
// 128 is reachable so that two steps down from the top land on the 16-step grid again.
inline constexpr int kMaximumVelocity = 128;

// The slot a key code plays, or -1.
constexpr int slotOfKey(int keyCode)
{
    for (int i = 0; i < kSlotCount; ++i)
        if (kNoteKeys[static_cast<size_t>(i)] == keyCode)
            return i;
    return -1;
}

constexpr int noteOf(int baseNote, int slot) { return std::clamp(baseNote + slot, 0, 127); }
constexpr int octaveUp(int baseNote) { return std::min(baseNote + kOctave, kHighestBaseNote); }
constexpr int octaveDown(int baseNote) { return std::max(baseNote - kOctave, kLowestBaseNote); }
constexpr int velocityUp(int velocity) { return std::min(velocity + kVelocityStep, kMaximumVelocity); }
constexpr int velocityDown(int velocity) { return std::max(velocity - kVelocityStep, 0); }
// The velocity byte of a MIDI note-on: never 0, which would end the note instead.
constexpr int midiNoteOnVelocity(int velocity) { return std::clamp(velocity, 1, 127); }
constexpr int midiNoteOffVelocity(int velocity) { return std::clamp(velocity, 0, 127); }
// The engine's velocity 1/127 .. 1.
constexpr float engineVelocity(int velocity) { return static_cast<float>(std::clamp(velocity, 1, 127)) * 0.007874016f; }
} // namespace velmora::computer_keyboard
