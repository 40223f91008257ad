#include "media/PhotoIdList.h"

bool PhotoIdList::contains(qint64 id) const
{
    if (id < 0 || id >= kDenseIds)
        return mSparse.contains(id);
    const size_t word = size_t(id) >> 6;
    return word < mDense.size() && (mDense[word] >> (id & 63) & 1) != 0;
}

void PhotoIdList::setPresent(qint64 id, bool present)
{
    if (id < 0 || id >= kDenseIds) {
        if (present)
            mSparse.insert(id);
        else
            mSparse.remove(id);
        return;
    }
    const size_t word = size_t(id) >> 6;
    if (word >= mDense.size()) {
        if (!present)
            return;
        mDense.resize(word + 1);
    }
    const uint64_t bit = uint64_t(1) << (id & 63);
    mDense[word] = present ? mDense[word] | bit : mDense[word] & ~bit;
}

void PhotoIdList::add(qint64 id)
{
    setPresent(id, true);
    mIds.append(id);
    if (!mRemovals.isEmpty())
        mPlaceRemovals.push_back(mRemovals.value(id));
}

void PhotoIdList::append(qint64 id)
{
    add(id);
}

void PhotoIdList::appendOnce(qint64 id)
{
    if (!contains(id))
        add(id);
}

void PhotoIdList::removeAll(qint64 id)
{
    if (!contains(id))
        return;
    setPresent(id, false);
    if (mRemovals.isEmpty())
        mPlaceRemovals.assign(size_t(mIds.size()), 0); // every place so far was added before any removal
    ++mRemovals[id];
}

QList<qint64> PhotoIdList::ids() const
{
    if (mRemovals.isEmpty())
        return mIds;
    QList<qint64> ids;
    ids.reserve(mIds.size());
    for (qsizetype place = 0; place < mIds.size(); ++place) {
        const qint64 id = mIds[place];
        if (mRemovals.value(id) == mPlaceRemovals[size_t(place)])
            ids.append(id);
    }
    return ids;
}
