#include "CallListView.h"

#include "CallTypeDelegate.h"
#include "ListTableBinding.h"

#include "personal/CallDataController.h"
#include "shell/LazyFileDragData.h"
#include "shell/RecordTableModel.h"
#include "window/FRTableView.h"

#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPointer>

CallListView::CallListView(CallDataController *controller, FRTableView *table) : QObject(table)
{
    QPointer<CallDataController> owner(controller);
    auto *proxy = new ListProxyModel(
        controller->model(),
        [owner](const QList<int> &rows) -> QMimeData * {
            if (!owner)
                return nullptr;
            const CallDataController::DragContents drag = owner->writeRows(rows);
            if (!drag.hasRows)
                return nullptr;
            auto *data = new LazyFileDragData([owner](const QString &staging) {
                QStringList paths;
                if (owner)
                    for (const QString &name : owner->namesOfPromisedFilesDroppedAtDestination(staging))
                        paths << QDir(staging).filePath(name);
                return paths;
            });
            data->setText(drag.text);
            return data;
        },
        nullptr, table);
    const int sortColumn = controller->model()->columnOfIdentifier(controller->sortColumn());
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
                 owner->doubleClick();
         }},
        sortColumn, controller->sortOrder());
    table->setDataSource(controller);
    fixTableHeader(table);
    table->setItemDelegateForColumn(controller->model()->columnOfIdentifier(CallDataController::kTypeColumn),
                                    new CallTypeDelegate(controller->model(), table));
    // Room for what each column shows on one line; the name takes the rest.
    const QFontMetrics metrics = table->fontMetrics();
    QHeaderView *header = table->horizontalHeader();
    const auto widthOf = [&](const char *sample) { return metrics.horizontalAdvance(QLatin1String(sample)) + 16; };
    const std::pair<const char *, const char *> widths[] = {{"CallType", "MMMMM"},
                                                            {"CallDate", "Wed, 30 Sep 2020 12:59 PM"},
                                                            {"CallDuration", "59 Minutes"},
                                                            {"CallNumber", "+44 7700 900999 0"}};
    for (const auto &[identifier, sample] : widths) {
        const int column = controller->model()->columnOfIdentifier(QString::fromLatin1(identifier));
        if (column >= 0)
            header->resizeSection(column, widthOf(sample));
    }
    table->setWordWrap(false);
    connect(controller, &CallDataController::rowsSelected, binding, &ListTableBinding::select);
}
