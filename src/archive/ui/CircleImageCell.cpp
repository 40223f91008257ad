#include "archive/ui/CircleImageCell.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

QRect CircleImageCell::discRect(const QRect &frame)
{
    const int side = std::max(0, frame.height() - 10);
    return QRect(frame.x() + frame.width() / 2 - side / 2, frame.y() + frame.height() / 2 - side / 2, side, side);
}

void CircleImageCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.icon = QIcon();
    background.text.clear();
    QStyledItemDelegate::paint(painter, background, QModelIndex());

    const QVariant value = index.data(Qt::DecorationRole);
    QPixmap picture = value.value<QPixmap>();
    if (picture.isNull())
        picture = QPixmap::fromImage(value.value<QImage>());
    if (picture.isNull()) {
        const QIcon icon = value.value<QIcon>();
        if (!icon.isNull())
            picture = icon.pixmap(128, 128);
    }
    const QRect disc = discRect(option.rect);
    if (picture.isNull() || disc.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(QRectF(disc));
    painter->setClipPath(clip);
    painter->drawPixmap(disc, picture);
    painter->restore();
}
