#include "engine/midi_event_gate.h"

#include "engine/midi_client.h"
#include "engine/param.h"

#include <algorithm>
#include <cstring>

namespace velmora
{
namespace
{
constexpr int kModWheel = 1;
constexpr int kModWheelFine = 33;
constexpr int kDataEntry = 6;
constexpr int kDataEntryFine = 38;
constexpr int kTimbre = 74;
// Controllers 16..21 set the event node's controller parameters.
constexpr int kFirstControllerParam = 16;
constexpr int kLastControllerParam = 21;
// Controllers from here on are channel-mode messages (all sound off, omni, mono, poly).
constexpr int kFirstModeController = 120;
constexpr float kInverse127 = 1.0f / 127.0f;

EventTiming later(EventTiming a, EventTiming b) { return a > b ? a : b; }

// A value that differs from the one before (or where that one is not known) is heard on the grid.
EventTiming onGridUnlessRepeated(int16_t& last, int value)
{
    const bool repeated = last == value;
    last = static_cast<int16_t>(value);
    return repeated ? EventTiming::unheard : EventTiming::grid;
}

EventTiming onGridUnlessRepeated(int8_t& last, int value)
{
    const bool repeated = last == value;
    last = static_cast<int8_t>(value);
    return repeated ? EventTiming::unheard : EventTiming::grid;
}

// A switch or a stepped choice moves in steps, as the pedal does: each step on its own frame.
bool movesInSteps(const Param& p) { return p.isToggle != 0 || p.getRange().steps > 0; }

float controllerValueOf(const Param& p, int value)
{
    const ParamRange& r = p.getRange();
    return r.min + (r.max - r.min) * static_cast<float>(value) * kInverse127;
}
} // namespace

void MidiEventGate::forgetValues()
{
    std::fill(std::begin(controller), std::end(controller), kUnknown);
    wheel = kUnknown;
    std::fill(std::begin(memberBend), std::end(memberBend), kUnknown);
    std::fill(std::begin(channelPressure), std::end(channelPressure), kUnknown);
    std::fill(std::begin(timbre), std::end(timbre), static_cast<int8_t>(kUnknown));
    std::memset(keyPressure, 0xff, sizeof keyPressure);
}

EventTiming MidiEventGate::timingOf(uint8_t status, uint8_t data1, uint8_t data2)
{
    const int type = status & 0xF0;
    const int ch = status & 0x0F;
    const int d1 = data1 & 0x7f;
    const int d2 = data2 & 0x7f;
    const bool noteOff = type == 0x80 || (type == 0x90 && d2 == 0);
    if (!input.passesChannelFilter(status))
    {
        // The input still ends a key it took before the channel setting changed.
        if (!noteOff)
            return EventTiming::unheard;
        polyTable[ch][d1] = 0;
        return EventTiming::ownFrame;
    }

    switch (type)
    {
    case 0x90:
    case 0x80:
        if (noteOff)
        {
            polyTable[ch][d1] = 0;
            keyPressure[ch][d1] = static_cast<int8_t>(kUnknown);
        }
        else
            keyTakesPressure(ch, d1);
        return EventTiming::ownFrame;
    case 0xA0:
        polyTable[ch][d1] = static_cast<int8_t>(d2);
        if (onGridUnlessRepeated(keyPressure[ch][d1], d2) == EventTiming::unheard)
            return EventTiming::unheard;
        // This key's pressure now differs from its channel's.
        channelPressure[ch] = kUnknown;
        return EventTiming::grid;
    case 0xD0:
        if (onGridUnlessRepeated(channelPressure[ch], d1) == EventTiming::unheard)
            return EventTiming::unheard;
        // Every key of the channel holds the channel's pressure now, not its own.
        std::memset(keyPressure[ch], 0xff, sizeof keyPressure[ch]);
        return EventTiming::grid;
    case 0xE0:
    {
        const int bend = (d2 << 7) | d1;
        const bool memberChannel = input.isMpeInput() && ch != input.getInputZoneMaster();
        return onGridUnlessRepeated(memberChannel ? memberBend[ch] : wheel, bend);
    }
    case 0xB0:
        return controllerTiming(ch, d1, d2);
    case 0xC0:
        return EventTiming::ownFrame;
    default:
        // System messages other than the clock reach the input but do nothing there.
        return EventTiming::unheard;
    }
}

void MidiEventGate::keyTakesPressure(int ch, int note)
{
    // A new key takes the greater of its channel's pressure and its own latest one.
    const int own = polyTable[ch][note];
    const int channel = channelPressure[ch];
    if (channel == kUnknown || own > channel)
        channelPressure[ch] = kUnknown;
    keyPressure[ch][note] = static_cast<int8_t>(channel != kUnknown && own >= channel ? own : kUnknown);
}

EventTiming MidiEventGate::controllerTiming(int ch, int cc, int value)
{
    const int16_t previous = controller[cc];
    controller[cc] = static_cast<int16_t>(value);
    // Learning, the next controller is assigned rather than applied; channel-mode messages and
    // data entry for a registered parameter (bend range, the MPE zone) are rare and discrete.
    if (input.isLearning() || cc >= kFirstModeController || cc == kDataEntry || cc == kDataEntryFine)
        return EventTiming::ownFrame;

    const bool mpe = input.isMpeInput();
    EventTiming timing = EventTiming::unheard;
    if (cc == kModWheel)
        timing = previous == value ? EventTiming::unheard : EventTiming::grid;
    else if (cc == kModWheelFine)
        timing = EventTiming::grid;
    else if (cc >= kFirstControllerParam && cc <= kLastControllerParam)
        timing = previous == value ? EventTiming::unheard : EventTiming::grid;
    else if (cc == kTimbre && mpe)
        // The MPE third dimension of the channel's keys; a learned parameter does not take it.
        return onGridUnlessRepeated(timbre[ch], value);

    if (!input.isCcMapActive())
        return timing;
    return later(timing, learnedTiming(cc, value, previous));
}

EventTiming MidiEventGate::learnedTiming(int cc, int value, int previous)
{
    EventTiming timing = EventTiming::unheard;
    LearnedControllers::ReadSection table(input.getControllerLists());
    // A repeated value leaves every parameter of the list where it put it; otherwise a parameter
    // moves unless both values fall on the same step of it (a half-pressed pedal is still down).
    if (previous != value)
        for (const ControllerEntry* e = table->begin(cc); e != table->end(cc); ++e)
        {
            if (e->param == nullptr)
                continue;
            const Param& p = *e->param;
            const bool moves = previous == kUnknown
                               || p.quantise(controllerValueOf(p, value)) != p.quantise(controllerValueOf(p, previous));
            if (moves)
                timing = later(timing, movesInSteps(p) ? EventTiming::ownFrame : EventTiming::grid);
        }
    if (cc < kFineControllerOffset)
        return timing;
    // The fine part of a 14-bit pair moves the parameters learned on its coarse controller.
    const int coarse = cc - kFineControllerOffset;
    for (const ControllerEntry* e = table->begin(coarse); e != table->end(coarse); ++e)
        if (e->param != nullptr && e->is14Bit != 0 && e->controller >= 0)
            timing = later(timing, movesInSteps(*e->param) ? EventTiming::ownFrame : EventTiming::grid);
    return timing;
}
} // namespace velmora
