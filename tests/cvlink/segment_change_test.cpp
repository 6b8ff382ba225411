// Another process changes the segment while two instances exchange an LFO over it: shrinks it
// (to nothing or to half), grows it, replaces it with a new object of the same name, or removes
// it. No access may fault, the link lets the segment go and says so, the audio keeps running,
// and the two instances find each other again on a fresh segment.
#include "cv_rig.h"

#include "platform/mapping_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace segment_change
{
enum class Change
{
    shrinkToNothing,
    shrinkToHalf,
    grow,
    replace,
    remove,
};

// What another process does to the object behind the name, with plain system calls.
void applyChange(const std::string& name, Change change)
{
    const off_t full = static_cast<off_t>(cvsegment::segmentSize);
    if (change == Change::replace || change == Change::remove)
    {
        ASSERT_EQ(shm_unlink(name.c_str()), 0);
        if (change == Change::remove)
            return;
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, full), 0);
        close(fd);
        return;
    }
    const int fd = shm_open(name.c_str(), O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    const off_t size = change == Change::shrinkToNothing ? 0 : change == Change::shrinkToHalf ? full / 2 : 2 * full;
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// A peer that left: looking for it reads every entry of the segment.
constexpr int64_t kDepartedPeer = 987654321;

// b's first CV input takes a's first output (S1 LFO1); its second waits for a departed peer.
void startExchange(CvRig& a, CvRig& b)
{
    a.link->setOutputSource(0, 1);
    fakeNowMillis.fetch_add(3);
    a.renderHostBlock(128);
    route(*b.link, 0, a.id(), 0);
    route(*b.link, 1, kDepartedPeer, 0);
    b.link->timerUpdate();
}

struct Rendered
{
    float swing = 0.0f;  // of b's first CV output, after the first few blocks
    bool finite = true; // every CV output of both stayed finite
};

Rendered renderBoth(CvRig& a, CvRig& b, int blocks, bool ticks)
{
    Rendered r;
    float lo = 1e9f;
    float hi = -1e9f;
    for (int block = 0; block < blocks; ++block)
    {
        fakeNowMillis.fetch_add(3);
        a.renderHostBlock(128);
        b.renderHostBlock(128);
        if (ticks && block % 10 == 0)
        {
            a.link->timerUpdate();
            b.link->timerUpdate();
        }
        const float v = b.graph.getPort(cvOutPort(0))->buffer[0][0];
        if (block > 4)
        {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    r.swing = hi - lo;
    r.finite = !a.graph.probe->nonFinite && !b.graph.probe->nonFinite && std::isfinite(r.swing);
    return r;
}

class ChangedSegment : public SegmentTest
{
protected:
    // The instances may move to a name of this user's own: kept in a private folder per test.
    ScopedFolders folders { ScopedFolders::fresh };

    void TearDown() override
    {
        if (const std::string own = cvsegment::publishedPrivateName(segmentName); !own.empty())
            shm_unlink(own.c_str());
        SegmentTest::TearDown();
    }

    // Both instances go quietly, and every name they may have been on with them, so that the
    // next case starts from no segment at all.
    void closeBoth(CvRig& a, CvRig& b)
    {
        ::testing::internal::CaptureStdout();
        b.link.reset();
        a.link.reset();
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
        if (const std::string own = cvsegment::publishedPrivateName(segmentName); !own.empty())
            shm_unlink(own.c_str());
        shm_unlink(segmentName.c_str());
    }
};
} // namespace segment_change

using namespace segment_change;

// The 33 ms ticks see a resize at once but look the name up only every nameCheckSeconds: a
// removed or replaced segment is still let go within that time.
TEST_F(ChangedSegment, TicksFindARemovedOrReplacedSegmentWithinTheNameCheckPeriod)
{
    for (const Change change : { Change::replace, Change::remove })
    {
        SCOPED_TRACE(change == Change::replace ? "replaced" : "removed");
        useFakeClock(5'000'000'000);
        CvRig a(base);
        CvRig b(base);
        startExchange(a, b);
        b.link->timerUpdate(); // a name check just made: the next one is a period away
        applyChange(segmentName, change);
        ::testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        std::string said;
        double took = 0.0;
        while (said.find("lets it go") == std::string::npos && took < 4.0 * CVLink::nameCheckSeconds)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            b.link->timerUpdate();
            std::fflush(stdout);
            said += ::testing::internal::GetCapturedStdout();
            ::testing::internal::CaptureStdout();
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("removed or replaced"), std::string::npos) << "not found after " << took << " s: " << said;
        EXPECT_LE(took, 2.0 * CVLink::nameCheckSeconds + 0.5) << said;
        closeBoth(a, b);
    }
}

TEST_F(ChangedSegment, TheLinkLetsAChangedSegmentGoWithoutAFaultAndJoinsAFreshOne)
{
    const struct
    {
        const char* what;
        Change change;
        bool faults;       // an access meets memory the object no longer has
        const char* said;  // in the diagnostic line
        bool staysOnName;  // the fresh segment is the one under the usual name
    } cases[] = {
        { "shrunk to nothing", Change::shrinkToNothing, true, "lost its memory", false },
        { "shrunk to half", Change::shrinkToHalf, true, "lost its memory", false },
        { "grown to twice its size", Change::grow, false, "resized to 4206624 bytes", false },
        { "replaced by a new object", Change::replace, false, "removed or replaced", true },
        { "removed", Change::remove, false, "removed or replaced", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        useFakeClock(5'000'000'000);
        CvRig a(base);
        CvRig b(base);
        startExchange(a, b);
        ASSERT_GT(renderBoth(a, b, 40, true).swing, 0.1f) << "the LFO arrives before the change";
        const int64_t idA = a.id();
        const int blocksBefore = b.graph.probe->blocks;

        const unsigned long faultsBefore = platform::MappingGuard::answeredFaults();
        applyChange(segmentName, c.change);
        // The audio threads run on before the message threads look: every access completes.
        const Rendered meanwhile = renderBoth(a, b, 20, false);
        EXPECT_TRUE(meanwhile.finite);
        EXPECT_GE(b.graph.probe->blocks, blocksBefore + 20) << "the audio keeps running";
        EXPECT_EQ(platform::MappingGuard::answeredFaults() > faultsBefore, c.faults);

        ::testing::internal::CaptureStdout();
        const bool droppedA = a.link->getSharedMemory()->checkSegment();
        const bool droppedB = b.link->getSharedMemory()->checkSegment();
        std::fflush(stdout);
        const std::string said = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(droppedA && droppedB);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find("lets it go"), std::string::npos) << said;

        // Let go: no peer, no source, silence on the routed input, and the audio still runs.
        EXPECT_TRUE(b.link->isSegmentLost());
        EXPECT_EQ(b.link->getSharedMemory()->getView(), nullptr);
        EXPECT_EQ(b.link->getInputSourceName(0), "None");
        EXPECT_TRUE(b.link->listAvailableSources().children.empty());
        const Rendered dropped = renderBoth(a, b, 10, false);
        EXPECT_TRUE(dropped.finite);

        // The next ticks join a fresh segment, under the same ids: the LFO arrives again
        // without a new routing.
        ::testing::internal::CaptureStdout();
        a.link->timerUpdate();
        b.link->timerUpdate();
        std::fflush(stdout);
        const std::string rejoined = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(rejoined.find("joined it again"), std::string::npos) << rejoined;
        ASSERT_FALSE(a.link->isSegmentLost());
        ASSERT_FALSE(b.link->isSegmentLost());
        EXPECT_EQ(a.id(), idA);
        EXPECT_EQ(a.link->getSharedMemory()->getName(), b.link->getSharedMemory()->getName());
        EXPECT_EQ(a.link->getSharedMemory()->getName() == segmentName, c.staysOnName)
            << a.link->getSharedMemory()->getName();
        EXPECT_EQ(a.link->getSharedMemory()->getUserCount(), 2);
        const Rendered after = renderBoth(a, b, 60, true);
        EXPECT_TRUE(after.finite);
        EXPECT_GT(after.swing, 0.1f) << "the LFO arrives again";
        EXPECT_EQ(b.link->getInputSourceName(0), "CV1: S1 LFO1");

        closeBoth(a, b);
    }
}

// As in a host: one audio thread renders both instances, a host thread restores routings and
// saves states, the message thread keeps the link's ticks, and another process shrinks
// whatever segment they are on, again and again.
TEST_F(ChangedSegment, AShrinkingSegmentUnderARenderingAudioThread)
{
    CvRig a(base);
    CvRig b(base);
    startExchange(a, b);
    std::atomic<bool> stop { false };
    std::atomic<int> hostBlocks { 0 };
    std::thread audio([&] {
        ScopedFlushDenormals ftz;
        while (!stop.load())
        {
            a.renderHostBlock(128);
            b.renderHostBlock(128);
            hostBlocks.fetch_add(1);
        }
    });
    const int64_t idA = a.id();
    std::thread host([&] {
        while (!stop.load())
        {
            // Re-routing looks the peers up in the segment from this thread.
            route(*b.link, 1, kDepartedPeer, 0);
            route(*b.link, 0, idA, 0);
            MapState state;
            b.link->writeState(state);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // However the test ends, the threads end first.
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::thread& audio;
        std::thread& host;
        ~Joiner()
        {
            stop.store(true);
            for (std::thread* t : { &audio, &host })
                if (t->joinable())
                    t->join();
        }
    } joiner { stop, audio, host };

    const auto waitForBlocks = [&](int n) {
        const int target = hostBlocks.load() + n;
        for (int i = 0; i < 4000 && hostBlocks.load() < target; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return hostBlocks.load() >= target;
    };

    ::testing::internal::CaptureStdout();
    const unsigned long faultsBefore = platform::MappingGuard::answeredFaults();
    int rejoined = 0;
    for (int round = 0; round < 6; ++round)
    {
        ASSERT_TRUE(waitForBlocks(5)) << "the audio thread renders on";
        const std::string current = a.link->getSharedMemory()->getName();
        applyChange(current, round % 2 == 0 ? Change::shrinkToNothing : Change::shrinkToHalf);
        ASSERT_TRUE(waitForBlocks(5)) << "the audio thread renders on";
        for (int tick = 0; tick < 200 && (a.link->isSegmentLost() || b.link->isSegmentLost()
                                          || a.link->getSharedMemory()->getName() == current);
             ++tick)
        {
            a.link->timerUpdate();
            b.link->timerUpdate();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!a.link->isSegmentLost() && !b.link->isSegmentLost()
            && a.link->getSharedMemory()->getName() == b.link->getSharedMemory()->getName())
            ++rejoined;
        shm_unlink(current.c_str());
    }
    ASSERT_TRUE(waitForBlocks(5));
    stop.store(true);
    audio.join();
    host.join();
    std::fflush(stdout);
    const std::string said = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(rejoined, 6);
    EXPECT_GE(platform::MappingGuard::answeredFaults() - faultsBefore, 6u) << "the audio thread met each shrink";
    EXPECT_FALSE(a.graph.probe->nonFinite);
    EXPECT_FALSE(b.graph.probe->nonFinite);
    EXPECT_NE(said.find("lets it go"), std::string::npos) << said;
    EXPECT_EQ(a.link->getSharedMemory()->getUserCount(), 2);
}

// A project loaded while the segment is lost keeps its routing, and the next save writes it
// back; once the link joins a fresh segment the routing takes effect, under the saved id when
// it is the instance's own.
TEST_F(ChangedSegment, AStateReadWhileTheSegmentIsLostTakesEffectOnceTheLinkJoinsAgain)
{
    useFakeClock(5'000'000'000);
    CvRig a(base);
    CvRig b(base);
    const int64_t idB = b.id();
    ::testing::internal::CaptureStdout();
    applyChange(segmentName, Change::remove);
    ASSERT_TRUE(b.link->getSharedMemory()->checkSegment());

    MapState loaded;
    loaded.set("uniqueId", std::to_string(idB));
    loaded.set("cvIn1Uuid", std::to_string(a.id()));
    loaded.set("cvIn1Out", "0");
    loaded.set("cvIn1Mode", "0");
    loaded.set("cvIn1Enabled", "1");
    loaded.set("cvOut3Out", "4");
    loaded.set("cvOut3Enabled", "1");
    b.link->readState(loaded);
    MapState saved;
    b.link->writeState(saved);
    EXPECT_EQ(saved.getText("cvIn1Uuid"), std::to_string(a.id()));
    EXPECT_EQ(saved.getText("cvOut3Out"), "4");

    a.link->timerUpdate();
    b.link->timerUpdate();
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(b.link->isSegmentLost());
    EXPECT_EQ(b.id(), idB);
    EXPECT_EQ(b.link->getInputRouting(0)->sourceId.load(), a.id());
    EXPECT_TRUE(b.link->getInputRouting(0)->enabled.load());
    EXPECT_EQ(b.link->getInputMode(0), 0);
    EXPECT_EQ(b.link->getOutputSlot(2)->source.load(), 4);
    fakeNowMillis.fetch_add(3);
    a.link->setOutputSource(0, 1);
    a.renderHostBlock(128);
    EXPECT_EQ(b.link->getInputSourceName(0), "CV1: S1 LFO1");
}
