#pragma once
// Read permissions as a user meets them, for tests that run as root: root reads a file of mode 000
// all the same, through its capabilities to override file permissions. While an object of this
// class lives, the calling thread holds neither (the others keep theirs), so that permissions
// refuse it as they refuse a user. For another user it does nothing.

#include <cstring>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::test
{
class ReadPermissionsEnforced
{
public:
    ReadPermissionsEnforced()
    {
        if (::geteuid() != 0)
        {
            ok = true;
            return;
        }
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, saved, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ok = dropped = ::syscall(SYS_capset, &header, reduced) == 0;
    }

    ~ReadPermissionsEnforced()
    {
        if (!dropped)
            return;
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        ::syscall(SYS_capset, &header, saved);
    }

    ReadPermissionsEnforced(const ReadPermissionsEnforced&) = delete;
    ReadPermissionsEnforced& operator=(const ReadPermissionsEnforced&) = delete;

    bool available() const { return ok; }

private:
    __user_cap_data_struct saved[2] {};
    bool ok = false;
    bool dropped = false;
};
} // namespace velmora::test
