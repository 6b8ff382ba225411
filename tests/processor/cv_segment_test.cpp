// Two processors of this test program exchange an LFO over their CV segment while another
// process shrinks it under them: their audio goes on, their links let it go, say so, and find
// each other again on a fresh segment within a few timer ticks.

#include "processor_fixture.h"

#include "cvlink/cv_link.h"
#include "cvlink/shared_memory.h"
#include "support/block_driver.h"

#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
bool listsPeer(CVLink& link, int64_t id)
{
    for (const CVSourceEntry& e : link.listAvailableSources().children)
        if (e.uniqueId == id)
            return true;
    return false;
}

bool finite(const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (!std::isfinite(audio.getSample(c, i)))
                return false;
    return true;
}
} // namespace

TEST(ProcessorCvSegment, TwoProcessorsOutliveTheirSegmentShrinkingAndFindEachOtherAgain)
{
    // Names of this user's own go under the private home, not the session's runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> savedRuntime = runtime != nullptr ? std::optional<std::string>(runtime) : std::nullopt;
    unsetenv("XDG_RUNTIME_DIR");

    auto a = freshProcessor<VelmoraProcessor>(256);
    auto b = freshProcessor<VelmoraProcessor>(256);
    CVLink& linkA = *a->getCVLink();
    CVLink& linkB = *b->getCVLink();
    ASSERT_NE(linkA.getSharedMemory()->getView(), nullptr);
    const int64_t idA = linkA.getSharedMemory()->getInstanceId();
    linkA.setOutputSource(0, 1); // S1 LFO1
    linkB.requestRoutingChange(0, idA, 0);
    linkB.applyPendingRoutingChanges();
    renderBlocks(*a, 4, 256, 2);
    renderBlocks(*b, 4, 256, 2);
    ASSERT_TRUE(runMessagesUntil([&] { return linkB.getInputSourceName(0) == "CV1: S1 LFO1"; }));

    const off_t halves[] = { 0, static_cast<off_t>(cvsegment::segmentSize / 2) };
    for (const off_t size : halves)
    {
        SCOPED_TRACE(size);
        const std::string name = linkA.getSharedMemory()->getName();
        ASSERT_EQ(linkB.getSharedMemory()->getName(), name);
        const int fd = shm_open(name.c_str(), O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);

        CaptureStdout out;
        // The hosts' audio threads go on before any timer looks: nothing faults.
        EXPECT_TRUE(finite(renderBlocks(*a, 8, 256, 2)));
        EXPECT_TRUE(finite(renderBlocks(*b, 8, 256, 2)));
        linkB.listAvailableSources(); // reads all 128 entries

        // The processors' timers let it go and join a fresh one; the two meet there again.
        EXPECT_TRUE(runMessagesUntil([&] {
            renderBlocks(*a, 1, 256, 2);
            renderBlocks(*b, 1, 256, 2);
            return !linkA.isSegmentLost() && !linkB.isSegmentLost() && linkA.getSharedMemory()->getName() != name
                   && linkB.getSharedMemory()->getName() == linkA.getSharedMemory()->getName()
                   && listsPeer(linkB, idA) && linkB.getInputSourceName(0) == "CV1: S1 LFO1";
        }));
        const std::string said = out.take();
        EXPECT_NE(said.find("lost its memory"), std::string::npos) << said;
        EXPECT_NE(said.find("joined it again"), std::string::npos) << said;
        EXPECT_EQ(linkA.getSharedMemory()->getInstanceId(), idA);
        EXPECT_EQ(linkA.getSharedMemory()->getUserCount(), 2);
        shm_unlink(name.c_str());
    }

    const std::string last = linkA.getSharedMemory()->getName();
    b.reset();
    a.reset();
    shm_unlink(last.c_str());
    if (savedRuntime)
        setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
}
