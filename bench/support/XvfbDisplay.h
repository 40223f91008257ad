#pragma once
// A private X server (Xvfb) for a benchmark that runs the real program on a screen: started on
// a display number the server picks itself, ended with the object. Without Xvfb, display() is
// empty.

#include <string>
#include <sys/types.h>

class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // ":N", or empty when no server could start.
    const std::string &display() const { return mDisplay; }
    // The server's process (it runs on one thread).
    pid_t pid() const { return mServer; }

private:
    pid_t mServer = -1;
    std::string mDisplay;
};
