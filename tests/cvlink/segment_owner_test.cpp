// The segment as another local user could meet it: created first under the shared name and
// open to everyone. The link refuses such a segment; it must still run on a segment of its own
// user, and a state read while it has none keeps its routing for the next save.
#include "cv_rig.h"

#include <fcntl.h>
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
    explicit Squatted(const std::string& segmentName) : name(segmentName)
    {
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0) << name;
        if (fd < 0)
            return;
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(cvsegment::segmentSize)), 0);
        EXPECT_EQ(fchmod(fd, 0666), 0);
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
