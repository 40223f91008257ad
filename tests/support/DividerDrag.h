#pragma once
// Moving a split view's divider as a person does: pressed, dragged and let go with the mouse.

#include <QSplitter>
#include <QTest>

// Drags the handle between the two panes of `split` to `at` (from the split view's left or
// top edge).
inline void dragDivider(QSplitter *split, int at)
{
    QSplitterHandle *handle = split->handle(1);
    const QPoint middle(handle->width() / 2, handle->height() / 2);
    const bool across = split->orientation() == Qt::Horizontal;
    const QPoint target = across ? QPoint(at - handle->x() + middle.x(), middle.y())
                                 : QPoint(middle.x(), at - handle->y() + middle.y());
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    QTest::mouseMove(handle, target);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, target);
}
