#include "messages/MessagesTableModel.h"

#include "messages/MessageDragData.h"
#include "messages/SMSDataController.h"

#include <QSet>

MessagesTableModel::MessagesTableModel(SMSDataController *controller, const QList<Column> &columns, QObject *parent)
    : RecordTableModel(columns, parent), mController(controller)
{
}

void MessagesTableModel::setRecords(const QList<FRSMSInfoPtr> &records)
{
    beginResetModel();
    mRecords = records;
    endResetModel();
}

int MessagesTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mRecords.size());
}

QVariant MessagesTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return QString(); // the cell draws the record; a record has no text of its own
    case ValueRole:
        return QVariant::fromValue(mRecords.at(index.row()));
    default:
        return {};
    }
}

void MessagesTableModel::sort(int, Qt::SortOrder) {}

QStringList MessagesTableModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list"), QStringLiteral("text/plain")};
}

QMimeData *MessagesTableModel::mimeData(const QModelIndexList &indexes) const
{
    QList<FRSMSInfoPtr> rows;
    QSet<int> seen;
    for (const QModelIndex &index : indexes) {
        if (seen.contains(index.row()))
            continue;
        seen.insert(index.row());
        if (const FRSMSInfoPtr row = index.data(ValueRole).value<FRSMSInfoPtr>())
            rows.append(row);
    }
    if (rows.isEmpty())
        return nullptr;
    mController->setDragCount(int(rows.size()));
    return new MessageDragData(mController, rows);
}
