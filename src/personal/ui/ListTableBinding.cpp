#include "ListTableBinding.h"

#include "window/FRTableView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>

#include <algorithm>

QList<int> rowsOf(const QModelIndexList &indexes)
{
    QList<int> rows;
    for (const QModelIndex &index : indexes)
        if (!rows.contains(index.row()))
            rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

ListProxyModel::ListProxyModel(QAbstractItemModel *source, MimeFor mime, ToolTipFor toolTip, QObject *parent)
    : QIdentityProxyModel(parent), mMime(std::move(mime)), mToolTip(std::move(toolTip))
{
    setSourceModel(source);
}

QVariant ListProxyModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::ToolTipRole)
        return mToolTip ? QVariant(mToolTip(index.row())) : QVariant();
    return QIdentityProxyModel::data(index, role);
}

QMimeData *ListProxyModel::mimeData(const QModelIndexList &indexes) const
{
    return mMime ? mMime(rowsOf(indexes)) : nullptr;
}

QStringList ListProxyModel::mimeTypes() const
{
    return {QStringLiteral("text/plain"), QStringLiteral("text/uri-list")};
}

ListTableBinding::ListTableBinding(FRTableView *table, ListProxyModel *model, Hooks hooks, int sortColumn,
                                   Qt::SortOrder order)
    : QObject(table), mTable(table), mHooks(std::move(hooks))
{
    QAbstractItemModel *old = table->model();
    table->setModel(model);
    if (old && old->parent() == table)
        old->deleteLater();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setDragEnabled(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    QHeaderView *header = table->horizontalHeader();
    header->setSortIndicatorShown(sortColumn >= 0);
    header->setSectionsClickable(true);
    if (sortColumn >= 0)
        header->setSortIndicator(sortColumn, order);
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder newOrder) {
        mTable->horizontalHeader()->setSortIndicatorShown(true);
        if (mHooks.sortChanged)
            mHooks.sortChanged(section, newOrder);
    });
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (mSelecting || !mHooks.selectionChanged)
            return;
        QList<int> rows;
        for (const QModelIndex &index : mTable->selectionModel()->selectedRows())
            rows.append(index.row());
        mHooks.selectionChanged(rows);
    });
    connect(table, &QAbstractItemView::doubleClicked, this, [this] {
        if (mHooks.doubleClicked)
            mHooks.doubleClicked();
    });
}

void ListTableBinding::select(const QList<int> &rows, int scrollTo)
{
    QItemSelectionModel *selection = mTable->selectionModel();
    mSelecting = true;
    selection->clearSelection();
    for (int row : rows)
        selection->select(mTable->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    mSelecting = false;
    if (scrollTo >= 0 && scrollTo < mTable->model()->rowCount())
        mTable->scrollTo(mTable->model()->index(scrollTo, 0));
}
