#include "PhotoListView.h"

#include "PhotoImage.h"

#include "media/iPhotoDataController.h"
#include "shell/LazyFileDragData.h"
#include "shell/RecordTableModel.h"
#include "window/FRTableView.h"

#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

namespace {

constexpr int kRowHeight = 70;

// The thumbnail column draws the row picture centred in its cell.
class ThumbDelegate : public QStyledItemDelegate
{
public:
    ThumbDelegate(PhotoListView *view, QObject *parent) : QStyledItemDelegate(parent), mView(view) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        background.text.clear();
        QStyledItemDelegate::paint(painter, background, QModelIndex());
        const QImage image = mView->rowImage(index.row());
        if (image.isNull())
            return;
        const QSize size = image.size().scaled(option.rect.size() - QSize(4, 4), Qt::KeepAspectRatio);
        QRect target(QPoint(0, 0), size.boundedTo(image.size()));
        target.moveCenter(option.rect.center());
        painter->drawImage(target, image);
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {kRowHeight, kRowHeight}; }

private:
    PhotoListView *mView;
};

// The controller's models as the views show them, with drags answered by the controller.
class PhotoDragModel : public QIdentityProxyModel
{
public:
    PhotoDragModel(iPhotoDataController *controller, QAbstractItemModel *source, bool albums,
                   PhotoListView::Copy copy, QObject *parent)
        : QIdentityProxyModel(parent), mController(controller), mAlbums(albums), mCopy(std::move(copy))
    {
        setSourceModel(source);
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return QIdentityProxyModel::flags(index);
        return QIdentityProxyModel::flags(index) | Qt::ItemIsDragEnabled;
    }

    // A photo row's tool tip is where the photo lies on the device.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::ToolTipRole && !mAlbums && index.isValid()) {
            const QList<FRPhotoInfoPtr> shown = mController->displayedPhotos();
            return index.row() < shown.size() ? QVariant(shown.at(index.row())->origFile()) : QVariant();
        }
        return QIdentityProxyModel::data(index, role);
    }

    QMimeData *mimeData(const QModelIndexList &indexes) const override
    {
        QList<int> rows;
        for (const QModelIndex &index : indexes)
            if (!rows.contains(index.row()))
                rows.append(index.row());
        const bool any = mAlbums ? mController->writeAlbums(rows) : mController->writeRows(rows);
        if (!any)
            return nullptr;
        const QList<DownloadItem> items = mController->namesOfPromisedFiles();
        const PhotoListView::Copy copy = mCopy;
        return new LazyFileDragData([items, copy](const QString &folder) {
            return copy ? copy(items, folder) : QStringList();
        });
    }

    QStringList mimeTypes() const override { return {QLatin1String(LazyFileDragData::kUriListType)}; }

private:
    iPhotoDataController *mController;
    bool mAlbums;
    PhotoListView::Copy mCopy;
};

QList<int> selectedRows(QAbstractItemView *view)
{
    QList<int> rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows.append(index.row());
    return rows;
}

} // namespace

PhotoListView::PhotoListView(iPhotoDataController *controller, FRTableView *table, QListView *albums, Copy copy)
    : QObject(table), mController(controller), mTable(table), mAlbums(albums), mCopy(std::move(copy)),
      mVisibleTimer(new QTimer(this))
{
    QAbstractItemModel *old = table->model();
    table->setModel(new PhotoDragModel(controller, controller->photoModel(), false, mCopy, table));
    if (old && old->parent() == table)
        old->deleteLater();
    table->setDataSource(controller);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setDragEnabled(true);
    table->setWordWrap(true);
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    const int thumbColumn = controller->photoModel()->columnOfIdentifier(iPhotoDataController::kThumbColumn);
    table->setItemDelegateForColumn(thumbColumn, new ThumbDelegate(this, table));
    table->horizontalHeader()->resizeSection(thumbColumn, kRowHeight + 10);

    QHeaderView *header = table->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    const QString sortColumn = controller->sortColumn();
    header->setSortIndicator(controller->photoModel()->columnOfIdentifier(sortColumn), controller->sortOrder());
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        const auto columns = mController->photoModel()->columns();
        if (section >= 0 && section < columns.size())
            mController->sortBy(columns[section].identifier, order);
    });
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!mSelecting)
            mController->setSelectedRows(selectedRows(mTable));
    });
    connect(table, &QAbstractItemView::doubleClicked, controller, [controller] { controller->doubleClick(); });
    connect(controller, &iPhotoDataController::rowsSelected, this, [this](const QList<int> &rows, int scrollTo) {
        QItemSelectionModel *selection = mTable->selectionModel();
        mSelecting = true;
        selection->clearSelection();
        for (int row : rows)
            selection->select(mTable->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        mSelecting = false;
        if (scrollTo >= 0 && mTable->model()->rowCount() > scrollTo)
            mTable->scrollTo(mTable->model()->index(scrollTo, 0), QAbstractItemView::PositionAtTop);
        mVisibleTimer->start();
    });
    connect(controller, &iPhotoDataController::thumbnailReady, this, [this](int row) {
        const int column = mController->photoModel()->columnOfIdentifier(iPhotoDataController::kThumbColumn);
        mTable->update(mTable->model()->index(row, column));
    });

    if (albums) {
        albums->setModel(new PhotoDragModel(controller, controller->albumModel(), true, mCopy, albums));
        albums->setSelectionMode(QAbstractItemView::ExtendedSelection);
        albums->setDragEnabled(true);
        connect(albums->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            if (!mSelecting)
                mController->setSelectedAlbums(selectedRows(mAlbums));
        });
        connect(controller, &iPhotoDataController::albumsSelected, this, [this](const QList<int> &rows) {
            mSelecting = true;
            QItemSelectionModel *selection = mAlbums->selectionModel();
            selection->clearSelection();
            for (int row : rows)
                selection->select(mAlbums->model()->index(row, 0), QItemSelectionModel::Select);
            if (!rows.isEmpty())
                mAlbums->scrollTo(mAlbums->model()->index(rows.first(), 0));
            mSelecting = false;
        });
    }

    // The rows in view are asked for a moment after the view moved, once.
    mVisibleTimer->setSingleShot(true);
    mVisibleTimer->setInterval(30);
    connect(mVisibleTimer, &QTimer::timeout, this, &PhotoListView::askForVisibleThumbnails);
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, mVisibleTimer, qOverload<>(&QTimer::start));
    connect(controller->photoModel(), &QAbstractItemModel::modelReset, this, [this] {
        mVisibleTimer->start();
    });
}

void PhotoListView::askForVisibleThumbnails()
{
    const int rows = mTable->model()->rowCount();
    if (rows == 0 || !mTable->isVisible())
        return;
    const int first = std::max(0, mTable->rowAt(0));
    int last = mTable->rowAt(mTable->viewport()->height() - 1);
    if (last < 0)
        last = rows - 1;
    mController->requestThumbnails(first, last);
}

QImage PhotoListView::rowImage(int row)
{
    const QList<FRPhotoInfoPtr> shown = mController->displayedPhotos();
    if (row < 0 || row >= shown.size())
        return PhotoImage::namedImage(QStringLiteral("outline"));
    const FRPhotoInfoPtr &photo = shown.at(row);
    const PhotoPixels *pixels = mController->thumbnail(photo->index());
    if (!pixels) {
        mBadged.remove(photo->index());
        // Not restarted: a view that repaints all the time would otherwise never ask.
        if (!mVisibleTimer->isActive())
            mVisibleTimer->start();
        return PhotoImage::namedImage(QStringLiteral("outline"));
    }
    // The picture made from these very pixels (a reload numbers its photos anew).
    const auto found = mBadged.constFind(photo->index());
    if (found != mBadged.constEnd() && found->pixels == pixels->words.constData())
        return found->image;
    const QImage image = PhotoImage::badged(PhotoImage::wrap(*pixels), *photo);
    mBadged.insert(photo->index(), {pixels->words.constData(), image});
    return image;
}
