/*
 * Keeps a fixed table of channel and note pairs, plus a list of slot numbers ordered from least to
 * most recently touched. Searches follow that list, so of several matching slots the one touched
 * longest ago wins. Allocating or retargeting moves a slot to the back, while finding and
 * releasing leave the order alone. The methods that callers use here take the lock before they
 * read or change a slot.
 */
#include "engine/note_slots.h"

namespace velmora
{
NoteSlotAllocator::NoteSlotAllocator()
{
    for (int i = 0; i < numSlots; ++i)
        recency[i] = static_cast<uint16_t>(i);
}

void NoteSlotAllocator::touch(int slot)
{
    int position = 0;
    while (position < numSlots && recency[position] != slot)
        ++position;
    // Closes the gap the slot leaves, then puts it last: touching 1 in 0, 1, 2 .. 17 gives 0, 2 ..
    // 17, 1. The list thus keeps each slot number exactly once.
    for (; position + 1 < numSlots; ++position)
        recency[position] = recency[position + 1];
    recency[numSlots - 1] = static_cast<uint16_t>(slot);
}

int NoteSlotAllocator::findLocked(int channel, int note) const
{
    // The caller must hold the lock.
    for (int i = 0; i < numSlots; ++i)
    {
        const int slot = recency[i];
        if (slots[slot].channel == channel && slots[slot].note == note)
            return slot;
    }
    return -1;
}

int NoteSlotAllocator::allocate(int channel, int note, bool& isNew)
{
    BenaphoreLock guard(lock);
    int slot = findLocked(channel, note);
    isNew = slot < 0;
    if (slot < 0)
    {
        for (int i = 0; i < numSlots && slot < 0; ++i)
        {
            const int candidate = recency[i];
            // Either field at -1 marks a slot as free. A held slot is never taken over for a new
            // note.
            if (slots[candidate].channel == -1 || slots[candidate].note == -1)
                slot = candidate;
        }
        if (slot < 0)
        {
            isNew = false;
            return -1;
        }
        slots[slot].channel = static_cast<int16_t>(channel);
        slots[slot].note = static_cast<int16_t>(note);
    }
    touch(slot);
    return slot;
}

int NoteSlotAllocator::retarget(int channel, int fromNote, int toNote)
{
    BenaphoreLock guard(lock);
    const int slot = findLocked(channel, fromNote);
    if (slot < 0)
        return -1;
    // Other slots are not checked for toNote, so two slots on a channel can end up holding the
    // same note.
    slots[slot].note = static_cast<int16_t>(toNote);
    touch(slot);
    return slot;
}

int NoteSlotAllocator::retargetChannel(int channel, int note)
{
    BenaphoreLock guard(lock);
    for (int i = 0; i < numSlots; ++i)
    {
        const int slot = recency[i];
        // The first slot in the order that holds a note is renamed; any others on the channel keep
        // theirs.
        if (slots[slot].channel == channel && slots[slot].note != -1)
        {
            slots[slot].note = static_cast<int16_t>(note);
            touch(slot);
            return slot;
        }
    }
    return -1;
}

int NoteSlotAllocator::find(int channel, int note)
{
    BenaphoreLock guard(lock);
    return findLocked(channel, note);
}

int NoteSlotAllocator::release(int channel, int note)
{
    BenaphoreLock guard(lock);
    const int slot = findLocked(channel, note);
    if (slot >= 0)
    {
        slots[slot].channel = -1;
        slots[slot].note = -1;
    }
    return slot;
}

int NoteSlotAllocator::getNote(int slot)
{
    if (slot < 0 || slot >= numSlots)
        return -1;
    BenaphoreLock guard(lock);
    return slots[slot].note;
}

int NoteSlotAllocator::getChannel(int slot)
{
    if (slot < 0 || slot >= numSlots)
        return -1;
    BenaphoreLock guard(lock);
    return slots[slot].channel;
}
} // namespace velmora
