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
//
// Given the program's process id, each stall also tells what its main thread did meanwhile,
// from the kernel's own account of it (/proc/<pid>/task/<pid>/schedstat): how long it ran on a
// core (the program's work), how long it was ready but waited for a core (the machine's load),
// and so how long it slept (a lock, a reply, a file); given the X server's process, the same
// of the server, and always the pinging thread's own wait for a core, which the round trip
// holds too, and the wait of the program's thread that reads its X events (Qt's), which hands
// the ping to the main thread. Every top-level window mapped while
// pinging is noted with its title, so a stall can be placed among what the person saw.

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
        int64_t ranNs = -1;     // the main thread on a core meanwhile; -1: not known
        int64_t queuedNs = -1;  // the main thread ready, waiting for a core meanwhile
        int64_t serverRanNs = -1;    // the X server on a core meanwhile (its work for every client)
        int64_t serverQueuedNs = -1; // the X server ready, waiting for a core meanwhile
        int64_t pingerQueuedNs = -1; // this pinging thread ready, waiting for a core meanwhile
        int64_t readerQueuedNs = -1; // the program's X event reader ready, waiting for a core
    };
    struct Shown
    {
        int64_t mappedNs = 0; // when this client heard of it
        std::string title;
    };

    // Pings `window` (a top-level window of the program) on `display`; round trips longer than
    // `stallMs` are kept as stalls. `pid` > 0: the program's process, whose main thread's time
    // each stall accounts for; `serverPid` > 0: the X server's process (one thread), whose wait
    // for a core holds every ping and answer it passes on.
    OutsidePing(const std::string &display, uint32_t window, int intervalMs = 5, int stallMs = 20, int64_t pid = 0,
                int64_t serverPid = 0);
    ~OutsidePing();
    OutsidePing(const OutsidePing &) = delete;
    OutsidePing &operator=(const OutsidePing &) = delete;

    // False when the display could not be reached, once the window stopped answering (it went,
    // or the program did) and after stop().
    bool running() const { return mThread.joinable() && !mEnded.load(); }
    // The longest round trip so far in ms, a ping still unanswered counting up to now.
    double worstMs() const;
    std::vector<Stall> stalls() const;
    std::vector<Shown> shown() const;
    int64_t answered() const { return mAnswered.load(); }
    // Ends pinging; the figures stay.
    void stop();

    static int64_t monotonicNs();

private:
    void run(void *connection, uint32_t root);
    void noteMapped(void *connection, uint32_t window, int64_t mappedNs);
    // A thread's time on a core and waiting for one so far (its schedstat file), ns; false
    // when not known.
    static bool threadTimes(int schedstat, int64_t &ranNs, int64_t &queuedNs);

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
    std::vector<Shown> mShown;
    int mSchedstat = -1;
    int mServerSchedstat = -1;
    int mReaderSchedstat = -1;
    std::thread mThread;
};
