#include "XProgramWindows.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr uint32_t kReturnKeysym = 0xff0d;
constexpr uint32_t kEscapeKeysym = 0xff1b;

template <typename Reply>
struct Freed
{
    Reply *reply;
    ~Freed() { std::free(reply); }
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

template <typename Reply>
Freed<Reply> freed(Reply *reply)
{
    return Freed<Reply>{reply};
}

} // namespace

XProgramWindows::XProgramWindows(const std::string &display, int64_t pid) : mPid(pid)
{
    int screen = 0;
    mConnection = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(mConnection)) {
        xcb_disconnect(mConnection);
        mConnection = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(mConnection));
    for (int i = 0; i < screen && screens.rem; ++i)
        xcb_screen_next(&screens);
    mRoot = screens.data->root;
}

XProgramWindows::~XProgramWindows()
{
    if (mConnection)
        xcb_disconnect(mConnection);
}

xcb_atom_t XProgramWindows::atom(const char *name)
{
    auto reply = freed(xcb_intern_atom_reply(
        mConnection, xcb_intern_atom(mConnection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<uint32_t> XProgramWindows::cardinals(xcb_window_t window, xcb_atom_t property)
{
    auto reply = freed(xcb_get_property_reply(
        mConnection, xcb_get_property(mConnection, 0, window, property, XCB_ATOM_ANY, 0, 64), nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.reply));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.reply) / 4);
}

std::vector<xcb_window_t> XProgramWindows::mappedWindows()
{
    std::vector<xcb_window_t> found;
    if (!mConnection)
        return found;
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    auto tree = freed(xcb_query_tree_reply(mConnection, xcb_query_tree(mConnection, mRoot), nullptr));
    if (!tree)
        return found;
    const xcb_window_t *children = xcb_query_tree_children(tree.reply);
    for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i) {
        const std::vector<uint32_t> pid = cardinals(children[i], pidAtom);
        if (pid.empty() || int64_t(pid.front()) != mPid)
            continue;
        auto attributes = freed(xcb_get_window_attributes_reply(
            mConnection, xcb_get_window_attributes(mConnection, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            found.push_back(children[i]);
    }
    return found;
}

std::string XProgramWindows::title(xcb_window_t window)
{
    auto reply = freed(xcb_get_property_reply(
        mConnection, xcb_get_property(mConnection, 0, window, atom("_NET_WM_NAME"), XCB_ATOM_ANY, 0, 1024), nullptr));
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<const char *>(xcb_get_property_value(reply.reply)),
                       size_t(xcb_get_property_value_length(reply.reply)));
}

xcb_window_t XProgramWindows::waitForTitle(const std::string &wanted, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        for (xcb_window_t window : mappedWindows())
            if (title(window).rfind(wanted, 0) == 0)
                return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return 0;
}

xcb_window_t XProgramWindows::waitForAnyWindow(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const std::vector<xcb_window_t> windows = mappedWindows();
        if (!windows.empty())
            return windows.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return 0;
}

bool XProgramWindows::pressReturn(xcb_window_t window)
{
    return pressKey(window, kReturnKeysym);
}

bool XProgramWindows::pressEscape(xcb_window_t window)
{
    return pressKey(window, kEscapeKeysym);
}

bool XProgramWindows::pressKey(xcb_window_t window, uint32_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(mConnection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = freed(xcb_get_keyboard_mapping_reply(
        mConnection, xcb_get_keyboard_mapping(mConnection, setup->min_keycode, uint8_t(count)), nullptr));
    if (!mapping)
        return false;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.reply);
    xcb_keycode_t code = 0;
    for (int key = 0; key < count && !code; ++key)
        for (int column = 0; column < mapping->keysyms_per_keycode; ++column)
            if (keysyms[key * mapping->keysyms_per_keycode + column] == keysym)
                code = xcb_keycode_t(setup->min_keycode + key);
    if (!code)
        return false;
    sendPressAndRelease(window, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, 1, 1, 0);
    return xcb_flush(mConnection) > 0;
}

void XProgramWindows::sendPressAndRelease(xcb_window_t window, uint8_t pressType, uint8_t detail,
                                          xcb_timestamp_t time, int x, int y, uint16_t releaseState)
{
    // Key and button events share one layout on the wire; each release follows its press.
    auto onRoot = freed(xcb_translate_coordinates_reply(
        mConnection, xcb_translate_coordinates(mConnection, window, mRoot, int16_t(x), int16_t(y)), nullptr));
    for (const uint8_t type : {pressType, uint8_t(pressType + 1)}) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = detail;
        event.time = time;
        event.root = mRoot;
        event.event = window;
        event.same_screen = 1;
        event.event_x = int16_t(x);
        event.event_y = int16_t(y);
        event.root_x = onRoot ? onRoot->dst_x : int16_t(x);
        event.root_y = onRoot ? onRoot->dst_y : int16_t(y);
        event.state = type == pressType ? 0 : releaseState;
        // With no event mask the server hands the event to the client that made the window.
        xcb_send_event(mConnection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    }
}

bool XProgramWindows::doubleClick(xcb_window_t window, int x, int y)
{
    // The toolkit tells a double click by the presses' server times, which only need to be
    // apart as a person's are.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const xcb_timestamp_t at = xcb_timestamp_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    constexpr uint8_t kLeftButton = 1;
    for (const xcb_timestamp_t time : {at, at + 80}) {
        // Held while released: the release carries the button's state, as the server's own.
        sendPressAndRelease(window, XCB_BUTTON_PRESS, kLeftButton, time, x, y, XCB_BUTTON_MASK_1);
        if (xcb_flush(mConnection) <= 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    return true;
}

int64_t XProgramWindows::pixel(xcb_window_t window, int x, int y)
{
    auto image = freed(xcb_get_image_reply(
        mConnection, xcb_get_image(mConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), 1, 1, ~0u),
        nullptr));
    if (!image || xcb_get_image_data_length(image.reply) < 3)
        return -1;
    const uint8_t *bytes = xcb_get_image_data(image.reply);
    // A 24-bit screen's pixel as the server keeps it: blue, green, red (and a pad byte).
    return int64_t(bytes[2]) << 16 | int64_t(bytes[1]) << 8 | bytes[0];
}
