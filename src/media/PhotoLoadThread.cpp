#include "media/PhotoLoadThread.h"

#include "media/iPhotoDataController.h"
#include "shell/VarnekLogger.h"

#include <chrono>
#include <system_error>
#include <thread>

struct PhotoLoadThread::State
{
    mutable std::mutex mutex;
    std::condition_variable ended;
    quint64 running = 0; // token of the load that counts as running; 0: none
    int generation = 0;  // the device generation it loads
    quint64 nextToken = 0;
    bool stopping = false;
};

std::atomic<int> PhotoLoadThread::stopWaitMs{10000};

PhotoLoadThread::PhotoLoadThread() : mState(std::make_shared<State>()) {}

PhotoLoadThread::~PhotoLoadThread() = default;

PhotoLoadThread::Start PhotoLoadThread::start(iPhotoDataController *controller, int generation)
{
    if (!controller)
        return Start::NoThread;
    quint64 token = 0;
    {
        std::lock_guard lock(mState->mutex);
        // A load of another device is stale: it publishes nothing and stops at its next
        // look, so it holds back no load of this one.
        if (mState->running && mState->generation == generation)
            return Start::AlreadyRunning;
        token = ++mState->nextToken;
        mState->running = token;
        mState->generation = generation;
    }
    std::shared_ptr<State> state = mState;
    std::function<void()> load = controller->photoLoad(generation);
    try {
        std::thread([state, load = std::move(load), token] {
            load();
            std::lock_guard lock(state->mutex);
            if (state->running == token)
                state->running = 0;
            state->ended.notify_all();
        }).detach();
    } catch (const std::system_error &error) {
        VarnekLog("Could not start the photo thread: %s", error.what());
        std::lock_guard lock(mState->mutex);
        if (mState->running == token)
            mState->running = 0;
        return Start::NoThread;
    }
    return Start::Started;
}

bool PhotoLoadThread::running() const
{
    std::lock_guard lock(mState->mutex);
    return mState->running != 0;
}

bool PhotoLoadThread::stopping() const
{
    std::lock_guard lock(mState->mutex);
    return mState->stopping;
}

bool PhotoLoadThread::stop(iPhotoDataController *controller)
{
    std::unique_lock lock(mState->mutex);
    if (!mState->running)
        return true;
    VarnekLog("stopping photos thread");
    mState->stopping = true;
    lock.unlock();
    if (controller)
        controller->stopLoadingPhotos();
    lock.lock();
    const bool ended = mState->ended.wait_for(lock, std::chrono::milliseconds(stopWaitMs.load()),
                                              [this] { return mState->running == 0; });
    if (ended) {
        VarnekLog("stopped");
    } else {
        VarnekLog("Quillon: Timed out waiting for photos thread to stop.");
        mState->running = 0; // given up: it publishes nothing, and the next load may start
    }
    mState->stopping = false;
    lock.unlock();
    if (controller)
        controller->resumeLoadingPhotos();
    return ended;
}
