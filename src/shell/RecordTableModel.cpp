#include "RecordTableModel.h"

#include "shell/Defaults.h"

#include <algorithm>
#include <utility>

RecordTableModel::RecordTableModel(const QList<Column> &columns, QObject *parent)
    : QAbstractTableModel(parent)
    , mColumns(columns)
{
    // What was chosen were rows of the list now replaced: none of the new rows is chosen,
    // whatever rows the list held before (another phone's, an emptied list's), and whichever
    // way the rows were replaced (a model of this kind may hold rows of its own).
    connect(this, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        mDroppingSelection = !mSelected.isEmpty();
        mSelected.clear();
    });
    connect(this, &QAbstractItemModel::modelReset, this, [this] {
        if (std::exchange(mDroppingSelection, false))
            emit selectionDropped();
    });
}

void RecordTableModel::setRows(const QList<QVariantMap> &rows)
{
    beginResetModel();
    mRows = rows;
    endResetModel();
}

void RecordTableModel::setRow(int index, const QVariantMap &row)
{
    if (index < 0 || index >= mRows.size())
        return;
    mRows[index] = row;
    emit dataChanged(this->index(index, 0), this->index(index, int(mColumns.size()) - 1));
}

int RecordTableModel::columnOfIdentifier(const QString &identifier) const
{
    for (int i = 0; i < mColumns.size(); ++i) {
        if (mColumns.at(i).identifier == identifier)
            return i;
    }
    return -1;
}

int RecordTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mRows.size());
}

int RecordTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mColumns.size());
}

QVariant RecordTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QVariant value = mRows.at(index.row()).value(mColumns.at(index.column()).identifier);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return value.toString();
    case ValueRole:
        return value;
    default:
        return {};
    }
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= mColumns.size())
        return {};
    return mColumns.at(section).title;
}

Qt::ItemFlags RecordTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

bool RecordTableModel::reorderRows(const QList<int> &from)
{
    const qsizetype count = mRows.size();
    if (from.size() != count)
        return false;
    QList<int> newRowOf(count, -1);
    for (int row = 0; row < count; ++row) {
        const int old = from.at(row);
        if (old < 0 || old >= count || newRowOf.at(old) >= 0)
            return false;
        newRowOf[old] = row;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QList<QVariantMap> rows;
    rows.reserve(count);
    for (int old : from)
        rows.append(mRows.at(old));
    mRows = std::move(rows);
    for (int &row : mSelected)
        row = newRowOf.at(row);
    std::sort(mSelected.begin(), mSelected.end());
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &old : before)
        after << index(newRowOf.at(old.row()), old.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

void RecordTableModel::setSelectedRows(const QList<int> &rows)
{
    QList<int> chosen;
    chosen.reserve(rows.size());
    const int count = rowCount();
    for (int row : rows)
        if (row >= 0 && row < count)
            chosen.append(row);
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    mSelected = chosen;
}

QList<int> RecordTableModel::rowsToPrint(const QList<int> &selected) const
{
    QList<int> rows;
    if (preferenceBool(QStringLiteral("PRINT_SELECTION"))) {
        for (int row : selected)
            if (row >= 0 && row < mRows.size())
                rows.append(row);
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    }
    if (rows.isEmpty()) {
        rows.reserve(mRows.size());
        for (int row = 0; row < mRows.size(); ++row)
            rows.append(row);
    }
    return rows;
}

QList<QVariantMap> RecordTableModel::rowsForPrinting(const QList<int> &selected) const
{
    QList<QVariantMap> rows;
    const QList<int> indexes = rowsToPrint(selected);
    rows.reserve(indexes.size());
    for (int row : indexes)
        rows.append(mRows.at(row));
    return rows;
}
