#include "ColumnWidths.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <numeric>

namespace {

// Rows measured beyond the visible ones: enough for a fair width, few enough for long lists.
constexpr int kSampledRows = 300;
// Room between a column's text and the next column.
constexpr int kPadding = 12;

} // namespace

ColumnWidths::ColumnWidths(QTableView *table) : QObject(table), mTable(table)
{
    QHeaderView *header = table->horizontalHeader();
    header->setResizeContentsPrecision(kSampledRows);
    header->viewport()->installEventFilter(this);
    table->viewport()->installEventFilter(this);
    connect(header, &QHeaderView::sectionResized, this, [this] {
        // Only a drag of a column edge is the user's; our own resizes and the last column's
        // stretch come without a press.
        if (mPressed && !mSharing)
            mUserSized = true;
    });
}

void ColumnWidths::watch(QAbstractItemModel *model)
{
    for (const QMetaObject::Connection &c : std::as_const(mModelConnections))
        disconnect(c);
    mModelConnections.clear();
    mModel = model;
    if (model) {
        mModelConnections
            << connect(model, &QAbstractItemModel::modelReset, this, &ColumnWidths::shareSoon)
            << connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnWidths::shareSoon)
            << connect(model, &QAbstractItemModel::columnsInserted, this, &ColumnWidths::shareSoon);
    }
    shareSoon();
}

bool ColumnWidths::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mTable->horizontalHeader()->viewport()) {
        if (event->type() == QEvent::MouseButtonPress)
            mPressed = true;
        else if (event->type() == QEvent::MouseButtonRelease)
            mPressed = false;
    } else if (watched == mTable->viewport() && event->type() == QEvent::Resize) {
        shareSoon();
    }
    return QObject::eventFilter(watched, event);
}

void ColumnWidths::shareSoon()
{
    // Many rows arrive in bursts: one sharing after them.
    if (mPending)
        return;
    mPending = true;
    QTimer::singleShot(0, this, [this] {
        mPending = false;
        share();
    });
}

QList<int> ColumnWidths::allot(const QList<int> &wanted, int available)
{
    QList<int> widths(wanted.size(), 0);
    QList<int> order(wanted.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return wanted[a] < wanted[b]; });
    int left = std::max(0, available);
    int columns = int(order.size());
    for (int index : std::as_const(order)) {
        const int share = columns > 0 ? left / columns : 0;
        widths[index] = std::min(wanted[index], share);
        left -= widths[index];
        --columns;
    }
    return widths;
}

void ColumnWidths::share()
{
    if (mUserSized || !mModel || mTable->model() == nullptr)
        return;
    QHeaderView *header = mTable->horizontalHeader();
    const int count = header->count();
    const int available = mTable->viewport()->width();
    // A lone column simply fills the table (the last one always stretches).
    if (count - header->hiddenSectionCount() <= 1 || available <= 0)
        return;
    QList<int> shared; // the logical columns that share
    QList<int> wanted;
    int fixedWidth = 0;
    for (int column = 0; column < count; ++column) {
        if (header->isSectionHidden(column))
            continue;
        if (mTable->itemDelegateForColumn(column)) {
            fixedWidth += header->sectionSize(column);
            continue;
        }
        shared << column;
        // QTableView keeps its measure protected; the base class offers it.
        const int content =
            static_cast<const QAbstractItemView *>(mTable)->sizeHintForColumn(column);
        wanted << std::max(header->sectionSizeHint(column), content) + kPadding;
    }
    const QList<int> widths = allot(wanted, available - fixedWidth);
    mSharing = true;
    for (int i = 0; i < shared.size(); ++i)
        header->resizeSection(shared[i], widths[i]);
    mSharing = false;
}
