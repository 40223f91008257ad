#include "CallTypeDelegate.h"

#include "device/QNSharableApp.h"
#include "personal/CallDataController.h"
#include "shell/RecordTableModel.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

QPixmap CallTypeDelegate::directionImage(const QString &name)
{
    static QHash<QString, QPixmap> cache;
    if (auto found = cache.constFind(name); found != cache.constEnd())
        return *found;
    const bool video = name.endsWith(QLatin1String("_video"));
    const QString kind = name.section(QLatin1Char('_'), 0, 0);
    const bool answered = kind == QLatin1String("incoming") || kind == QLatin1String("outgoing");
    const bool out = kind == QLatin1String("outgoing") || kind == QLatin1String("failed");
    QPixmap pixmap(video ? 24 : 15, 15);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = answered ? (out ? QColor(40, 110, 220) : QColor(40, 160, 70)) : QColor(210, 50, 50);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A diagonal arrow: up and right for calls made here, down and left for calls received.
    const QPointF from = out ? QPointF(3, 12) : QPointF(12, 3);
    const QPointF to = out ? QPointF(12, 3) : QPointF(3, 12);
    painter.drawLine(from, to);
    const QPointF side1 = out ? QPointF(7, 3) : QPointF(3, 8);
    const QPointF side2 = out ? QPointF(12, 8) : QPointF(8, 12);
    painter.drawLine(to, side1);
    painter.drawLine(to, side2);
    if (video) {
        // A small camera after the arrow.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(15, 5, 6, 5), 1, 1);
        QPainterPath lens;
        lens.moveTo(21, 7.5);
        lens.lineTo(24, 5);
        lens.lineTo(24, 10);
        lens.closeSubpath();
        painter.drawPath(lens);
    }
    painter.end();
    cache.insert(name, pixmap);
    return pixmap;
}

void CallTypeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cell's background and selection only: the image names the direction, its name
    // (the cell's text) is for sorting and tool tips. QStyledItemDelegate::paint would fill
    // the text in again.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.features &= ~QStyleOptionViewItem::HasDisplay;
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
    const QString name = index.data(RecordTableModel::ValueRole).toString();
    if (name.isEmpty())
        return;
    const QPixmap direction = directionImage(name);
    int x = option.rect.x() + 2;
    const int y = option.rect.y() + (option.rect.height() - 15) / 2;
    const QString provider =
        mRows ? mRows->row(index.row()).value(CallDataController::kProviderKey).toString() : QString();
    if (!provider.isEmpty()) {
        QPixmap icon;
        if (icon.loadFromData(QNSharableApp::iconData(provider))) {
            painter->drawPixmap(QRect(x, y, 15, 15), icon);
            x += 16;
        }
    }
    painter->drawPixmap(x, y, direction);
}

QSize CallTypeDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    return size.expandedTo(QSize(44, 17));
}
