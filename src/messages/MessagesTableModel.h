#pragma once
// The table model of the messages list: one column whose cell is the record itself
// (ValueRole) for the bubble cell to draw, and drags of rows as MessageDragData.
//
// Its rows are the controller's list of records, shared as it stands: a load hands over
// 100,000s of rows, and a dictionary for each cost two allocations and a few hundred bytes of
// fresh memory on the main thread. The dictionaries of RecordTableModel (rows(), row()) stay
// empty here.
//
// Main thread only.

#include "messages/FRSMSInfo.h"
#include "shell/RecordTableModel.h"

class SMSDataController;

class MessagesTableModel : public RecordTableModel
{
public:
    MessagesTableModel(SMSDataController *controller, const QList<Column> &columns, QObject *parent = nullptr);

    void setRecords(const QList<FRSMSInfoPtr> &records);
    const QList<FRSMSInfoPtr> &records() const { return mRecords; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The rows stay in time order: a record has no value of its own to sort by.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

private:
    SMSDataController *mController;
    QList<FRSMSInfoPtr> mRecords;
};
