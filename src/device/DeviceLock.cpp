#include "device/DeviceLock.h"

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
