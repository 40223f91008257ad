#pragma once
// Measures bubble rows' heights on a thread of its own, ahead of the table that sets them.
// Each record keeps the height it measured for a width (and the fonts of the time), so when
// the table sizes the row on the main thread the text is already laid out and the row only
// takes its height: laying out 50,000 texts held the main thread for seconds, and a machine
// short of cores then kept it from the window's own events for tens of milliseconds at a time.
//
// One walk at a time: walk() hands over a new one (new rows, another width, other fonts) and
// the running one stops at its next row. measured() counts the current walk's rows done, in
// its order; the table sizes no further than that, so no row is laid out twice.
//
// Made, used and destroyed on the main thread. The thread starts with the first walk and is
// joined on destruction, after the row it is measuring. Where no thread can start, walk()
// returns false and the table measures its rows itself.

#include "messages/FRSMSInfo.h"

#include <QList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class BubbleHeightsAhead
{
public:
    BubbleHeightsAhead() = default;
    ~BubbleHeightsAhead();
    BubbleHeightsAhead(const BubbleHeightsAhead &) = delete;
    BubbleHeightsAhead &operator=(const BubbleHeightsAhead &) = delete;

    // Measures `count` of `rows` at `width`, from row `first` on, wrapping to the top. False
    // when no thread could start.
    bool walk(const QList<FRSMSInfoPtr> &rows, int first, int count, int width);
    // Rows of the latest walk measured so far.
    int measured() const;
    // The current walk stops at its next row.
    void stop();

private:
    struct Walk
    {
        QList<FRSMSInfoPtr> rows;
        int first = 0;
        int count = 0;
        int width = 0;
    };

    void run();

    std::mutex mLock;
    std::condition_variable mWake;
    Walk mPending;              // mLock
    bool mHasPending = false;   // mLock
    bool mQuit = false;         // mLock
    uint32_t mGeneration = 0;   // written on the main thread under mLock
    // The walk's generation in the high half, its rows measured in the low half: one word, so
    // a count can never be read against another walk. Set anew under mLock.
    std::atomic<uint64_t> mProgress{0};
    std::thread mThread;
};
