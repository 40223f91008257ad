#pragma once
// The person's edits of archives (a rename, the archive switch, a delete in an archive
// window and its undo), run one after another, in the order they were made, off the main
// thread: each takes localLock, which a merge or a load's batch may hold for long.
//
// A drain runs on a thread the owner starts (`start`) while edits are queued and ends when
// the queue is empty. Thread-safe.

#include <deque>
#include <functional>
#include <mutex>

class ArchiveEditQueue
{
public:
    // Queues `edit`; when no drain runs, `start` is called with one to run on a new thread.
    // Where `start` cannot (false: no thread to be had), the drain runs on the caller's
    // thread: a person's edit waits for the archive lock rather than being lost.
    void post(std::function<void()> edit, const std::function<bool(std::function<void()>)> &start);

private:
    void drain();

    std::mutex mMutex;
    std::deque<std::function<void()>> mEdits;
    bool mDraining = false;
};
