#include "media/TrackBatch.h"

#include <new>
#include <utility>
#include <vector>

namespace {

// Records a block holds: a block stays well below the allocator's threshold for mapping
// memory of its own (128 KiB), whose pages would be faulted in afresh on every read.
constexpr size_t kPerBlock = 256;
static_assert(alignof(FRMediaTrackInfo) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
static_assert(kPerBlock * sizeof(FRMediaTrackInfo) < 128 * 1024);

} // namespace

class TrackBatch::Storage
{
public:
    Storage() = default;
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;
    ~Storage()
    {
        for (size_t i = 0; i < mCount; ++i)
            std::destroy_at(at(i));
        for (void *block : mBlocks)
            ::operator delete(block);
    }

    FRMediaTrackInfo *make(TrackFields &&fields)
    {
        if (mCount == mBlocks.size() * kPerBlock) {
            mBlocks.push_back(nullptr);
            mBlocks.back() = ::operator new(kPerBlock * sizeof(FRMediaTrackInfo));
        }
        FRMediaTrackInfo *record = new (slot(mCount)) FRMediaTrackInfo(std::move(fields));
        ++mCount;
        return record;
    }

private:
    void *slot(size_t i) const
    {
        return static_cast<FRMediaTrackInfo *>(mBlocks[i / kPerBlock]) + i % kPerBlock;
    }
    FRMediaTrackInfo *at(size_t i) const { return static_cast<FRMediaTrackInfo *>(slot(i)); }

    std::vector<void *> mBlocks;
    size_t mCount = 0;
};

TrackBatch::TrackBatch() = default;

TrackBatch::~TrackBatch() = default;

void TrackBatch::add(TrackFields fields)
{
    if (!mStorage)
        mStorage = std::make_shared<Storage>();
    mTracks.append(FRMediaTrackInfoPtr(mStorage, mStorage->make(std::move(fields))));
}

QList<FRMediaTrackInfoPtr> TrackBatch::take()
{
    mStorage.reset();
    return std::exchange(mTracks, {});
}
