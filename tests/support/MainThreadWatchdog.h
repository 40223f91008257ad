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

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>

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
            const qint64 late = now - mLastTickMs - mIntervalMs;
            mWorstLateMs = std::max(mWorstLateMs, late - std::max<qint64>(0, queued - mLastQueuedMs));
            mWorstWallLateMs = std::max(mWorstWallLateMs, late);
            mLastTickMs = now;
            mLastQueuedMs = queued;
        });
        mClock.start();
        mLastQueuedMs = queuedForACoreMs();
        mTimer.start(mIntervalMs);
    }

    // The longest the timer ran late since the watchdog started or was last reset, in ms,
    // less what the main thread waited for a core meanwhile. A wait still going on counts
    // from the next tick: read it after turning the event loop.
    qint64 worstLateMs() const { return mWorstLateMs; }
    // The same by the wall clock, waits for a core included (for a failure's message).
    qint64 worstWallLateMs() const { return mWorstWallLateMs; }
    // The ticks seen from now on only.
    void reset()
    {
        mWorstLateMs = 0;
        mWorstWallLateMs = 0;
        mLastTickMs = mClock.elapsed();
        mLastQueuedMs = queuedForACoreMs();
    }

private:
    // How long the calling thread has stood ready to run without a core, in all (ms); 0 when
    // the kernel does not say.
    static qint64 queuedForACoreMs()
    {
        FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
        if (!file)
            return 0;
        unsigned long long onCore = 0, queued = 0;
        const bool read = std::fscanf(file, "%llu %llu", &onCore, &queued) == 2;
        std::fclose(file);
        return read ? qint64(queued / 1000000) : 0;
    }

    int mIntervalMs;
    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLastTickMs = 0;
    qint64 mLastQueuedMs = 0;
    qint64 mWorstLateMs = 0;
    qint64 mWorstWallLateMs = 0;
};
