#pragma once
// A recursive lock handed out in the order it was asked for. A thread that takes a lock for
// one step after another (a listing's requests, a run's batches) lets go between steps so
// others can have it; with a plain mutex the letting-go thread asks again at once and usually
// wins, and the thread waiting meanwhile (a switch's set-up, a tear-down, the archive
// question's answer) waits out the whole folder or run. Here the letting-go thread queues
// behind everyone already waiting, so "unlock, lock" is the way to give way.
//
// try_lock succeeds only when the lock is free and no one waits: a try never jumps the queue.
// Any thread. Not for fork children: a child must not take a lock its parent held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class FairLock
{
public:
    FairLock() = default;
    FairLock(const FairLock &) = delete;
    FairLock &operator=(const FairLock &) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // How many times the calling thread holds the lock (0 when it does not).
    int depth() const;
    // Whether another thread waits for the lock now.
    bool othersWaiting() const { return mWaiting.load() > 0; }

private:
    mutable std::mutex mState; // a leaf, held for the bookkeeping alone
    std::condition_variable mTurn;
    std::thread::id mOwner;     // mState
    int mDepth = 0;             // mState
    uint64_t mNextTicket = 0;   // mState: the ticket the next asker gets
    uint64_t mServing = 0;      // mState: the ticket whose turn it is
    std::atomic<int> mWaiting{0};
};
