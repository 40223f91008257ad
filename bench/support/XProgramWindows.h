#pragma once
// Another program's windows on an X server, seen and used as a second client of that server
// would: which of its top-level windows are on the screen, their titles, and a key pressed on
// one of them. Benchmarks drive the real program this way, from outside, as a person at the
// keyboard does.
//
// One X connection of its own; one thread at a time.

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

class XProgramWindows
{
public:
    XProgramWindows(const std::string &display, int64_t pid);
    ~XProgramWindows();
    XProgramWindows(const XProgramWindows &) = delete;
    XProgramWindows &operator=(const XProgramWindows &) = delete;

    bool connected() const { return mConnection != nullptr; }

    // The program's top-level windows that are mapped, in stacking order.
    std::vector<xcb_window_t> mappedWindows();
    std::string title(xcb_window_t window);
    // The first mapped window of the program whose title begins with `title` (the toolkit may
    // append the program's name); waits up to `timeoutMs`.
    xcb_window_t waitForTitle(const std::string &title, int timeoutMs);
    // Any mapped window of the program; waits up to `timeoutMs`.
    xcb_window_t waitForAnyWindow(int timeoutMs);
    // Return pressed and let go on `window`: a dialog takes its default button.
    bool pressReturn(xcb_window_t window);
    // Escape pressed and let go on `window`: a dialog takes its cancelling button.
    bool pressEscape(xcb_window_t window);
    // The left button clicked twice at (`x`, `y`) of `window`, 80 ms apart, as a person
    // double-clicks: the toolkit sees two presses close in time and place.
    bool doubleClick(xcb_window_t window, int x, int y);
    // The colour of the pixel at (`x`, `y`) of `window` as shown (0xRRGGBB); -1 when unknown.
    int64_t pixel(xcb_window_t window, int x, int y);

    xcb_connection_t *connection() const { return mConnection; }
    xcb_window_t root() const { return mRoot; }
    xcb_atom_t atom(const char *name);

private:
    bool pressKey(xcb_window_t window, uint32_t keysym);
    // A press and its release (`pressType` + 1) at (`x`, `y`) of `window`.
    void sendPressAndRelease(xcb_window_t window, uint8_t pressType, uint8_t detail, xcb_timestamp_t time, int x, int y,
                             uint16_t releaseState);
    std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property);

    xcb_connection_t *mConnection = nullptr;
    xcb_window_t mRoot = 0;
    int64_t mPid;
};
