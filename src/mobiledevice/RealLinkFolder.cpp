#include "RealLinkFolder.h"

#include <algorithm>

namespace mobiledevice::real {

void LinkFolder::setRoot(const std::string &root)
{
    std::string trimmed = root;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::lock_guard lock(mMutex);
    mRoot = trimmed;
}

void LinkFolder::addIdentifier(const std::string &identifier)
{
    // An identifier is one plain path component, or it stands for nothing.
    if (identifier.empty() || identifier == "." || identifier == ".."
        || identifier.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return;
    std::lock_guard lock(mMutex);
    if (std::find(mIdentifiers.begin(), mIdentifiers.end(), identifier) == mIdentifiers.end())
        mIdentifiers.push_back(identifier);
}

std::string LinkFolder::root() const
{
    std::lock_guard lock(mMutex);
    return mRoot;
}

std::string LinkFolder::hostPath(const std::string &devicePath) const
{
    if (devicePath.empty() || devicePath.front() == '/' || devicePath.find('\0') != std::string::npos)
        return {};
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= devicePath.size()) {
        const size_t slash = std::min(devicePath.find('/', start), devicePath.size());
        std::string part = devicePath.substr(start, slash - start);
        if (part == "." || part == "..")
            return {};
        if (!part.empty())
            parts.push_back(std::move(part));
        start = slash + 1;
    }
    std::lock_guard lock(mMutex);
    if (mRoot.empty() || parts.empty()
        || std::find(mIdentifiers.begin(), mIdentifiers.end(), parts.front()) == mIdentifiers.end())
        return {};
    std::string path = mRoot;
    for (size_t i = 1; i < parts.size(); ++i)
        path += '/' + parts[i];
    return path;
}

} // namespace mobiledevice::real
