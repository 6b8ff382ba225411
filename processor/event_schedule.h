#pragma once
// The host's MIDI messages in the order they reach the engine and at the frames they take
// effect. The engine takes messages only where a control block starts, and every further control
// block is a pass over the whole graph, so a sub-block ends only before a message that can change
// the sound; the MIDI input's gate says which can, and where. Notes, the pedal and other discrete
// messages keep their own frame. A continuous value waits for the next point of the engine's
// controller grid, counted in frames the engine has rendered and so the same whatever the host's
// buffer, or goes with the next discrete message if that comes first (an MPE note starts with
// the bend sent just before it): a dense stream then costs at most one sub-block per point, and
// of several values of one controller taken at the same point only the last reaches the engine.
// A message that changes nothing ends no sub-block; it goes with whatever follows it. Messages
// reach the engine in the order they arrived; one that waits past the end of a host block is
// carried into the next.

#include "engine/midi_event_gate.h"
#include "processor/preview_phrase.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <climits>
#include <cstdint>

namespace velmora
{
// The MIDI events of one host block in frame order, read once from front to back: the host's,
// or the audition phrase's window of its loop. Positions are host frames of the block; events
// before frame 0, from `length` on, and of other lengths than two or three bytes (system
// exclusive, one-byte system messages) are passed over.
class BlockEvents
{
public:
    BlockEvents() = default;
    BlockEvents(const juce::MidiBuffer& midi, int frames) : next(midi.cbegin()), end(midi.cend()), length(frames) {}
    explicit BlockEvents(const PreviewPhrase::Window& window);

    // The first event left: its frame and bytes. False when none is left in the block.
    bool front(int& frame, const juce::uint8*& bytes, int& size);
    void pop() { ++next; }

private:
    juce::MidiBufferIterator next {};
    juce::MidiBufferIterator end {};
    int base = 0;
    int length = 0;
};

class EventSchedule
{
public:
    EventSchedule();

    // Messages waiting at once, once the values taken together have left the store: a value each
    // for a thousand controllers. Beyond it the oldest is handed on at once.
    static constexpr int kCapacity = 1024;

    // The grid's step in host frames at this rate: the power of two nearest kGridSeconds.
    static int gridFramesFor(float sampleRate);

    // A host block of events starts at this frame of the engine's timeline.
    void beginBlock(const BlockEvents& events, int64_t blockStart, int gridFrames);

    // The first frame of the block after `offset` at which a sub-block must start for a message
    // to take effect there; INT_MAX when none in this block. Messages are asked about here, in
    // order of arrival, as far as that needs.
    int nextCut(int offset, MidiEventGate& gate);

    // Hands deliver(bytes, size) every message due at `offset` (where a sub-block starts), in
    // order of arrival.
    template <typename Deliver>
    void deliverDue(int offset, MidiEventGate& gate, Deliver&& deliver)
    {
        const int64_t now = blockStart + offset;
        Waiting w;
        // Asked about in order of arrival; more at once than the store holds go on now, oldest first.
        while (hasArrivedBy(now))
        {
            if (count == kCapacity)
                compact();
            if (count == kCapacity && popLive(w))
                deliver(w.bytes, static_cast<int>(w.size));
            admit(gate);
        }
        // Everything before a discrete message due now goes with it.
        for (int through = lastDiscreteDueBy(now); count > 0 && (through >= 0 || at(0).due <= now); --through)
            if (popLive(w))
                deliver(w.bytes, static_cast<int>(w.size));
    }

private:
    // 2.7 ms: 128 host frames at 44.1 and 48 kHz, the largest control block, so that with buffers
    // of a power of two its points fall where control blocks start anyway. A quarter of the
    // parameters' and the pressure's own smoothing (11.3 ms), which spreads each change wider.
    static constexpr double kGridSeconds = 1.0 / 375.0;

    struct Waiting
    {
        int64_t frame = 0; // where it arrived, on the engine's timeline
        int64_t due = 0;   // where it takes effect at the latest
        juce::uint8 bytes[3] = {};
        juce::uint8 size = 0;
        EventTiming timing = EventTiming::unheard;
        bool dropped = false; // a later value of its controller waits for the same point
        // Discrete messages that arrived before it: one between two values takes the earlier
        // with it, so that the two are no longer taken together.
        uint32_t discreteBefore = 0;
    };

    // Per controller (status with its channel, and the controller or key number where the status
    // has one): the latest waiting continuous value.
    static constexpr int kFirstKeyedStatus = 0xA0;
    static constexpr int kKeys = (0xF0 - kFirstKeyedStatus) * 128;
    static constexpr uint16_t kNoSlot = 0xFFFF;

    bool hasArrivedBy(int64_t frame);
    int lastDiscreteDueBy(int64_t frame);
    bool admit(MidiEventGate& gate);
    // Closes the gaps values taken together left, when the store is full.
    void compact();
    // Takes the oldest message off; false when a later value replaced it.
    bool popLive(Waiting& out);
    Waiting& at(int i) { return store[(head + i) % kCapacity]; }
    int64_t gridPointFrom(int64_t frame) const;
    static int keyOf(const juce::uint8* bytes);

    BlockEvents source;
    int64_t blockStart = 0;
    int gridFrames = 1;
    Waiting store[kCapacity];
    int head = 0;
    int count = 0;
    uint32_t discreteArrived = 0;
    // Of the messages waiting: those that take effect at a frame of their own or on the grid,
    // and of those the discrete ones (a stream of messages that change nothing needs no look).
    int timedWaiting = 0;
    int discreteWaiting = 0;
    uint16_t latestOfKey[kKeys];
};
} // namespace velmora
