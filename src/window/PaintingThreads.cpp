#include "PaintingThreads.h"

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace PaintingThreads {

namespace {

// Every warm-up piece holds its thread until all have one, so the pool cannot hand two
// pieces to one thread and has to start each thread it may have.
struct Gathering
{
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    int count = 0;
};

// Long enough for a loaded machine to start every thread; a piece whose thread was refused
// never arrives, and the others stop waiting for it at this point.
constexpr std::chrono::seconds kGatherBound{10};

} // namespace

void keepPaintingThreads()
{
    static bool kept = false;
    if (kept)
        return;
    kept = true;
    QThreadPool *pool = QThreadPool::globalInstance();
    // An idle thread that ended would have to be started again for the next paint.
    pool->setExpiryTimeout(-1);
    auto gathering = std::make_shared<Gathering>();
    gathering->count = pool->maxThreadCount();
    for (int i = 0; i < gathering->count; ++i) {
        pool->start([gathering] {
            std::unique_lock lock(gathering->mutex);
            ++gathering->waiting;
            gathering->arrived.notify_all();
            gathering->arrived.wait_for(lock, kGatherBound,
                                        [&] { return gathering->waiting >= gathering->count; });
        });
    }
}

} // namespace PaintingThreads
