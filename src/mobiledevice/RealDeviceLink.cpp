// The device link of real devices: backup connections through libimobiledevice's clients of
// the current protocol (mobilebackup2) and the older one (mobilebackup).
//
// As with simulated devices, a connection's events wait in its own queue until the program's
// thread takes them with DLWaitForMessage, which runs the matching callback on that thread.
// A reader thread per connection receives the device's device-link messages: the ones meant
// for the program (the backup protocol's own messages, the older protocol's file stream) are
// queued; the file work the current protocol asks of the host (upload into the backup folder,
// download from it, listings, folders, moves, removals, free space) is done by the reader
// itself, inside the folder DLSetRootDirectory named (LinkFolder), and answered at once.
//
// Everything the device sends is untrusted: names and lengths are bounded, a message of the
// wrong shape is refused, a file arrives under a temporary name and takes its final one only
// when complete, and a device that vanishes ends the connection (slot 6) instead of a wait.
//
// The reader shares the connection's state with the handle; DLDeleteDeviceLinkConnection
// only lets go of it, and the reader frees the client when it notices, at its next receive.
// Sends from the program's thread and the reader's answers take turns under one mutex.

#include "Backend.h"
#include "BoundedQueue.h"
#include "Handles.h"
#include "LinkEvent.h"
#include "RealDevices.h"
#include "RealLinkFolder.h"
#include "platform/PlistString.h"

#include <libimobiledevice/mobilebackup.h>
#include <libimobiledevice/mobilebackup2.h>

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace mobiledevice::real {

namespace {

// File data a connection holds for the program at most, as with simulated devices.
constexpr size_t kMaxQueuedBytes = size_t(4) << 20;
// A name in a file stream longer than this is no name: the stream is broken.
constexpr uint32_t kMaxNameLength = 4096;
// An error text in a file stream is read up to this much; the rest is skipped.
constexpr uint32_t kMaxErrorText = 64 * 1024;
constexpr size_t kBlock = 64 * 1024;
// The older protocol's restore hands files over in pieces of this size.
constexpr size_t kSendPiece = size_t(1) << 20;
// While a large upload streams, the program hears the progress again every so many bytes, so
// its watch for a silent device sees that the device is still talking.
constexpr uint64_t kProgressEveryBytes = uint64_t(8) << 20;
// Codes of the device link's file streams.
constexpr uint8_t kCodeSuccess = 0x00;
constexpr uint8_t kCodeErrorLocal = 0x06;
constexpr uint8_t kCodeFileData = 0x0c;

struct Link
{
    DLCallbackTable table{};
    void *context = nullptr;
    // Closed once the connection is lost: nothing more will arrive.
    BoundedQueue<LinkEvent> events{kMaxQueuedBytes};
    RealDevice *device = nullptr;
    bool older = false;
    idevice_t idevice = nullptr;
    mobilebackup2_client_t current = nullptr;
    mobilebackup_client_t previous = nullptr;
    std::mutex sendMutex; // one sender on the wire at a time
    LinkFolder folder;
    std::atomic<bool> stopping{false};
    std::atomic<double> progress{0}; // the device's last overall progress

    ~Link()
    {
        if (current)
            mobilebackup2_client_free(current);
        if (previous)
            mobilebackup_client_free(previous);
        if (idevice)
            idevice_free(idevice);
    }
};

struct LinkHandle
{
    std::shared_ptr<Link> link;
};

struct Listener
{
    int unused = 0;
};

HandleSet<LinkHandle> &links()
{
    static HandleSet<LinkHandle> set;
    return set;
}

HandleSet<Listener> &listeners()
{
    static HandleSet<Listener> set;
    return set;
}

LinkHandle *enterLink(DLConnectionRef ref)
{
    auto *handle = reinterpret_cast<LinkHandle *>(ref);
    return links().contains(handle) ? handle : nullptr;
}

void describe(char **errorDescription, const std::string &text)
{
    if (errorDescription)
        *errorDescription = strdup(text.c_str());
}

std::string stringOf(plist_t node)
{
    std::string text = plistStringValue(node);
    return text;
}

std::string dictString(plist_t dict, const char *key)
{
    return dict && plist_get_node_type(dict) == PLIST_DICT ? stringOf(plist_dict_get_item(dict, key)) : std::string();
}

// A device's name as a log may show it: bounded, control bytes escaped.
std::string printable(const std::string &name)
{
    std::string out;
    for (unsigned char c : name.substr(0, 200))
        out += c < 0x20 || c == 0x7f ? '?' : char(c);
    return out;
}

void post(Link &link, LinkEvent event)
{
    const size_t bytes = event.bytes;
    const bool last = event.slot == kSlotConnectionLost;
    link.events.push(std::move(event), bytes, last);
}

void postLost(Link &link)
{
    post(link, LinkEvent{kSlotConnectionLost, {}, {}, {}, 0});
}

void postProgress(Link &link, double value)
{
    LinkEvent event;
    event.slot = kSlotProgress;
    event.number = value;
    post(link, std::move(event));
}

// The program's callback for `event`; with the older protocol's file data the cancel query
// comes first. True when the program asked to stop.
bool runCallback(LinkHandle *handle, LinkEvent &event)
{
    const DLCallbackTable &table = handle->link->table;
    auto call = [&](int slot, void *a = nullptr, void *b = nullptr) {
        DLCallback callback = table.callbacks[slot - 1];
        return callback ? callback(reinterpret_cast<DLConnectionRef>(handle), a, b, nullptr, nullptr) : 0;
    };
    switch (event.slot) {
    case kSlotProcessMessage:
        call(event.slot, event.message.get());
        break;
    case kSlotFileData:
        if (call(11) != 0)
            return true;
        call(event.slot, event.message.get(), event.info.get());
        break;
    case kSlotProgress:
        call(event.slot, &event.number);
        break;
    default:
        call(event.slot);
        break;
    }
    return false;
}

// --- The current protocol's file work, on the reader thread ---------------------------------

// Reads exactly `length` bytes of the device's raw stream.
bool receiveExact(Link &link, void *buffer, size_t length)
{
    auto *bytes = static_cast<char *>(buffer);
    while (length > 0) {
        if (link.stopping.load())
            return false;
        uint32_t got = 0;
        const auto error = mobilebackup2_receive_raw(link.current, bytes, uint32_t(std::min(length, kBlock)), &got);
        // libusbmuxd waits a bounded time for data; a receive that ends with none means the
        // device hung up (or said nothing for that long in the middle of a stream).
        if (error != MOBILEBACKUP2_E_SUCCESS || got == 0)
            return false;
        bytes += got;
        length -= got;
    }
    return true;
}

bool receiveBe32(Link &link, uint32_t &value)
{
    uint32_t raw = 0;
    if (!receiveExact(link, &raw, 4))
        return false;
    value = be32toh(raw);
    return true;
}

// sendMutex held.
bool sendRaw(Link &link, const void *data, size_t length)
{
    const auto *bytes = static_cast<const char *>(data);
    while (length > 0) {
        uint32_t sent = 0;
        const uint32_t piece = uint32_t(std::min(length, kBlock));
        if (mobilebackup2_send_raw(link.current, bytes, piece, &sent) != MOBILEBACKUP2_E_SUCCESS || sent == 0)
            return false;
        bytes += sent;
        length -= sent;
    }
    return true;
}

bool sendBlock(Link &link, uint8_t code, const void *data, size_t length)
{
    const uint32_t header = htobe32(uint32_t(length + 1));
    return sendRaw(link, &header, 4) && sendRaw(link, &code, 1) && (length == 0 || sendRaw(link, data, length));
}

bool sendStatus(Link &link, int code, const char *text, plist_t detail)
{
    std::lock_guard lock(link.sendMutex);
    const bool sent = mobilebackup2_send_status_response(link.current, code, text, detail) == MOBILEBACKUP2_E_SUCCESS;
    plist_free(detail);
    return sent;
}

// The device link's number for a failed file operation.
int deviceErrorFor(int error)
{
    switch (error) {
    case ENOENT: return -6;
    case EEXIST: return -7;
    case ENOTDIR: return -8;
    case EISDIR: return -9;
    case ELOOP: return -10;
    case EIO: return -11;
    case ENOSPC: return -15;
    default: return -1;
    }
}

// One file of an upload: written under a temporary name beside its place, renamed into it
// when the device says it is complete, removed otherwise.
class FileSink
{
public:
    explicit FileSink(std::string target) : mTarget(std::move(target)), mFailed(mTarget.empty()) {}
    ~FileSink() { discard(); }

    void write(const char *data, size_t length)
    {
        if (!open())
            return;
        while (length > 0) {
            const ssize_t written = ::write(mFd, data, length);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                mFailed = true;
                return;
            }
            data += written;
            length -= size_t(written);
        }
    }

    bool commit()
    {
        if (!open())
            return false;
        const bool closed = ::close(mFd) == 0;
        mFd = -1;
        if (!closed || std::rename(mStaging.c_str(), mTarget.c_str()) != 0) {
            mFailed = true;
            discard();
            return false;
        }
        mStaging.clear();
        return true;
    }

    void discard()
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
        if (!mStaging.empty())
            ::unlink(mStaging.c_str());
        mStaging.clear();
    }

private:
    bool open()
    {
        if (mFailed)
            return false;
        if (mFd >= 0)
            return true;
        std::error_code ec;
        fs::create_directories(fs::path(mTarget).parent_path(), ec);
        std::string pattern = mTarget + ".XXXXXX";
        mFd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (mFd < 0) {
            mFailed = true;
            return false;
        }
        mStaging = pattern;
        return true;
    }

    std::string mTarget;
    std::string mStaging;
    int mFd = -1;
    bool mFailed;
};

// "DLMessageUploadFiles": the device streams files into the backup folder. False when the
// stream broke (the connection is then unusable).
bool receiveFiles(Link &link)
{
    uint64_t sinceProgress = 0;
    std::vector<char> buffer(kBlock);
    for (;;) {
        uint32_t length = 0;
        if (!receiveBe32(link, length))
            return false;
        if (length == 0)
            break; // the end of this upload
        if (length > kMaxNameLength) {
            logLine("device link: a file name of %u bytes in an upload; giving up the connection", length);
            return false;
        }
        std::string deviceName(length, '\0');
        if (!receiveExact(link, deviceName.data(), length) || !receiveBe32(link, length))
            return false;
        if (length == 0 || length > kMaxNameLength) {
            logLine("device link: a host path of %u bytes in an upload; giving up the connection", length);
            return false;
        }
        std::string hostName(length, '\0');
        if (!receiveExact(link, hostName.data(), length))
            return false;
        std::string target = link.folder.hostPath(hostName);
        if (target == link.folder.root())
            target.clear(); // the folder itself is no file
        if (target.empty())
            logLine("device link: refused a file outside the backup folder: %s", printable(hostName).c_str());
        FileSink sink(target);
        for (;;) {
            uint8_t code = 0;
            if (!receiveBe32(link, length) || length == 0 || !receiveExact(link, &code, 1))
                return false;
            uint64_t rest = length - 1;
            if (code == kCodeFileData) {
                while (rest > 0) {
                    const size_t piece = size_t(std::min<uint64_t>(rest, buffer.size()));
                    if (!receiveExact(link, buffer.data(), piece))
                        return false;
                    sink.write(buffer.data(), piece);
                    rest -= piece;
                    sinceProgress += piece;
                    if (sinceProgress >= kProgressEveryBytes) {
                        sinceProgress = 0;
                        postProgress(link, link.progress.load());
                    }
                }
                continue;
            }
            std::string text;
            while (rest > 0) {
                const size_t piece = size_t(std::min<uint64_t>(rest, buffer.size()));
                if (!receiveExact(link, buffer.data(), piece))
                    return false;
                if (text.size() < kMaxErrorText)
                    text.append(buffer.data(), std::min(piece, kMaxErrorText - text.size()));
                rest -= piece;
            }
            if (code == kCodeSuccess) {
                if (!target.empty() && !sink.commit())
                    logLine("device link: could not write %s", printable(hostName).c_str());
            } else {
                logLine("device link: the device could not send %s: %s", printable(hostName).c_str(),
                        printable(text).c_str());
                sink.discard();
            }
            break;
        }
    }
    return sendStatus(link, 0, nullptr, plist_new_dict());
}

// "DLMessageDownloadFiles": the device asks for files of the backup folder.
bool sendFiles(Link &link, plist_t paths)
{
    plist_t errors = plist_new_dict();
    bool ok = true;
    {
        std::lock_guard lock(link.sendMutex);
        const uint32_t count = paths && plist_get_node_type(paths) == PLIST_ARRAY ? plist_array_get_size(paths) : 0;
        std::vector<char> buffer(kBlock);
        for (uint32_t i = 0; ok && i < count; ++i) {
            const std::string path = stringOf(plist_array_get_item(paths, i));
            if (path.empty() || path.size() > kMaxNameLength)
                continue;
            const uint32_t length = htobe32(uint32_t(path.size()));
            ok = sendRaw(link, &length, 4) && sendRaw(link, path.data(), path.size());
            const std::string host = link.folder.hostPath(path);
            int error = host.empty() ? EACCES : 0;
            const int fd = host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat info {};
            if (!error && (fd < 0 || ::fstat(fd, &info) != 0))
                error = errno;
            else if (!error && !S_ISREG(info.st_mode))
                error = S_ISDIR(info.st_mode) ? EISDIR : EACCES;
            while (ok && !error) {
                const ssize_t got = ::read(fd, buffer.data(), buffer.size());
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    error = errno;
                else if (got == 0)
                    break;
                else
                    ok = sendBlock(link, kCodeFileData, buffer.data(), size_t(got));
            }
            if (fd >= 0)
                ::close(fd);
            if (!ok)
                break;
            if (!error) {
                ok = sendBlock(link, kCodeSuccess, nullptr, 0);
                continue;
            }
            const std::string text = std::strerror(error);
            ok = sendBlock(link, kCodeErrorLocal, text.data(), text.size());
            plist_t entry = plist_new_dict();
            plist_dict_set_item(entry, "DLFileErrorString", plist_new_string(text.c_str()));
            plist_dict_set_item(entry, "DLFileErrorCode", plist_new_uint(uint64_t(int64_t(deviceErrorFor(error)))));
            plist_dict_set_item(errors, path.c_str(), entry);
        }
        const uint32_t end = 0;
        ok = ok && sendRaw(link, &end, 4);
    }
    if (!ok) {
        plist_free(errors);
        return false;
    }
    if (plist_dict_get_size(errors) == 0) {
        plist_free(errors);
        return sendStatus(link, 0, nullptr, plist_new_dict());
    }
    return sendStatus(link, -13, "Multi status", errors);
}

plist_t fileEntry(const fs::directory_entry &entry)
{
    std::error_code ec;
    const fs::file_status status = entry.symlink_status(ec);
    plist_t item = plist_new_dict();
    const char *type = fs::is_regular_file(status) ? "DLFileTypeRegular"
                       : fs::is_directory(status)  ? "DLFileTypeDirectory"
                                                   : "DLFileTypeUnknown";
    plist_dict_set_item(item, "DLFileType", plist_new_string(type));
    const uint64_t size = fs::is_regular_file(status) ? uint64_t(entry.file_size(ec)) : 0;
    plist_dict_set_item(item, "DLFileSize", plist_new_uint(ec ? 0 : size));
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) == 0) {
        // Dates count from 1 January 2001.
        plist_dict_set_item(item, "DLFileModificationDate",
                            plist_new_date(int32_t(info.st_mtime - 978307200), 0));
    }
    return item;
}

bool listFolder(Link &link, const std::string &path)
{
    const std::string host = link.folder.hostPath(path);
    plist_t listing = plist_new_dict();
    std::error_code ec;
    if (!host.empty() && fs::is_directory(fs::symlink_status(host, ec))) {
        for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            plist_dict_set_item(listing, name.c_str(), fileEntry(*it));
        }
    }
    return sendStatus(link, 0, nullptr, listing);
}

bool answerFileWork(Link &link, int error)
{
    if (!error)
        return sendStatus(link, 0, nullptr, plist_new_dict());
    return sendStatus(link, deviceErrorFor(error), std::strerror(error), plist_new_dict());
}

int makeFolder(Link &link, const std::string &path)
{
    const std::string host = link.folder.hostPath(path);
    if (host.empty())
        return EACCES;
    std::error_code ec;
    fs::create_directories(host, ec);
    return ec ? ec.value() : 0;
}

int moveItems(Link &link, plist_t moves)
{
    if (!moves || plist_get_node_type(moves) != PLIST_DICT)
        return EINVAL;
    int result = 0;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(moves, &iter);
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(moves, iter, &key, &value);
        if (!key)
            break;
        const std::string from = link.folder.hostPath(key);
        const std::string to = link.folder.hostPath(stringOf(value));
        std::free(key);
        if (from.empty() || to.empty() || to == link.folder.root()) {
            result = EACCES;
            continue;
        }
        std::error_code ec;
        if (fs::exists(fs::symlink_status(to, ec)))
            fs::remove_all(to, ec);
        fs::create_directories(fs::path(to).parent_path(), ec);
        if (std::rename(from.c_str(), to.c_str()) != 0)
            result = errno;
    }
    std::free(iter);
    return result;
}

int removeItems(Link &link, plist_t paths)
{
    if (!paths || plist_get_node_type(paths) != PLIST_ARRAY)
        return EINVAL;
    int result = 0;
    for (uint32_t i = 0; i < plist_array_get_size(paths); ++i) {
        const std::string host = link.folder.hostPath(stringOf(plist_array_get_item(paths, i)));
        // The folder itself stays: the session reads the backup out of it.
        if (host.empty() || host == link.folder.root()) {
            result = EACCES;
            continue;
        }
        std::error_code ec;
        fs::remove_all(host, ec);
        if (ec)
            result = ec.value();
    }
    return result;
}

int copyItem(Link &link, const std::string &fromPath, const std::string &toPath)
{
    const std::string from = link.folder.hostPath(fromPath);
    const std::string to = link.folder.hostPath(toPath);
    if (from.empty() || to.empty() || to == link.folder.root())
        return EACCES;
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return ec ? ec.value() : 0;
}

uint64_t freeSpace(Link &link)
{
    struct statvfs info {};
    const std::string root = link.folder.root();
    if (root.empty() || ::statvfs(root.c_str(), &info) != 0)
        return 0;
    return uint64_t(info.f_bavail) * info.f_frsize;
}

// Where each file-work message carries the device's overall progress.
void takeProgress(Link &link, plist_t message, uint32_t index)
{
    plist_t node = plist_array_get_size(message) > index ? plist_array_get_item(message, index) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_REAL)
        return;
    double value = 0;
    plist_get_real_val(node, &value);
    if (!std::isfinite(value))
        return;
    link.progress.store(value);
    postProgress(link, value);
}

// One device-link message of the current protocol. False when the connection is over.
bool handleCurrent(Link &link, const std::string &name, plist_t message)
{
    plist_t first = plist_array_get_size(message) > 1 ? plist_array_get_item(message, 1) : nullptr;
    if (name == "DLMessageProcessMessage") {
        if (!first || plist_get_node_type(first) != PLIST_DICT) {
            logLine("device link: a backup message that is no dictionary; left out");
            return true;
        }
        LinkEvent event;
        event.slot = kSlotProcessMessage;
        event.message.reset(plist_copy(first));
        post(link, std::move(event));
        return true;
    }
    if (name == "DLMessageDisconnect")
        return false;
    // Before DLSetRootDirectory no path has a place on the host: every file is refused, and an
    // upload is still read to its end so the stream stays in step.
    if (name == "DLMessageUploadFiles") {
        takeProgress(link, message, 2);
        return receiveFiles(link);
    }
    if (name == "DLMessageDownloadFiles") {
        takeProgress(link, message, 3);
        return sendFiles(link, first);
    }
    if (name == "DLMessageGetFreeDiskSpace")
        return sendStatus(link, 0, nullptr, plist_new_uint(freeSpace(link)));
    if (name == "DLContentsOfDirectory")
        return listFolder(link, stringOf(first));
    if (name == "DLMessageCreateDirectory")
        return answerFileWork(link, makeFolder(link, stringOf(first)));
    if (name == "DLMessageMoveFiles" || name == "DLMessageMoveItems") {
        takeProgress(link, message, 3);
        return answerFileWork(link, moveItems(link, first));
    }
    if (name == "DLMessageRemoveFiles" || name == "DLMessageRemoveItems") {
        takeProgress(link, message, 3);
        return answerFileWork(link, removeItems(link, first));
    }
    if (name == "DLMessageCopyItem") {
        plist_t second = plist_array_get_size(message) > 2 ? plist_array_get_item(message, 2) : nullptr;
        return answerFileWork(link, copyItem(link, stringOf(first), stringOf(second)));
    }
    logLine("device link: unknown message %s; answered as not supported", printable(name).c_str());
    return sendStatus(link, -1, "Operation not supported", plist_new_dict());
}

void readCurrent(std::shared_ptr<Link> link)
{
    while (!link->stopping.load()) {
        plist_t message = nullptr;
        char *name = nullptr;
        const auto error = mobilebackup2_receive_message(link->current, &message, &name);
        const std::string dlName = name ? name : "";
        std::free(name);
        if (error == MOBILEBACKUP2_E_RECEIVE_TIMEOUT) {
            plist_free(message);
            continue;
        }
        bool keep = error == MOBILEBACKUP2_E_SUCCESS && message && plist_get_node_type(message) == PLIST_ARRAY;
        if (keep)
            keep = handleCurrent(*link, dlName, message);
        else if (error == MOBILEBACKUP2_E_PLIST_ERROR && !link->stopping.load())
            logLine("device link: the device sent something that is no device-link message; giving up the connection");
        plist_free(message);
        if (!keep)
            break;
    }
    postLost(*link);
}

// --- The older protocol, on the reader thread -----------------------------------------------

void readOlder(std::shared_ptr<Link> link)
{
    while (!link->stopping.load()) {
        plist_t message = nullptr;
        const auto error = mobilebackup_receive(link->previous, &message);
        if (error == MOBILEBACKUP_E_RECEIVE_TIMEOUT) {
            plist_free(message);
            continue;
        }
        if (error != MOBILEBACKUP_E_SUCCESS || !message || plist_get_node_type(message) != PLIST_ARRAY
            || plist_array_get_size(message) < 1) {
            plist_free(message);
            break;
        }
        const std::string name = stringOf(plist_array_get_item(message, 0));
        plist_t first = plist_array_get_size(message) > 1 ? plist_array_get_item(message, 1) : nullptr;
        plist_t second = plist_array_get_size(message) > 2 ? plist_array_get_item(message, 2) : nullptr;
        bool keep = true;
        if (name == "DLMessageProcessMessage" && first && plist_get_node_type(first) == PLIST_DICT) {
            LinkEvent event;
            event.slot = kSlotProcessMessage;
            event.message.reset(plist_copy(first));
            post(*link, std::move(event));
        } else if (name == "DLSendFile"
                   && ((first && plist_get_node_type(first) == PLIST_DATA && second && plist_get_node_type(second) == PLIST_DICT)
                       || (first && plist_get_node_type(first) == PLIST_DICT && !second))) {
            // The data and what it is; or, with no data, what the device has to say of the stream.
            const bool withData = plist_get_node_type(first) == PLIST_DATA;
            LinkEvent event;
            event.slot = kSlotFileData;
            uint64_t length = 0;
            if (withData) {
                plist_get_data_ptr(first, &length);
                event.message.reset(plist_copy(first));
            }
            event.info.reset(plist_copy(withData ? second : first));
            event.bytes = size_t(length);
            post(*link, std::move(event));
        } else if (name == "DLMessageDisconnect") {
            keep = false;
        } else {
            logLine("device link: left out an older-protocol message of the wrong shape: %s", printable(name).c_str());
        }
        plist_free(message);
        if (!keep)
            break;
    }
    postLost(*link);
}

// --- Connecting -------------------------------------------------------------------------------

// The device a connection dictionary names: the listener's reference, or a serialized
// description by its identifier.
RealDevice *deviceFor(plist_t info)
{
    if (plist_t ref = plist_dict_get_item(info, "DLInfoMobileDeviceRefKey")) {
        uint64_t value = 0;
        if (plist_get_node_type(ref) == PLIST_UINT)
            plist_get_uint_val(ref, &value);
        return RealRegistry::instance().find(reinterpret_cast<AMDeviceRef>(static_cast<uintptr_t>(value)));
    }
    plist_t description = plist_dict_get_item(info, "DLInfoMobileDeviceKey");
    const std::string udid = dictString(description, "UniqueDeviceID");
    return udid.empty() ? nullptr : RealRegistry::instance().findAttached(udid);
}

bool wantsEscrowBag(plist_t info)
{
    plist_t options = plist_dict_get_item(info, "DLInfoLockdownOptions");
    plist_t unlock = options && plist_get_node_type(options) == PLIST_DICT ? plist_dict_get_item(options, "UnlockEscrowBag") : nullptr;
    uint8_t value = 0;
    if (unlock && plist_get_node_type(unlock) == PLIST_BOOLEAN)
        plist_get_bool_val(unlock, &value);
    return value != 0;
}

lockdownd_error_t startWith(lockdownd_client_t lockdown, const std::string &service, bool escrowBag,
                            lockdownd_service_descriptor_t &descriptor)
{
    lockdownd_error_t answer = escrowBag ? lockdownd_start_service_with_escrow_bag(lockdown, service.c_str(), &descriptor)
                                         : lockdownd_start_service(lockdown, service.c_str(), &descriptor);
    if (answer == LOCKDOWN_E_INVALID_CONF && escrowBag) // no escrow bag kept for this device
        answer = lockdownd_start_service(lockdown, service.c_str(), &descriptor);
    return answer;
}

// Starts the backup service in a lockdown session of this connection's own, let go once the
// service runs (the service outlives it, as on a phone). Never in the program's open session:
// a phone hangs up a lockdown connection that has been quiet for a minute or so, and the
// program's may have been quiet since the phone was set up; a session, and every retry of it,
// would meet it dead. The description of a failure is worded as the program's slot 3 reads it.
AMDError startBackupService(Link &link, const std::string &service, bool escrowBag,
                            lockdownd_service_descriptor_t &descriptor, std::string &description)
{
    lockdownd_client_t lockdown = nullptr;
    lockdownd_error_t answer = lockdownd_client_new_with_handshake(link.idevice, &lockdown, "Quillon");
    if (answer != LOCKDOWN_E_SUCCESS) {
        if (answer == LOCKDOWN_E_PASSWORD_PROTECTED) {
            description = "Could not start a session: DLErrorConnectingLocked";
            return kAMDDeviceLockedError;
        }
        description = "SocketStreamHandlerConnect: Cannot connect to the device's lockdown";
        return codeForLockdown(answer, "DLConnect");
    }
    answer = startWith(lockdown, service, escrowBag, descriptor);
    lockdownd_client_free(lockdown);
    if (answer == LOCKDOWN_E_SUCCESS && descriptor && descriptor->port)
        return kAMDSuccess;
    if (descriptor)
        lockdownd_service_descriptor_free(descriptor);
    descriptor = nullptr;
    if (answer == LOCKDOWN_E_PASSWORD_PROTECTED) {
        description = "Could not start the backup service: DLErrorConnectingLocked";
        return kAMDDeviceLockedError;
    }
    if (answer == LOCKDOWN_E_INVALID_SERVICE || answer == LOCKDOWN_E_SUCCESS) {
        description = "The device does not offer " + service;
        return kAMDInvalidServiceError;
    }
    description = "Could not start " + service + ": lockdown error " + std::to_string(int(answer));
    return codeForLockdown(answer, service.c_str());
}

} // namespace

AMDError DLCreateDeviceLinkConnectionForComputer(const DLCallbackTable *callbacks, void *context,
                                                 DLConnectionRef *connection)
{
    if (!connection)
        return kAMDInvalidArgumentError;
    auto *handle = new LinkHandle;
    handle->link = std::make_shared<Link>();
    if (callbacks)
        handle->link->table = *callbacks;
    handle->link->context = context;
    links().add(handle);
    *connection = reinterpret_cast<DLConnectionRef>(handle);
    return kAMDSuccess;
}

AMDError DLConnect(DLConnectionRef ref, plist_t connectionInfo, char **errorDescription)
{
    LinkHandle *handle = enterLink(ref);
    if (!handle || !connectionInfo || plist_get_node_type(connectionInfo) != PLIST_DICT) {
        describe(errorDescription, "The connection dictionary is invalid");
        return kAMDInvalidArgumentError;
    }
    Link &link = *handle->link;
    auto fail = [&](AMDError code, const std::string &text) {
        describe(errorDescription, text);
        DLCallback callback = link.table.callbacks[kSlotConnectionFailed - 1];
        if (callback)
            callback(ref, const_cast<char *>(text.c_str()), nullptr, nullptr, nullptr);
        return code;
    };
    if (link.current || link.previous)
        return fail(kAMDInvalidArgumentError, "DLConnect: the connection is already connected; the dictionary is invalid");
    const std::string service = dictString(connectionInfo, "DLInfoServiceNameKey");
    RealDevice *device = deviceFor(connectionInfo);
    const bool current = service == "com.apple.mobilebackup2";
    if (!device || (!current && service != "com.apple.mobilebackup"))
        return fail(kAMDInvalidArgumentError, "DLConnect: the connection dictionary is invalid");
    if (device->gone.load())
        return fail(kAMDNotConnectedError, "SocketStreamHandlerConnect: Cannot connect to the device");
    link.device = device;
    link.older = !current;
    link.folder.addIdentifier(device->udid);
    link.idevice = newIdevice(device);
    if (!link.idevice)
        return fail(kAMDNotConnectedError, "SocketStreamHandlerConnect: Cannot connect to the device");
    lockdownd_service_descriptor_t descriptor = nullptr;
    std::string description;
    const AMDError started = startBackupService(link, service, wantsEscrowBag(connectionInfo), descriptor, description);
    if (started != kAMDSuccess)
        return fail(started, description);
    // The clients exchange the device link's versions with the device before they return.
    bool made = false;
    if (current) {
        const auto error = mobilebackup2_client_new(link.idevice, descriptor, &link.current);
        made = error == MOBILEBACKUP2_E_SUCCESS;
        if (!made)
            link.current = nullptr;
    } else {
        const auto error = mobilebackup_client_new(link.idevice, descriptor, &link.previous);
        made = error == MOBILEBACKUP_E_SUCCESS;
        if (!made)
            link.previous = nullptr;
    }
    lockdownd_service_descriptor_free(descriptor);
    if (!made)
        return fail(kAMDNotConnectedError, "The device link to " + service + " could not be set up");
    post(link, LinkEvent{kSlotConnectionMade, {}, {}, {}, 0});
    std::shared_ptr<Link> shared = handle->link;
    std::thread(current ? readCurrent : readOlder, std::move(shared)).detach();
    return kAMDSuccess;
}

AMDError DLSetRootDirectory(DLConnectionRef ref, const char *path)
{
    LinkHandle *handle = enterLink(ref);
    if (!handle || !path || !*path)
        return kAMDInvalidArgumentError;
    handle->link->folder.setRoot(path);
    return kAMDSuccess;
}

AMDError DLProcessMessage(DLConnectionRef ref, plist_t message, char **errorDescription)
{
    LinkHandle *handle = enterLink(ref);
    Link *link = handle ? handle->link.get() : nullptr;
    if (!link || (!link->current && !link->previous)) {
        describe(errorDescription, "Not connected");
        return kAMDNotConnectedError;
    }
    if (!message || plist_get_node_type(message) != PLIST_DICT) {
        describe(errorDescription, "A backup message is a dictionary");
        return kAMDInvalidArgumentError;
    }
    if (link->events.closed() || link->device->gone.load()) {
        describe(errorDescription, "The connection was lost");
        return kAMDNotConnectedError;
    }
    // The device names the host's files after the identifiers of the request.
    link->folder.addIdentifier(dictString(message, "TargetIdentifier"));
    link->folder.addIdentifier(dictString(message, "SourceIdentifier"));
    bool sent = false;
    {
        std::lock_guard lock(link->sendMutex);
        if (link->current) {
            sent = mobilebackup2_send_message(link->current, nullptr, message) == MOBILEBACKUP2_E_SUCCESS;
        } else {
            plist_t wrapped = plist_new_array();
            plist_array_append_item(wrapped, plist_new_string("DLMessageProcessMessage"));
            plist_array_append_item(wrapped, plist_copy(message));
            sent = mobilebackup_send(link->previous, wrapped) == MOBILEBACKUP_E_SUCCESS;
            plist_free(wrapped);
        }
    }
    if (!sent) {
        describe(errorDescription, "The device did not take the message");
        return kAMDNotConnectedError;
    }
    return kAMDSuccess;
}

AMDError DLWaitForMessage(DLConnectionRef ref, double timeout, char **errorDescription)
{
    LinkHandle *handle = enterLink(ref);
    if (!handle)
        return kAMDInvalidArgumentError;
    std::shared_ptr<Link> link = handle->link;
    LinkEvent event;
    const double bounded = timeout > 0 && timeout < 86400 ? timeout : 0;
    const auto wait = std::chrono::microseconds(static_cast<long long>(bounded * 1e6));
    switch (link->events.pop(event, wait)) {
    case BoundedQueue<LinkEvent>::Result::Closed:
        describe(errorDescription, "The connection was lost");
        return kAMDNotConnectedError;
    case BoundedQueue<LinkEvent>::Result::Empty:
        describe(errorDescription, "No message");
        return kAMDNoMessageError;
    case BoundedQueue<LinkEvent>::Result::Item:
        break;
    }
    if (runCallback(handle, event)) {
        // The program asked the older protocol's device to stop sending.
        link->stopping.store(true);
        link->events.unbound();
    }
    return kAMDSuccess;
}

AMDError DLSendFile(DLConnectionRef ref, const char *path, plist_t options, char **errorDescription)
{
    LinkHandle *handle = enterLink(ref);
    Link *link = handle ? handle->link.get() : nullptr;
    if (!link || (!link->current && !link->previous)) {
        describe(errorDescription, "Not connected");
        return kAMDNotConnectedError;
    }
    if (!link->previous) {
        describe(errorDescription, "The current backup protocol takes no files this way");
        return kAMDInvalidArgumentError;
    }
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        describe(errorDescription, "The file cannot be read");
        return kAMDInvalidArgumentError;
    }
    // The file goes in pieces; the last one carries DLFileStatusKey 2, as the device's own do.
    std::vector<char> buffer(kSendPiece);
    uint64_t offset = 0;
    bool ok = true;
    do {
        ssize_t got = 0;
        do
            got = ::read(fd, buffer.data(), buffer.size());
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            ok = false;
            break;
        }
        const bool last = offset + uint64_t(got) >= uint64_t(info.st_size) || got == 0;
        plist_t piece = plist_new_array();
        plist_array_append_item(piece, plist_new_string("DLSendFile"));
        plist_array_append_item(piece, plist_new_data(buffer.data(), uint64_t(got)));
        plist_t details = options && plist_get_node_type(options) == PLIST_DICT ? plist_copy(options) : plist_new_dict();
        plist_dict_set_item(details, "DLFileStatusKey", plist_new_uint(last ? 2 : 1));
        plist_dict_set_item(details, "DLFileOffsetKey", plist_new_uint(offset));
        plist_array_append_item(piece, details);
        {
            std::lock_guard lock(link->sendMutex);
            ok = mobilebackup_send(link->previous, piece) == MOBILEBACKUP_E_SUCCESS;
        }
        plist_free(piece);
        offset += uint64_t(got);
        if (last)
            break;
    } while (ok);
    ::close(fd);
    if (!ok) {
        describe(errorDescription, "The device did not take the file");
        return kAMDNotConnectedError;
    }
    return kAMDSuccess;
}

AMDError DLDisconnect(DLConnectionRef ref, const char *reason)
{
    LinkHandle *handle = enterLink(ref);
    if (!handle)
        return kAMDInvalidArgumentError;
    Link &link = *handle->link;
    if (link.previous && !link.stopping.load())
        mobilebackup_send_error(link.previous, reason && *reason ? reason : "Disconnect");
    link.stopping.store(true);
    link.events.unbound();
    return kAMDSuccess;
}

AMDError DLDeleteDeviceLinkConnection(DLConnectionRef ref)
{
    auto *handle = reinterpret_cast<LinkHandle *>(ref);
    if (!links().remove(handle))
        return kAMDInvalidArgumentError;
    handle->link->stopping.store(true);
    handle->link->events.unbound();
    // The reader, still receiving, keeps the connection until it notices.
    delete handle;
    return kAMDSuccess;
}

AMDError DLDeviceListenerCreate(DLDeviceListenerRef *listener)
{
    if (!listener)
        return kAMDInvalidArgumentError;
    auto *made = new Listener;
    listeners().add(made);
    *listener = reinterpret_cast<DLDeviceListenerRef>(made);
    return kAMDSuccess;
}

AMDError DLDeviceWaitForAttachedDevice(DLDeviceListenerRef listener, const char *deviceIdentifier, double timeout,
                                       DLDeviceRef *device)
{
    if (device)
        *device = nullptr;
    if (!listeners().contains(reinterpret_cast<Listener *>(listener)) || !deviceIdentifier || !device)
        return kAMDInvalidArgumentError;
    const double bounded = timeout > 0 && timeout < 86400 ? timeout : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(bounded * 1e6));
    for (;;) {
        if (RealDevice *found = RealRegistry::instance().findAttached(deviceIdentifier)) {
            *device = reinterpret_cast<DLDeviceRef>(found);
            return kAMDSuccess;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return kAMDNotConnectedError;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

plist_t DLDeviceCopyAMDValue(DLDeviceRef ref, const char *domain, const char *key, AMDError *error)
{
    AMDError status = kAMDSuccess;
    RealDevice *device = enterDevice(reinterpret_cast<AMDeviceRef>(ref), status);
    plist_t value = nullptr;
    if (status == kAMDSuccess) {
        // The program's own connection when it has a session; else a session of this call's own.
        value = real::AMDeviceCopyValue(reinterpret_cast<AMDeviceRef>(device), domain, key);
        if (!value) {
            idevice_t idevice = newIdevice(device);
            lockdownd_client_t lockdown = nullptr;
            const lockdownd_error_t answer =
                idevice ? lockdownd_client_new_with_handshake(idevice, &lockdown, "Quillon") : LOCKDOWN_E_MUX_ERROR;
            if (answer == LOCKDOWN_E_SUCCESS) {
                if (lockdownd_get_value(lockdown, domain, key, &value) != LOCKDOWN_E_SUCCESS) {
                    plist_free(value);
                    value = nullptr;
                }
                lockdownd_client_free(lockdown);
            } else {
                status = codeForLockdown(answer, "DLDeviceCopyAMDValue");
            }
            if (idevice)
                idevice_free(idevice);
        }
    }
    if (status == kAMDSuccess && !value)
        status = kAMDUndefinedError;
    if (error)
        *error = status;
    return value;
}

} // namespace mobiledevice::real
