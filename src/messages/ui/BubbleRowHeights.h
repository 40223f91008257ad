#pragma once
// The row heights of a bubble table, each the height its record measures for the column's
// width (the bubble cell's size hint), set without measuring every row in one turn of the
// event loop: a load hands over 100,000s of rows, and measuring all their texts at once held
// the window still for seconds. The rows in view get their heights at once; the others follow
// in order, a few milliseconds of each turn of the event loop, until every row has its height.
// Their texts are laid out ahead on a thread of its own (BubbleHeightsAhead), and the turns
// only set the heights it found: the main thread stays free for the window's events.
// New rows, another column width or other fonts start the walk over (heights already measured
// for the width come from the records' caches). The walk goes down from the top row in view and
// sizes the rows above it last, so what the person reads moves as little as it can.
//
// Main thread only. A child of its table: it lives and goes with it.

#include <QObject>

#include <chrono>
#include <memory>

class BubbleHeightsAhead;
class QTableView;
class QTimer;

class BubbleRowHeights : public QObject
{
    Q_OBJECT

public:
    // The most one turn of the event loop spends on heights.
    static constexpr std::chrono::milliseconds kSlice{8};

    // How long a turn waits for the rows measured ahead when it has caught up with them.
    static constexpr std::chrono::milliseconds kWaitForAhead{10};

    explicit BubbleRowHeights(QTableView *table);
    ~BubbleRowHeights() override;

    // The rows, the column's width or the fonts changed: every row is sized again, the rows in
    // view now.
    void refill();
    // The table's list is about to go (the program quits, or another list takes its place):
    // the walk stops, and the measuring thread ends once the row it measures is done, for a
    // record reads its list as it is measured. The next refill starts them again.
    void letGoOfRows();
    // Every row has the height its record measures.
    bool filled() const { return mLeft == 0 && !mRefillDue; }

private:
    void fillRows(int first, int last);
    void fillSlice();
    // Starts the rows' measuring ahead; false where the table measures them itself.
    bool measureAhead();

    QTableView *mTable;
    QTimer *mTimer;
    int mNext = 0; // the next row the walk sizes (it wraps to the first row at the end)
    int mLeft = 0; // rows the walk has still to size
    bool mRefillDue = false; // a column's width changed; the rows are sized in the next turn
    std::unique_ptr<BubbleHeightsAhead> mAhead; // made with the first rows to walk
    bool mWalkingAhead = false; // the walk sizes no row before the thread has measured it
    int mWalked = 0; // rows the walk has sized since the last refill
};
