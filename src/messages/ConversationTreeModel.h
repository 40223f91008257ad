#pragma once
// The conversation list of the messages view: the tree of conversations, and a drag of
// conversations as every message of them (whatever the search shows) in MessageDragData.
// Main thread only.

#include "shell/RecordTreeModel.h"

class SMSDataController;

class ConversationTreeModel : public RecordTreeModel
{
public:
    ConversationTreeModel(SMSDataController *controller, const QString &displayKey,
                          QObject *parent = nullptr);

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

private:
    SMSDataController *mController;
};
