#include "device/DeviceLock.h"

#include "device/DeviceTimings.h"
#include "device/DeviceTurn.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>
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

// DeviceTurn: the main thread's own requests wait their turn on the event loop.
namespace {

// Often enough that a copy starts as soon as the phone's answer lets the lock go.
constexpr int kTryEveryMs = 25;
// A holder's request ends by the reply bound from its start; this covers the scheduling.
constexpr int kMarginMs = 1000;

} // namespace

bool DeviceTurn::run(DeviceLock &lock, QObject *context, std::function<void()> work, std::function<void()> busy)
{
    if (std::unique_lock held(lock, std::try_to_lock); held.owns_lock()) {
        work();
        return true;
    }
    auto *timer = new QTimer(context);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(timer, &QTimer::timeout, context, [timer, waited, &lock, work = std::move(work), busy = std::move(busy)] {
        std::unique_lock held(lock, std::try_to_lock);
        if (!held.owns_lock() && waited->elapsed() < deviceTimings().deviceReplyMs.load() + kMarginMs)
            return;
        // Stopped first: the work may turn the event loop (a sheet), which must not try again.
        timer->stop();
        timer->deleteLater();
        if (held.owns_lock())
            work();
        else
            busy();
    });
    timer->start(kTryEveryMs);
    return false;
}
