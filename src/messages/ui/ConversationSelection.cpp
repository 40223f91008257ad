#include "messages/ui/ConversationSelection.h"

#include "messages/SMSDataController.h"

#include <QItemSelectionModel>
#include <QTreeView>

void chooseConversationsAgain(QTreeView *threads, const SMSDataController *controller)
{
    threads->expandAll();
    if (threads->selectionModel()->hasSelection())
        return;
    const QModelIndexList kept = controller->threadIndexesToSelect();
    for (const QModelIndex &index : kept)
        threads->selectionModel()->select(index,
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (kept.isEmpty() && threads->model()->rowCount() > 0)
        threads->setCurrentIndex(threads->model()->index(0, 0));
}
