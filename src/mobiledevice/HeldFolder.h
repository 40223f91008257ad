#pragma once
// The folder of a file connection's last information request, kept open between requests.
// A listing asks about every child of one folder in turn; opening the folder afresh for each
// child made the kernel's lookup of the child grow with the folder (about three times what a
// lookup from a descriptor kept open costs at 10,000 children).
//
// The descriptor is used only while the folder's path still leads to the very folder it holds
// (same device, inode and mount, checked at every request) through folders alone: a folder
// renamed, removed or replaced in between, or a path through a link, is opened again beneath
// the area as FileArea::openParent does.

#include "FileArea.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unistd.h>

namespace mobiledevice {

class HeldFolder
{
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    // Runs `use(parentFd, leaf)` with a descriptor of the folder that holds `location`'s item
    // and the item's name in it; the descriptor is valid during the call only. `location` is
    // not the area's root. Returns openParent's error, or `use`'s result.
    template<typename Use>
    AFCError withParent(const FileArea &area, const FileArea::Location &location, Use &&use)
    {
        std::lock_guard lock(mLock);
        int fd = -1;
        bool held = false;
        std::string leaf;
        if (const AFCError error = parent(area, location, fd, held, leaf))
            return error;
        const AFCError result = use(fd, static_cast<const std::string &>(leaf));
        if (!held)
            ::close(fd);
        return result;
    }

private:
    struct Identity
    {
        uint64_t inode = 0;
        uint32_t deviceMajor = 0, deviceMinor = 0;
        uint64_t mount = 0;
        bool operator==(const Identity &) const = default;
    };
    static bool identify(int dirFd, const char *path, int flags, Identity &identity);
    bool identifyPlain(int rootFd, const std::string &path, Identity &identity); // mLock held
    // mLock held. `held`: `fd` is mFd; otherwise the caller closes it.
    AFCError parent(const FileArea &area, const FileArea::Location &location, int &fd, bool &held, std::string &leaf);
    void release(); // mLock held

    std::mutex mLock;
    int mFd = -1;            // mLock
    int mRootFd = -1;        // mLock; the area root mFd was opened beneath (borrowed)
    std::string mParent;     // mLock; mFd's path below mRootFd
    Identity mIdentity;      // mLock
    std::string mSteps;      // mLock; identifyPlain's path, kept for its buffer
};

} // namespace mobiledevice
