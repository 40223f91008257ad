#pragma once
// The check of the rule that the window never waits on a lock a worker may hold, made by the
// locks themselves (platform/MainThreadLockWaits.h): no clock, so neither a loaded machine nor a
// quick one makes it pass or fail by chance. Main thread.

#include "platform/MainThreadLockWaits.h"

#include <gtest/gtest.h>

// Fails the running test when the main thread waited on a watched lock since the last
// clear, naming each lock and where the main thread waited; then clears.
inline void expectNoMainThreadLockWaits()
{
    const std::vector<MainThreadLockWaits::Wait> waits = MainThreadLockWaits::noted();
    EXPECT_TRUE(waits.empty()) << MainThreadLockWaits::describe(waits);
    MainThreadLockWaits::clear();
}

// Clears the noted waits for its scope and checks at its end that none came.
struct MainThreadLockCheck
{
    MainThreadLockCheck() { MainThreadLockWaits::clear(); }
    ~MainThreadLockCheck() { expectNoMainThreadLockWaits(); }
    MainThreadLockCheck(const MainThreadLockCheck &) = delete;
    MainThreadLockCheck &operator=(const MainThreadLockCheck &) = delete;
};
