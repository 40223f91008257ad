#include "messages/ui/BubbleHeightsAhead.h"

#include "messages/ui/FRSMSCell.h"
#include "shell/HeapReuse.h"
#include "shell/VarnekLogger.h"

#include <system_error>

BubbleHeightsAhead::~BubbleHeightsAhead()
{
    {
        std::lock_guard guard(mLock);
        mQuit = true;
        mProgress.store(uint64_t(++mGeneration) << 32);
    }
    mWake.notify_one();
    if (mThread.joinable())
        mThread.join();
}

bool BubbleHeightsAhead::walk(const QList<FRSMSInfoPtr> &rows, int first, int count, int width)
{
    {
        std::lock_guard guard(mLock);
        mProgress.store(uint64_t(++mGeneration) << 32);
        mPending = Walk{rows, first, count, width};
        mHasPending = true;
    }
    if (!mThread.joinable()) {
        try {
            mThread = std::thread([this] { run(); });
        } catch (const std::system_error &error) {
            VarnekLog("Bubble heights are measured on the main thread: no thread could start (%s)", error.what());
            std::lock_guard guard(mLock);
            mPending = Walk{};
            mHasPending = false;
            return false;
        }
    }
    mWake.notify_one();
    return true;
}

int BubbleHeightsAhead::measured() const
{
    const uint64_t progress = mProgress.load();
    return uint32_t(progress >> 32) == mGeneration ? int(progress & 0xffffffffu) : 0;
}

void BubbleHeightsAhead::stop()
{
    std::lock_guard guard(mLock);
    mProgress.store(uint64_t(++mGeneration) << 32);
    mPending = Walk{};
    mHasPending = false;
}

void BubbleHeightsAhead::run()
{
    // Laying out every bubble's text fills tens of megabytes of this thread's heap.
    HeapReuse::reserveForThisThread();
    for (;;) {
        Walk walk;
        uint64_t start = 0;
        {
            std::unique_lock guard(mLock);
            mWake.wait(guard, [this] { return mQuit || mHasPending; });
            if (mQuit)
                return;
            walk = std::move(mPending);
            mHasPending = false;
            // The walk and its generation are handed over together, under the lock.
            start = mProgress.load() & ~uint64_t(0xffffffffu);
        }
        const int rows = int(walk.rows.size());
        for (int done = 0; done < walk.count && rows > 0; ++done) {
            if (mProgress.load() != start + uint64_t(done))
                break; // a newer walk, or stopped
            if (const FRSMSInfoPtr &record = walk.rows.at((walk.first + done) % rows))
                FRSMSCell::rowHeight(*record, walk.width);
            uint64_t expected = start + uint64_t(done);
            mProgress.compare_exchange_strong(expected, expected + 1);
        }
    }
}
