#include "MediaListView.h"

#include "device/DownloadEngine.h"
#include "shell/LazyFileDragData.h"
#include "shell/RecordTableModel.h"
#include "window/FRTableView.h"
#include "window/FRWindow.h"

#include <QBrush>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>

namespace {

// The controller's model as the table shows it: dimmed rows grey, drags answered by the
// controller.
class MediaDragModel : public QIdentityProxyModel
{
public:
    MediaDragModel(iTunesDataController *controller, iTunesDataController::Table table, FRWindow *window,
                   QObject *parent)
        : QIdentityProxyModel(parent), mController(controller), mTable(table), mWindow(window)
    {
        setSourceModel(controller->model(table));
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.isValid() && isDotColumn(index.column())) {
            // The mark is a picture; its name is only the record's way of saying which.
            if (role == Qt::DecorationRole)
                return dotPicture(QIdentityProxyModel::data(index, Qt::DisplayRole).toString());
            if (role == Qt::DisplayRole)
                return QVariant();
        }
        if (role == Qt::ForegroundRole && index.isValid()
            && mController->model(mTable)->row(index.row()).value(iTunesDataController::kDimmedKey).toBool())
            return QBrush(QPalette().color(QPalette::Disabled, QPalette::Text));
        return QIdentityProxyModel::data(index, role);
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return QIdentityProxyModel::flags(index);
        return QIdentityProxyModel::flags(index) | Qt::ItemIsDragEnabled;
    }

    QMimeData *mimeData(const QModelIndexList &indexes) const override
    {
        QList<int> rows;
        for (const QModelIndex &index : indexes)
            if (!rows.contains(index.row()))
                rows.append(index.row());
        if (!mController->writeRows(rows))
            return nullptr;
        const QList<DownloadItem> items = mController->promisedItems();
        QPointer<FRWindow> window = mWindow;
        auto *data = new LazyFileDragData([window, items](const QString &folder) {
            return window && window->downloadEngine() ? window->downloadEngine()->downloadAndWait(items, folder, true)
                                                      : QStringList();
        });
        const QString numbers = mController->copyRowText(rows);
        if (!numbers.isEmpty())
            data->setText(numbers);
        return data;
    }

    QStringList mimeTypes() const override { return {QString::fromLatin1(LazyFileDragData::kUriListType)}; }

private:
    bool isDotColumn(int column) const
    {
        const auto columns = mController->model(mTable)->columns();
        return column >= 0 && column < columns.size() && columns[column].identifier == QLatin1String("NewDot");
    }

    // A filled dot for a voicemail not listened to, a ring once it was.
    static QPixmap dotPicture(const QString &name)
    {
        if (name.isEmpty())
            return {};
        const bool listened = name == QLatin1String("newdot_listened");
        static QPixmap pictures[2];
        QPixmap &picture = pictures[listened ? 1 : 0];
        if (picture.isNull()) {
            picture = QPixmap(12, 12);
            picture.fill(Qt::transparent);
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            const QColor blue(40, 120, 230);
            painter.setPen(listened ? QPen(blue, 1.2) : Qt::NoPen);
            painter.setBrush(listened ? QBrush(Qt::NoBrush) : QBrush(blue));
            painter.drawEllipse(QRectF(2, 2, 8, 8));
        }
        return picture;
    }

    iTunesDataController *mController;
    iTunesDataController::Table mTable;
    FRWindow *mWindow;
};

} // namespace

MediaListView::MediaListView(iTunesDataController *controller, iTunesDataController::Table table, FRTableView *view,
                             FRWindow *window)
    : QObject(view), mController(controller), mTable(table), mView(view)
{
    QAbstractItemModel *old = view->model();
    view->setModel(new MediaDragModel(controller, table, window, view));
    if (old && old->parent() == view)
        old->deleteLater();
    view->setDataSource(controller);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setDragEnabled(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);

    QHeaderView *header = view->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    RecordTableModel *model = controller->model(table);
    header->setSortIndicator(model->columnOfIdentifier(iTunesDataController::defaultSortColumn(table)),
                             table == iTunesDataController::Table::Music ? Qt::AscendingOrder : Qt::DescendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this, model](int section, Qt::SortOrder order) {
        const auto columns = model->columns();
        if (current() && section >= 0 && section < columns.size())
            mController->sortBy(columns[section].identifier, order);
    });
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (mSelecting || !current())
            return;
        QList<int> rows;
        for (const QModelIndex &index : mView->selectionModel()->selectedRows())
            rows.append(index.row());
        mController->setSelectedRows(rows);
    });
    connect(view, &QAbstractItemView::doubleClicked, this, [this] {
        if (current())
            mController->doubleClick();
    });
    connect(controller, &iTunesDataController::rowsSelected, this, [this](const QList<int> &rows, int scrollTo) {
        if (!current())
            return;
        QItemSelectionModel *selection = mView->selectionModel();
        mSelecting = true;
        selection->clearSelection();
        for (int row : rows)
            selection->select(mView->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        mSelecting = false;
        if (scrollTo >= 0)
            mView->scrollTo(mView->model()->index(scrollTo, 0));
    });
}
