#pragma once
// The check of the rule that the window never waits on a lock a worker may hold, made by the
// locks themselves on every take (platform/MainThreadLockWaits.h): a take of a lock the main
// thread may not wait for, or slow work under a lock it may, fails the test whether or not a
// worker held the lock at the time. No clock, so neither a loaded machine nor a quick one
// makes it pass or fail by chance. Main thread.

#include "platform/MainThreadLockWaits.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

// Fails the running test when a lock's rule was broken since the last clear, naming each
// lock and where; then clears.
inline void expectNoMainThreadLockWaits()
{
    const std::vector<MainThreadLockWaits::Wait> waits = MainThreadLockWaits::noted();
    EXPECT_TRUE(waits.empty()) << MainThreadLockWaits::describe(waits);
    MainThreadLockWaits::clear();
}

// Clears the noted faults for its scope and checks at its end that none came.
struct MainThreadLockCheck
{
    MainThreadLockCheck() { MainThreadLockWaits::clear(); }
    ~MainThreadLockCheck() { expectNoMainThreadLockWaits(); }
    MainThreadLockCheck(const MainThreadLockCheck &) = delete;
    MainThreadLockCheck &operator=(const MainThreadLockCheck &) = delete;
};

// Holds `lock` on a thread of its own, as a worker of the program would, from its making (it
// returns once the lock is held) until release() or its end. A test that needs a lock held
// while the window works holds it here: the main thread may not take the program's long-hold
// locks by a wait, a test's included.
template <class Lock>
class HeldByAWorker
{
public:
    explicit HeldByAWorker(Lock &lock)
        : mHolder([this, &lock] {
              std::unique_lock held(lock);
              mHeld.set_value();
              mRelease.get_future().wait();
          })
    {
        mHeld.get_future().wait();
    }
    ~HeldByAWorker() { release(); }
    HeldByAWorker(const HeldByAWorker &) = delete;
    HeldByAWorker &operator=(const HeldByAWorker &) = delete;

    void release()
    {
        if (!mHolder.joinable())
            return;
        mRelease.set_value();
        mHolder.join();
    }

private:
    std::promise<void> mHeld, mRelease;
    std::thread mHolder;
};
