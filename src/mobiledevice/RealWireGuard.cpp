#include "RealWireGuard.h"

#include "RealDevices.h"
#include "platform/PlistString.h"

#include <plist/plist.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mobiledevice::real {

namespace {

constexpr size_t kMuxHeader = 16;
constexpr size_t kAfcHeader = 40;
constexpr size_t kTlsHeader = 5;
constexpr uint32_t kMuxResult = 1;
constexpr uint32_t kMuxConnect = 2;
constexpr uint32_t kMuxPlist = 8;
constexpr char kAfcMagic[] = "CFA6LPAA";
constexpr char kFolderPrefix[] = "quillon-wire-";
constexpr uint32_t kLockdownPort = 62078;

uint32_t le32(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

uint64_t le64(const std::string &bytes, size_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

uint32_t be(const std::string &bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

// A usbmuxd message's property list (libusbmuxd writes XML; the daemon answers in kind).
plist_t muxPlist(const std::string &message)
{
    plist_t dict = nullptr;
    const std::string payload = message.substr(kMuxHeader);
    if (payload.rfind("bplist00", 0) == 0)
        plist_from_bin(payload.data(), uint32_t(payload.size()), &dict);
    else
        plist_from_xml(payload.data(), uint32_t(payload.size()), &dict);
    if (dict && plist_get_node_type(dict) != PLIST_DICT) {
        plist_free(dict);
        dict = nullptr;
    }
    return dict;
}

std::string messageType(plist_t dict)
{
    return plistStringValue(dict ? plist_dict_get_item(dict, "MessageType") : nullptr);
}

// Whether a string anywhere in `root` holds a NUL byte. libusbmuxd reads the strings of a
// reply through libplist's getter, which asserts (and so aborts the program) on one.
bool holdsStringWithNul(plist_t root)
{
    std::vector<plist_t> pending{root};
    while (!pending.empty()) {
        plist_t node = pending.back();
        pending.pop_back();
        switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            uint64_t length = 0;
            const char *text = plist_get_string_ptr(node, &length);
            if (text && plistStringValue(node).size() != length)
                return true;
            break;
        }
        case PLIST_ARRAY:
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                pending.push_back(plist_array_get_item(node, i));
            break;
        case PLIST_DICT: {
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (plist_t item = nullptr; iter;) {
                item = nullptr;
                plist_dict_next_item(node, iter, nullptr, &item);
                if (!item)
                    break;
                pending.push_back(item);
            }
            std::free(iter);
            break;
        }
        default:
            break;
        }
    }
    return false;
}

} // namespace

void ReplyBounds::libraryWrote(const char *data, size_t size)
{
    if (size == 0)
        return;
    mAwaiting = true;
    if (mDevice) {
        // house_arrest turns its connection over to the file service once the container is
        // vended, so a connection becomes one whose every request is answered when the
        // library first writes a file-service header on it.
        if (size >= sizeof kAfcMagic - 1 && std::memcmp(data, kAfcMagic, sizeof kAfcMagic - 1) == 0)
            mAnswersEveryRequest = true;
        return;
    }
    mAsked.append(data, size);
    while (mAsked.size() >= kMuxHeader) {
        const uint32_t length = le32(mAsked, 0);
        if (length < kMuxHeader || length > kMaxMuxMessage) {
            // Not usbmuxd's protocol: nothing of it asks for a connection.
            mAsked.clear();
            return;
        }
        if (mAsked.size() < length)
            return;
        const std::string message = mAsked.substr(0, length);
        mAsked.erase(0, length);
        const uint32_t kind = le32(message, 8);
        if (kind == kMuxConnect) {
            mConnectAsked = true;
            mToLockdown =
                message.size() >= kMuxHeader + 6 && be(message, kMuxHeader + 4, 2) == kLockdownPort;
        } else if (kind == kMuxPlist) {
            plist_t dict = muxPlist(message);
            if (messageType(dict) == "Connect") {
                mConnectAsked = true;
                plist_t port = plist_dict_get_item(dict, "PortNumber");
                uint64_t number = 0;
                if (port && plist_get_node_type(port) == PLIST_UINT)
                    plist_get_uint_val(port, &number);
                // The port goes in network order, as in the binary request.
                mToLockdown =
                    number <= 0xffff && (((number & 0xff) << 8) | (number >> 8)) == kLockdownPort;
            }
            plist_free(dict);
        }
    }
}

void ReplyBounds::libraryWroteUnread(size_t size)
{
    if (size > 0)
        mAwaiting = true;
}

bool ReplyBounds::muxMessage(std::string &pass)
{
    const uint32_t kind = le32(mHeld, 8);
    const std::unique_ptr<void, void (*)(plist_t)> dict(kind == kMuxPlist ? muxPlist(mHeld) : nullptr, &plist_free);
    if (dict && holdsStringWithNul(dict.get()))
        return false;
    if (mConnectAsked && (kind == kMuxResult || kind == kMuxPlist)) {
        uint64_t result = 1;
        if (kind == kMuxResult && mHeld.size() >= kMuxHeader + 4) {
            result = le32(mHeld, kMuxHeader);
        } else if (kind == kMuxPlist) {
            plist_t number = dict && messageType(dict.get()) == "Result"
                                 ? plist_dict_get_item(dict.get(), "Number")
                                 : nullptr;
            if (number && plist_get_node_type(number) == PLIST_UINT)
                plist_get_uint_val(number, &result);
        }
        mConnectAsked = false;
        mDevice = result == 0;
        mAnswersEveryRequest = mDevice && mToLockdown;
    }
    pass += mHeld;
    mHeld.clear();
    return true;
}

// The header held so far is whole and checked: passed on, and the frame's body counted.
bool ReplyBounds::deviceHeader(std::string &pass)
{
    const uint8_t first = uint8_t(mHeld[0]);
    size_t need = 4;
    if (first == 'C')
        need = mHeld.size() < 8 || mHeld.compare(0, 8, kAfcMagic) == 0 ? kAfcHeader : 4;
    else if (first >= 0x14 && first <= 0x17)
        need = mHeld.size() < 2 || uint8_t(mHeld[1]) == 0x03 ? kTlsHeader : 4;
    if (mHeld.size() < need)
        return true;
    uint64_t body = 0;
    if (need == kAfcHeader) {
        const uint64_t entire = le64(mHeld, 8), thisLength = le64(mHeld, 16);
        if (thisLength < kAfcHeader || thisLength > entire || entire > kMaxDeviceFrame)
            return false;
        body = entire - kAfcHeader;
    } else if (need == kTlsHeader) {
        body = be(mHeld, 3, 2);
        if (body > kMaxTlsRecord)
            return false;
    } else {
        body = be(mHeld, 0, 4);
        if (body > kMaxDeviceFrame)
            return false;
    }
    pass += mHeld;
    mHeld.clear();
    mBodyLeft = body;
    return true;
}

size_t ReplyBounds::passBody(size_t size)
{
    if (size > 0)
        mAwaiting = false;
    const size_t body = size_t(std::min<uint64_t>(mBodyLeft, size));
    mBodyLeft -= body;
    return body;
}

bool ReplyBounds::peerWrote(const char *data, size_t size, std::string &pass)
{
    if (size > 0)
        mAwaiting = false;
    size_t at = 0;
    while (at < size) {
        if (mBodyLeft > 0) {
            const size_t part = size_t(std::min<uint64_t>(mBodyLeft, size - at));
            pass.append(data + at, part);
            at += part;
            mBodyLeft -= part;
            continue;
        }
        if (!mDevice) {
            const size_t want = mHeld.size() < kMuxHeader ? kMuxHeader : le32(mHeld, 0);
            if (mHeld.size() >= kMuxHeader && (want < kMuxHeader || want > kMaxMuxMessage))
                return false;
            const size_t part = std::min(want - mHeld.size(), size - at);
            mHeld.append(data + at, part);
            at += part;
            if (mHeld.size() >= kMuxHeader) {
                const uint32_t length = le32(mHeld, 0);
                if (length < kMuxHeader || length > kMaxMuxMessage)
                    return false;
                if (mHeld.size() == length && !muxMessage(pass))
                    return false;
            }
            continue;
        }
        mHeld.push_back(data[at++]);
        if (!deviceHeader(pass))
            return false;
    }
    return true;
}

namespace {

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// The real usbmuxd as the environment named it before the guard took the name over:
// "UNIX:<path>", "<host>:<port>", or the system's socket.
int connectUpstream(const std::string &address)
{
    std::string path = "/var/run/usbmuxd";
    if (address.rfind("UNIX:", 0) == 0 && address.size() > 5) {
        path = address.substr(5);
    } else if (const size_t colon = address.rfind(':');
               !address.empty() && colon != std::string::npos) {
        std::string host = address.substr(0, colon);
        if (host.size() > 1 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host.c_str(), address.c_str() + colon + 1, &hints, &found) != 0)
            return -1;
        int fd = -1;
        for (addrinfo *each = found; each && fd < 0; each = each->ai_next) {
            fd = ::socket(each->ai_family, each->ai_socktype | SOCK_CLOEXEC, each->ai_protocol);
            if (fd >= 0 && ::connect(fd, each->ai_addr, each->ai_addrlen) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        return fd;
    }
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    if (path.size() >= sizeof name.sun_path)
        return -1;
    std::memcpy(name.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&name), sizeof name) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

using Clock = std::chrono::steady_clock;

struct Relay {
    int library = -1, upstream = -1;
    int asked = -1;   // readable once the library wrote: the device's wait starts over
    // Each direction's way through the kernel for bytes the relay need not read, where it
    // can be made: the pages move, the relay's threads never copy them.
    int toLibrary[2] = {-1, -1};
    int toDevice[2] = {-1, -1};
    std::mutex mutex; // guards bounds and askedAt
    ReplyBounds bounds;
    Clock::time_point askedAt; // the library's last write

    ~Relay()
    {
        ::close(library);
        ::close(upstream);
        for (int fd : {asked, toLibrary[0], toLibrary[1], toDevice[0], toDevice[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // Both directions end: each thread's blocking call returns.
    void cut()
    {
        ::shutdown(library, SHUT_RDWR);
        ::shutdown(upstream, SHUT_RDWR);
    }
};

// What one receive takes at most: a file piece of the program's in a few calls, not sixteen.
constexpr size_t kRelayBuffer = size_t(1) << 20;

bool canSplice(const int pipe[2])
{
    return pipe[0] >= 0;
}

// Called when splice said the kernel cannot move these sockets' bytes: they go through the
// relay's buffer from now on.
void giveUpSplicing(int pipe[2])
{
    ::close(pipe[0]);
    ::close(pipe[1]);
    pipe[0] = pipe[1] = -1;
}

bool spliceUnsupported()
{
    return errno == EINVAL || errno == ENOSYS;
}

// splice has no MSG_NOSIGNAL: a relay thread splicing into a socket whose peer has gone must
// see EPIPE, not end the program. Only the relay's own threads call this.
void ignoreBrokenPipesOnThisThread()
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

// The pipe's `count` bytes on to `to`: false when `to` is gone.
bool drainPipe(const int pipe[2], size_t count, int to)
{
    while (count > 0) {
        const ssize_t passed = ::splice(pipe[0], nullptr, to, nullptr, count, SPLICE_F_MOVE);
        if (passed < 0 && errno == EINTR)
            continue;
        if (passed <= 0)
            return false;
        count -= size_t(passed);
    }
    return true;
}

void noteLibraryWrote(Relay &relay, const char *data, size_t size)
{
    bool startsAWait = false;
    {
        std::lock_guard lock(relay.mutex);
        const bool waiting = relay.bounds.awaitsReply();
        if (data)
            relay.bounds.libraryWrote(data, size);
        else
            relay.bounds.libraryWroteUnread(size);
        relay.askedAt = Clock::now();
        startsAWait = !waiting && relay.bounds.awaitsReply();
    }
    // A wait already running sees the later time when its poll ends; only a new one must
    // wake the other thread to start it.
    if (startsAWait)
        ::eventfd_write(relay.asked, 1);
}

void fromLibrary(const std::shared_ptr<Relay> &relay)
{
    ignoreBrokenPipesOnThisThread();
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kRelayBuffer);
    for (;;) {
        bool unread = false;
        if (canSplice(relay->toDevice)) {
            std::lock_guard lock(relay->mutex);
            unread = !relay->bounds.readsLibraryBytes();
        }
        if (unread) {
            const ssize_t moved = ::splice(relay->library, nullptr, relay->toDevice[1], nullptr, kRelayBuffer, SPLICE_F_MOVE);
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved < 0 && spliceUnsupported()) {
                giveUpSplicing(relay->toDevice);
                continue;
            }
            if (moved <= 0)
                break;
            noteLibraryWrote(*relay, nullptr, size_t(moved));
            if (!drainPipe(relay->toDevice, size_t(moved), relay->upstream))
                break;
            continue;
        }
        const ssize_t got = ::recv(relay->library, buffer.get(), kRelayBuffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        noteLibraryWrote(*relay, buffer.get(), size_t(got));
        if (!sendAll(relay->upstream, buffer.get(), size_t(got)))
            break;
    }
    relay->cut();
}

// How long the far side may stay silent from now: -1 for as long as it likes, 0 when its
// time is up.
int silenceAllowedMs(Relay &relay)
{
    const int bound = replyBound();
    std::lock_guard lock(relay.mutex);
    if (relay.bounds.midFrame())
        return bound;
    if (!relay.bounds.awaitsReply())
        return -1;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - relay.askedAt);
    return int(std::max<int64_t>(0, bound - waited.count()));
}

constexpr size_t kHeaderRead = 4096;

enum class BodyMove { Moved, Ended, NotABody };

// The far side's bytes that are the rest of a checked body go on unread.
BodyMove spliceBody(Relay &relay)
{
    uint64_t left = 0;
    {
        std::lock_guard lock(relay.mutex);
        left = relay.bounds.bodyLeft();
    }
    if (left == 0)
        return BodyMove::NotABody;
    const ssize_t moved = ::splice(relay.upstream, nullptr, relay.toLibrary[1], nullptr,
                                   size_t(std::min<uint64_t>(left, kRelayBuffer)), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (moved < 0 && (errno == EINTR || errno == EAGAIN))
        return BodyMove::Moved;
    if (moved < 0 && spliceUnsupported()) {
        giveUpSplicing(relay.toLibrary);
        return BodyMove::NotABody;
    }
    if (moved <= 0)
        return BodyMove::Ended;
    {
        std::lock_guard lock(relay.mutex);
        relay.bounds.passBody(size_t(moved));
    }
    return drainPipe(relay.toLibrary, size_t(moved), relay.library) ? BodyMove::Moved : BodyMove::Ended;
}

void fromDevice(const std::shared_ptr<Relay> &relay)
{
    ignoreBrokenPipesOnThisThread();
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kRelayBuffer);
    std::string pass;
    for (;;) {
        const int allowed = silenceAllowedMs(*relay);
        pollfd waits[2] = {{relay->upstream, POLLIN, 0}, {relay->asked, POLLIN, 0}};
        const int ready = allowed == 0 ? 0 : ::poll(waits, 2, allowed);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && !(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            // A new request: its own wait starts.
            eventfd_t count = 0;
            ::eventfd_read(relay->asked, &count);
            continue;
        }
        if (ready == 0) {
            bool midFrame = false, asked = false;
            {
                std::lock_guard lock(relay->mutex);
                midFrame = relay->bounds.midFrame();
                asked = relay->bounds.awaitsReply();
            }
            if (midFrame) {
                logLine("the device stopped in the middle of a reply: connection closed");
                break;
            }
            if (asked && silenceAllowedMs(*relay) == 0) {
                logLine("the device did not answer in time: connection closed");
                break;
            }
            continue;
        }
        if (ready > 0 && canSplice(relay->toLibrary)) {
            const BodyMove moved = spliceBody(*relay);
            if (moved == BodyMove::Moved)
                continue;
            if (moved == BodyMove::Ended)
                break;
        }
        // Outside a checked body only as much as a header needs is read here, so that the
        // body after it goes the kernel's way; without that way, a piece at a time.
        const size_t room = canSplice(relay->toLibrary) ? kHeaderRead : kRelayBuffer;
        const ssize_t got = ready < 0 ? -1 : ::recv(relay->upstream, buffer.get(), room, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pass.clear();
        bool ok = true;
        size_t body = 0;
        {
            std::lock_guard lock(relay->mutex);
            body = relay->bounds.passBody(size_t(got));
            if (body < size_t(got))
                ok = relay->bounds.peerWrote(buffer.get() + body, size_t(got) - body, pass);
        }
        if (body > 0 && !sendAll(relay->library, buffer.get(), body))
            break;
        if (!pass.empty() && !sendAll(relay->library, pass.data(), pass.size()))
            break;
        if (!ok) {
            logLine("the device sent a reply longer than any it sends, or one the libraries cannot "
                    "read: connection closed");
            break;
        }
    }
    relay->cut();
}

// False when usbmuxd did not answer (the library sees the connection end at once).
bool serve(int library, const std::string &upstreamAddress)
{
    auto relay = std::make_shared<Relay>();
    relay->library = library;
    relay->upstream = connectUpstream(upstreamAddress);
    if (relay->upstream < 0)
        return false;
    relay->asked = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (relay->asked < 0) {
        logLine("could not watch a device connection: connection closed");
        return true;
    }
    for (int *pipe : {relay->toLibrary, relay->toDevice})
        if (::pipe2(pipe, O_CLOEXEC) == 0)
            ::fcntl(pipe[1], F_SETPIPE_SZ, int(kRelayBuffer)); // else the pipe's own size
    try {
        std::thread(fromLibrary, relay).detach();
    } catch (const std::system_error &) {
        logLine("could not start a thread for a device connection: connection closed");
        return true;
    }
    try {
        std::thread(fromDevice, relay).detach();
    } catch (const std::system_error &) {
        logLine("could not start a thread for a device connection: connection closed");
        relay->cut();
    }
    return true;
}

bool processIsAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The socket folders of earlier runs killed before they could remove theirs.
void removeStaleFolders(const std::string &parent)
{
    DIR *dir = ::opendir(parent.c_str());
    if (!dir)
        return;
    while (dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kFolderPrefix, 0) != 0)
            continue;
        const pid_t pid = pid_t(std::atol(name.c_str() + sizeof kFolderPrefix - 1));
        const std::string folder = parent + "/" + name;
        struct stat info {};
        if (processIsAlive(pid) || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid())
            continue;
        ::unlink((folder + "/usbmuxd").c_str());
        ::rmdir(folder.c_str());
    }
    ::closedir(dir);
}

std::string gFolder;   // set once, before the acceptor starts
std::string gUpstream; // set once, before the acceptor starts

void removeOwnFolder()
{
    ::unlink((gFolder + "/usbmuxd").c_str());
    ::rmdir(gFolder.c_str());
}

// The folder of our socket (0700), removed at exit; false when it cannot be made.
bool makeFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string parent = tmp && *tmp == '/' ? tmp : "/tmp";
    // A socket's path has a hundred-odd bytes at most.
    if (parent.size() > 60)
        parent = "/tmp";
    removeStaleFolders(parent);
    std::string pattern = parent + "/" + kFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return false;
    gFolder = pattern;
    std::atexit(removeOwnFolder);
    return true;
}

// Listens at `path`; -1 when it cannot.
int listenAt(const std::string &path)
{
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    std::memcpy(name.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr *>(&name), sizeof name) != 0 ||
                    ::listen(fd, 64) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The guard's socket exists only while usbmuxd answers: without it the libraries find no
// usbmuxd, as they would without the guard, and retry at their own pace (libusbmuxd retries
// without a pause when a socket takes its connection and closes it at once).
int listenWhileUpstreamAnswers(const std::string &path, const std::string &upstream)
{
    const int probe = connectUpstream(upstream);
    if (probe < 0)
        return -1;
    ::close(probe);
    return listenAt(path);
}

void acceptConnections(int listening, const std::string &path, const std::string &upstream)
{
    for (;;) {
        if (listening < 0) {
            listening = listenWhileUpstreamAnswers(path, upstream);
            if (listening < 0) {
                ::usleep(500000);
                continue;
            }
        }
        const int library = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (library < 0) {
            if (errno != EINTR && errno != ECONNABORTED)
                ::usleep(100000);
            continue;
        }
        if (!serve(library, upstream)) {
            ::close(listening);
            ::unlink(path.c_str());
            listening = -1;
        }
    }
}

} // namespace

void guardTheWire()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char *named = std::getenv("USBMUXD_SOCKET_ADDRESS");
        const std::string upstream = named ? named : "";
        gUpstream = upstream;
        bool started = false;
        std::string path = "/nonexistent/quillon-wire";
        if (makeFolder()) {
            path = gFolder + "/usbmuxd";
            // Listening before the libraries' first connection, so a usbmuxd that is there is
            // found at once.
            const int listening = listenWhileUpstreamAnswers(path, upstream);
            try {
                std::thread(acceptConnections, listening, path, upstream).detach();
                started = true;
            } catch (const std::system_error &) {
                if (listening >= 0)
                    ::close(listening);
                ::unlink(path.c_str());
            }
        }
        if (!started)
            logLine("could not start the guard of device connections: running without devices");
        ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + path).c_str(), 1);
    });
}

std::string guardedAddress()
{
    return gUpstream;
}

namespace {
std::atomic<int> gReplyBoundMs{kDefaultReplyBoundMs};
}

void setReplyBound(int milliseconds)
{
    gReplyBoundMs = std::max(1, milliseconds);
}

int replyBound()
{
    return gReplyBoundMs.load();
}

} // namespace mobiledevice::real
