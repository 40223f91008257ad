#include "archive/ui/FRSplitViewDelegate.h"

#include <QSplitter>

#include <algorithm>

FRSplitViewDelegate::Panes FRSplitViewDelegate::resizeSubviews(bool horizontal, const QSize &splitSize,
                                                               const Panes &before, int divider)
{
    const int extent = horizontal ? splitSize.width() : splitSize.height();
    const int across = horizontal ? splitSize.height() : splitSize.width();
    int origin = horizontal ? before.second.x() : before.second.y();
    int first = horizontal ? before.first.width() : before.first.height();
    // The second pane stays where it was unless the splitter shrank past it.
    if (origin > extent - 1) {
        origin = std::max(0, extent - 1);
        first = std::max(0, origin - divider);
    }
    const int second = std::max(0, extent - origin);
    Panes after;
    if (horizontal) {
        after.first = QRect(0, 0, first, across);
        after.second = QRect(origin, 0, second, across);
    } else {
        after.first = QRect(0, 0, across, first);
        after.second = QRect(0, origin, across, second);
    }
    return after;
}

int FRSplitViewDelegate::constrainMaxCoordinate(int proposed, int windowWidth)
{
    return std::min(proposed, windowWidth - 390);
}

void FRSplitViewDelegate::attach(QSplitter *splitter)
{
    if (!splitter || splitter->count() != 2)
        return;
    // The first pane keeps its size; the second takes what the window gains or loses.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    if (splitter->orientation() != Qt::Horizontal)
        return;
    connect(splitter, &QSplitter::splitterMoved, this, [splitter](int position) {
        QWidget *window = splitter->window();
        const int limit = constrainMaxCoordinate(position, window ? window->width() : splitter->width());
        if (position <= limit || limit < 0)
            return;
        const int total = splitter->sizes().value(0) + splitter->sizes().value(1);
        splitter->setSizes({limit, std::max(0, total - limit)});
    });
}
