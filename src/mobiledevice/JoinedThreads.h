#pragma once
// Threads that a release waits for must be gone when it returns, not only done with their
// work: a thread that has said it ended still drops its arguments (perhaps the last hold of a
// browser or a camera) and unwinds before it exits, and a process that ends under it can crash
// on the way out. So each is kept joinable: those that ended are joined when the next one
// starts, so a long-lived owner keeps none, and the owner's release joins the rest once their
// work is known to be over.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class JoinedThreads {
public:
    JoinedThreads() = default;
    JoinedThreads(const JoinedThreads &) = delete;
    JoinedThreads &operator=(const JoinedThreads &) = delete;

    // The owner may go on one of its own threads (the thread held its last reference): that
    // thread cannot join itself, so whatever is left is let go.
    ~JoinedThreads() { letGo(); }

    // Starts `work` on a thread of its own. Throws std::system_error as std::thread does.
    template <class Work>
    void start(Work &&work)
    {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([work = std::forward<Work>(work), ended]() mutable {
            {
                // The work and what it holds are gone before the thread counts as ended.
                auto running = std::move(work);
                running();
            }
            ended->store(true);
        });
        std::lock_guard lock(mMutex);
        joinEndedLocked();
        mThreads.push_back({std::move(thread), std::move(ended)});
    }

    // Joins every thread; for a release that knows their work is over (each has at most its
    // last few instructions to run).
    void joinAll()
    {
        for (auto &entry : take())
            if (entry.thread.joinable() && entry.thread.get_id() != std::this_thread::get_id())
                entry.thread.join();
            else if (entry.thread.joinable())
                entry.thread.detach();
    }

    // Lets every thread run on unjoined; for a release that stopped waiting for them.
    void letGo()
    {
        for (auto &entry : take())
            if (entry.thread.joinable())
                entry.thread.detach();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    std::vector<Entry> take()
    {
        std::lock_guard lock(mMutex);
        return std::exchange(mThreads, {});
    }

    void joinEndedLocked()
    {
        std::erase_if(mThreads, [](Entry &entry) {
            if (!entry.ended->load())
                return false;
            entry.thread.join();
            return true;
        });
    }

    std::mutex mMutex;
    std::vector<Entry> mThreads;
};
