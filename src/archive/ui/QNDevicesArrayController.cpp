#include "archive/ui/QNDevicesArrayController.h"

#include "device/AppController.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QIcon>
#include <QMimeData>
#include <QStyle>

QNDevicesArrayController::QNDevicesArrayController(AppController *app, QObject *parent)
    : QAbstractTableModel(parent), mApp(app)
{
    mPicture = QApplication::windowIcon().pixmap(64, 64);
    if (mPicture.isNull())
        mPicture = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(64, 64);
    // The controller handles the notification on the main thread first (it sorts its list),
    // then this queued refresh takes the result.
    NotificationCenter::defaultCenter().addObserver(this, NotificationNames::QNArchiveEdited, nullptr,
                                                    [this](const Notification &) {
                                                        QMetaObject::invokeMethod(
                                                            this, [this] { refresh(); }, Qt::QueuedConnection);
                                                    });
    refresh();
}

void QNDevicesArrayController::refresh()
{
    beginResetModel();
    mArchives = mApp ? mApp->devices : QList<QNArchivePtr>{};
    endResetModel();
}

int QNDevicesArrayController::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mArchives.size());
}

int QNDevicesArrayController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QNDevicesArrayController::data(const QModelIndex &index, int role) const
{
    const QNArchivePtr archive = index.isValid() ? mArchives.value(index.row()) : nullptr;
    if (!archive)
        return {};
    if (role == Qt::ToolTipRole)
        return archive->uuid();
    switch (index.column()) {
    case CheckColumn:
        if (role == Qt::CheckStateRole)
            return archive->archiveThis() ? Qt::Checked : Qt::Unchecked;
        break;
    case PictureColumn:
        if (role == Qt::DecorationRole)
            return mPicture;
        break;
    case NameColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return archive->displayname();
        break;
    default:
        break;
    }
    return {};
}

QVariant QNDevicesArrayController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case CheckColumn:
        return tr("Archive");
    case NameColumn:
        return tr("Device");
    default:
        return QString();
    }
}

Qt::ItemFlags QNDevicesArrayController::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (index.column() == CheckColumn)
        flags |= Qt::ItemIsUserCheckable;
    if (index.column() == NameColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool QNDevicesArrayController::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const QNArchivePtr archive = index.isValid() ? mArchives.value(index.row()) : nullptr;
    if (!archive)
        return false;
    bool changed = false;
    if (index.column() == CheckColumn && role == Qt::CheckStateRole)
        changed = archive->setArchiveThis(value.toInt() == Qt::Checked);
    else if (index.column() == NameColumn && role == Qt::EditRole)
        changed = archive->setDisplayname(value.toString());
    if (changed)
        emit dataChanged(index, index);
    return changed;
}

QStringList QNDevicesArrayController::mimeTypes() const
{
    return {kDragType};
}

QMimeData *QNDevicesArrayController::mimeData(const QModelIndexList &indexes) const
{
    QList<int> rows;
    for (const QModelIndex &index : indexes) {
        if (index.isValid() && !rows.contains(index.row()))
            rows << index.row();
    }
    // Only one archive merges at a time.
    if (rows.size() != 1 || !mArchives.value(rows.first()))
        return nullptr;
    auto *data = new QMimeData;
    data->setData(kDragType, QByteArray::number(rows.first()));
    mDraggedUuid = mArchives.at(rows.first())->uuid();
    return data;
}

QNArchivePtr QNDevicesArrayController::draggedArchive(const QMimeData *data, int targetRow) const
{
    if (!data || !data->hasFormat(kDragType) || mDraggedUuid.isEmpty())
        return nullptr;
    bool ok = false;
    const int source = data->data(kDragType).toInt(&ok);
    if (!ok || source < 0 || source >= mArchives.size() || targetRow < 0 || targetRow >= mArchives.size()
        || source == targetRow)
        return nullptr;
    const QNArchivePtr archive = mArchives.at(source);
    // The row must still hold the archive that was picked up.
    if (!archive || archive->uuid() != mDraggedUuid || mArchives.at(targetRow)->uuid() == mDraggedUuid)
        return nullptr;
    return archive;
}

bool QNDevicesArrayController::canDropMimeData(const QMimeData *data, Qt::DropAction, int row, int,
                                               const QModelIndex &parent) const
{
    // Only a drop onto a row (which Qt reports as the row's index with row -1).
    return row < 0 && parent.isValid() && draggedArchive(data, parent.row());
}

bool QNDevicesArrayController::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                            const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const QNArchivePtr source = draggedArchive(data, parent.row());
    const QNArchivePtr target = mArchives.value(parent.row());
    mDraggedUuid.clear();
    if (mApp)
        mApp->mergeArchive(source, target);
    return true;
}
