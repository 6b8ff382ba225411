/*
 * Exercises ZNSharedMemory on real POSIX shared memory: which table entry an instance gets, when
 * an entry may be taken over, and what becomes of the user count and the name as users leave.
 * Instances opened on the same base and host meet in one segment, so a change made through one is
 * checked through another. Where a separate process matters, a forked child reports over a pipe or
 * by its exit code. Tests that depend on age set the fake clock before the first instance is
 * opened, because entries are stamped with it.
 */
#include "cvlink/shared_memory.h"

#include "segment_fixture.h"
#include "support/block_driver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Crosses the pipe as raw bytes. That works because the child is a fork of the same program, so
// both sides agree on layout and padding.
struct ChildReport
{
    int32_t status;
    int32_t slot;
    uint16_t userCount;
    int64_t id;
};

// A pipe may deliver fewer bytes than asked for, so this loops until n have arrived. End of file
// or an error before that gives false.
bool readAll(int fd, void* data, size_t n)
{
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0)
    {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void writeAll(int fd, const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0)
    {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Runs fn in a forked process. The child never returns into the test framework and never runs
// the destructors of the parent's objects it inherited.
template <typename Fn>
pid_t forkChild(Fn&& fn)
{
    // Text still buffered at the fork would be copied into the child and printed by both
    // processes.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Locals of fn are destroyed when it returns, so an instance opened inside it is released
        // before _exit, unless fn itself exits first.
        fn();
        std::fflush(stdout);
        _exit(0);
    }
    return pid;
}

// A child killed by a signal gives -1, so a crash is not mistaken for exit code 0.
int waitChild(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

using SharedSegment = SegmentTest;

TEST_F(SharedSegment, TwoProcessesTakeEntriesZeroAndOneAndTheLastReleaseUnlinks)
{
    auto first = std::make_unique<ZNSharedMemory>(base, kTestHost, 9);
    ASSERT_EQ(first->getStatus(), ZNSharedMemory::statusMapped);
    EXPECT_EQ(first->getSlot(), 0);
    EXPECT_EQ(first->getUserCount(), 1);
    EXPECT_GT(first->getInstanceId(), 0);

    struct stat info {};
    const int probe = shm_open(segmentName.c_str(), O_RDONLY, 0);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(fstat(probe, &info), 0);
    close(probe);
    // The size is spelled out rather than taken from cvsegment::segmentSize, so a change of the
    // layout fails here.
    EXPECT_EQ(info.st_size, 2103312);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // report carries the child's findings to the parent, and go holds the child back. While it
    // waits for the byte, its instance stays open and the parent can see both users.
    int report[2];
    int go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);
    const std::string name = base;
    const pid_t child = forkChild([&] {
        ZNSharedMemory second(name, kTestHost, 9);
        const ChildReport r { second.getStatus(), second.getSlot(), second.getUserCount(), second.getInstanceId() };
        writeAll(report[1], &r, sizeof r);
        char byte = 0;
        readAll(go[0], &byte, 1); // released by the destructor once the parent has looked
    });

    ChildReport r {};
    ASSERT_TRUE(readAll(report[0], &r, sizeof r));
    EXPECT_EQ(r.status, ZNSharedMemory::statusMapped);
    EXPECT_EQ(r.slot, 1);
    EXPECT_EQ(r.userCount, 2);
    EXPECT_EQ(first->getUserCount(), 2);
    EXPECT_EQ(first->entryAt(1).ownerId(), r.id);
    EXPECT_EQ(first->findSlot(r.id), 1);
    EXPECT_NE(r.id, first->getInstanceId());

    // The byte ends the child's wait and with it the lifetime of its instance. Waiting for the
    // exit makes sure the release is complete before the count is read again.
    const char byte = 1;
    writeAll(go[1], &byte, 1);
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_EQ(first->getUserCount(), 1);
    EXPECT_LE(first->entryAt(1).ownerId(), 0) << "the child's release frees its entry";
    EXPECT_EQ(first->entryAt(0).ownerId(), first->getInstanceId());
    EXPECT_TRUE(segmentExists());

    // Released by hand to see the returned count. The reset below then runs the destructor on an
    // instance that has already left.
    EXPECT_EQ(first->release(), 0);
    EXPECT_FALSE(segmentExists()) << "the last user unlinks the segment";
    first.reset();
    for (int fd : { report[0], report[1], go[0], go[1] })
        close(fd);

    // A newcomer starts from an empty table.
    ZNSharedMemory again(base, kTestHost, 9);
    EXPECT_EQ(again.getSlot(), 0);
    EXPECT_EQ(again.getUserCount(), 1);
}

TEST_F(SharedSegment, ACrashedProcessLeavesACountThatBlocksNobody)
{
    // The fork copies the clock hook and its time into the child. As time stands still, the dead
    // child's entry has not aged when the third instance arrives.
    useFakeClock(1'000'000'000);
    auto survivor = std::make_unique<ZNSharedMemory>(base, kTestHost, 9);
    const std::string name = base;
    const pid_t child = forkChild([&] {
        ZNSharedMemory crashed(name, kTestHost, 9);
        _exit(crashed.getSlot() == 1 ? 0 : 1); // no release: it dies holding entry 1 and a count
    });
    ASSERT_EQ(waitChild(child), 0);
    EXPECT_EQ(survivor->getUserCount(), 2);
    const int64_t crashedId = survivor->entryAt(1).ownerId();
    EXPECT_GT(crashedId, 0);

    // Entry 1 stays claimed while it is fresh, but the table still has room.
    ZNSharedMemory third(base, kTestHost, 9);
    EXPECT_EQ(third.getSlot(), 2);
    EXPECT_EQ(third.getUserCount(), 3);
    EXPECT_TRUE(ZNSharedMemory::isEntryStale(survivor->entryAt(1), fakeNowMillis.load() + 6000));

    // Of the three counted users only the survivor signs off, so 3 becomes 2 although third is the
    // only one still running.
    survivor.reset();
    EXPECT_EQ(third.getUserCount(), 2) << "the dead process's count stays: timestamps decide, not the count";
    EXPECT_EQ(third.entryAt(1).ownerId(), crashedId);
}

TEST_F(SharedSegment, ANewcomerTakesOverOnlyAnEntryOlderThanFiveSeconds)
{
    // Entry 0 is stamped t0 and all the others t0 + 1000, which makes entry 0 the only one to
    // cross the limit during the test.
    const int64_t t0 = 1'000'000'000;
    useFakeClock(t0);
    ZNSharedMemory old(base, kTestHost, 9);
    ASSERT_EQ(old.getSlot(), 0);
    // Every other entry is held by someone updated one second later.
    for (int i = 1; i < cvsegment::entryCount; ++i)
    {
        old.entryAt(i).setOwnerId(1000 + i);
        old.entryAt(i).setUpdateTime(t0 + 1000);
    }

    fakeNowMillis.store(t0 + 4999);
    {
        ZNSharedMemory early(base, kTestHost, 9);
        EXPECT_EQ(early.getSlot(), -1) << "an entry updated 4,999 ms ago is kept";
        EXPECT_EQ(old.entryAt(0).ownerId(), old.getInstanceId());
    }

    // Entry 0 is now 5,001 ms old and the others 4,001 ms. That leaves one place for the newcomer,
    // and none for old once it has lost its own.
    fakeNowMillis.store(t0 + 5001);
    ZNSharedMemory late(base, kTestHost, 9);
    EXPECT_EQ(late.getSlot(), 0) << "an entry updated 5,001 ms ago is taken";
    EXPECT_EQ(late.entryAt(0).ownerId(), late.getInstanceId());
    EXPECT_EQ(late.entryAt(0).updateTime(), t0 + 5001);

    // The loser notices at its next write and finds no place: the table is full.
    SharedMemoryEntry image;
    old.writeEntry(image);
    EXPECT_EQ(old.getSlot(), -1);
    EXPECT_EQ(late.entryAt(0).ownerId(), late.getInstanceId());
    // Its release must not free the entry it lost.
    old.clearOwnEntry();
    EXPECT_EQ(late.entryAt(0).ownerId(), late.getInstanceId());
}

// isEntryStale has a later limit than the takeover above: an age of 5,999 ms is still fresh and
// 6,000 ms is stale.
TEST_F(SharedSegment, StalenessEdgesAndExtremeStamps)
{
    ZNSharedMemory memory(base, kTestHost, 9);
    const SharedEntryRef e = memory.entryAt(5);
    struct Case
    {
        int64_t update;
        int64_t now;
        bool stale;
    };
    // A stamp ahead of the clock counts as fresh, as with 10,000 read at 4,000. In the pairs of
    // extremes, now minus update does not fit into int64_t, so a plain subtraction would overflow.
    const Case cases[] = {
        { 10'000, 15'999, false }, { 10'000, 16'000, true },        { 10'000, 10'000, false },
        { 10'000, 4'000, false },  { INT64_MIN, 10'000, true },     { INT64_MAX, 10'000, false },
        { INT64_MAX, INT64_MIN, false }, { INT64_MIN, INT64_MAX, true },
    };
    for (const Case& c : cases)
    {
        e.setUpdateTime(c.update);
        EXPECT_EQ(ZNSharedMemory::isEntryStale(e, c.now), c.stale) << c.update << " at " << c.now;
    }
    // A reference that points to no entry counts as stale.
    EXPECT_TRUE(ZNSharedMemory::isEntryStale(SharedEntryRef(), 0));
}

// An id restored from a saved state is made positive and kept if nobody else holds it; otherwise
// the instance draws a new one. Label and table entry have to follow the id each time.
TEST_F(SharedSegment, RestoredIdsAreKeptUnlessHeldAndNeverDegenerate)
{
    ZNSharedMemory a(base, kTestHost, 9);
    ZNSharedMemory b(base, kTestHost, 9);

    a.setInstanceId(123456789);
    EXPECT_EQ(a.getInstanceId(), 123456789);
    EXPECT_EQ(a.getLabel(), idToLabel(123456789));
    EXPECT_EQ(a.entryAt(a.getSlot()).ownerId(), 123456789);

    b.setInstanceId(123456789); // held by a live instance: b takes a fresh one
    EXPECT_NE(b.getInstanceId(), 123456789);
    EXPECT_GT(b.getInstanceId(), 0);
    EXPECT_EQ(b.getLabel(), idToLabel(b.getInstanceId()));
    EXPECT_EQ(a.findSlot(123456789), a.getSlot());

    a.setInstanceId(-987654321);
    EXPECT_EQ(a.getInstanceId(), 987654321);
    EXPECT_EQ(a.findSlot(123456789), -1) << "the previous id's entry was given back";

    // Neither value has a usable absolute value: 0 is not positive, and the negation of INT64_MIN
    // does not fit into int64_t. Both lead to a fresh id, and the instance keeps a place in the
    // table.
    for (int64_t degenerate : { int64_t { 0 }, INT64_MIN })
    {
        a.setInstanceId(degenerate);
        EXPECT_GT(a.getInstanceId(), 0);
        EXPECT_GE(a.getSlot(), 0);
        EXPECT_EQ(a.entryAt(a.getSlot()).ownerId(), a.getInstanceId());
    }

    a.setInstanceId(-b.getInstanceId()); // the absolute value is b's: a must not share it
    EXPECT_NE(a.getInstanceId(), b.getInstanceId());
}

TEST(InstanceIds, FollowTheUuidHashAndLabelsCountFromTheLowWord)
{
    // Seeds through the 48-bit generator, the UUID version bits and the h * 101 + byte fold.
    EXPECT_EQ(instanceIdFromSeed(1), 7770785475294961817);
    EXPECT_EQ(instanceIdFromSeed(12345), 3293769365661839718);
    EXPECT_EQ(instanceIdFromSeed(0xDEADBEEFCAFEull), 6782775065086565743);

    // A repeated id would leave the set smaller than the number of draws.
    std::set<int64_t> seen;
    for (int i = 0; i < 1000; ++i)
    {
        const int64_t id = generateInstanceId();
        EXPECT_GT(id, 0);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);

    // Each letter is '@' plus one 16-bit word of the id modulo 26, lowest word first. So 25 gives
    // Y, 26 wraps to @, and Z never appears. Different ids can share a label, as 0 and 26 do.
    EXPECT_EQ(idToLabel(0), "@@@@");
    EXPECT_EQ(idToLabel(1), "A@@@");
    EXPECT_EQ(idToLabel(25), "Y@@@");
    EXPECT_EQ(idToLabel(26), "@@@@");
    EXPECT_EQ(idToLabel(int64_t { 3 } << 16 | 2), "BC@@");
    EXPECT_EQ(idToLabel(INT64_MIN), "@@@H"); // 0x8000 = 32,768 = 26 x 1,260 + 8
    EXPECT_EQ(idToLabel(-1), "OOOO"); // 65,535 = 26 x 2,520 + 15
}

TEST(SegmentNames, HostPartIsEightSafeCharacters)
{
    struct Case
    {
        const char* base;
        const char* host;
        const char* expected;
    };
    // The host is cut to eight characters and unsuitable ones become underscores: "My Host 2"
    // gives My_Host_ and loses its 2. A two-byte UTF-8 character counts as one and gives one
    // underscore. That literal is split because the c of "code" would otherwise be read as part of
    // the hex escape. The base gains a missing leading slash, and a slash inside it is replaced.
    const Case cases[] = {
        { "/ZarnKXSharedV2", "My Host 2", "/ZarnKXSharedV2_My_Host_" },
        { "/ZarnKXSharedV2", "Bit", "/ZarnKXSharedV2_Bit" },
        { "/ZarnKXSharedV2", "", "/ZarnKXSharedV2_" },
        { "/ZarnKXSharedV2", "a/b\\c:d*e", "/ZarnKXSharedV2_a_b_c_d_" },
        { "/ZarnKXSharedV2", "\xC3\x9Cn\xC3\xAF" "code Host", "/ZarnKXSharedV2__n_code_" },
        { "noslash/x", "../..", "/noslash_x______" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(cvsegment::composeName(c.base, c.host), c.expected) << c.host;
    // An overlong base is shortened, which keeps the name under the 255 bytes Linux allows for it.
    EXPECT_LE(cvsegment::composeName(std::string(1000, 'a'), "Host").size(), 220u);
}

TEST_F(SharedSegment, ASegmentOfTheWrongSizeIsRefusedBeforeUse)
{
    // (With a private folder the instance would move to a name of its own instead.)
    const ScopedFolders noPrivateFolder(ScopedFolders::none);
    // Empty, too short and one 4,096-byte step too long. Owner and mode are in order, so the size
    // alone causes the refusal.
    for (const off_t size : { off_t { 0 }, off_t { 100 }, off_t { 2103312 + 4096 } })
    {
        const int fd = shm_open(segmentName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);

        // The capture has to start before the constructor, which prints the refusal.
        CaptureStdout capture;
        ZNSharedMemory memory(base, kTestHost, 9);
        const std::string printed = capture.take();
        EXPECT_EQ(memory.getStatus(), ZNSharedMemory::statusMapFailed);
        EXPECT_EQ(memory.getView(), nullptr);
        EXPECT_EQ(memory.getSlot(), -1);
        EXPECT_EQ(memory.getUserCount(), 0);
        // Without a view, writes do nothing, reads come back empty and release reports no users,
        // so callers need not check the status first.
        memory.writeEntry(memory.getLocalEntry());
        memory.writePayload(MemoryBlock(10, 1));
        EXPECT_TRUE(memory.readPayload().empty());
        EXPECT_FALSE(memory.findEntry(memory.getInstanceId()));
        EXPECT_EQ(memory.release(), 0);
        EXPECT_NE(printed.find("not used"), std::string::npos);
        // The next round creates the name with O_EXCL and would fail if this one were left.
        shm_unlink(segmentName.c_str());
    }
}

TEST_F(SharedSegment, PayloadsAreCutToThePayloadAndReadWithinIt)
{
    ZNSharedMemory memory(base, kTestHost, 9);
    MemoryBlock block(300);
    // Neighbouring bytes differ, so a shifted or truncated copy would not compare equal.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    memory.writePayload(block);
    EXPECT_EQ(memory.readPayload(), block);
    EXPECT_EQ(memory.readPayloadAt(memory.getSlot()), block);

    memory.writePayload(MemoryBlock(70000, 0xAB));
    EXPECT_EQ(memory.readPayload().size(), SharedMemoryEntry::payloadCapacity);

    // A peer's size field beyond the payload reads no further than the payload.
    memory.entryAt(7).setPayloadSize(0xFFFF);
    EXPECT_EQ(memory.readPayloadAt(7).size(), SharedMemoryEntry::payloadCapacity);
    EXPECT_TRUE(memory.readPayloadAt(-1).empty());
    EXPECT_TRUE(memory.readPayloadAt(128).empty());

    uint8_t buffer[64];
    // The fill value shows up any byte that copyPayload leaves untouched. Only 16 of the 64 bytes
    // asked for lie inside the payload, so the other 48 must be written as zero.
    std::memset(buffer, 0x55, sizeof buffer);
    memory.entryAt(7).copyPayload(buffer, SharedMemoryEntry::payloadCapacity - 16, sizeof buffer);
    for (size_t i = 16; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], 0) << "bytes past the payload read as zero";
}

TEST_F(SharedSegment, UserCountSaturatesInsteadOfWrapping)
{
    ZNSharedMemory first(base, kTestHost, 9);
    // The counter is set to its 16-bit maximum directly; one more user would wrap it to 0.
    shared::store<uint16_t>(first.getView() + cvsegment::userCountOffset, 0xFFFF);
    {
        ZNSharedMemory second(base, kTestHost, 9);
        EXPECT_EQ(second.getUserCount(), 0xFFFF);
        EXPECT_GE(second.getSlot(), 0);
    }
    // The second instance added nothing to the full counter, but its release still took one off,
    // hence 0xFFFE.
    EXPECT_EQ(first.getUserCount(), 0xFFFE);
}

// A user added through an instance is released through it: the view stays mapped while others
// remain, and the destructor still leaves no mapping of its own behind.
TEST_F(SharedSegment, ReleaseKeepsTheViewWhileOtherUsersRemain)
{
    auto first = std::make_unique<ZNSharedMemory>(base, kTestHost, 9);
    ASSERT_EQ(first->getStatus(), ZNSharedMemory::statusMapped);
    // The constructor counts as one user and these calls add two more, so it takes three releases
    // to reach 0. Only the last one unmaps the view and unlinks the name.
    first->addUser();
    first->addUser();
    EXPECT_EQ(first->getUserCount(), 3);
    EXPECT_EQ(first->release(), 2);
    EXPECT_NE(first->getView(), nullptr);
    EXPECT_EQ(first->getUserCount(), 2);
    EXPECT_EQ(first->release(), 1);
    EXPECT_EQ(first->getUserCount(), 1);

    // A second instance leaving while the first stays: the segment and its count remain.
    {
        ZNSharedMemory second(base, kTestHost, 9);
        EXPECT_EQ(second.getUserCount(), 2);
    }
    EXPECT_EQ(first->getUserCount(), 1);
    EXPECT_TRUE(segmentExists());
    EXPECT_EQ(first->release(), 0);
    EXPECT_EQ(first->getView(), nullptr);
    EXPECT_FALSE(segmentExists()) << "the last user unlinks the segment";
}
