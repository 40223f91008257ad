#include "window/QNAppListTableView.h"

#include "device/AppController.h"
#include "device/AppListModel.h"
#include "window/FRWindow.h"
#include "window/VerticallyCenteredTextFieldCell.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QUrl>

namespace {

// The local files of a drop; anything that is not a local file is left out.
QStringList localFiles(const QMimeData *data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url.toLocalFile();
    }
    return files;
}

// The app's cached icon, else the placeholder, 24 x 24, beside the vertically centred name.
class AppIconCell : public VerticallyCenteredTextFieldCell
{
public:
    using VerticallyCenteredTextFieldCell::VerticallyCenteredTextFieldCell;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        VerticallyCenteredTextFieldCell::initStyleOption(option, index);
        option->icon = icon(index.data(AppListModel::IconDataRole).toByteArray());
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(QNAppListTableView::kIconSize, QNAppListTableView::kIconSize);
    }

private:
    static QIcon icon(const QByteArray &data)
    {
        static const QIcon placeholder = QIcon::fromTheme(QStringLiteral("application-x-executable"),
                                                          QApplication::style()->standardIcon(QStyle::SP_FileIcon));
        if (data.isEmpty())
            return placeholder;
        const QString key = QStringLiteral("quillon-app-icon-%1-%2").arg(qHash(data)).arg(data.size());
        QPixmap picture;
        if (!QPixmapCache::find(key, &picture)) {
            // Icon data comes from the device: what does not decode shows the placeholder.
            if (!picture.loadFromData(data))
                return placeholder;
            picture = picture.scaled(QNAppListTableView::kIconSize, QNAppListTableView::kIconSize, Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
            QPixmapCache::insert(key, picture);
        }
        return QIcon(picture);
    }
};

} // namespace

QNAppListTableView::QNAppListTableView(FRWindow *window, AppController *importer, AppListModel *model, QWidget *parent)
    : QListView(parent)
    , mWindow(window)
    , importer(importer)
{
    setObjectName(QStringLiteral("appList"));
    setModel(model);
    setItemDelegate(new AppIconCell(kIconSize + 6, this));
    setIconSize(QSize(kIconSize, kIconSize));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
}

bool QNAppListTableView::canDrag(const QMimeData *data, const QPoint &position)
{
    mDropRow = -1;
    if (!importer || (mWindow && mWindow->running()) || localFiles(data).isEmpty())
        return false;
    const QModelIndex row = indexAt(position);
    if (!row.isValid())
        return false;
    mDropRow = row.row();
    return true;
}

void QNAppListTableView::dragEnterEvent(QDragEnterEvent *event)
{
    // Local files are followed over the rows (a drop below them is refused at the drop);
    // anything else, or anything while a sheet or transfer runs, is not taken at all.
    if (canDrag(event->mimeData(), event->position().toPoint()) || (!localFiles(event->mimeData()).isEmpty()
                                                                     && !(mWindow && mWindow->running()))) {
        event->setDropAction(mDropRow >= 0 ? Qt::CopyAction : Qt::IgnoreAction);
        event->accept();
    } else {
        event->ignore();
    }
    viewport()->update();
}

void QNAppListTableView::dragMoveEvent(QDragMoveEvent *event)
{
    const int before = mDropRow;
    if (canDrag(event->mimeData(), event->position().toPoint())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    if (before != mDropRow)
        viewport()->update();
}

void QNAppListTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    mDropRow = -1;
    viewport()->update();
    event->accept();
}

void QNAppListTableView::dropEvent(QDropEvent *event)
{
    const bool taken = canDrag(event->mimeData(), event->position().toPoint());
    const int row = mDropRow;
    mDropRow = -1;
    viewport()->update();
    if (!taken) {
        event->ignore();
        return;
    }
    // Selecting the row opens the app's container, which the upload then writes into.
    selectionModel()->select(model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
    setCurrentIndex(model()->index(row, 0));
    if (importer->addFileFromPasteboard(localFiles(event->mimeData()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QNAppListTableView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    if (mDropRow < 0 || !model() || mDropRow >= model()->rowCount())
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QModelIndex row = model()->index(mDropRow, 0);
    // On a chosen row the highlight colour is the row's own: the frame takes its text colour.
    const bool chosen = selectionModel() && selectionModel()->isSelected(row);
    painter.setPen(QPen(palette().color(chosen ? QPalette::HighlightedText : QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    const QRectF frame = QRectF(visualRect(row)).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.drawRoundedRect(frame, 6, 6);
}
