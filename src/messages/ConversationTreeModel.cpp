#include "messages/ConversationTreeModel.h"

#include "messages/MessageDragData.h"
#include "messages/SMSDataController.h"

ConversationTreeModel::ConversationTreeModel(SMSDataController *controller,
                                             const QString &displayKey, QObject *parent)
    : RecordTreeModel(displayKey, parent), mController(controller)
{}

QStringList ConversationTreeModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list"), QStringLiteral("text/plain")};
}

QMimeData *ConversationTreeModel::mimeData(const QModelIndexList &indexes) const
{
    QList<QVariantMap> threads;
    for (const QModelIndex &index : indexes)
        if (index.column() == 0)
            threads.append(values(index));
    const QList<FRSMSInfoPtr> rows = mController->createSMSListing(threads, false);
    if (rows.isEmpty())
        return nullptr;
    mController->setDragCount(int(rows.size()));
    return new MessageDragData(mController, rows);
}
