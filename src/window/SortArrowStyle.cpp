#include "SortArrowStyle.h"

#include <QHeaderView>
#include <QPainter>
#include <QPolygonF>
#include <QStyleOptionHeader>

void SortArrowStyle::install(QHeaderView *header)
{
    auto *style = new SortArrowStyle;
    style->setParent(header);
    header->setStyle(style);
}

void SortArrowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                   QPainter *painter, const QWidget *widget) const
{
    const auto *header = qstyleoption_cast<const QStyleOptionHeader *>(option);
    if (element != PE_IndicatorHeaderArrow || !header ||
        header->sortIndicator == QStyleOptionHeader::None) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // QHeaderView marks an ascending column SortDown and a descending one SortUp.
    const bool ascending = header->sortIndicator == QStyleOptionHeader::SortDown;
    const QRectF area = QRectF(header->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal width = qMin(area.width(), 9.0);
    const qreal height = qMin(area.height(), width * 0.6);
    const QPointF centre = area.center();
    const qreal left = centre.x() - width / 2, right = centre.x() + width / 2;
    const qreal top = centre.y() - height / 2, bottom = centre.y() + height / 2;
    const QPolygonF arrow = ascending
                                ? QPolygonF{{left, bottom}, {right, bottom}, {centre.x(), top}}
                                : QPolygonF{{left, top}, {right, top}, {centre.x(), bottom}};
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(header->palette.windowText());
    painter->drawPolygon(arrow);
    painter->restore();
}
