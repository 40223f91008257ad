#pragma once
// Root reads every folder whatever its permissions, so a test that runs as root could never
// see the system refuse one. While this lives, the calling thread (and every thread it starts
// meanwhile, which inherits its capabilities) reads and lists as a user does: the overrides
// of file permissions are off in its effective set, kept in the permitted one and put back at
// the end. For any other user it changes nothing. Main thread of a test.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class ReadsAsAUser
{
public:
    ReadsAsAUser()
    {
        mHeader.version = _LINUX_CAPABILITY_VERSION_3;
        mHeader.pid = 0;
        if (::syscall(SYS_capget, &mHeader, mData) != 0)
            return;
        mSaved = mData[0].effective;
        mData[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        mChanged = ::syscall(SYS_capset, &mHeader, mData) == 0;
    }
    ~ReadsAsAUser()
    {
        if (!mChanged)
            return;
        mData[0].effective = mSaved;
        ::syscall(SYS_capset, &mHeader, mData);
    }
    ReadsAsAUser(const ReadsAsAUser &) = delete;
    ReadsAsAUser &operator=(const ReadsAsAUser &) = delete;

private:
    __user_cap_header_struct mHeader{};
    __user_cap_data_struct mData[2]{};
    __u32 mSaved = 0;
    bool mChanged = false;
};
