#include "personal/LoadThreads.h"

#include "device/DeviceTimings.h"
#include "shell/VarnekLogger.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> gStragglers{0};

} // namespace

void LoadThreads::enter()
{
    std::lock_guard lock(mLock);
    ++mRunning;
    if (mAbandoned)
        gStragglers.fetch_add(1);
}

void LoadThreads::leave()
{
    {
        std::lock_guard lock(mLock);
        --mRunning;
        if (mAbandoned)
            gStragglers.fetch_sub(1);
    }
    mIdle.notify_all();
}

bool LoadThreads::waitUntilIdle()
{
    std::unique_lock lock(mLock);
    if (mAbandoned)
        return mRunning == 0;
    const auto limit = std::chrono::milliseconds(deviceTimings().quitLoadsWaitMs.load());
    if (mIdle.wait_for(lock, limit, [this] { return mRunning == 0; }))
        return true;
    mAbandoned = true;
    gStragglers.fetch_add(mRunning);
    VarnekLog("%d load threads still run after %lld ms; what they use is kept until the process ends", mRunning,
              static_cast<long long>(limit.count()));
    return false;
}

int LoadThreads::stragglers()
{
    return gStragglers.load();
}

bool LoadThreads::start(const std::shared_ptr<LoadThreads> &threads, const char *what, std::function<void()> work)
{
    threads->enter();
    try {
        std::thread([threads, work = std::move(work)] {
            work();
            threads->leave();
        }).detach();
        return true;
    } catch (const std::system_error &failure) {
        VarnekLog("Could not start the %s thread: %s", what, failure.what());
        threads->leave();
        return false;
    }
}
