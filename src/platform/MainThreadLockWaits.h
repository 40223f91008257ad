#pragma once
// Locks that tell on the main thread. The window must never wait on a lock a worker may hold
// (shell/DataLocks.h lists them), and a wait that happens only on a loaded machine, or only
// for a phone that answers slowly, is easily missed by a clock. So in debug and test builds
// each such lock notes every wait of the main thread longer than kNotedWaitMs, with the
// lock's name and the waiting stack, in one process-wide list that tests read. A release
// build has the plain lock and notes nothing.
//
// WatchedLock<Mutex> is a Mutex with a name: lock() first tries; only when that fails on the
// main thread is the wait timed. Other threads lock as they would the plain mutex. A lock the
// main thread may only try (MainThreadUse::TryOnly: one a worker holds for a whole session)
// notes any wait of the main thread, however short: such a worker lets go soon after it is
// cancelled, so a clock would miss a wait that the next phone, slower to answer, makes long.

#include <chrono>
#include <string>
#include <vector>

namespace MainThreadLockWaits {

// Waits up to this long are the cost of a worker's short hold (one request, one statement),
// stretched by a loaded machine's scheduling; the roads this catches waited out a whole folder
// or a whole run: hundreds of ms to minutes.
constexpr int kNotedWaitMs = 20;

struct Wait
{
    std::string lock;  // the lock's name
    double ms = 0;     // how long the main thread waited
    std::string stack; // where it waited, innermost frame first
};

// Whether this build notes waits at all (debug and test builds).
bool watching();
// The waits noted since the last clear(). Any thread.
std::vector<Wait> noted();
void clear();
// The noted waits as text, one per wait with its stack, for a test's failure message.
std::string describe(const std::vector<Wait> &waits);

// Called by WatchedLock when the main thread waited `waited` for `lock`.
void note(const char *lock, std::chrono::steady_clock::duration waited);
bool onMainThread();

} // namespace MainThreadLockWaits

// How the main thread may take a watched lock: waiting a short while (a worker's single
// request or batch), or only by a try (a worker holds it for a whole session).
enum class MainThreadUse { ShortWaits, TryOnly };

#ifndef NDEBUG

template <class Mutex>
class WatchedLock
{
public:
    explicit constexpr WatchedLock(const char *name, MainThreadUse use = MainThreadUse::ShortWaits)
        : mName(name), mUse(use)
    {}
    WatchedLock(const WatchedLock &) = delete;
    WatchedLock &operator=(const WatchedLock &) = delete;

    void lock()
    {
        if (mMutex.try_lock())
            return;
        if (!MainThreadLockWaits::onMainThread()) {
            mMutex.lock();
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        mMutex.lock();
        noteIfLong(std::chrono::steady_clock::now() - start);
    }
    bool try_lock() { return mMutex.try_lock(); }
    // A bounded wait is still a wait: the main thread's is noted as well.
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period> &limit)
    {
        if (mMutex.try_lock())
            return true;
        const auto start = std::chrono::steady_clock::now();
        const bool locked = mMutex.try_lock_for(limit);
        if (MainThreadLockWaits::onMainThread())
            noteIfLong(std::chrono::steady_clock::now() - start);
        return locked;
    }
    void unlock() { mMutex.unlock(); }
    const char *name() const { return mName; }

private:
    void noteIfLong(std::chrono::steady_clock::duration waited)
    {
        if (mUse == MainThreadUse::TryOnly || waited > std::chrono::milliseconds(MainThreadLockWaits::kNotedWaitMs))
            MainThreadLockWaits::note(mName, waited);
    }

    Mutex mMutex;
    const char *mName;
    MainThreadUse mUse;
};

#else

template <class Mutex>
class WatchedLock : public Mutex
{
public:
    explicit constexpr WatchedLock(const char *name, MainThreadUse = MainThreadUse::ShortWaits) : mName(name) {}
    const char *name() const { return mName; }

private:
    const char *mName;
};

#endif
