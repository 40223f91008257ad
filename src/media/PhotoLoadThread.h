#pragma once
// The window's photo-loading thread: runs the photo list's load (iPhotoDataController::
// photoLoad, made on the calling thread) for one device generation on a thread of its own,
// one at a time. A load asked while one of the same generation runs is never refused: it
// runs after it on the same thread, made when it was asked (so it sees the flush that came
// before it), and loads asked meanwhile are one (the last).
//
// stop() asks the running load to stop and waits for its end on a condition, at most
// stopWaitMs. A load that outlives the wait is given up: it publishes
// nothing (its device generation is gone) and no longer counts as running, so the next
// device's load starts at once.
//
// Threads: start() and stop() on the main thread; the flags may be read anywhere.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class iPhotoDataController;

class PhotoLoadThread
{
public:
    // The longest stop() waits (tests shorten it).
    static std::atomic<int> stopWaitMs;

    PhotoLoadThread();
    ~PhotoLoadThread();

    enum class Start {
        Started,
        Queued,   // a load of this device generation runs: this one runs when it ends
        NoThread, // the system refused the thread: nothing runs
    };
    // Starts a load, or queues it behind the running one of the same device generation. A
    // load of another generation is stale: it stops at its next look and publishes nothing,
    // so it holds back no load of this one, and what was queued behind it is dropped.
    Start start(iPhotoDataController *controller, int generation);
    // Whether a load runs (gLoadingPhotosOnThread of the design).
    bool running() const;
    // Whether a stop waits for it (gPhotosThreadStopping).
    bool stopping() const;
    // Stops the running load, and drops the one queued behind it; false when it did not end
    // in time (it was given up).
    bool stop(iPhotoDataController *controller);

private:
    struct State;
    std::shared_ptr<State> mState;
};
