#include "window/VerticallyCenteredTextFieldCell.h"

#include <algorithm>

VerticallyCenteredTextFieldCell::VerticallyCenteredTextFieldCell(int rowHeight, QObject *parent)
    : QStyledItemDelegate(parent)
    , mRowHeight(rowHeight)
{
}

void VerticallyCenteredTextFieldCell::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = (option->displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
}

QSize VerticallyCenteredTextFieldCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), mRowHeight));
    return size;
}
