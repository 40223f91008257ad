#pragma once
// The one HTTPS client of the program: a libcurl session that runs any number of requests
// at once on its own worker thread, reusing connections (at most `maxConnectionsPerHost` to
// one host).
//
// start() hands a request over and returns at once; the completion is called exactly once,
// on the session's worker thread, one completion at a time and with no lock of the session
// held: with the answer, with an error, or with HttpError::Cancelled after cancel() or
// invalidateAndCancel(). A session whose worker thread cannot start completes every request
// at once on the caller's thread with HttpError::Other.
//
// All calls but the destructor are thread-safe and never wait for the worker: they may be
// made from inside a completion, and while the caller holds locks a completion takes.
// Destroying the session cancels what is left and waits for the worker to end (a running
// completion finishes first), so never destroy it while holding a lock a completion takes;
// destroyed from inside its own completion, it lets the worker end by itself.
// perform() is a blocking one-off request on the caller's thread.
//
// libcurl lives in a module (HttpModule.h) loaded by the first session or request; where it
// cannot be loaded every request completes at once with HttpError::Other and the loader's
// reason as its text.

#include "net/HttpRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class HttpSessionEngine;

class HttpSession
{
public:
    using TaskId = std::uint64_t; // never 0 for a started task
    using Completion = std::function<void(const HttpResult &result)>;

    explicit HttpSession(int maxConnectionsPerHost = 4);
    ~HttpSession();
    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

    TaskId start(HttpRequest request, Completion completion);
    void cancel(TaskId task);
    // Cancels every task started so far; the session stays usable for new ones.
    void invalidateAndCancel();
    int runningTaskCount() const;

    static HttpResult perform(const HttpRequest &request);

    // Loads the HTTPS client module (libcurl and the libraries it brings) on the calling
    // thread, once per process; a session made afterwards costs no load. While any thread loads
    // a library, the C library makes every thread start wait, the main thread's too: a program
    // that sends calls this early, on a worker, at a quiet moment, rather than when its first
    // request happens to come in the middle of a person's work.
    static void loadModule();

private:
    std::unique_ptr<HttpSessionEngine> mEngine;
    std::atomic<TaskId> mUnsentId{0}; // ids of requests failed for want of the module
};
