/*
 * Checks the allocator that maps a channel and note to one of 18 slots, and the recursive lock
 * that lets its callbacks call back into it. The slot tests run on one thread and follow slot
 * numbers through allocate, release and retarget; the lock tests use further threads to show who
 * may enter and when.
 */
#include "engine/benaphore.h"
#include "engine/note_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace velmora;

TEST(NoteSlots, FreeSlotsAreFoundInRecencyOrder)
{
    NoteSlotAllocator slots;
    bool isNew = false;
    EXPECT_EQ(slots.allocate(0, 60, isNew), 0);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(slots.allocate(0, 62, isNew), 1);
    EXPECT_EQ(slots.allocate(0, 64, isNew), 2);
    EXPECT_EQ(slots.release(0, 60), 0);
    // Slot 0 kept its place behind the untouched slots 3..17.
    EXPECT_EQ(slots.allocate(0, 65, isNew), 3);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(slots.getNote(0), -1);

    // Note 62 still sounds in slot 1, so the same slot comes back and isNew, true from the call
    // before, is overwritten.
    EXPECT_EQ(slots.allocate(0, 62, isNew), 1);
    EXPECT_FALSE(isNew);
}

TEST(NoteSlots, NineteenthNoteFindsNoSlot)
{
    NoteSlotAllocator slots;
    bool isNew = false;
    for (int i = 0; i < 18; ++i)
        ASSERT_EQ(slots.allocate(1, 40 + i, isNew), i);
    // A full allocator refuses the note and takes no slot away: slot 17 keeps 40 + 17 = 57.
    EXPECT_EQ(slots.allocate(1, 80, isNew), -1);
    EXPECT_EQ(slots.getNote(17), 57);
}

TEST(NoteSlots, RetargetFindAndChannelWalk)
{
    NoteSlotAllocator slots;
    bool isNew = false;
    slots.allocate(2, 60, isNew);   // slot 0
    slots.allocate(3, 61, isNew);   // slot 1
    slots.allocate(2, 62, isNew);   // slot 2
    slots.release(2, 60);           // slot 0 free, its channel cleared

    EXPECT_EQ(slots.find(2, 62), 2);
    EXPECT_EQ(slots.find(2, 60), -1);
    EXPECT_EQ(slots.retarget(3, 61, 70), 1);
    EXPECT_EQ(slots.getNote(1), 70);
    // Note 61 became 70 in the call above, so it is no longer found.
    EXPECT_EQ(slots.retarget(3, 61, 71), -1);
    // Only sounding slots of the channel are retargeted.
    EXPECT_EQ(slots.retargetChannel(2, 90), 2);
    EXPECT_EQ(slots.getNote(2), 90);
    EXPECT_EQ(slots.retargetChannel(9, 90), -1);

    EXPECT_EQ(slots.getNote(18), -1);
    EXPECT_EQ(slots.getNote(-1), -1);

    // The callback may re-enter the allocator: the lock is recursive.
    slots.allocate(2, 64, isNew);
    std::vector<int> notes;
    // Had release() left slot 0 on channel 2, its cleared note would add a -1 to this list.
    slots.forEachSlotOnChannel(2, [&](int slot) { notes.push_back(slots.getNote(slot)); });
    EXPECT_EQ(notes, (std::vector<int> { 90, 64 }));
}

TEST(Benaphore, RecursiveHolderMustUnlockAsOftenAsItLocked)
{
    Benaphore lock;
    lock.lock();
    lock.lock();
    lock.lock();
    EXPECT_TRUE(lock.isHeldByCurrentThread());
    EXPECT_EQ(lock.recursionDepth(), 3);

    std::atomic<bool> acquired { false };
    std::thread other([&] {
        lock.unlock(); // not the holder: changes nothing
        lock.lock();
        acquired = true;
        lock.unlock();
    });
    // Depth goes from 3 to 1. Had the other thread's unlock counted, it would reach 0 here and let
    // that thread in.
    lock.unlock();
    lock.unlock();
    // Gives the other thread time to get in wrongly; a slow start can hide a failure but not cause
    // one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load());
    // Has to precede join(), since the other thread cannot finish without the lock.
    lock.unlock();
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_FALSE(lock.isHeldByCurrentThread());
}

TEST(Benaphore, ContendedCounterStaysConsistent)
{
    Benaphore lock;
    // A plain long, so updates lost through a leaking lock would leave it below 3 x 20000.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i)
        {
            BenaphoreLock outer(lock);
            BenaphoreLock inner(lock);
            ++counter;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
}
