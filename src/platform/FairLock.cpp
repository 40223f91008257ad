#include "platform/FairLock.h"

void FairLock::lock()
{
    std::unique_lock state(mState);
    const std::thread::id me = std::this_thread::get_id();
    if (mOwner == me) {
        ++mDepth;
        return;
    }
    const uint64_t ticket = mNextTicket++;
    if (mDepth != 0 || mServing != ticket) {
        mWaiting.fetch_add(1);
        mTurn.wait(state, [&] { return mDepth == 0 && mServing == ticket; });
        mWaiting.fetch_sub(1);
    }
    mOwner = me;
    mDepth = 1;
}

bool FairLock::try_lock()
{
    std::lock_guard state(mState);
    const std::thread::id me = std::this_thread::get_id();
    if (mOwner == me) {
        ++mDepth;
        return true;
    }
    if (mDepth != 0 || mServing != mNextTicket)
        return false;
    ++mNextTicket;
    mOwner = me;
    mDepth = 1;
    return true;
}

void FairLock::unlock()
{
    {
        std::lock_guard state(mState);
        if (--mDepth > 0)
            return;
        mOwner = {};
        ++mServing;
    }
    // Every waiter wakes to compare its ticket; only the one whose turn it is goes on.
    mTurn.notify_all();
}

int FairLock::depth() const
{
    std::lock_guard state(mState);
    return mOwner == std::this_thread::get_id() ? mDepth : 0;
}
