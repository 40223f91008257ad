#include "messages/ui/BubbleRowHeights.h"

#include "messages/ui/BubbleHeightsAhead.h"
#include "messages/MessagesTableModel.h"

#include <QAbstractItemDelegate>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace {

// Rows sized between two looks at the clock (a row of a long text takes a millisecond).
constexpr int kRowsBetweenLooks = 4;

} // namespace

BubbleRowHeights::BubbleRowHeights(QTableView *table) : QObject(table), mTable(table), mTimer(new QTimer(this))
{
    mTimer->setInterval(0);
    connect(mTimer, &QTimer::timeout, this, &BubbleRowHeights::fillSlice);
    // Texts wrap anew at another width. The header tells of a stretched column before the
    // column has its new width: the rows are sized in the next turn, once for all columns.
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        if (mRefillDue)
            return;
        mRefillDue = true;
        QTimer::singleShot(0, this, [this] {
            mRefillDue = false;
            refill();
        });
    });
}

BubbleRowHeights::~BubbleRowHeights() = default;

void BubbleRowHeights::letGoOfRows()
{
    mLeft = 0;
    mTimer->stop();
    mWalkingAhead = false;
    mAhead.reset(); // joins the thread
}

void BubbleRowHeights::refill()
{
    const QAbstractItemModel *model = mTable->model();
    const int rows = model ? model->rowCount() : 0;
    if (rows == 0) {
        mLeft = 0;
        mTimer->stop();
        if (mAhead)
            mAhead->stop();
        return;
    }
    const int top = std::max(0, mTable->rowAt(0));
    // Rows in view: sized from the top one until their heights fill the viewport. A bubble row
    // is several times the least height a row may have, so counting rows at that height would
    // measure two or three screens' worth while the person waits.
    const int viewHeight = mTable->viewport()->height();
    int inView = 0;
    for (int filledHeight = 0; top + inView < rows && filledHeight <= viewHeight;) {
        const int count = std::min(kRowsBetweenLooks, rows - top - inView);
        fillRows(top + inView, top + inView + count - 1);
        for (int row = top + inView; row < top + inView + count; ++row)
            filledHeight += mTable->verticalHeader()->sectionSize(row);
        inView += count;
    }
    mNext = (top + inView) % rows;
    mLeft = rows - inView;
    mWalked = 0;
    mWalkingAhead = mLeft > 0 && measureAhead();
    if (mLeft > 0) {
        mTimer->setInterval(0);
        mTimer->start();
    } else {
        mTimer->stop();
        if (mAhead)
            mAhead->stop();
    }
}

bool BubbleRowHeights::measureAhead()
{
    const auto *model = dynamic_cast<const MessagesTableModel *>(mTable->model());
    const int width = mTable->columnWidth(0);
    // The walk reads the model's own list of records, shared as it stands.
    if (!model || width <= 0 || model->records().size() != model->rowCount())
        return false;
    if (!mAhead)
        mAhead = std::make_unique<BubbleHeightsAhead>();
    return mAhead->walk(model->records(), mNext, mLeft, width);
}

void BubbleRowHeights::fillRows(int first, int last)
{
    const QAbstractItemModel *model = mTable->model();
    QHeaderView *header = mTable->verticalHeader();
    // With its updates on, the header works out where the resized row stands on the screen,
    // which walks every row before it once a size changed: a walk over all rows would cost the
    // square of their number. The table still learns of each new height and redraws.
    const bool updates = header->updatesEnabled();
    header->setUpdatesEnabled(false);
    QStyleOptionViewItem option;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model->index(row, 0);
        option.rect = QRect(0, 0, mTable->columnWidth(0), header->sectionSize(row));
        const int height = mTable->itemDelegateForIndex(index)->sizeHint(option, index).height();
        if (height > 0 && height != header->sectionSize(row))
            header->resizeSection(row, height);
    }
    header->setUpdatesEnabled(updates);
}

void BubbleRowHeights::fillSlice()
{
    const QAbstractItemModel *model = mTable->model();
    const int rows = model ? model->rowCount() : 0;
    if (mLeft <= 0 || rows == 0 || mNext >= rows) {
        mLeft = 0;
        mTimer->stop();
        if (mAhead)
            mAhead->stop();
        return;
    }
    // Rows the thread has laid out and the walk not yet sized; all of them without a thread.
    int ready = mWalkingAhead ? mAhead->measured() - mWalked : mLeft;
    if (ready <= 0) {
        mTimer->setInterval(int(kWaitForAhead.count()));
        return;
    }
    mTimer->setInterval(0);
    QElapsedTimer clock;
    clock.start();
    while (mLeft > 0 && ready > 0 && clock.elapsed() < kSlice.count()) {
        const int count = std::min({kRowsBetweenLooks, mLeft, rows - mNext, ready});
        fillRows(mNext, mNext + count - 1);
        mLeft -= count;
        mWalked += count;
        ready -= count;
        mNext = (mNext + count) % rows;
    }
    if (mLeft == 0)
        mTimer->stop();
}
