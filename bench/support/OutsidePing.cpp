#include "OutsidePing.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

OutsidePing::OutsidePing(const std::string &display, uint32_t window, int intervalMs, int stallMs)
    : mWindow(window), mIntervalMs(intervalMs), mStallMs(stallMs)
{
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

void OutsidePing::run(void *opaque, uint32_t root)
{
    auto *connection = static_cast<xcb_connection_t *>(opaque);
    const xcb_atom_t protocols = internAtom(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = internAtom(connection, "_NET_WM_PING");
    const int64_t intervalNs = int64_t(mIntervalMs) * 1000000;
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
        const int64_t sent = monotonicNs();
        mOutstandingSinceNs.store(sent);
        xcb_send_event(connection, 0, mWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(connection);
        bool answered = false, gone = false;
        while (!answered && !gone && !mStop.load()) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                // The only request that can fail is the ping: the window is gone.
                gone = gone || event->response_type == 0;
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
        mOutstandingSinceNs.store(0);
        if (gone)
            break;
        // A ping still out when pinging stops is a stall that had lasted that long.
        mWorstNs.store(std::max(mWorstNs.load(), back - sent));
        if (back - sent > int64_t(mStallMs) * 1000000) {
            std::lock_guard guard(mStallsLock);
            mStalls.push_back({sent, answered ? back : 0});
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
    xcb_disconnect(connection);
    mEnded.store(true);
}
