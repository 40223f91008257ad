#pragma once
// The device lock (AppController::mLock): every request to the device is made under it. A
// worker holds it for one request at a time (a transfer for one buffer once a tear-down asks
// it to end), so the main thread's single requests wait at most that long; the main thread
// never waits for it at all to end a device's connections (a switch, an unplug, a quit): that
// work is put off, and the next thread to take the lock does it before anything else, so no
// request can reach a connection the tear-down was to close. A worker is started to take the
// lock in case no other thread does soon.
//
// Recursive: file operations nest. Fair (platform/FairLock.h): a thread that takes it for one
// request after another (a listing) lets go between requests, and a set-up or a tear-down
// waiting meanwhile has it next. Watched: the main thread only ever tries it, which debug and
// test builds check (platform/MainThreadLockWaits.h).

#include "platform/FairLock.h"
#include "platform/MainThreadLockWaits.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class DeviceLock
{
public:
    DeviceLock() = default;
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    void lock()
    {
        mMutex.lock();
        took();
    }
    bool try_lock()
    {
        if (!mMutex.try_lock())
            return false;
        took();
        return true;
    }
    void unlock()
    {
        --mDepth;
        mMutex.unlock();
    }

    // Runs `work` under the lock now when it is free; otherwise leaves it to the next thread
    // that takes the lock, and returns at once. False when the work was put off.
    bool runOrPutOff(std::function<void()> work);
    // Whether work is waiting for the lock.
    bool workPutOff() const { return mPutOffCount.load() > 0; }

private:
    // The first hold of a thread does what was put off before anything else.
    void took()
    {
        if (++mDepth == 1 && mPutOffCount.load() > 0)
            runPutOff();
    }
    void runPutOff();

    WatchedLock<FairLock> mMutex{"the device lock (mLock)", MainThreadUse::TryOnly};
    int mDepth = 0; // written by the holder alone
    std::mutex mPutOffLock; // a leaf, never held across the work
    std::vector<std::function<void()>> mPutOff; // mPutOffLock
    std::atomic<int> mPutOffCount{0};
};
