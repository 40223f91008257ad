#pragma once
// A timer on the main thread whose lateness a window test reads: while the test turns the
// event loop, every tick notes how much later than asked it ran. A main thread that waits on
// a lock (or works for long) shows as one late tick as long as the wait. Main thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

class MainThreadWatchdog
{
public:
    explicit MainThreadWatchdog(int intervalMs = 10)
        : mIntervalMs(intervalMs)
    {
        mTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            const qint64 now = mClock.elapsed();
            mWorstLateMs = std::max(mWorstLateMs, now - mLastTickMs - mIntervalMs);
            mLastTickMs = now;
        });
        mClock.start();
        mTimer.start(mIntervalMs);
    }

    // The longest the timer ran late since the watchdog started or was last reset, in ms. A
    // wait still going on counts from the next tick: read it after turning the event loop.
    qint64 worstLateMs() const { return mWorstLateMs; }
    // The ticks seen from now on only.
    void reset()
    {
        mWorstLateMs = 0;
        mLastTickMs = mClock.elapsed();
    }

private:
    int mIntervalMs;
    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLastTickMs = 0;
    qint64 mWorstLateMs = 0;
};
