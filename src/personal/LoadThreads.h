#pragma once
// The load threads of a list that use the device controller. They run detached, so at quit
// the list waits here until none is left, before the controller may be destroyed under them.
// Held by shared pointer: a thread may outlive the list that started it.

#include <condition_variable>
#include <mutex>

class LoadThreads
{
public:
    // Before a thread is started; `leave` once it no longer uses the controller, or when it
    // could not be started.
    void enter()
    {
        std::lock_guard lock(mLock);
        ++mRunning;
    }
    void leave()
    {
        {
            std::lock_guard lock(mLock);
            --mRunning;
        }
        mIdle.notify_all();
    }
    void waitUntilIdle()
    {
        std::unique_lock lock(mLock);
        mIdle.wait(lock, [this] { return mRunning == 0; });
    }

private:
    std::mutex mLock;
    std::condition_variable mIdle;
    int mRunning = 0; // mLock
};
