#pragma once
// The host folder a real device's backup connection may touch (DLSetRootDirectory), and the
// way from the device's paths into it.
//
// The device names host files relative to the backup folders' parent: "<identifier>/Manifest.db",
// "<identifier>/ab/ab12…". The identifier is the one the host gave in its request (target or
// source) or the device's own; that component stands for the root, and the rest must stay
// inside it: no "..", no ".", no leading "/", no NUL. A path that breaks the rules has no host
// path and the operation on it fails; nothing outside the root is ever read or written.
//
// Threads: the program's thread sets the root and identifiers while the connection's reader
// thread maps paths; one mutex guards both.

#include <mutex>
#include <string>
#include <vector>

namespace mobiledevice::real {

class LinkFolder
{
public:
    void setRoot(const std::string &root);
    void addIdentifier(const std::string &identifier);
    std::string root() const;
    // The host path of `devicePath`, or "" when it leads outside the root (or no root is set).
    std::string hostPath(const std::string &devicePath) const;

private:
    mutable std::mutex mMutex;
    std::string mRoot;
    std::vector<std::string> mIdentifiers;
};

} // namespace mobiledevice::real
