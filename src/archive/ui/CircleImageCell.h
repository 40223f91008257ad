#pragma once
// The archive manager's round picture: the cell's image drawn as a disc, ten points smaller
// than the row is high, centred in the cell. Main thread.

#include <QRect>
#include <QStyledItemDelegate>

class CircleImageCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the disc goes in the cell `frame` (its own origin included).
    static QRect discRect(const QRect &frame);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
