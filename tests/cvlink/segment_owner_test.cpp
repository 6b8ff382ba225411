// The segment as another local user could meet it: created first under the shared name and
// open to everyone. The link refuses such a segment; it must still run on a segment of its own
// user, and a state read while it has none keeps its routing for the next save.
#include "cv_rig.h"

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
// A segment of the right size created first and opened to every user, as a squatter leaves it.
class Squatted
{
public:
    explicit Squatted(const std::string& segmentName, off_t size = static_cast<off_t>(cvsegment::segmentSize),
                      mode_t mode = 0666)
        : name(segmentName)
    {
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0) << name;
        if (fd < 0)
            return;
        EXPECT_EQ(ftruncate(fd, size), 0);
        EXPECT_EQ(fchmod(fd, mode), 0);
        close(fd);
    }
    ~Squatted() { shm_unlink(name.c_str()); }

private:
    std::string name;
};

std::string uniqueHost(const char* what)
{
    return std::string(what) + std::to_string(getpid());
}
} // namespace

TEST(SegmentOwner, ASegmentSquattedUnderTheSharedNameDoesNotSwitchTheLinkOff)
{
    const std::string host = uniqueHost("Sq");
    const Squatted squatter(cvsegment::composeName(CVLink::kSegmentBaseName, host));
    CVLink link("Tyrn", host);
    EXPECT_NE(link.getSharedMemory()->getView(), nullptr);
}

TEST(SegmentOwner, AStateReadWithoutTheSegmentKeepsItsRoutingForTheNextSave)
{
    const std::string host = uniqueHost("Rt");
    const std::string base = "/VelmoraOwnerTest" + std::to_string(getpid());
    const Squatted squatter(cvsegment::composeName(base, host));
    // No folder of this user's own for another name either: the link has no segment at all.
    const ScopedFolders noPrivateFolder(ScopedFolders::none);
    CVLink link("Tyrn", host, base);
    ASSERT_EQ(link.getSharedMemory()->getView(), nullptr);

    MapState loaded;
    loaded.set("uniqueId", "4242");
    loaded.set("cvIn1Uuid", "123456789");
    loaded.set("cvIn1Out", "3");
    loaded.set("cvIn1Mode", "1");
    loaded.set("cvIn1Enabled", "1");
    loaded.set("cvIn8Uuid", "-7");
    loaded.set("cvOut2Out", "5");
    loaded.set("cvOut2Enabled", "1");
    link.readState(loaded);

    MapState savedAgain;
    savedAgain.set("uniqueId", "0"); // what the processor writes for an instance without a segment
    link.writeState(savedAgain);
    for (const char* name : { "uniqueId", "cvIn1Uuid", "cvIn1Out", "cvIn1Mode", "cvIn1Enabled", "cvIn8Uuid", "cvOut2Out",
                              "cvOut2Enabled" })
        EXPECT_EQ(savedAgain.getText(name), loaded.getText(name)) << name;
}

namespace
{
// Whether b's first CV input follows a's first output (S1 LFO1) through the segment.
bool exchangesAnLfo(CvRig& a, CvRig& b)
{
    a.link->setOutputSource(0, 1);
    fakeNowMillis.fetch_add(3);
    a.renderHostBlock(128);
    route(*b.link, 0, a.id(), 0);
    b.link->timerUpdate();
    float lo = 1e9f;
    float hi = -1e9f;
    for (int block = 0; block < 60; ++block)
    {
        fakeNowMillis.fetch_add(3);
        a.renderHostBlock(128);
        b.renderHostBlock(128);
        const float v = b.graph.getPort(cvOutPort(0))->buffer[0][0];
        if (block > 4 && std::isfinite(v))
        {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return b.link->getInputSourceName(0) == "CV1: S1 LFO1" && hi - lo > 0.1f;
}

class OwnSegmentName : public SegmentTest
{
protected:
    ScopedFolders folders { ScopedFolders::fresh };
};
} // namespace

// Another user's object under the usual name, as the link's checks see it: open to every user,
// or of a size no instance of ours makes. Two instances still find each other on a name of
// their own and exchange control voltages.
TEST_F(OwnSegmentName, TwoInstancesExchangeCvsWhateverHoldsTheUsualName)
{
    const struct
    {
        const char* what;
        off_t size;
        mode_t mode;
    } squatters[] = {
        { "open to everyone", static_cast<off_t>(cvsegment::segmentSize), 0666 },
        { "of another size", 4096, 0600 },
        { "empty", 0, 0644 },
    };
    for (const auto& squatter : squatters)
    {
        SCOPED_TRACE(squatter.what);
        useFakeClock(5'000'000'000);
        const Squatted taken(segmentName, squatter.size, squatter.mode);
        CvRig a(base);
        CvRig b(base);
        const ZNSharedMemory& memory = *a.link->getSharedMemory();
        ASSERT_NE(memory.getView(), nullptr);
        ASSERT_NE(b.link->getSharedMemory()->getView(), nullptr);
        EXPECT_EQ(memory.getUsualName(), segmentName);
        EXPECT_NE(memory.getName(), segmentName);
        EXPECT_EQ(memory.getName().rfind(segmentName + "-", 0), 0u) << memory.getName();
        EXPECT_EQ(b.link->getSharedMemory()->getName(), memory.getName());
        EXPECT_EQ(memory.getUserCount(), 2);

        // The name is published where only this user can read it.
        struct stat info {};
        const std::string published = folders.folder + "/Velmora/" + segmentName.substr(1) + ".segment";
        ASSERT_EQ(stat(published.c_str(), &info), 0) << published;
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_uid, geteuid());
        ASSERT_EQ(stat((folders.folder + "/Velmora").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        EXPECT_TRUE(exchangesAnLfo(a, b));
    }
}

TEST_F(OwnSegmentName, TheUsualNameStaysWhileItIsOurs)
{
    CvRig a(base);
    EXPECT_EQ(a.link->getSharedMemory()->getName(), segmentName);
    EXPECT_FALSE(std::filesystem::exists(folders.folder + "/Velmora/" + segmentName.substr(1) + ".segment"));
}

// The published name taken too (another user saw it in the list of segments once it was
// left): a new one is drawn and published, and later instances follow it.
TEST_F(OwnSegmentName, ATakenOwnNameIsReplaced)
{
    useFakeClock(5'000'000'000);
    const Squatted taken(segmentName);
    const std::string first = cvsegment::privateSegmentName(segmentName, false);
    ASSERT_FALSE(first.empty());
    const Squatted alsoTaken(first);
    CvRig a(base);
    CvRig b(base);
    ASSERT_NE(a.link->getSharedMemory()->getView(), nullptr);
    EXPECT_NE(a.link->getSharedMemory()->getName(), first);
    EXPECT_EQ(b.link->getSharedMemory()->getName(), a.link->getSharedMemory()->getName());
    EXPECT_EQ(cvsegment::publishedPrivateName(segmentName), a.link->getSharedMemory()->getName());
    EXPECT_TRUE(exchangesAnLfo(a, b));
}

// While instances run on their own name, the usual name may become free again: a newcomer
// joins them rather than starting a segment of its own.
TEST_F(OwnSegmentName, ANewcomerJoinsTheOwnNameWhileTheUsualOneIsFree)
{
    useFakeClock(5'000'000'000);
    auto taken = std::make_unique<Squatted>(segmentName);
    CvRig a(base);
    taken.reset();
    CvRig b(base);
    EXPECT_EQ(b.link->getSharedMemory()->getName(), a.link->getSharedMemory()->getName());
    EXPECT_EQ(a.link->getSharedMemory()->getUserCount(), 2);
    EXPECT_TRUE(exchangesAnLfo(a, b));
}
