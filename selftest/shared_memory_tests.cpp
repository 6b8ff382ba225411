/*
 * Tests a shared memory segment by opening it many times within one process: creating and
 * reopening, a payload round trip, slot numbers, and the count of users. The sections share one
 * segment name, so each has to give up its hold before the next begins, either by clearing,
 * closing and unlinking or by destroying its instances. Later sections rely on this when they
 * expect slot 0 or a count of 1.
 */
#include "cvlink/cv_link.h"
#include "cvlink/shared_memory.h"
#include "selftest/registered_tests.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace velmora::selftest
{
namespace
{
constexpr int kTypeCode = 1;
// Attempts before a section gives up on instances that cannot open the segment.
constexpr int kMaxOpenAttempts = 256;

std::string hostDescription()
{
    return juce::PluginHostType().getHostDescription();
}

// Each call adds another user of the same segment. Construction already opens it, which is why
// callers can check getStatus() straight away.
std::unique_ptr<ZNSharedMemory> makeInstance()
{
    return std::make_unique<ZNSharedMemory>(ZNSharedMemoryTests::segmentBaseName(), hostDescription(), kTypeCode);
}

// Opens without O_CREAT, so the probe cannot bring the segment into being. Any failure to open is
// taken as absence.
bool segmentNameExists(const ZNSharedMemory& m)
{
    const int fd = shm_open(m.getName().c_str(), O_RDONLY, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Gives 0 for an empty array, where there is no instance to ask, so the loops that remove
// instances can also compare after the last one is gone.
int userCountOfFirst(const juce::OwnedArray<ZNSharedMemory>& instances)
{
    return instances.isEmpty() ? 0 : instances.getFirst()->getUserCount();
}

// Makes an entry look occupied by writing an owner id into it, without an instance behind it.
void markTaken(ZNSharedMemory& m, int entry)
{
    if (auto ref = m.entryAt(entry))
        ref.setOwnerId(generateInstanceId());
}
} // namespace

ZNSharedMemoryTests::~ZNSharedMemoryTests() = default;

std::string ZNSharedMemoryTests::segmentBaseName()
{
    // The process id keeps the name the same throughout a run and different from that of another
    // test process running at the same time.
    return CVLink::userSegmentBaseName("/ZarnKXTests") + "-" + std::to_string(static_cast<long>(getpid()));
}

void ZNSharedMemoryTests::runTest()
{
    // Whatever an interrupted run left under this name goes first.
    auto reset = makeInstance();
    reset->clearAndUnmap();
    reset->closeHandle();
    reset->unlink();

    {
        beginTest("Create, Read, Clean, Free");
        auto m = makeInstance();
        expectEquals(m->getStatus(), 0, "Failed to create");
        // The constructor has already attached, so the handle is closed before createMapping() and
        // openMapping() are tried on their own.
        m->closeHandle();
        expectEquals(m->createMapping(), 0, "Failed to create");
        m->closeHandle();
        expectEquals(m->openMapping(), 0, "Failed to Read");
        expectEquals(m->clearAndUnmap(), 0, "Failed to unMap");
        m->closeHandle();
        m->unlink();
        // The last handle gone, the name must be gone with it.
        expectEquals(segmentNameExists(*m) ? 1 : 0, 0, "Failed to unlink");
    }

    {
        beginTest("Read & Write to slots");
        auto m = makeInstance();
        if (m->getStatus() != 0)
        {
            expect(false, "Failed to open Shared Memory");
        }
        else
        {
            juce::ValueTree written("tree00");
            written.setProperty("value", 1, nullptr);
            written.setProperty("text", "txt", nullptr);
            written.setProperty("state", true, nullptr);
            juce::MemoryOutputStream out(256);
            written.writeToStream(out);
            const auto* bytes = static_cast<const uint8_t*>(out.getData());
            m->writePayload(MemoryBlock(bytes, bytes + out.getDataSize()));

            const MemoryBlock payload = m->readPayload();
            // With false the stream reads straight from payload instead of copying it, so payload
            // has to outlive the stream.
            juce::MemoryInputStream in(payload.data(), payload.size(), false);
            const juce::ValueTree read = juce::ValueTree::readFromStream(in);
            // Compares type, properties and children; == would ask whether both refer to the same
            // tree object, which a tree read back never does.
            expect(read.isEquivalentTo(written), "ValueTree Missmatch");
            m->clearAndUnmap();
            m->closeHandle();
            m->unlink();
        }
    }

    {
        beginTest("Get next available slotId");
        juce::OwnedArray<ZNSharedMemory> instances;
        // Each round uses up three slots, one by the instance and two by marks. For k = 1 the
        // instance gets slot 3, 4 is the next free one, and after marking 4 and 5 it is 6. The
        // last round, k = 41, takes 123 to 125 and expects 126.
        for (int k = 0; k < 42; ++k)
        {
            auto* m = instances.add(makeInstance().release());
            expectEquals(m->getSlot(), 3 * k, "SlotId count error");
            expectEquals(m->findFreeSlot(), 3 * k + 1, "SlotId count error");
            markTaken(*m, 3 * k + 1);
            markTaken(*m, 3 * k + 2);
            expectEquals(m->findFreeSlot(), 3 * k + 3, "SlotId count error");
        }
        instances.clear();
    }

    {
        beginTest("RefCounting Read & Write");
        auto m = makeInstance();
        if (m->getStatus() != 0)
        {
            expect(false, "Failed to open Shared Memory");
        }
        else
        {
            // The instance counts itself as the first user. The addUser() and release() calls
            // below balance, so the count is back at 1 before the segment is cleared.
            expectEquals(static_cast<int>(m->getUserCount()), 1, "Count Missmatch");
            m->addUser();
            expectEquals(static_cast<int>(m->getUserCount()), 2, "Count Missmatch");
            m->addUser();
            expectEquals(static_cast<int>(m->getUserCount()), 3, "Count Missmatch");
            m->release();
            expectEquals(static_cast<int>(m->getUserCount()), 2, "Count Missmatch");
            m->release();
            expectEquals(static_cast<int>(m->getUserCount()), 1, "Count Missmatch");
            m->clearAndUnmap();
            m->closeHandle();
            m->unlink();
        }
    }

    {
        beginTest("Release memory");
        auto c = makeInstance();
        c->closeHandle();
        expectEquals(c->createMapping(), 0, "Failed to create");
        auto w = makeInstance();
        w->closeHandle();
        expectEquals(w->openMapping(), 0, "Should be able to get previous memory back");
        // w lets go without unlinking, so the name survives and c can open it again below.
        w->clearAndUnmap();
        w->closeHandle();
        // c still holds the segment.
        c->closeHandle();
        expectEquals(c->openMapping(), 0, "Should exist");
        w.reset();
        c.reset();
    }

    {
        beginTest("Multi-Instances");
        juce::OwnedArray<ZNSharedMemory> instances;
        int opened = 0;
        // Slot and count are compared with opened, not attempt, so a failed try does not shift the
        // expected numbers: the first success has slot 0 and count 1, the last slot 127 and count
        // 128.
        for (int attempt = 0; opened < 128 && attempt < kMaxOpenAttempts; ++attempt)
        {
            auto* m = instances.add(makeInstance().release());
            if (m->getStatus() != 0)
                continue;
            expectEquals(m->getSlot(), opened, "SlotId Missmatch");
            expectEquals(static_cast<int>(m->getUserCount()), opened + 1, "Ref Count Missmatch");
            ++opened;
        }
        expectEquals(opened, 128, "Failed to open Shared Memory");
        // Removes from the end so that the first instance stays to report the count, from 127
        // after the first removal down to 1.
        while (!instances.isEmpty())
        {
            instances.removeLast();
            expectEquals(userCountOfFirst(instances), instances.size(), "Count Missmatch");
        }
    }

    {
        beginTest("Multi-Instances Scope");
        juce::OwnedArray<ZNSharedMemory> instances;
        for (int i = 0; i < 10; ++i)
            instances.add(makeInstance().release());
        // Destroying the instances must be enough to free their slots and user counts; there is no
        // explicit clear or unlink here.
        instances.clear();
        auto m = makeInstance();
        expectEquals(m->getSlot(), 0, "SlotId count error");
        expectEquals(static_cast<int>(m->getUserCount()), 1, "RefCounter error");
    }

    {
        beginTest("Multi-Instances slotId");
        juce::OwnedArray<ZNSharedMemory> instances;
        for (int i = 0; i < 10; ++i)
            instances.add(makeInstance().release());
        // Highest index first, so that a removal does not shift those still to come. Index and
        // slot are equal at this point; removing 0 first would put slot 3 at index 2.
        for (int index : { 9, 4, 3, 0 })
            instances.remove(index);
        const int remaining[] { 1, 2, 5, 6, 7, 8 };
        for (int i = 0; i < 6; ++i)
            expectEquals(instances[i]->getSlot(), remaining[i], "SlotId Missmatch");
        for (int i = 0; i < 4; ++i)
            instances.add(makeInstance().release());
        // Newcomers take the lowest free slots.
        const int all[] { 1, 2, 5, 6, 7, 8, 0, 3, 4, 9 };
        for (int i = 0; i < 10; ++i)
            expectEquals(instances[i]->getSlot(), all[i], "SlotId Missmatch");
        instances.clear();
    }

    {
        beginTest("Multi-Instances timeout");
        juce::OwnedArray<ZNSharedMemory> instances;
        int opened = 0;
        for (int attempt = 0; opened < 10 && attempt < kMaxOpenAttempts; ++attempt)
            if (instances.add(makeInstance().release())->getStatus() == 0)
                ++opened;
        expectEquals(opened, 10, "Failed to open Shared Memory");
        // The expected count starts at 9 and reaches 0 with the tenth removal. jmax holds it at 0
        // if failed tries have left more instances in the array than were opened.
        for (int deleted = 1; !instances.isEmpty(); ++deleted)
        {
            instances.removeLast();
            expectEquals(userCountOfFirst(instances), juce::jmax(0, opened - deleted), "Count Missmatch");
        }
    }

    // This instance gave up its hold before the first section, so it does not show in the counts
    // although it lives until here.
    reset.reset();
}
} // namespace velmora::selftest
