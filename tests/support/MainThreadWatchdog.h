#pragma once
// A timer on the main thread whose lateness a window test reads: while the test turns the
// event loop, every tick notes how much later than asked it ran. A main thread that waits on
// a lock (or works for long) shows as one late tick as long as the wait. Main thread only.
//
// What a tick was late while the main thread stood ready and only waited for a core is not
// counted: on a machine busy with other work that wait is the machine's, not the program's
// (it made 1 s bounds read 1.0-1.3 s at a load of 45 on 8 cores). The main thread's own work
// and its waits on anything else (a lock, the disk, a reply) are counted whole. The kernel's
// per-thread scheduler figures say how long it waited for a core; where they cannot be read,
// the whole lateness counts.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

class MainThreadWatchdog
{
public:
    explicit MainThreadWatchdog(int intervalMs = 10)
        : mIntervalMs(intervalMs)
    {
        mTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            const qint64 now = mClock.elapsed();
            const qint64 queued = queuedForACoreMs();
            const qint64 onCore = onACoreMs();
            mWorstOnCoreMs = std::max(mWorstOnCoreMs, onCore - mLastOnCoreMs);
            mLastOnCoreMs = onCore;
            const qint64 late = now - mLastTickMs - mIntervalMs;
            mWorstLateMs = std::max(mWorstLateMs, late - std::max<qint64>(0, queued - mLastQueuedMs));
            mWorstWallLateMs = std::max(mWorstWallLateMs, late);
            mLastTickMs = now;
            mLastQueuedMs = queued;
        });
        mClock.start();
        mLastQueuedMs = queuedForACoreMs();
        mLastOnCoreMs = onACoreMs();
        mTimer.start(mIntervalMs);
    }

    // The longest the timer ran late since the watchdog started or was last reset, in ms,
    // less what the main thread waited for a core meanwhile. A wait still going on counts
    // from the next tick: read it after turning the event loop.
    qint64 worstLateMs() const { return mWorstLateMs; }
    // The same by the wall clock, waits for a core included (for a failure's message).
    qint64 worstWallLateMs() const { return mWorstWallLateMs; }
    // The most processor time the main thread used between two ticks, in ms: its own work in
    // one hold, which neither the machine's other work nor a wait stretches. 0 where the kernel
    // does not say.
    qint64 worstOnCoreMs() const { return mWorstOnCoreMs; }
    // Turns the event loop 50 ms, so that a hold that has just ended is seen (it shows at the
    // next tick only): before reading, where the waited-for condition held at once.
    static void letTicksIn()
    {
        QElapsedTimer turning;
        turning.start();
        while (turning.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The ticks seen from now on only.
    void reset()
    {
        mWorstLateMs = 0;
        mWorstWallLateMs = 0;
        mWorstOnCoreMs = 0;
        mLastTickMs = mClock.elapsed();
        mLastQueuedMs = queuedForACoreMs();
        mLastOnCoreMs = onACoreMs();
    }

private:
    // The calling thread's scheduler figures, in ns: time on a core, and time it stood ready
    // to run without one; zeros when the kernel does not say.
    static std::pair<unsigned long long, unsigned long long> schedstat()
    {
        FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
        if (!file)
            return {0, 0};
        unsigned long long onCore = 0, queued = 0;
        const bool read = std::fscanf(file, "%llu %llu", &onCore, &queued) == 2;
        std::fclose(file);
        return read ? std::pair{onCore, queued} : std::pair{0ull, 0ull};
    }
    // How long the calling thread has stood ready to run without a core, in all (ms).
    static qint64 queuedForACoreMs() { return qint64(schedstat().second / 1000000); }
    // How long the calling thread has run on a core, in all (ms).
    static qint64 onACoreMs() { return qint64(schedstat().first / 1000000); }

    int mIntervalMs;
    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLastTickMs = 0;
    qint64 mLastQueuedMs = 0;
    qint64 mLastOnCoreMs = 0;
    qint64 mWorstOnCoreMs = 0;
    qint64 mWorstLateMs = 0;
    qint64 mWorstWallLateMs = 0;
};
