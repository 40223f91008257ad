#include "device/DeviceTurn.h"

#include "device/DeviceLock.h"
#include "device/DeviceTimings.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <mutex>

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
