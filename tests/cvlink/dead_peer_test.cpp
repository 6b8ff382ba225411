// Peers killed without releasing (kill -9): a live instance frees their entries and users, and
// the last one out still removes the segment. The peers are real processes.

#include "cv_rig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
// A child process that joins the segment, reports its instance id and waits to be killed.
class PeerProcess
{
public:
    explicit PeerProcess(const std::string& base)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            close(fds[0]);
            auto* memory = new ZNSharedMemory(base, kTestHost, CVLink::kVelmoraPeerType);
            const int64_t id = memory->getInstanceId();
            if (::write(fds[1], &id, sizeof(id)) != sizeof(id))
                _exit(1);
            for (;;)
                pause();
        }
        close(fds[1]);
        if (pid > 0 && ::read(fds[0], &id, sizeof(id)) != sizeof(id))
            id = 0;
        close(fds[0]);
    }
    ~PeerProcess() { kill9(); }

    void kill9()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }

    pid_t pid = -1;
    int64_t id = 0;
};

class DeadPeers : public SegmentTest
{
protected:
    void SetUp() override
    {
        SegmentTest::SetUp();
        useFakeClock(5'000'000'000);
    }
};
} // namespace

TEST_F(DeadPeers, AKilledPeerIsFreedByALiveOneAndOnlyOnce)
{
    auto own = std::make_unique<ZNSharedMemory>(base, kTestHost, CVLink::kVelmoraPeerType);
    auto other = std::make_unique<ZNSharedMemory>(base, kTestHost, CVLink::kVelmoraPeerType);
    PeerProcess peer(base);
    ASSERT_GT(peer.id, 0);
    ASSERT_EQ(own->getUserCount(), 3);
    const int peerSlot = own->findSlot(peer.id);
    ASSERT_GE(peerSlot, 0);

    // Alive: kept, however old its entry.
    fakeNowMillis.fetch_add(60'000);
    EXPECT_EQ(own->freeDeadPeers(), 0);
    EXPECT_EQ(own->getUserCount(), 3);

    peer.kill9();
    CaptureStdout said;
    EXPECT_EQ(own->freeDeadPeers(), 1);
    EXPECT_NE(said.take().find("is gone"), std::string::npos);
    EXPECT_EQ(own->findSlot(peer.id), -1);
    EXPECT_LE(own->entryAt(peerSlot).ownerId(), 0);
    EXPECT_EQ(own->getUserCount(), 2);
    // The other live instance finds nothing more to free.
    EXPECT_EQ(other->freeDeadPeers(), 0);
    EXPECT_EQ(own->getUserCount(), 2);
    EXPECT_GE(own->findSlot(other->getInstanceId()), 0);

    other.reset();
    own.reset();
    EXPECT_FALSE(segmentExists());
}

// Killed just after its claim: the entry is left alone until its stamp is a moment old, so
// that a claim in progress is never judged on the previous owner's process.
TEST_F(DeadPeers, AFreshEntryIsJudgedOnlyOnceItIsAMomentOld)
{
    ZNSharedMemory own(base, kTestHost, CVLink::kVelmoraPeerType);
    PeerProcess peer(base);
    ASSERT_GT(peer.id, 0);
    peer.kill9();
    EXPECT_EQ(own.freeDeadPeers(), 0);
    fakeNowMillis.fetch_add(cvsegment::deadPeerGraceMillis);
    EXPECT_EQ(own.freeDeadPeers(), 1);
    EXPECT_EQ(own.getUserCount(), 1);
}

TEST_F(DeadPeers, TheLastOneOutRemovesTheSegmentAfterAPeerWasKilled)
{
    auto own = std::make_unique<ZNSharedMemory>(base, kTestHost, CVLink::kVelmoraPeerType);
    {
        PeerProcess peer(base);
        ASSERT_GT(peer.id, 0);
        ASSERT_EQ(own->getUserCount(), 2);
    }
    fakeNowMillis.fetch_add(10'000);
    CaptureStdout quiet;
    own.reset();
    quiet.take();
    EXPECT_FALSE(segmentExists());
}

// What an entry says about its process: a pid now used by another process (its start time
// differs) is gone; an entry without a pid (another product's) is never judged by it.
TEST_F(DeadPeers, APidAloneDoesNotKeepAnEntryAlive)
{
    ZNSharedMemory own(base, kTestHost, CVLink::kVelmoraPeerType);
    ZNSharedMemory reused(base, kTestHost, CVLink::kVelmoraPeerType);
    ZNSharedMemory unknown(base, kTestHost, 3);
    const SharedEntryRef reusedEntry = own.findEntry(reused.getInstanceId());
    const SharedEntryRef unknownEntry = own.findEntry(unknown.getInstanceId());
    ASSERT_TRUE(reusedEntry && unknownEntry);
    EXPECT_EQ(reusedEntry.ownerPid(), getpid());
    ASSERT_NE(reusedEntry.ownerStart(), 0u);
    reusedEntry.setOwnerStart(reusedEntry.ownerStart() + 1);
    unknownEntry.setOwnerPid(0);
    fakeNowMillis.fetch_add(60'000);
    CaptureStdout quiet;
    EXPECT_EQ(own.freeDeadPeers(), 1);
    quiet.take();
    EXPECT_LT(own.findSlot(reused.getInstanceId()), 0);
    EXPECT_GE(own.findSlot(unknown.getInstanceId()), 0);
    EXPECT_GE(own.findSlot(own.getInstanceId()), 0);
}

// The link frees them on the message thread's timer path.
TEST_F(DeadPeers, TheLinkFreesAKilledPeer)
{
    CvRig rig(base);
    PeerProcess peer(base);
    ASSERT_GT(peer.id, 0);
    ASSERT_EQ(rig.link->getSharedMemory()->getUserCount(), 2);
    peer.kill9();
    fakeNowMillis.fetch_add(5'000);
    CaptureStdout quiet;
    EXPECT_EQ(rig.link->freeDeadPeers(), 1);
    quiet.take();
    EXPECT_EQ(rig.link->getSharedMemory()->getUserCount(), 1);
}
