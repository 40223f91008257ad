#include "device/DeviceLock.h"

#include <thread>

bool DeviceLock::runOrPutOff(std::function<void()> work)
{
    std::unique_lock held(*this, std::try_to_lock);
    if (held.owns_lock()) {
        work();
        return true;
    }
    std::lock_guard guard(mPutOffLock);
    mPutOff.push_back(std::move(work));
    mPutOffCount.fetch_add(1);
    return false;
}

void DeviceLock::runPutOff()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard guard(mPutOffLock);
        work.swap(mPutOff);
        mPutOffCount.fetch_sub(int(work.size()));
    }
    // In the order it was put off: a switch's tear-down before the next one's.
    for (std::function<void()> &step : work)
        step();
}

void DeviceLock::giveWay(int limitMs) const
{
    // Asked before every request of a listing: the clock is read only when someone waits.
    if (mWaiting.load() == 0)
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (mWaiting.load() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}
