#include "window/ICDragDropBrowser.h"

#include "FRWindow.h"
#include "device/DeviceFilesModel.h"
#include "device/DropTargets.h"
#include "platform/NotificationCenter.h"
#include "shell/LazyFileDragData.h"
#include "window/FSBrowserCell.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {

ICDragDropBrowser *browserOf(const QWidget *widget)
{
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto *browser = qobject_cast<ICDragDropBrowser *>(parent))
            return browser;
    }
    return nullptr;
}

} // namespace

FRDraggingMatrix::FRDraggingMatrix(FRWindow *window, QWidget *parent) : QListView(parent), mWindow(window)
{
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setItemDelegate(new FSBrowserCell(this));
}

QString FRDraggingMatrix::dropFolder(const QPoint &position) const
{
    const QModelIndex under = indexAt(position);
    if (under.isValid() && under.data(DeviceFilesModel::IsFolderRole).toBool())
        return under.data(DeviceFilesModel::PathRole).toString();
    // A drop on a file, or beside the rows, goes into the column's folder.
    const auto *files = qobject_cast<const DeviceFilesModel *>(model());
    return files ? files->pathForIndex(rootIndex()) : QString();
}

Qt::DropAction FRDraggingMatrix::dropActionFor(const QMimeData *data, const QPoint &position) const
{
    ICDragDropBrowser *browser = browserOf(this);
    if (!data || !mWindow || mWindow->running() || (browser && browser->dropsDisabled()))
        return Qt::IgnoreAction;
    const QString folder = dropFolder(position);
    if (folder.isEmpty())
        return Qt::IgnoreAction;
    if (data->hasFormat(QLatin1String(DropTargets::kMoveFilesType))) {
        const QStringList moved = DropTargets::decodeMoveList(data->data(QLatin1String(DropTargets::kMoveFilesType)));
        return moved.isEmpty() || DropTargets::draggingIntoSelf(moved, folder) ? Qt::IgnoreAction : Qt::MoveAction;
    }
    // Our own drags out offer "text/uri-list" too; asking for it would copy, so only
    // drags from elsewhere are read.
    if (!qobject_cast<const LazyFileDragData *>(data) && !DropTargets::localFiles(data->urls()).isEmpty())
        return Qt::CopyAction;
    return Qt::IgnoreAction;
}

void FRDraggingMatrix::dragEnterEvent(QDragEnterEvent *event)
{
    const Qt::DropAction action = dropActionFor(event->mimeData(), event->position().toPoint());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void FRDraggingMatrix::dragMoveEvent(QDragMoveEvent *event)
{
    const Qt::DropAction action = dropActionFor(event->mimeData(), event->position().toPoint());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    QListView::dragMoveEvent(event);
    event->setDropAction(action);
    event->accept();
}

void FRDraggingMatrix::dropEvent(QDropEvent *event)
{
    const QPoint position = event->position().toPoint();
    const Qt::DropAction action = dropActionFor(event->mimeData(), position);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    const QString folder = dropFolder(position);
    ICDragDropBrowser *browser = browserOf(this);
    if (browser)
        browser->setDropsDisabled(true);
    event->setDropAction(action);
    event->accept();
    if (action == Qt::MoveAction) {
        const QStringList moved = DropTargets::decodeMoveList(event->mimeData()->data(QLatin1String(DropTargets::kMoveFilesType)));
        QTimer::singleShot(50, mWindow, [window = mWindow, moved, folder] { window->doMoveFiles(moved, folder); });
    } else {
        const QStringList files = DropTargets::localFiles(event->mimeData()->urls());
        QTimer::singleShot(50, mWindow, [window = mWindow, files, folder] { window->uploadFromPasteboard(files, folder); });
    }
}

bool FRDraggingMatrix::showsLoading() const
{
    const auto *files = qobject_cast<const DeviceFilesModel *>(model());
    return files && files->rowCount(rootIndex()) == 0 && files->isLoading(rootIndex());
}

void FRDraggingMatrix::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    if (!showsLoading())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, tr("Loading..."));
}

void FRDraggingMatrix::mouseDoubleClickEvent(QMouseEvent *event)
{
    QListView::mouseDoubleClickEvent(event);
    if (mWindow && event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        mWindow->browserDoubleClick();
}

void FRDraggingMatrix::startDrag(Qt::DropActions)
{
    if (QDrag *drag = makeDrag())
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

QDrag *FRDraggingMatrix::makeDrag()
{
    if (!mWindow || mWindow->running())
        return nullptr;
    const QModelIndexList dragged = mWindow->selectedBrowserIndexes();
    QStringList paths, moveList;
    for (const QModelIndex &index : dragged) {
        const QString path = index.data(DeviceFilesModel::PathRole).toString();
        paths << path;
        moveList << (index.data(DeviceFilesModel::IsFolderRole).toBool() ? path + QLatin1Char('/') : path);
    }
    if (paths.isEmpty())
        return nullptr;
    LazyFileDragData *data = mWindow->deviceItemsDragData(paths);
    data->setData(QLatin1String(DropTargets::kMoveFilesType), DropTargets::encodeMoveList(moveList));
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap image = dragImage(dragged);
    if (!image.isNull())
        drag->setPixmap(image);
    return drag;
}

QPixmap FRDraggingMatrix::dragImage(const QModelIndexList &dragged) const
{
    QModelIndexList rows;
    for (const QModelIndex &index : dragged) {
        if (index.parent() == rootIndex())
            rows << index;
    }
    if (rows.isEmpty())
        return {};
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    const int h = std::max(16, visualRect(rows.first()).height());
    // No taller than the column shows: a drag of thousands is still one image of a column.
    const qsizetype shown = std::min<qsizetype>(rows.size(), std::max(1, viewport()->height() / h));
    const qreal ratio = devicePixelRatioF();
    QPixmap image(QSize(h, int(shown) * h) * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (qsizetype k = 0; k < shown; ++k) {
        FSBrowserCell::iconFor(rows.at(k)).paint(&painter, QRect(0, int(k) * h, h, h));
    }
    return image;
}

ICDragDropBrowser::ICDragDropBrowser(FRWindow *window, QWidget *parent) : QColumnView(parent), mWindow(window)
{
    setObjectName(QStringLiteral("fsBrowser"));
    setItemDelegate(new FSBrowserCell(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Every path that ends a drop posts it, so drops never stay refused.
    NotificationCenter::defaultCenter().addObserver(this, NotificationNames::DragMoveFinished, nullptr,
                                                    [this](const Notification &) { mDisableStuff = false; });
}

QModelIndexList ICDragDropBrowser::shownSelection() const
{
    QList<FRDraggingMatrix *> columns;
    for (FRDraggingMatrix *column : findChildren<FRDraggingMatrix *>()) {
        if (column->isVisibleTo(this) && column->selectionModel())
            columns << column;
    }
    // Each column draws its rows from a selection model of its own (the view gives earlier
    // columns copies), so the last one drawn with a selection is read, not the view's.
    std::sort(columns.begin(), columns.end(),
              [](const FRDraggingMatrix *a, const FRDraggingMatrix *b) { return a->x() < b->x(); });
    for (auto column = columns.crbegin(); column != columns.crend(); ++column) {
        QModelIndexList rows;
        for (const QModelIndex &index : (*column)->selectionModel()->selectedIndexes()) {
            if (index.column() == 0 && index.parent() == (*column)->rootIndex())
                rows << index;
        }
        if (!rows.isEmpty()) {
            std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
            return rows;
        }
    }
    return {};
}

void ICDragDropBrowser::setModel(QAbstractItemModel *model)
{
    if (QAbstractItemModel *old = this->model())
        disconnect(old, &QAbstractItemModel::rowsAboutToBeRemoved, this, nullptr);
    QColumnView::setModel(model);
    if (model)
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ICDragDropBrowser::closeColumnsOfRemovedRows);
}

void ICDragDropBrowser::closeColumnsOfRemovedRows(const QModelIndex &parent, int first, int last)
{
    // The view keeps a column open on a folder whose row goes (a delete, a folder that vanished,
    // a listing replaced), and that column then shows the root's rows: a click there selects
    // items beside the ones the person opened. It closes while its folder still exists.
    bool opened = false;
    for (const FRDraggingMatrix *column : findChildren<FRDraggingMatrix *>()) {
        if (!column->isVisibleTo(this))
            continue; // closed already
        QModelIndex folder = column->rootIndex();
        while (folder.isValid() && folder.parent() != parent)
            folder = folder.parent();
        opened = opened || (folder.isValid() && folder.row() >= first && folder.row() <= last);
    }
    if (!opened)
        return;
    if (parent.isValid())
        selectionModel()->setCurrentIndex(parent, QItemSelectionModel::NoUpdate);
    else
        setRootIndex(rootIndex());
}

QAbstractItemView *ICDragDropBrowser::createColumn(const QModelIndex &rootIndex)
{
    auto *column = new FRDraggingMatrix(mWindow, viewport());
    initializeColumn(column);
    // initializeColumn copies the view's own settings; a column drags and takes drops.
    column->setSelectionMode(QAbstractItemView::ExtendedSelection);
    column->setDragEnabled(true);
    column->setAcceptDrops(true);
    column->setDragDropMode(QAbstractItemView::DragDrop);
    column->setItemDelegate(new FSBrowserCell(column));
    column->setRootIndex(rootIndex);
    if (model() && model()->canFetchMore(rootIndex))
        model()->fetchMore(rootIndex);
    // A folder that turns out empty changes no row: its "Loading" goes with the listing's end.
    if (auto *files = qobject_cast<DeviceFilesModel *>(model()))
        connect(files, &DeviceFilesModel::folderLoaded, column->viewport(), qOverload<>(&QWidget::update));
    return column;
}
