#pragma once
// Locks that say their rule and check it every time. The window must never wait on a lock a
// worker may hold (shell/DataLocks.h lists them with who takes them), and a rule checked by a
// clock passes or fails by chance: a wait happens only on a loaded machine, or only for a
// phone that answers slowly. So each such lock is a WatchedLock that states how the main
// thread may take it (MainThreadUse), and debug and test builds check, on every take, whether
// it was contended or not:
// - the main thread takes a Never lock at all, or a TryOnly lock by a wait (lock(), a bounded
//   try): the main thread would wait whenever a worker holds it;
// - a thread holding a ShortHold lock does slow work under it: takes a lock that is not
//   ShortHold itself (the device lock means a device request, the others are held for runs)
//   or reaches a point marked slow (slowWork: file I/O we own). The main thread may wait for
//   a ShortHold lock, so every hold of it must be short by what its holder does, not by how
//   quickly a loaded machine happened to let it go;
// - the watched locks are taken in one order: each thread keeps the list of what it holds,
//   and a process-wide "taken after" graph (seeded with the documented order, declareOrder)
//   gets an edge for each blocking take under another lock. An edge that closes a cycle is an
//   inversion, reported at its first occurrence with both stacks, before the take can block.
// Each fault is noted in one process-wide list that tests read (tests/support/
// MainThreadLockCheck.h) and printed once per lock and kind. A release build has the plain
// lock and checks nothing.

#include <initializer_list>
#include <string>
#include <vector>

// How the main thread may take a watched lock: the table's rows of shell/DataLocks.h.
enum class MainThreadUse {
    Never,     // only workers take it (a category's load)
    TryOnly,   // the main thread only tries it: a worker holds it across slow work
    ShortHold, // the main thread may wait for it: no holder does slow work under it
};

namespace MainThreadLockWaits {

enum class Kind {
    MainThreadTake, // a take on the main thread that the lock's use forbids
    SlowWorkHeld,   // a ShortHold lock held across slow work
    OrderInversion, // two locks taken in both orders
};

struct Wait
{
    std::string lock;  // the lock's name
    Kind kind = Kind::MainThreadTake;
    std::string what;  // the fault in words
    std::string stack; // where it happened, innermost frame first
};

// Whether this build checks at all (debug and test builds).
bool watching();
// The faults noted since the last clear(). Any thread.
std::vector<Wait> noted();
void clear();
// The noted faults as text, one per fault with its stack, for a test's failure message.
std::string describe(const std::vector<Wait> &waits);

bool onMainThread();

// A point of slow work (file I/O, a device request): a fault when the calling thread holds a
// ShortHold lock. `what` names the work.
void slowWork(const char *what);

// The documented order: every lock named in a tier is taken before those of the next tiers.
// Locks are known by name, so an order may name a lock made later (a member's).
void declareOrder(std::initializer_list<std::initializer_list<const char *>> tiers);

// What a WatchedLock tells the checks. A lock is known by its name, so all instances of one
// member (every controller's device lock) keep one order.
struct LockRule
{
    const char *name;
    MainThreadUse use;
};
enum class Take { Wait, Try };
// Before a blocking take (lock(), a bounded try): the main thread's use, the order.
void willWait(const LockRule &rule);
// Once held (any take): the main thread's use of a try, slow work under a short hold, the
// thread's list of held locks.
void took(const LockRule &rule, Take take);
void released(const LockRule &rule);

} // namespace MainThreadLockWaits

#ifndef NDEBUG

#include <chrono>

template <class Mutex>
class WatchedLock
{
public:
    constexpr WatchedLock(const char *name, MainThreadUse use) : mRule{name, use} {}
    WatchedLock(const WatchedLock &) = delete;
    WatchedLock &operator=(const WatchedLock &) = delete;

    void lock()
    {
        MainThreadLockWaits::willWait(mRule);
        mMutex.lock();
        MainThreadLockWaits::took(mRule, MainThreadLockWaits::Take::Wait);
    }
    bool try_lock()
    {
        if (!mMutex.try_lock())
            return false;
        MainThreadLockWaits::took(mRule, MainThreadLockWaits::Take::Try);
        return true;
    }
    // A bounded wait is still a wait.
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period> &limit)
    {
        MainThreadLockWaits::willWait(mRule);
        if (!mMutex.try_lock_for(limit))
            return false;
        MainThreadLockWaits::took(mRule, MainThreadLockWaits::Take::Wait);
        return true;
    }
    void unlock()
    {
        MainThreadLockWaits::released(mRule);
        mMutex.unlock();
    }
    const char *name() const { return mRule.name; }
    // The underlying lock, for what it offers beyond locking (a fair lock's waiters).
    const Mutex &inner() const { return mMutex; }

private:
    Mutex mMutex;
    const MainThreadLockWaits::LockRule mRule;
};

#else

template <class Mutex>
class WatchedLock : public Mutex
{
public:
    constexpr WatchedLock(const char *name, MainThreadUse) : mName(name) {}
    const char *name() const { return mName; }
    const Mutex &inner() const { return *this; }

private:
    const char *mName;
};

#endif
