#pragma once
// Table headers draw their sort arrow by the order itself: up while the column sorts
// ascending, down while it sorts descending (newest first shows a down arrow). Qt hands
// styles the opposite flag for each order and the styles disagree on which way to draw it,
// so the arrow is drawn here rather than left to the style.
//
// Set on a header with SortArrowStyle::install(header); main thread only.

#include <QProxyStyle>

class QHeaderView;

class SortArrowStyle : public QProxyStyle
{
    Q_OBJECT

public:
    static void install(QHeaderView *header);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};
