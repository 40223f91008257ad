#include "BookmarksListView.h"

#include "ListTableBinding.h"

#include "personal/BookmarkDataController.h"
#include "shell/LazyFileDragData.h"
#include "shell/RecordTableModel.h"
#include "shell/RecordTreeModel.h"
#include "window/FRTableView.h"

#include <QPointer>
#include <QTreeView>

#include <memory>

namespace {

QModelIndex findNode(const QAbstractItemModel *model, const QModelIndex &parent, int id)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data(RecordTreeModel::ValuesRole).toMap().value(BookmarkDataController::kNodeIDKey).toInt() == id)
            return index;
        if (const QModelIndex found = findNode(model, index, id); found.isValid())
            return found;
    }
    return {};
}

} // namespace

BookmarksListView::BookmarksListView(BookmarkDataController *controller, FRTableView *table, QTreeView *outline,
                                     Download download)
    : QObject(table)
{
    QPointer<BookmarkDataController> owner(controller);
    auto *proxy = new ListProxyModel(
        controller->model(),
        [owner, download](const QList<int> &rows) -> QMimeData * {
            if (!owner)
                return nullptr;
            const BookmarkDataController::DragContents drag = owner->writeRows(rows);
            if (!drag.hasRows)
                return nullptr;
            const QList<DownloadItem> items = owner->promisedItems();
            auto *data = new LazyFileDragData([items, download](const QString &staging) {
                return download ? download(items, staging) : QStringList();
            });
            data->setText(drag.text);
            if (!drag.rtf.isEmpty())
                data->setData(QStringLiteral("text/rtf"), drag.rtf);
            return data;
        },
        [owner](int row) { return owner ? owner->toolTip(row) : QString(); }, table);
    auto *binding = new ListTableBinding(
        table, proxy,
        {[owner](const QList<int> &rows) {
             if (owner)
                 owner->selectionChanged(rows);
         },
         [owner](int column, Qt::SortOrder order) {
             if (owner && column >= 0 && column < owner->model()->columns().size())
                 owner->sortBy(owner->model()->columns().at(column).identifier, order);
         },
         [owner] {
             if (owner)
                 owner->bookmarkDoubleClick();
         }},
        -1, Qt::AscendingOrder);
    table->setDataSource(controller);
    fixTableHeader(table);
    connect(controller, &BookmarkDataController::rowsSelected, binding, &ListTableBinding::select);

    if (!outline)
        return;
    outline->setModel(controller->groupModel());
    outline->setHeaderHidden(true);
    outline->setSelectionMode(QAbstractItemView::SingleSelection);
    auto selecting = std::make_shared<bool>(false);
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, [owner, outline, selecting] {
        if (*selecting || !owner)
            return;
        const QModelIndexList chosen = outline->selectionModel()->selectedIndexes();
        owner->setSelectedGroup(chosen.isEmpty() ? 0
                                                 : chosen.first()
                                                       .data(RecordTreeModel::ValuesRole)
                                                       .toMap()
                                                       .value(BookmarkDataController::kNodeIDKey)
                                                       .toInt());
    });
    connect(controller, &BookmarkDataController::groupsReloaded, outline, [outline, selecting](int id) {
        // "All" open, and its first two groups.
        const QModelIndex all = outline->model()->index(0, 0);
        outline->expand(all);
        for (int row : {1, 0})
            if (const QModelIndex group = outline->model()->index(row, 0, all); group.isValid())
                outline->expand(group);
        *selecting = true;
        outline->selectionModel()->clearSelection();
        if (const QModelIndex chosen = findNode(outline->model(), {}, id); chosen.isValid())
            outline->selectionModel()->select(chosen, QItemSelectionModel::Select);
        *selecting = false;
    });
}
