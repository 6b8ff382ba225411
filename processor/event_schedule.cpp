#include "processor/event_schedule.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
constexpr int kControlChange = 0xB0;
constexpr int kPolyPressure = 0xA0;
// Rates past 384 kHz keep the grid at this many frames.
constexpr int kLargestGridFrames = 1024;
} // namespace

BlockEvents::BlockEvents(const PreviewPhrase::Window& window)
{
    if (window.events == nullptr || window.length <= 0)
        return;
    next = window.events->findNextSamplePosition(window.start);
    end = window.events->cend();
    base = window.start;
    length = window.length;
}

bool BlockEvents::front(int& frame, const juce::uint8*& bytes, int& size)
{
    for (; next != end; ++next)
    {
        const juce::MidiMessageMetadata event = *next;
        const int p = event.samplePosition - base;
        if (p >= length)
            return false;
        if (p < 0 || (event.numBytes != 2 && event.numBytes != 3))
            continue;
        frame = p;
        bytes = event.data;
        size = event.numBytes;
        return true;
    }
    return false;
}

EventSchedule::EventSchedule() { std::fill(std::begin(latestOfKey), std::end(latestOfKey), kNoSlot); }

int EventSchedule::gridFramesFor(float sampleRate)
{
    const double frames = static_cast<double>(sampleRate) * kGridSeconds;
    if (!(frames >= 1.0))
        return 1;
    const int power = static_cast<int>(std::lround(std::log2(frames)));
    return std::min(1 << std::clamp(power, 0, 30), kLargestGridFrames);
}

void EventSchedule::beginBlock(const BlockEvents& events, int64_t start, int frames)
{
    source = events;
    blockStart = start;
    gridFrames = std::max(frames, 1);
}

int64_t EventSchedule::gridPointFrom(int64_t frame) const
{
    const int64_t step = gridFrames;
    const int64_t r = frame % step;
    return r == 0 ? frame : frame + (r < 0 ? -r : step - r);
}

int EventSchedule::keyOf(const juce::uint8* bytes)
{
    const int status = bytes[0];
    const int type = status & 0xF0;
    if (status < kFirstKeyedStatus || type == 0xF0)
        return -1;
    const int number = type == kPolyPressure || type == kControlChange ? (bytes[1] & 0x7f) : 0;
    return ((status - kFirstKeyedStatus) << 7) | number;
}

bool EventSchedule::popLive(Waiting& out)
{
    out = store[head];
    head = (head + 1) % kCapacity;
    --count;
    if (out.dropped)
        return false;
    timedWaiting -= out.timing != EventTiming::unheard ? 1 : 0;
    discreteWaiting -= out.timing == EventTiming::ownFrame ? 1 : 0;
    return true;
}

bool EventSchedule::hasArrivedBy(int64_t frame)
{
    int p = 0;
    const juce::uint8* bytes = nullptr;
    int size = 0;
    return source.front(p, bytes, size) && blockStart + p <= frame;
}

int EventSchedule::lastDiscreteDueBy(int64_t frame)
{
    int last = -1;
    for (int i = 0; i < count && discreteWaiting > 0; ++i)
        if (at(i).timing == EventTiming::ownFrame && at(i).due <= frame)
            last = i;
    return last;
}

void EventSchedule::compact()
{
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (!at(i).dropped)
            at(kept++) = at(i);
    count = kept;
    // Positions moved: later values no longer look for the ones left.
    std::fill(std::begin(latestOfKey), std::end(latestOfKey), kNoSlot);
}

bool EventSchedule::admit(MidiEventGate& gate)
{
    int p = 0;
    const juce::uint8* bytes = nullptr;
    int size = 0;
    if (count == kCapacity)
        compact();
    if (count == kCapacity || !source.front(p, bytes, size))
        return false;
    Waiting w;
    w.frame = blockStart + p;
    w.size = static_cast<juce::uint8>(size);
    std::copy(bytes, bytes + size, w.bytes);
    w.timing = gate.timingOf(w.bytes[0], w.bytes[1], size == 3 ? w.bytes[2] : 0);
    w.due = w.timing == EventTiming::grid ? gridPointFrom(w.frame) : w.frame;
    if (w.timing == EventTiming::ownFrame)
        ++discreteArrived;
    w.discreteBefore = discreteArrived;
    source.pop();

    const int key = keyOf(w.bytes);
    const bool finePart = (w.bytes[0] & 0xF0) == kControlChange && w.bytes[1] >= kFineControllerOffset
                          && w.bytes[1] < 2 * kFineControllerOffset;
    if (finePart)
    {
        // A fine part reads its coarse controller's value as it stands: an earlier coarse value
        // it follows is no longer only overwritten by a later one.
        for (int ch = 0; ch < 16; ++ch)
        {
            const juce::uint8 coarse[2] = { static_cast<juce::uint8>(kControlChange | ch),
                                            static_cast<juce::uint8>(w.bytes[1] - kFineControllerOffset) };
            latestOfKey[keyOf(coarse)] = kNoSlot;
        }
    }
    const int slot = (head + count) % kCapacity;
    if (key >= 0 && w.timing == EventTiming::grid)
    {
        // The engine renders nothing between two values of one controller taken at the same
        // point: the earlier one would only be overwritten.
        const uint16_t earlier = latestOfKey[key];
        if (earlier != kNoSlot && (earlier - head + kCapacity) % kCapacity < count)
        {
            Waiting& e = store[earlier];
            if (!e.dropped && e.timing == EventTiming::grid && e.due == w.due && e.discreteBefore == w.discreteBefore
                && keyOf(e.bytes) == key)
            {
                e.dropped = true;
                --timedWaiting;
            }
        }
        latestOfKey[key] = static_cast<uint16_t>(slot);
    }
    store[slot] = w;
    ++count;
    timedWaiting += w.timing != EventTiming::unheard ? 1 : 0;
    discreteWaiting += w.timing == EventTiming::ownFrame ? 1 : 0;
    return true;
}

int EventSchedule::nextCut(int offset, MidiEventGate& gate)
{
    const int64_t now = blockStart + offset;
    // Where the messages waiting take effect: everything before a discrete message due now is
    // taken now with it, so only what follows the last of those counts.
    int64_t cut = INT64_MAX;
    const auto consider = [&](const Waiting& w) {
        if (w.dropped || w.timing == EventTiming::unheard)
            return;
        if (w.due <= now)
        {
            if (w.timing == EventTiming::ownFrame)
                cut = INT64_MAX;
            return;
        }
        cut = std::min(cut, w.due);
    };
    for (int i = 0; i < count && timedWaiting > 0; ++i)
        consider(at(i));
    // Messages further on in the block, as far as one of them could need an earlier start.
    int p = 0;
    const juce::uint8* bytes = nullptr;
    int size = 0;
    while (source.front(p, bytes, size) && blockStart + p < cut)
    {
        if (!admit(gate))
        {
            // Full: a sub-block starts where the next message arrived, if it lies ahead.
            cut = std::min(cut, std::max(blockStart + p, now + 1));
            break;
        }
        consider(at(count - 1));
    }
    const int64_t relative = cut == INT64_MAX ? INT64_MAX : cut - blockStart;
    return relative > INT_MAX ? INT_MAX : static_cast<int>(relative);
}

} // namespace velmora
