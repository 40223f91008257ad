// File connections, folders, item and device information, removal, renames and the
// modification-time operation.

#include "Backend.h"
#include "AFCSupport.h"
#include "DeviceRegistry.h"
#include "platform/PlistString.h"
#include "platform/RadixOrder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace mobiledevice {

HandleSet<AFCConnectionOpaque> &fileConnections()
{
    static auto *set = new HandleSet<AFCConnectionOpaque>();
    return *set;
}

HandleSet<AFCDirectoryOpaque> &directories()
{
    static auto *set = new HandleSet<AFCDirectoryOpaque>();
    return *set;
}

HandleSet<AFCDictionaryOpaque> &dictionaries()
{
    static auto *set = new HandleSet<AFCDictionaryOpaque>();
    return *set;
}

HandleSet<AFCOperationOpaque> &operations()
{
    static auto *set = new HandleSet<AFCOperationOpaque>();
    return *set;
}

AFCConnectionOpaque *enterFileConnection(AFCConnectionRef ref, const char *entryPoint, AFCError &error, bool opened,
                                         const char *path)
{
    error = kAFCSuccess;
    if (!fileConnections().contains(ref)) {
        error = kAFCInvalidArgumentError;
        return nullptr;
    }
    SimDevice *device = ref->service->device;
    if (auto fault = opened ? device->faultOnOpened(entryPoint) : device->fault(entryPoint, path))
        error = *fault;
    else if (device->gone())
        error = kAMDNotConnectedError;
    else if (ref->service->secure && !ref->secureContextSet)
        error = kAMDNotConnectedError;
    return ref;
}

} // namespace mobiledevice

using namespace mobiledevice;

namespace mobiledevice::sim {

namespace {

// Closes a descriptor when leaving scope.
struct Fd
{
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

const char *typeName(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFDIR: return "S_IFDIR";
    case S_IFLNK: return "S_IFLNK";
    case S_IFCHR: return "S_IFCHR";
    case S_IFBLK: return "S_IFBLK";
    case S_IFIFO: return "S_IFIFO";
    case S_IFSOCK: return "S_IFSOCK";
    default: return "S_IFREG";
    }
}

uint64_t nanoseconds(const statx_timestamp &time)
{
    return static_cast<uint64_t>(time.tv_sec) * 1000000000ULL + time.tv_nsec;
}

// A value is what a caller reads as a C string: up to its first NUL.
void addPair(std::string &pairs, std::string_view key, std::string_view value)
{
    pairs.append(key);
    pairs.push_back('\0');
    pairs.append(value.substr(0, value.find('\0')));
    pairs.push_back('\0');
}

void addNumber(std::string &pairs, std::string_view key, uint64_t value)
{
    char digits[24];
    const char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    addPair(pairs, key, std::string_view(digits, static_cast<size_t>(end - digits)));
}

void describe(std::string &pairs, const struct statx &st)
{
    pairs.reserve(160);
    addNumber(pairs, "st_size", st.stx_size);
    addNumber(pairs, "st_blocks", st.stx_blocks);
    addNumber(pairs, "st_nlink", st.stx_nlink);
    addPair(pairs, "st_ifmt", typeName(st.stx_mode));
    addNumber(pairs, "st_mtime", nanoseconds(st.stx_mtime));
    addNumber(pairs, "st_birthtime", nanoseconds((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime));
}

AFCDictionaryRef newDictionary(SimDevice *device, std::string pairs)
{
    auto *info = new AFCDictionaryOpaque();
    info->device = device;
    info->pairs = std::move(pairs);
    dictionaries().add(info);
    return info;
}

} // namespace

AFCError AFCConnectionOpen(AMDServiceConnectionRef service, uint32_t, AFCConnectionRef *connection)
{
    if (!connection || !serviceConnections().contains(service))
        return kAFCInvalidArgumentError;
    *connection = nullptr;
    if (auto fault = service->device->fault("AFCConnectionOpen"))
        return *fault;
    if (service->device->gone())
        return kAMDNotConnectedError;
    // Two threads opening over one service must not both take it: it would be freed twice.
    if (service->kind != AMDServiceConnectionOpaque::Kind::FileService || service->ownedByFileConnection.exchange(true))
        return kAFCInvalidArgumentError;
    auto *result = new AFCConnectionOpaque();
    result->service = service;
    fileConnections().add(result);
    *connection = result;
    return kAFCSuccess;
}

AFCError AFCConnectionClose(AFCConnectionRef ref)
{
    if (!fileConnections().remove(ref))
        return kAFCInvalidArgumentError;
    const auto fault = ref->service->device->fault("AFCConnectionClose");
    {
        std::lock_guard lock(ref->mutex);
        for (auto &[number, file] : ref->files)
            ::close(file.fd);
        ref->files.clear();
    }
    serviceConnections().remove(ref->service);
    delete ref->service;
    delete ref;
    return fault ? *fault : kAFCSuccess;
}

AFCError AFCConnectionSetSecureContext(AFCConnectionRef ref, AMDSecureIOContextRef context)
{
    if (!fileConnections().contains(ref))
        return kAFCInvalidArgumentError;
    if (auto fault = ref->service->device->fault("AFCConnectionSetSecureContext"))
        return *fault;
    if (!context)
        return kAFCSuccess;
    if (context != &ref->service->context)
        return kAFCInvalidArgumentError;
    ref->secureContextSet = true;
    return kAFCSuccess;
}

AFCError AFCDirectoryOpen(AFCConnectionRef ref, const char *path, AFCDirectoryRef *directory)
{
    AFCError error;
    AFCConnectionOpaque *connection = enterFileConnection(ref, "AFCDirectoryOpen", error, false, path);
    if (error)
        return error;
    if (!directory)
        return kAFCInvalidArgumentError;
    *directory = nullptr;
    const FileArea &area = *connection->service->area;
    FileArea::Location location;
    if ((error = area.locate(path, location)))
        return error;
    Fd folder;
    error = area.open(location, O_RDONLY | O_DIRECTORY, 0, folder.fd);
    if (error == kAFCObjectNotFoundError || error == kAFCPermissionError) {
        // A file, a link to a file, or a link that leads nowhere or out of the area is "not a
        // folder"; anything else keeps its error.
        Fd parent;
        std::string leaf;
        struct stat st {};
        if (!location.relative.empty() && area.openParent(location, parent.fd, leaf) == kAFCSuccess
            && ::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            return kAFCNotADirectoryError;
        return error;
    }
    if (error)
        return error;
    DIR *dir = ::fdopendir(folder.fd);
    if (!dir)
        return afcErrorFromErrno(errno);
    folder.fd = -1; // the DIR owns it now
    auto *result = new AFCDirectoryOpaque();
    // The names in one buffer: a folder of 100,000 items is not 100,000 strings moved about.
    // The folder's size on the host is near what its names take.
    struct stat folderStat {};
    if (::fstat(::dirfd(dir), &folderStat) == 0 && folderStat.st_size > 0)
        result->names.reserve(static_cast<size_t>(std::min<off_t>(folderStat.st_size, off_t(64) << 20)));
    // Listed in the order the items were made (their inode numbers), which is the order the
    // host keeps them in memory: the information requests that follow a listing in its order
    // then walk the host's caches in order, where the host's own (hash) order costs a folder
    // of 100,000 items a tenth more.
    std::vector<ino_t> inodes;
    std::vector<uint32_t> places;
    while (dirent *entry = ::readdir(dir)) {
        if (area.hides(location.devicePath, entry->d_name))
            continue;
        inodes.push_back(entry->d_ino);
        places.push_back(static_cast<uint32_t>(result->names.size()));
        result->names.append(entry->d_name);
        result->names.push_back('\0');
    }
    ::closedir(dir);
    result->order.reserve(places.size());
    for (const uint32_t i : radixOrder(inodes))
        result->order.push_back(places[i]);
    for (const std::string &name : area.mountedNamesIn(location.devicePath)) {
        const bool listed = std::any_of(places.begin(), places.end(),
                                        [&](uint32_t place) { return name == result->names.c_str() + place; });
        if (!listed) {
            result->order.push_back(static_cast<uint32_t>(result->names.size()));
            result->names.append(name).push_back('\0');
        }
    }
    directories().add(result);
    *directory = result;
    return kAFCSuccess;
}

AFCError AFCDirectoryRead(AFCConnectionRef ref, AFCDirectoryRef directory, char **name)
{
    AFCError error;
    enterFileConnection(ref, "AFCDirectoryRead", error, true);
    if (error)
        return error;
    if (!name || !directories().contains(directory))
        return kAFCInvalidArgumentError;
    if (directory->next >= directory->order.size()) {
        *name = nullptr;
        return kAFCSuccess;
    }
    *name = directory->names.data() + directory->order[directory->next++];
    return kAFCSuccess;
}

AFCError AFCDirectoryClose(AFCConnectionRef ref, AFCDirectoryRef directory)
{
    if (!directories().remove(directory))
        return kAFCInvalidArgumentError;
    delete directory;
    AFCError error;
    enterFileConnection(ref, "AFCDirectoryClose", error, true);
    return error == kAFCInvalidArgumentError ? kAFCSuccess : error;
}

AFCError AFCDirectoryCreate(AFCConnectionRef ref, const char *path)
{
    AFCError error;
    AFCConnectionOpaque *connection = enterFileConnection(ref, "AFCDirectoryCreate", error, false, path);
    if (error)
        return error;
    const FileArea &area = *connection->service->area;
    FileArea::Location location;
    if ((error = area.locate(path, location)))
        return error;
    // Like mkdir -p: each missing folder on the way is made.
    std::string built;
    size_t start = 0;
    while (start < location.relative.size()) {
        size_t slash = location.relative.find('/', start);
        if (slash == std::string::npos)
            slash = location.relative.size();
        built = location.relative.substr(0, slash);
        start = slash + 1;
        FileArea::Location step = location;
        step.relative = built;
        Fd parent;
        std::string leaf;
        if ((error = area.openParent(step, parent.fd, leaf)))
            return error;
        if (::mkdirat(parent.fd, leaf.c_str(), 0755) == 0)
            continue;
        if (errno != EEXIST)
            return afcErrorFromErrno(errno);
        // Something is there: fine when it is (or leads to) a folder inside the area.
        Fd existing;
        const AFCError existingError = area.open(step, O_PATH | O_DIRECTORY, 0, existing.fd);
        if (existingError == kAFCObjectNotFoundError)
            return kAFCObjectExistsError;
        if (existingError)
            return existingError;
    }
    return kAFCSuccess;
}

AFCError AFCFileInfoOpen(AFCConnectionRef ref, const char *path, AFCDictionaryRef *info)
{
    AFCError error;
    AFCConnectionOpaque *connection = enterFileConnection(ref, "AFCFileInfoOpen", error, false, path);
    if (error)
        return error;
    if (!info)
        return kAFCInvalidArgumentError;
    *info = nullptr;
    const FileArea &area = *connection->service->area;
    FileArea::Location location;
    if ((error = area.locate(path, location)))
        return error;
    std::string pairs;
    struct statx st {};
    if (location.relative.empty()) {
        if (::statx(location.rootFd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
            return afcErrorFromErrno(errno);
        describe(pairs, st);
    } else {
        error = connection->infoFolder.withParent(area, location, [&](int parent, const std::string &leaf) {
            if (::statx(parent, leaf.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
                return afcErrorFromErrno(errno);
            describe(pairs, st);
            if (S_ISLNK(st.stx_mode)) {
                char target[4096];
                const ssize_t length = ::readlinkat(parent, leaf.c_str(), target, sizeof target - 1);
                if (length >= 0)
                    addPair(pairs, "LinkTarget", std::string_view(target, static_cast<size_t>(length)));
            }
            return kAFCSuccess;
        });
        if (error)
            return error;
    }
    *info = newDictionary(connection->service->device, std::move(pairs));
    return kAFCSuccess;
}

AFCError AFCDeviceInfoOpen(AFCConnectionRef ref, AFCDictionaryRef *info)
{
    AFCError error;
    AFCConnectionOpaque *connection = enterFileConnection(ref, "AFCDeviceInfoOpen", error);
    if (error)
        return error;
    if (!info)
        return kAFCInvalidArgumentError;
    SimDevice *device = connection->service->device;
    const uint64_t total = device->totalBytes(connection->service->wholeFilesystem);
    const uint64_t used = connection->service->area->usedBytes();
    std::string model;
    if (plist_t value = device->copyValue(nullptr, "ProductType")) {
        model = plistStringValue(value);
        plist_free(value);
    }
    std::string pairs;
    addPair(pairs, "Model", model);
    addNumber(pairs, "FSTotalBytes", total);
    addNumber(pairs, "FSFreeBytes", total > used ? total - used : 0);
    addPair(pairs, "FSBlockSize", "4096");
    *info = newDictionary(device, std::move(pairs));
    return kAFCSuccess;
}

AFCError AFCKeyValueRead(AFCDictionaryRef info, char **key, char **value)
{
    if (!key || !value || !dictionaries().contains(info))
        return kAFCInvalidArgumentError;
    *key = nullptr;
    *value = nullptr;
    if (auto fault = info->device->faultOnOpened("AFCKeyValueRead"))
        return *fault;
    if (info->next >= info->pairs.size())
        return kAFCSuccess;
    char *const pair = info->pairs.data() + info->next;
    const size_t keyLength = std::strlen(pair);
    *key = pair;
    *value = pair + keyLength + 1;
    info->next += keyLength + 1 + std::strlen(*value) + 1;
    return kAFCSuccess;
}

AFCError AFCKeyValueClose(AFCDictionaryRef info)
{
    if (!dictionaries().remove(info))
        return kAFCInvalidArgumentError;
    delete info;
    return kAFCSuccess;
}

AFCError AFCRemovePath(AFCConnectionRef ref, const char *path)
{
    AFCError error;
    AFCConnectionOpaque *connection = enterFileConnection(ref, "AFCRemovePath", error, false, path);
    if (error)
        return error;
    const FileArea &area = *connection->service->area;
    FileArea::Location location;
    if ((error = area.locate(path, location)))
        return error;
    if (location.relative.empty())
        return kAFCPermissionError; // the area's root, or a mounted area
    Fd parent;
    std::string leaf;
    if ((error = area.openParent(location, parent.fd, leaf)))
        return error;
    struct stat st {};
    if (::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return afcErrorFromErrno(errno);
    if (::unlinkat(parent.fd, leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        return afcErrorFromErrno(errno);
    if (S_ISREG(st.st_mode) && st.st_nlink <= 1)
        area.releaseSpace(static_cast<uint64_t>(st.st_size));
    return kAFCSuccess;
}

AFCError AFCRenamePath(AFCConnectionRef ref, const char *from, const char *to)
{
    AFCError error;
    AFCConnectionOpaque *connection = enterFileConnection(ref, "AFCRenamePath", error, false, from);
    if (error)
        return error;
    const FileArea &area = *connection->service->area;
    FileArea::Location source, target;
    if ((error = area.locate(from, source)) || (error = area.locate(to, target)))
        return error;
    if (source.relative.empty() || target.relative.empty())
        return kAFCPermissionError;
    Fd sourceParent, targetParent;
    std::string sourceLeaf, targetLeaf;
    if ((error = area.openParent(source, sourceParent.fd, sourceLeaf)) || (error = area.openParent(target, targetParent.fd, targetLeaf)))
        return error;
    if (::renameat(sourceParent.fd, sourceLeaf.c_str(), targetParent.fd, targetLeaf.c_str()) != 0)
        return afcErrorFromErrno(errno);
    return kAFCSuccess;
}

AFCOperationRef AFCOperationCreateSetModTime(const char *path, uint64_t nanoseconds)
{
    if (!path)
        return nullptr;
    auto *operation = new AFCOperationOpaque();
    operation->path = path;
    operation->nanoseconds = nanoseconds;
    operations().add(operation);
    return operation;
}

void AFCOperationRelease(AFCOperationRef operation)
{
    if (operations().remove(operation))
        delete operation;
}

AFCError AFCConnectionProcessOperation(AFCConnectionRef ref, AFCOperationRef operation, double)
{
    AFCError error;
    AFCConnectionOpaque *connection = enterFileConnection(ref, "AFCConnectionProcessOperation", error);
    if (error)
        return error;
    if (!operations().contains(operation))
        return kAFCInvalidArgumentError;
    const FileArea &area = *connection->service->area;
    FileArea::Location location;
    if ((error = area.locate(operation->path.c_str(), location)))
        return error;
    if (location.relative.empty())
        return kAFCPermissionError;
    Fd parent;
    std::string leaf;
    if ((error = area.openParent(location, parent.fd, leaf)))
        return error;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(operation->nanoseconds / 1000000000ULL);
    times[1].tv_nsec = static_cast<long>(operation->nanoseconds % 1000000000ULL);
    if (::utimensat(parent.fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return afcErrorFromErrno(errno);
    return kAFCSuccess;
}

} // namespace mobiledevice::sim
