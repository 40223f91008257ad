#pragma once
// An ordered list of photo ids that answers membership in constant time: the camera roll of a
// catalogue read, which every one of tens of thousands of asset rows may join (once) or leave.
//
// Ids are a table's row numbers, so nearly all are small and come in rising order: membership
// is a bit per id, read and written in order, where a hash table (or a node per id) cost a
// cache miss and fresh memory for every photo of a process's first read. Other ids (negative
// or huge, from a damaged or hostile database) are kept in a set beside it.
//
// Leaving marks the id's places in the list stale instead of searching the list for them, so
// a trash full of camera-roll photos costs no more than its rows; ids() drops stale places.
//
// Threads: one at a time.

#include <QHash>
#include <QList>
#include <QSet>

#include <cstdint>
#include <vector>

class PhotoIdList
{
public:
    // At the end, also when the id is there already.
    void append(qint64 id);
    // At the end, unless the id is there.
    void appendOnce(qint64 id);
    // Takes out every place of the id.
    void removeAll(qint64 id);
    // The ids in the order they were added, without those taken out.
    QList<qint64> ids() const;

private:
    // Ids from 0 up to this have their bit; a bit map of this many ids is 2 MB.
    static constexpr qint64 kDenseIds = qint64(1) << 24;

    bool contains(qint64 id) const;
    void setPresent(qint64 id, bool present);
    void add(qint64 id);

    std::vector<uint64_t> mDense; // a bit per id below kDenseIds
    QSet<qint64> mSparse; // the present ids beyond
    QList<qint64> mIds; // every place, stale ones too
    QHash<qint64, uint32_t> mRemovals; // how often an id was taken out (only those that were)
    std::vector<uint32_t> mPlaceRemovals; // per place, its id's removals when added; kept from the first removal on
};
