#pragma once
// The archive manager's table: one row per archive of the device controller's `devices`, as a
// snapshot taken at construction and again whenever "QNArchiveEdited" is handled. Columns:
// the automatic-archive check, the round picture, the name (editable: renames the archive)
// and the key (the tooltip of every cell). A single row drags as "QNArchiveDrag" (its row
// number as text) and merges into the row it is dropped on.
//
// A drop is checked against the drag's own record: the dragged row must still hold the
// archive that was dragged (same `uuid`), since the list may have been rebuilt while the
// drag was under way. A rename or a switch is written on a worker (AppController::editArchive);
// until its answer the row shows what the person chose. Main thread only.

#include "archive/QNArchive.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPixmap>

#include <optional>

class AppController;

class QNDevicesArrayController : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { CheckColumn, PictureColumn, NameColumn, ColumnCount };
    static inline const QString kDragType = QStringLiteral("QNArchiveDrag");

    explicit QNDevicesArrayController(AppController *app, QObject *parent = nullptr);

    // Takes the controller's archive list again.
    void refresh();
    QList<QNArchivePtr> arrangedObjects() const { return mArchives; }
    QNArchivePtr archiveAt(int row) const { return mArchives.value(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Drag and drop inside the table.
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    // The archive a drop of `data` on `targetRow` would merge, or null when the drop is
    // refused (not one of our drags, the same row, no such row, or the list changed).
    QNArchivePtr draggedArchive(const QMimeData *data, int targetRow) const;

private:
    AppController *mApp;
    QList<QNArchivePtr> mArchives;
    QPixmap mPicture;
    // Edits not yet answered, by archive key and column: the value last chosen and how many
    // of its writes are still under way.
    using PendingKey = QPair<QString, int>;
    struct Pending
    {
        QVariant value;
        int edits = 0;
    };
    QHash<PendingKey, Pending> mPending;
    std::optional<QVariant> pendingValue(const QNArchivePtr &archive, int column) const;
    // The archive of the drag under way (whose row the pasteboard names).
    mutable QString mDraggedUuid;
};
