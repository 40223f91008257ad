#pragma once
// The load threads of a list that use the device controller. Nobody waits for them while the
// program runs, so at quit the list waits here until none is left, before the controller may
// be destroyed under them. Held by shared pointer: a thread may outlive the list that started
// it.
//
// The threads `start` runs are waited for to their very end, not only until their work
// returns: a thread's exit still frees what Qt kept for it (its font cache, its thread data),
// which the application's own teardown would free beside it. Those that ended meanwhile are
// collected at each start without waiting.
//
// The wait is bounded (DeviceTimings::quitLoadsWaitMs): a load stuck in a device read must not
// hang the quit. Threads still running at the limit are stragglers until they leave; while
// there are any, nothing they use may be freed, so the program ends without freeing it.
// Any thread may call every function.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

class LoadThreads
{
public:
    LoadThreads() = default;
    ~LoadThreads();
    LoadThreads(const LoadThreads &) = delete;
    LoadThreads &operator=(const LoadThreads &) = delete;

    // Before a thread is started; `leave` once it no longer uses the controller, or when it
    // could not be started.
    void enter();
    void leave();
    // True once no thread is left (those of `start` have ended). False when some still run at
    // the limit: they are stragglers from then on, and a later wait here does not wait again.
    bool waitUntilIdle();

    // Threads that outlived a quit's wait and still run, over every list.
    static int stragglers();

    // Runs `work` on a detached thread counted in `threads` until `work` returns. False when
    // the system refuses the thread (logged with `what`): nothing runs and the count is as
    // before, so the caller undoes its own marks and tells the person.
    static bool start(const std::shared_ptr<LoadThreads> &threads, const char *what, std::function<void()> work);

private:
    // Joins the started threads that have ended, without waiting. mLock held.
    void collectEnded();

    std::mutex mLock;
    std::condition_variable mIdle;
    int mRunning = 0;        // mLock
    bool mAbandoned = false; // mLock: a wait ran out while threads ran
    std::vector<pthread_t> mStarted; // mLock: threads of `start` not yet joined
};
