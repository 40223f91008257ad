#pragma once
// The load threads of a list that use the device controller. They run detached, so at quit
// the list waits here until none is left, before the controller may be destroyed under them.
// Held by shared pointer: a thread may outlive the list that started it.
//
// The wait is bounded (DeviceTimings::quitLoadsWaitMs): a load stuck in a device read must not
// hang the quit. Threads still running at the limit are stragglers until they leave; while
// there are any, nothing they use may be freed, so the program ends without freeing it.
// Any thread may call every function.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class LoadThreads
{
public:
    // Before a thread is started; `leave` once it no longer uses the controller, or when it
    // could not be started.
    void enter();
    void leave();
    // True once no thread is left. False when some still run at the limit: they are
    // stragglers from then on, and a later wait here does not wait again.
    bool waitUntilIdle();

    // Threads that outlived a quit's wait and still run, over every list.
    static int stragglers();

    // Runs `work` on a detached thread counted in `threads` until `work` returns. False when
    // the system refuses the thread (logged with `what`): nothing runs and the count is as
    // before, so the caller undoes its own marks and tells the person.
    static bool start(const std::shared_ptr<LoadThreads> &threads, const char *what, std::function<void()> work);

private:
    std::mutex mLock;
    std::condition_variable mIdle;
    int mRunning = 0;        // mLock
    bool mAbandoned = false; // mLock: a wait ran out while threads ran
};
