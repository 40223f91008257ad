#include "media/PhotoLoadThread.h"

#include "media/iPhotoDataController.h"
#include "shell/VarnekLogger.h"

#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

struct PhotoLoadThread::State
{
    mutable std::mutex mutex;
    std::condition_variable ended;
    quint64 running = 0; // token of the thread that counts as running; 0: none
    int generation = 0;  // the device generation it loads
    quint64 nextToken = 0;
    bool stopping = false;
    // The load to run after the running one, on its thread (of `generation`); empty: none.
    std::function<void()> queued;
};

std::atomic<int> PhotoLoadThread::stopWaitMs{10000};

PhotoLoadThread::PhotoLoadThread() : mState(std::make_shared<State>()) {}

PhotoLoadThread::~PhotoLoadThread() = default;

PhotoLoadThread::Start PhotoLoadThread::start(iPhotoDataController *controller, int generation)
{
    if (!controller)
        return Start::NoThread;
    // Made here, on the main thread, after whatever flush came before the ask.
    std::function<void()> load = controller->photoLoad(generation);
    quint64 token = 0;
    {
        std::lock_guard lock(mState->mutex);
        if (mState->running && mState->generation == generation) {
            // Its thread runs it when the running load ends; a later ask replaces it.
            mState->queued = std::move(load);
            return Start::Queued;
        }
        token = ++mState->nextToken;
        mState->running = token;
        mState->generation = generation;
        mState->queued = nullptr;
    }
    std::shared_ptr<State> state = mState;
    try {
        std::thread([state, load = std::move(load), token]() mutable {
            for (;;) {
                load();
                std::lock_guard lock(state->mutex);
                // Given up by a stop, or overtaken by another generation's load: whatever
                // is queued is no longer this thread's.
                if (state->running == token && state->queued) {
                    load = std::move(state->queued);
                    state->queued = nullptr;
                    continue;
                }
                if (state->running == token)
                    state->running = 0;
                state->ended.notify_all();
                return;
            }
        }).detach();
    } catch (const std::system_error &error) {
        VarnekLog("Could not start the photo thread: %s", error.what());
        std::lock_guard lock(mState->mutex);
        if (mState->running == token) {
            mState->running = 0;
            mState->queued = nullptr;
        }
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
    mState->queued = nullptr; // a load asked before the stop loads nothing after it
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
