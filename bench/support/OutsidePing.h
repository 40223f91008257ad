#pragma once
// How long a program leaves its windows unanswered, measured from outside it: a window
// manager's ping (_NET_WM_PING) sent to one of its windows every few milliseconds. The
// program's event loop answers each ping when it comes to it (the toolkit sends it back to the
// root window), so a late answer is the main thread held for that long, by a lock, by work or
// by anything else. The X server answers nothing here on the program's behalf, and the program
// owns no part of the clock: the figure is what a person at the window sees.
//
// One ping is out at a time; the next goes `intervalMs` after the last was sent, or at once
// when its answer came later than that, so a stall of D shows as a round trip of at least
// D - intervalMs. Owns its own X connection and a thread; every read is thread-safe.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class OutsidePing
{
public:
    struct Stall
    {
        int64_t sentNs = 0;     // CLOCK_MONOTONIC, as perf's -k mono and /proc show it
        int64_t answeredNs = 0; // 0: not answered by the time pinging stopped
    };

    // Pings `window` (a top-level window of the program) on `display`; round trips longer than
    // `stallMs` are kept as stalls.
    OutsidePing(const std::string &display, uint32_t window, int intervalMs = 5, int stallMs = 20);
    ~OutsidePing();
    OutsidePing(const OutsidePing &) = delete;
    OutsidePing &operator=(const OutsidePing &) = delete;

    // False when the display could not be reached, once the window stopped answering (it went,
    // or the program did) and after stop().
    bool running() const { return mThread.joinable() && !mEnded.load(); }
    // The longest round trip so far in ms, a ping still unanswered counting up to now.
    double worstMs() const;
    std::vector<Stall> stalls() const;
    int64_t answered() const { return mAnswered.load(); }
    // Ends pinging; the figures stay.
    void stop();

    static int64_t monotonicNs();

private:
    void run(void *connection, uint32_t root);

    uint32_t mWindow;
    int mIntervalMs;
    int mStallMs;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mEnded{false};
    std::atomic<int64_t> mAnswered{0};
    std::atomic<int64_t> mWorstNs{0};
    std::atomic<int64_t> mOutstandingSinceNs{0};
    mutable std::mutex mStallsLock;
    std::vector<Stall> mStalls;
    std::thread mThread;
};
