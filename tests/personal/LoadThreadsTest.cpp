// The quit's wait for the load threads lasts to each thread's very end: what the thread's exit
// frees (here, like Qt's per-thread data, an object of the thread's own) is gone before the
// wait returns and the program frees what that uses.

#include "personal/LoadThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> gWaitReturned{false};
std::atomic<bool> gThreadDataFreed{false};

// Frees slowly at the thread's exit, after the work has returned: until the waiter returned,
// or 2 s at most (a wait that lasts to the thread's end returns only after it).
struct ThreadData
{
    ~ThreadData()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!gWaitReturned.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gThreadDataFreed.store(true);
    }
};

} // namespace

TEST(LoadThreads, TheQuitsWaitLastsToTheThreadsEnd)
{
    auto threads = std::make_shared<LoadThreads>();
    // Threads that ended long ago are no wait of the quit's.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(LoadThreads::start(threads, "test", [] {}));

    ASSERT_TRUE(LoadThreads::start(threads, "test", [] {
        thread_local ThreadData data;
        (void)data;
    }));
    const bool idle = threads->waitUntilIdle();
    const bool freedBeforeTheWaitReturned = gThreadDataFreed.load();
    gWaitReturned.store(true);
    EXPECT_TRUE(idle);
    EXPECT_TRUE(freedBeforeTheWaitReturned);
    EXPECT_EQ(LoadThreads::stragglers(), 0);
}
