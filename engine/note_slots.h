#pragma once

#include "engine/benaphore.h"

#include <cstdint>

namespace velmora
{
// Maps (channel, note) to the 18 key slots of the voice front end. Searches run from the least
// recently used slot; a slot is "touched" by moving it to the back of that order.
class NoteSlotAllocator
{
public:
    static constexpr int numSlots = 18;

    NoteSlotAllocator();

    // The slot already holding (channel, note) with isNew = false, else the first free slot
    // with isNew = true; -1 when every slot holds a note.
    int allocate(int channel, int note, bool& isNew);
    int retarget(int channel, int fromNote, int toNote);
    int retargetChannel(int channel, int note);
    int find(int channel, int note);
    // Frees the slot but leaves its place in the order.
    int release(int channel, int note);
    int getNote(int slot);
    int getChannel(int slot);

    // Calls fn(slot) for each slot on the channel, in order, with the lock held (fn may call
    // back into the allocator on the same thread).
    template <typename Fn>
    void forEachSlotOnChannel(int channel, Fn fn)
    {
        BenaphoreLock guard(lock);
        for (int i = 0; i < numSlots; ++i)
        {
            const int slot = recency[i];
            if (slots[slot].channel == channel)
                fn(slot);
        }
    }

    // Order of slots, least recently used first (tests, diagnostics).
    int recencyAt(int position) const { return recency[position]; }

private:
    struct Slot
    {
        int16_t channel = -1;
        int16_t note = -1;
    };

    void touch(int slot);
    int findLocked(int channel, int note) const;

    Slot slots[numSlots];
    uint16_t recency[numSlots];
    Benaphore lock;
};
} // namespace velmora
