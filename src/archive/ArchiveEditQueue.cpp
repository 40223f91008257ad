#include "archive/ArchiveEditQueue.h"

void ArchiveEditQueue::post(std::function<void()> edit, const std::function<bool(std::function<void()>)> &start)
{
    {
        std::lock_guard lock(mMutex);
        mEdits.push_back(std::move(edit));
        if (mDraining)
            return;
        mDraining = true;
    }
    if (!start([this] { drain(); }))
        drain();
}

void ArchiveEditQueue::drain()
{
    for (;;) {
        std::function<void()> edit;
        {
            std::lock_guard lock(mMutex);
            if (mEdits.empty()) {
                mDraining = false;
                return;
            }
            edit = std::move(mEdits.front());
            mEdits.pop_front();
        }
        edit();
    }
}
