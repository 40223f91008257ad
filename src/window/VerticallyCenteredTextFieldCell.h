#pragma once
// A list cell whose text sits vertically centred in rows taller than the font (the app list's
// rows are as tall as their 24-point icons). Main thread only.

#include <QStyledItemDelegate>

class VerticallyCenteredTextFieldCell : public QStyledItemDelegate
{
public:
    explicit VerticallyCenteredTextFieldCell(int rowHeight, QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    int mRowHeight;
};
