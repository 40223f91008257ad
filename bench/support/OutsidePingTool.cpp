// Pings a running program's window from outside and prints each stall as it is seen, with
// CLOCK_MONOTONIC times that `perf record -k mono` shares, so a stall can be matched with the
// stacks sampled meanwhile:
//   quillon_x_ping <display> <pid> [seconds=60] [stall-ms=30] [interval-ms=5]
// Each stall gives the program's main thread's time on a core and waiting for one meanwhile
// (from /proc), and the waits for a core of the pinger and of the program's X event reader;
// each window it shows meanwhile is printed with its title. The last line gives the longest
// round trip, the longest the main thread ran within one stall, and the number of pings
// answered.

#include "OutsidePing.h"
#include "XProgramWindows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <display> <pid> [seconds] [stall-ms] [interval-ms]\n", argv[0]);
        return 2;
    }
    const std::string display = argv[1];
    const long long pid = std::atoll(argv[2]);
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    const int stallMs = argc > 4 ? std::atoi(argv[4]) : 30;
    const int intervalMs = argc > 5 ? std::atoi(argv[5]) : 5;
    XProgramWindows windows(display, pid);
    const xcb_window_t window = windows.connected() ? windows.waitForAnyWindow(30000) : 0;
    if (!window) {
        std::fprintf(stderr, "no window of process %lld on %s\n", pid, display.c_str());
        return 1;
    }
    OutsidePing ping(display, window, intervalMs, stallMs, pid);
    size_t shown = 0, windowsShown = 0;
    double mostRanMs = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (ping.running() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto windows = ping.shown();
        for (; windowsShown < windows.size(); ++windowsShown)
            std::printf("shown %.3f s \"%s\"\n", double(windows[windowsShown].mappedNs) / 1e9,
                        windows[windowsShown].title.c_str());
        const auto stalls = ping.stalls();
        for (; shown < stalls.size(); ++shown) {
            const auto &stall = stalls[shown];
            mostRanMs = std::max(mostRanMs, double(stall.ranNs) / 1e6);
            std::printf("stall %.3f s +%.1f ms%s, main thread on a core %.1f ms, waiting for one %.1f ms; "
                        "waiting for a core: the pinger %.1f ms, the program's X reader %.1f ms\n",
                        double(stall.sentNs) / 1e9,
                        double((stall.answeredNs ? stall.answeredNs : OutsidePing::monotonicNs()) - stall.sentNs) / 1e6,
                        stall.answeredNs ? "" : " (unanswered)", double(stall.ranNs) / 1e6,
                        double(stall.queuedNs) / 1e6, double(stall.pingerQueuedNs) / 1e6,
                        double(stall.readerQueuedNs) / 1e6);
        }
        std::fflush(stdout);
    }
    ping.stop();
    std::printf("worst %.1f ms, main thread at most %.1f ms on a core within one stall, %lld pings answered\n",
                ping.worstMs(), mostRanMs, static_cast<long long>(ping.answered()));
    return 0;
}
