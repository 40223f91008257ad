#pragma once
// The records of one catalogue read, made in a few blocks of storage that all of them share
// instead of one allocation each: every record handed out is an aliasing share of the one
// owner of the blocks, so a read of 50,000 tracks makes a few hundred allocations for its
// records and frees them when the last record of the read goes. A record kept alone (a
// playing track) keeps its read's blocks alive.
//
// Not thread-safe: one reader fills it, then hands its records out; the records themselves
// are as thread-safe as FRMediaTrackInfo says.

#include "media/FRMediaTrackInfo.h"
#include "media/TrackFields.h"

#include <QList>

#include <memory>

class TrackBatch
{
public:
    TrackBatch();
    ~TrackBatch();
    TrackBatch(const TrackBatch &) = delete;
    TrackBatch &operator=(const TrackBatch &) = delete;

    // Makes the next record, in the order of the list.
    void add(TrackFields fields);
    // The records made so far; the batch is empty afterwards.
    QList<FRMediaTrackInfoPtr> take();

private:
    class Storage;
    std::shared_ptr<Storage> mStorage;
    QList<FRMediaTrackInfoPtr> mTracks;
};
