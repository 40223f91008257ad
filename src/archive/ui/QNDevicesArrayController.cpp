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
        if (role == Qt::CheckStateRole) {
            if (const auto pending = pendingValue(archive, CheckColumn))
                return pending->toInt() == Qt::Checked ? Qt::Checked : Qt::Unchecked;
            return archive->archiveThis() ? Qt::Checked : Qt::Unchecked;
        }
        break;
    case PictureColumn:
        if (role == Qt::DecorationRole)
            return mPicture;
        break;
    case NameColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return pendingValue(archive, NameColumn).value_or(archive->displayname());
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
    if (!mApp)
        return false;
    std::function<bool()> edit;
    if (index.column() == CheckColumn && role == Qt::CheckStateRole) {
        const bool on = value.toInt() == Qt::Checked;
        edit = [archive, on] { return archive->setArchiveThis(on); };
    } else if (index.column() == NameColumn && role == Qt::EditRole) {
        const QString name = value.toString();
        if (name.trimmed().isEmpty())
            return false;
        edit = [archive, name] { return archive->setDisplayname(name); };
    } else {
        return false;
    }
    // Written on a worker (a merge may hold the archives for minutes); the row shows the
    // edit meanwhile and the archive's own value once the write is answered.
    Pending &pending = mPending[{archive->uuid(), index.column()}];
    pending.value = value;
    ++pending.edits;
    mApp->editArchive(std::move(edit), this, [this, key = PendingKey{archive->uuid(), index.column()}](bool) {
        const auto it = mPending.find(key);
        if (it != mPending.end() && --it->edits == 0)
            mPending.erase(it);
        for (int row = 0; row < mArchives.size(); ++row)
            if (mArchives[row]->uuid() == key.first)
                emit dataChanged(this->index(row, key.second), this->index(row, key.second));
    });
    emit dataChanged(index, index);
    return true;
}

std::optional<QVariant> QNDevicesArrayController::pendingValue(const QNArchivePtr &archive, int column) const
{
    const auto it = mPending.find({archive->uuid(), column});
    if (it == mPending.end())
        return std::nullopt;
    return it->value;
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
