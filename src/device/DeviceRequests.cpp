#include "device/DeviceRequests.h"

#include "device/AppController.h"
#include "device/FileAccessSupport.h"
#include "platform/QueuedCall.h"
#include "shell/VarnekLogger.h"

#include <QMetaObject>
#include <QScopeGuard>

#include <deque>
#include <mutex>

namespace {

struct Asked
{
    std::function<void()> onWorker;
    std::function<void()> onMain;
    std::function<void()> settle;
    AskedFor asked;
};

} // namespace

struct DeviceRequests::Queue
{
    std::mutex mutex;
    std::deque<Asked> asked; // mutex
    bool working = false;    // mutex: a worker runs the queue
    bool gone = false;       // main thread only: the owner went
};

DeviceRequests::DeviceRequests(AppController &device) : mDevice(device), mQueue(std::make_shared<Queue>()) {}

DeviceRequests::~DeviceRequests()
{
    mQueue->gone = true;
}

void DeviceRequests::enqueue(const AskedFor &asked, std::function<void()> onWorker, std::function<void()> onMain,
                             std::function<void()> settle)
{
    AppController *device = &mDevice;
    const std::shared_ptr<Queue> queue = mQueue;
    const auto applyOnMain = [device, queue](Asked done) {
        // The controller's context goes with it, and with it every answer not yet applied.
        QMetaObject::invokeMethod(device->mainContext(), QueuedCall([device, queue, done = std::move(done)] {
            if (queue->gone)
                return;
            if (done.settle)
                done.settle();
            // A result about one phone (or one connection of it) never lands on the next.
            if (done.asked.stillCurrent(*device))
                done.onMain();
        }), Qt::QueuedConnection);
    };
    {
        std::lock_guard lock(queue->mutex);
        queue->asked.push_back({std::move(onWorker), std::move(onMain), std::move(settle), asked});
        if (queue->working)
            return;
        queue->working = true;
    }
    const bool started = mDevice.runOnDeviceWorker([device, queue, applyOnMain] {
        for (;;) {
            Asked next;
            {
                std::lock_guard lock(queue->mutex);
                if (queue->asked.empty()) {
                    queue->working = false;
                    return;
                }
                next = std::move(queue->asked.front());
                queue->asked.pop_front();
            }
            if (next.asked.phone.isEmpty() || !next.asked.stillCurrent(*device)) {
                VarnekLog("DeviceRequests: asked of %s (connection %d), which is no longer the chosen one: refused",
                          qUtf8Printable(next.asked.phone), next.asked.device);
            } else {
                FileAccess::beginTransferIn(next.asked);
                const auto unpinned = qScopeGuard([] { FileAccess::endTransferIn(); });
                next.onWorker();
            }
            next.onWorker = nullptr;
            applyOnMain(std::move(next));
        }
    });
    if (started)
        return;
    VarnekLog("DeviceRequests: no worker; the commands asked fail");
    std::deque<Asked> failed;
    {
        std::lock_guard lock(queue->mutex);
        failed.swap(queue->asked);
        queue->working = false;
    }
    for (Asked &each : failed)
        applyOnMain(std::move(each));
}
