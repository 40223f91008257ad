#include "HeldFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mobiledevice {

HeldFolder::~HeldFolder()
{
    release();
}

void HeldFolder::release()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
    mRootFd = -1;
    mParent.clear();
}

bool HeldFolder::identify(int dirFd, const char *path, int flags, Identity &identity)
{
    struct statx st {};
    if (::statx(dirFd, path, flags, STATX_INO | STATX_TYPE | STATX_MNT_ID, &st) != 0 || !S_ISDIR(st.stx_mode)
        || !(st.stx_mask & STATX_MNT_ID))
        return false;
    identity = {st.stx_ino, st.stx_dev_major, st.stx_dev_minor, st.stx_mnt_id};
    return true;
}

// Every step of the path a folder, none a link: such a path leads where a walk beneath the
// area leads (device paths hold no ".."), so no link can take it out of the area. Each step
// is the path cut short in place at its slash: this runs for every request.
bool HeldFolder::identifyPlain(int rootFd, const std::string &path, Identity &identity)
{
    if (path.empty())
        return identify(rootFd, "", AT_EMPTY_PATH, identity);
    mSteps.assign(path);
    for (size_t end = mSteps.find('/');; end = mSteps.find('/', end + 1)) {
        if (end != std::string::npos)
            mSteps[end] = '\0';
        const bool folder = identify(rootFd, mSteps.c_str(), AT_SYMLINK_NOFOLLOW, identity);
        if (end == std::string::npos || !folder)
            return folder;
        mSteps[end] = '/';
    }
}

AFCError HeldFolder::parent(const FileArea &area, const FileArea::Location &location, int &fd, bool &held,
                            std::string &leaf)
{
    const size_t slash = location.relative.rfind('/');
    const size_t parentLength = slash == std::string::npos ? 0 : slash;
    leaf = slash == std::string::npos ? location.relative : location.relative.substr(slash + 1);

    if (mFd >= 0 && mRootFd == location.rootFd && mParent.size() == parentLength
        && location.relative.compare(0, parentLength, mParent) == 0) {
        // The path may lead elsewhere now; only the same folder may answer for it.
        Identity now;
        if (identifyPlain(mRootFd, mParent, now) && now == mIdentity) {
            fd = mFd;
            held = true;
            return kAFCSuccess;
        }
    }
    release();

    std::string openedLeaf;
    if (const AFCError error = area.openParent(location, fd, openedLeaf))
        return error;
    // Held only where the path can be checked without opening it: a path through a link is
    // opened afresh for every request.
    Identity identity, opened;
    held = identify(fd, "", AT_EMPTY_PATH, opened) && identifyPlain(location.rootFd, location.relative.substr(0, parentLength), identity)
        && identity == opened;
    if (held) {
        mFd = fd;
        mRootFd = location.rootFd;
        mParent = location.relative.substr(0, parentLength);
        mIdentity = identity;
    }
    return kAFCSuccess;
}

} // namespace mobiledevice
