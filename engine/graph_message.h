#pragma once

#include <cstdint>

namespace velmora
{
class Port;

// One record of the graph's message ring: 24 bytes, no padding.
struct GraphMessage
{
    uint64_t timestamp; // ns; 0 for records from the editor and the host's note operations
    int32_t status;     // MIDI status byte to send out (128..239) or a negative control code
    int32_t data;       // key slot, controller index, -1, or packed MIDI bytes
    float value1;
    float value2;
};
static_assert(sizeof(GraphMessage) == 24);

// One record of the graph's connection ring.
struct ConnectionRecord
{
    int32_t kind;   // connectionKindConnect, connectionKindDisconnect or connectionKindSetFixedGain
    int32_t unused; // connectionKindSetFixedGain: the gain's float bits
    Port* destination;
    Port* source;
};
static_assert(sizeof(ConnectionRecord) == 24);

inline constexpr int32_t connectionKindConnect = 0;
inline constexpr int32_t connectionKindDisconnect = 1;
inline constexpr int32_t connectionKindSetFixedGain = 2; // Port::setFixedGain on the destination

// Status codes of GraphMessage. Positive codes are MIDI to send out with data packed by packMidiData.
namespace msg
{
inline constexpr int32_t midiNoteOff = 128;
inline constexpr int32_t midiNoteOn = 144;
inline constexpr int32_t midiPolyPressure = 160;
inline constexpr int32_t midiControl = 176;
inline constexpr int32_t midiChannelPressure = 208; // two bytes: data = channel * 16384 + pressure
inline constexpr int32_t midiPitchBend = 224;

inline constexpr int32_t keySlotOff = -128;        // data slot, v1 note or -1, v2 release velocity or -1
inline constexpr int32_t keySlotNewNote = -129;    // data slot, v1 -1, v2 new note (legato, portamento)
inline constexpr int32_t keySlotBend = -130;       // data slot, v1 note or -1, v2 bend -1..1
inline constexpr int32_t keySlotPressure = -131;   // data slot, v1 note/-1/slot, v2 pressure 0..1
inline constexpr int32_t keySlotTimbre = -132;     // data slot, v1 note/-1/slot, v2 value 0..1
inline constexpr int32_t keySlotValue = -133;      // data slot, v1 slot, v2 value (touch size)
inline constexpr int32_t glideTarget = -134;       // v1 target pitch
inline constexpr int32_t keySlotHeldOff = -135;    // released while hold is on; as keySlotOff
inline constexpr int32_t releaseHeldNotes = -136;  // data -1
inline constexpr int32_t panic = -137;             // data -1
inline constexpr int32_t controllerParam = -138;   // data index 0..5, v1 value
inline constexpr int32_t keySlotOn = -144;         // data slot, v1 note, v2 velocity 0..1
inline constexpr int32_t controller = -176;        // data -1, v1 controller number, v2 value 0..1
inline constexpr int32_t channelPressure = -208;   // v1 pressure
inline constexpr int32_t pitchWheel = -224;        // data -1, v1 -1, v2 bend -1..1
} // namespace msg

// channel (0-15) in bits 14..20, first data byte in bits 7..13, second in bits 0..6.
inline constexpr int32_t packMidiData(int channel, int data1, int data2)
{
    return ((channel << 14) & 0x1fffff) | ((data1 << 7) & 0x3fff) | (data2 & 0x7f);
}
inline constexpr int midiDataChannel(int32_t data) { return (data >> 14) & 0x7f; }
inline constexpr int midiData1(int32_t data) { return (data >> 7) & 0x7f; }
inline constexpr int midiData2(int32_t data) { return data & 0x7f; }
} // namespace velmora
