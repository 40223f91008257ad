#include "OutsidePing.h"

#include <xcb/xcb.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

int64_t OutsidePing::monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

OutsidePing::OutsidePing(const std::string &display, uint32_t window, int intervalMs, int stallMs, int64_t pid,
                         int64_t serverPid)
    : mWindow(window), mIntervalMs(intervalMs), mStallMs(stallMs)
{
    // A process id is its main thread's id too.
    auto schedstat = [](int64_t id) {
        const std::string path = "/proc/" + std::to_string(id) + "/task/" + std::to_string(id) + "/schedstat";
        return id > 0 ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    };
    mSchedstat = schedstat(pid);
    mServerSchedstat = schedstat(serverPid);
    // Qt reads the X connection on a thread of its own and wakes the main thread for each event.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *threads = pid > 0 ? opendir(tasks.c_str()) : nullptr) {
        while (const dirent *thread = readdir(threads)) {
            char name[64] = {};
            const int comm = open((tasks + "/" + thread->d_name + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
            if (comm < 0)
                continue;
            const ssize_t length = read(comm, name, sizeof name - 1);
            close(comm);
            if (length > 0 && std::strncmp(name, "QXcbEventQueue", 14) == 0 && mReaderSchedstat < 0)
                mReaderSchedstat = schedstat(std::atoll(thread->d_name));
        }
        closedir(threads);
    }
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    // The answer goes to the root window for whoever watches it as a window manager does
    // (toolkits differ in the mask: structure or substructure notification); many clients may
    // watch that way, so no window manager is displaced.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    mThread = std::thread([this, connection, root] { run(connection, root); });
}

OutsidePing::~OutsidePing()
{
    stop();
    for (int schedstat : {mSchedstat, mServerSchedstat, mReaderSchedstat})
        if (schedstat >= 0)
            close(schedstat);
}

bool OutsidePing::threadTimes(int schedstat, int64_t &ranNs, int64_t &queuedNs)
{
    char line[128];
    if (schedstat < 0 || lseek(schedstat, 0, SEEK_SET) != 0)
        return false;
    const ssize_t length = read(schedstat, line, sizeof line - 1);
    if (length <= 0)
        return false;
    line[length] = 0;
    long long ran = 0, queued = 0;
    if (std::sscanf(line, "%lld %lld", &ran, &queued) != 2)
        return false;
    ranNs = ran;
    queuedNs = queued;
    return true;
}

void OutsidePing::noteMapped(void *opaque, uint32_t window, int64_t mappedNs)
{
    auto *connection = static_cast<xcb_connection_t *>(opaque);
    const xcb_atom_t name = internAtom(connection, "_NET_WM_NAME");
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_ANY, 0, 256), nullptr);
    Shown shown{mappedNs, {}};
    if (reply && reply->format == 8)
        shown.title.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                           size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    std::lock_guard guard(mStallsLock);
    mShown.push_back(std::move(shown));
}

void OutsidePing::stop()
{
    mStop.store(true);
    if (mThread.joinable())
        mThread.join();
}

double OutsidePing::worstMs() const
{
    int64_t worst = mWorstNs.load();
    if (const int64_t since = mOutstandingSinceNs.load())
        worst = std::max(worst, monotonicNs() - since);
    return double(worst) / 1e6;
}

std::vector<OutsidePing::Stall> OutsidePing::stalls() const
{
    std::lock_guard guard(mStallsLock);
    return mStalls;
}

std::vector<OutsidePing::Shown> OutsidePing::shown() const
{
    std::lock_guard guard(mStallsLock);
    return mShown;
}

void OutsidePing::run(void *opaque, uint32_t root)
{
    auto *connection = static_cast<xcb_connection_t *>(opaque);
    const xcb_atom_t protocols = internAtom(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = internAtom(connection, "_NET_WM_PING");
    const int64_t intervalNs = int64_t(mIntervalMs) * 1000000;
    const int ownSchedstat = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    uint32_t serial = 0;
    pollfd socket{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (!mStop.load() && !xcb_connection_has_error(connection)) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = mWindow;
        message.type = protocols;
        message.data.data32[0] = ping;
        message.data.data32[1] = ++serial; // stands where a window manager puts its timestamp
        message.data.data32[2] = mWindow;
        int64_t ranBefore = 0, queuedBefore = 0, serverRanBefore = 0, serverQueuedBefore = 0;
        const bool timed = threadTimes(mSchedstat, ranBefore, queuedBefore);
        const bool serverTimed = threadTimes(mServerSchedstat, serverRanBefore, serverQueuedBefore);
        int64_t ownRan = 0, ownQueuedBefore = 0, ownQueuedAfter = 0;
        const bool ownTimed = threadTimes(ownSchedstat, ownRan, ownQueuedBefore);
        int64_t readerRan = 0, readerQueuedBefore = 0, readerQueuedAfter = 0;
        const bool readerTimed = threadTimes(mReaderSchedstat, readerRan, readerQueuedBefore);
        const int64_t sent = monotonicNs();
        mOutstandingSinceNs.store(sent);
        xcb_send_event(connection, 0, mWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(connection);
        bool answered = false, gone = false;
        std::vector<std::pair<uint32_t, int64_t>> mapped;
        while (!answered && !gone && !mStop.load()) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                // The only request that can fail is the ping: the window is gone.
                gone = gone || event->response_type == 0;
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                    mapped.emplace_back(reinterpret_cast<const xcb_map_notify_event_t *>(event)->window,
                                        monotonicNs());
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto *reply = reinterpret_cast<const xcb_client_message_event_t *>(event);
                    answered = answered
                               || (reply->window == root && reply->data.data32[0] == ping
                                   && reply->data.data32[1] == serial);
                }
                std::free(event);
            }
            gone = gone || xcb_connection_has_error(connection);
            if (!answered && !gone && poll(&socket, 1, 50) < 0)
                gone = true;
        }
        const int64_t back = monotonicNs();
        int64_t ranAfter = 0, queuedAfter = 0, serverRanAfter = 0, serverQueuedAfter = 0;
        const bool timedAfter = timed && threadTimes(mSchedstat, ranAfter, queuedAfter);
        const bool serverTimedAfter = serverTimed && threadTimes(mServerSchedstat, serverRanAfter, serverQueuedAfter);
        const bool ownTimedAfter = ownTimed && threadTimes(ownSchedstat, ownRan, ownQueuedAfter);
        const bool readerTimedAfter = readerTimed && threadTimes(mReaderSchedstat, readerRan, readerQueuedAfter);
        mOutstandingSinceNs.store(0);
        // Its title is asked after the ping's round trip, which the question would lengthen.
        for (const auto &[window, at] : mapped)
            noteMapped(connection, window, at);
        if (gone)
            break;
        // A ping still out when pinging stops is a stall that had lasted that long.
        mWorstNs.store(std::max(mWorstNs.load(), back - sent));
        if (back - sent > int64_t(mStallMs) * 1000000) {
            std::lock_guard guard(mStallsLock);
            mStalls.push_back({sent, answered ? back : 0, timedAfter ? ranAfter - ranBefore : -1,
                               timedAfter ? queuedAfter - queuedBefore : -1,
                               serverTimedAfter ? serverRanAfter - serverRanBefore : -1,
                               serverTimedAfter ? serverQueuedAfter - serverQueuedBefore : -1,
                               ownTimedAfter ? ownQueuedAfter - ownQueuedBefore : -1,
                               readerTimedAfter ? readerQueuedAfter - readerQueuedBefore : -1});
        }
        if (!answered)
            break;
        mAnswered.fetch_add(1);
        const int64_t wait = sent + intervalNs - monotonicNs();
        if (wait > 0) {
            const timespec pause{time_t(wait / 1000000000), long(wait % 1000000000)};
            nanosleep(&pause, nullptr);
        }
    }
    if (ownSchedstat >= 0)
        close(ownSchedstat);
    xcb_disconnect(connection);
    mEnded.store(true);
}
