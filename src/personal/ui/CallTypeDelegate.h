#pragma once
// Draws the type column of the calls table: the direction image named by the row's
// "CallType" value ("incoming", "outgoing", "missed", "failed", each also "_video"), drawn
// here rather than shipped, and the calling app's icon before it when the icon cache holds
// one for the row's provider. Main thread only.

#include <QStyledItemDelegate>

class RecordTableModel;

class CallTypeDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // `rows` is the calls model the table shows (through an identity proxy).
    CallTypeDelegate(const RecordTableModel *rows, QObject *parent) : QStyledItemDelegate(parent), mRows(rows) {}

    // The direction image of a type name, 15 points high.
    static QPixmap directionImage(const QString &name);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const RecordTableModel *mRows;
};
