#pragma once
// The divider rules of the archive windows' two-pane splitters: on a resize the second pane
// keeps its place (clamped inside the splitter) and the first pane keeps its size, and the
// divider never comes closer than 390 points to the window's right edge.
//
// The geometry is two plain functions (tested without a display); attach() applies them to a
// QSplitter. Main thread.

#include <QObject>
#include <QRect>
#include <QSize>

class QSplitter;

class FRSplitViewDelegate : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The panes' frames after the splitter took `splitSize`. `horizontal`: side by side (the
    // Mac's vertical divider); else stacked. `first` and `second` are the frames before.
    struct Panes
    {
        QRect first;
        QRect second;
    };
    static Panes resizeSubviews(bool horizontal, const QSize &splitSize, const Panes &before, int divider);
    // The largest divider position: the proposed one, at most the window's width less 390.
    static int constrainMaxCoordinate(int proposed, int windowWidth);

    // Keeps `splitter`'s first pane at its size while the window resizes and the divider
    // within its maximum.
    void attach(QSplitter *splitter);
};
