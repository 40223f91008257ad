// The fair lock: a thread that lets go and asks again at once queues behind the threads that
// waited meanwhile, however quick it is; a try never jumps that queue.

#include "platform/FairLock.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

void waitForWaiters(const FairLock &lock)
{
    while (!lock.othersWaiting())
        std::this_thread::yield();
}

} // namespace

// A worker takes the lock for one step after another, letting go between steps, as a listing
// does with its requests and a run with its batches. Each thread that waited for a step's end
// has the lock before the worker's next step.
TEST(FairLock, AThreadThatAsksAgainAtOnceQueuesBehindTheWaiters)
{
    FairLock lock;
    std::vector<int> order; // written under the lock
    lock.lock();
    std::thread waiter([&] {
        std::lock_guard held(lock);
        order.push_back(1);
    });
    waitForWaiters(lock);
    // The try of the main thread's road: free or not, it never goes before the waiter.
    std::thread trier([&] {
        std::unique_lock tried(lock, std::try_to_lock);
        EXPECT_FALSE(tried.owns_lock());
    });
    trier.join();
    order.push_back(0);
    lock.unlock();
    lock.lock(); // at once, as the next step
    order.push_back(0);
    lock.unlock();
    waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 0}));
}

// Recursive for its holder, whose depth it counts; free again once every hold is let go.
TEST(FairLock, NestedHoldsOfOneThread)
{
    FairLock lock;
    EXPECT_EQ(lock.depth(), 0);
    lock.lock();
    ASSERT_TRUE(lock.try_lock());
    lock.lock();
    EXPECT_EQ(lock.depth(), 3);
    std::thread([&] {
        EXPECT_EQ(lock.depth(), 0);
        EXPECT_FALSE(lock.try_lock());
    }).join();
    lock.unlock();
    lock.unlock();
    lock.unlock();
    std::thread([&] {
        ASSERT_TRUE(lock.try_lock());
        lock.unlock();
    }).join();
}

// Many threads taking it step after step: every step is alone under the lock, and each
// thread's steps all happen.
TEST(FairLock, ManyThreadsStepAfterStep)
{
    FairLock lock;
    int inside = 0, steps = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                std::lock_guard held(lock);
                EXPECT_EQ(++inside, 1);
                ++steps;
                --inside;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(steps, 8 * 500);
}
