#pragma once
// Echo of a control's value as a MIDI controller: a 14-bit value v (0..16383) goes out as the
// upper seven bits on controller n and, for a 14-bit controller, the lower seven on n + 32. A
// 7-bit controller sends only when its seven bits change, so a slow drag sends at most 128
// messages.

#include <algorithm>
#include <cmath>

namespace velmora::controller_echo
{
struct Echo
{
    int count = 0;           // 0, 1 or 2 messages
    int controller[2] {};
    int value[2] {};
    int newLastSent = -1;    // the widget's last sent value after the call
};

// normalised: the parameter's value within its range (clamped to 0..1 here); lastSent: the
// widget's last sent value (-1 before the first send); cc: the learned controller, -1 none.
inline Echo decide(double normalised, int lastSent, int cc, bool is14Bit)
{
    Echo e;
    e.newLastSent = lastSent;
    if (cc < 0)
        return e;
    const double clamped = std::isfinite(normalised) ? std::clamp(normalised, 0.0, 1.0) : 0.0;
    const int v = static_cast<int>(clamped * 16383.0);
    const bool send = is14Bit ? v != lastSent : (lastSent < 0 || (v >> 7) != (lastSent >> 7));
    if (!send)
        return e;
    e.newLastSent = v;
    e.controller[0] = cc;
    e.value[0] = (v >> 7) & 0x7f;
    e.count = 1;
    if (is14Bit)
    {
        e.controller[1] = cc + 32;
        e.value[1] = v & 0x7f;
        e.count = 2;
    }
    return e;
}
} // namespace velmora::controller_echo
