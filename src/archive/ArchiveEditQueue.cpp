#include "archive/ArchiveEditQueue.h"

void ArchiveEditQueue::post(std::function<void()> edit, const std::function<void(std::function<void()>)> &start)
{
    {
        std::lock_guard lock(mMutex);
        mEdits.push_back(std::move(edit));
        if (mDraining)
            return;
        mDraining = true;
    }
    start([this] { drain(); });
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
