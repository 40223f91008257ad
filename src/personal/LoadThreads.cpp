#include "personal/LoadThreads.h"

#include "device/DeviceTimings.h"
#include "shell/VarnekLogger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

namespace {

std::atomic<int> gStragglers{0};

// What a started thread runs, handed over to it whole.
struct Started
{
    std::shared_ptr<LoadThreads> threads;
    std::function<void()> work;
};

void *runStarted(void *argument)
{
    std::unique_ptr<Started> started(static_cast<Started *>(argument));
    started->work();
    // What the work holds goes while it is still counted.
    started->work = nullptr;
    const std::shared_ptr<LoadThreads> threads = std::move(started->threads);
    started.reset();
    threads->leave();
    return nullptr;
}

// `timeout` from now, on the clock pthread_timedjoin_np reads.
timespec realtimeIn(std::chrono::nanoseconds timeout)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long total = now.tv_nsec + std::max<long long>(0, timeout.count());
    now.tv_sec += static_cast<time_t>(total / 1000000000LL);
    now.tv_nsec = static_cast<long>(total % 1000000000LL);
    return now;
}

} // namespace

LoadThreads::~LoadThreads()
{
    // The last holder may be one of the threads itself: none is waited for here.
    for (pthread_t thread : mStarted)
        ::pthread_detach(thread);
}

void LoadThreads::collectEnded()
{
    std::erase_if(mStarted, [](pthread_t thread) { return ::pthread_tryjoin_np(thread, nullptr) == 0; });
}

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
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (mIdle.wait_until(lock, deadline, [this] { return mRunning == 0; })) {
        // Left, and maybe still ending: each is waited for to its end, within the same limit.
        std::vector<pthread_t> ending = std::exchange(mStarted, {});
        lock.unlock();
        bool ended = true;
        for (pthread_t thread : ending) {
            const timespec until = realtimeIn(deadline - std::chrono::steady_clock::now());
            if (::pthread_timedjoin_np(thread, nullptr, &until) != 0) {
                ::pthread_detach(thread);
                ended = false;
            }
        }
        if (ended)
            return true;
        lock.lock();
        mAbandoned = true;
        // Never leaves by itself: nothing it may still use is freed.
        gStragglers.fetch_add(1);
        VarnekLog("a load thread was still ending after %lld ms; what it uses is kept until the process ends",
                  static_cast<long long>(limit.count()));
        return false;
    }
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
    auto started = std::make_unique<Started>(Started{threads, std::move(work)});
    std::unique_lock lock(threads->mLock);
    threads->collectEnded();
    pthread_t thread {};
    if (const int error = ::pthread_create(&thread, nullptr, runStarted, started.get())) {
        lock.unlock();
        VarnekLog("Could not start the %s thread: %s", what, std::strerror(error));
        // Back as before: the caller undoes its own marks.
        threads->leave();
        return false;
    }
    started.release();
    // Once a quit gave up on this list, nobody waits for its threads again.
    if (threads->mAbandoned)
        ::pthread_detach(thread);
    else
        threads->mStarted.push_back(thread);
    return true;
}
