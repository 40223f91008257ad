#pragma once
// The file browser: a column view over DeviceFilesModel whose columns (FRDraggingMatrix) drag
// device items out (to the desktop as "text/uri-list", copied lazily when the target asks;
// inside the browser as moves) and take drops: local files from the file manager are uploaded,
// device items are moved, into the folder under the pointer or the column's folder. A drop is
// taken once; drops stay refused until "DragMoveFinished" is posted, which every drop path of
// the window posts. Drops that would do nothing or harm (DropTargets) are refused while
// dragging. Main thread only.

#include <QColumnView>
#include <QListView>

class FRWindow;
class QDrag;

class FRDraggingMatrix : public QListView
{
    Q_OBJECT

public:
    FRDraggingMatrix(FRWindow *window, QWidget *parent);

    // The folder a drop at `position` goes into (browser path), or empty when none.
    QString dropFolder(const QPoint &position) const;
    // The picture a drag of `dragged` shows: their icons stacked in the column's order, as
    // many as the column has room for.
    QPixmap dragImage(const QModelIndexList &dragged) const;
    // The drag of the selected rows out (as files) and within the browser (as a move), not yet
    // started; null when nothing is selected or the window is busy.
    QDrag *makeDrag();
    // Whether the column says "Loading": its folder has no rows yet and its listing is under way.
    bool showsLoading() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    Qt::DropAction dropActionFor(const QMimeData *data, const QPoint &position) const;
    FRWindow *mWindow;
};

class ICDragDropBrowser : public QColumnView
{
    Q_OBJECT

public:
    explicit ICDragDropBrowser(FRWindow *window, QWidget *parent = nullptr);

    // What the person sees selected: the rows selected in the last column that shows a
    // selection, in their order. Earlier columns keep the row that leads to the next column
    // selected; those rows are the way there, never what a command acts on.
    QModelIndexList shownSelection() const;

    // Drops are refused from a taken drop until "DragMoveFinished".
    bool dropsDisabled() const { return mDisableStuff; }
    void setDropsDisabled(bool disabled) { mDisableStuff = disabled; }

    void setModel(QAbstractItemModel *model) override;

protected:
    QAbstractItemView *createColumn(const QModelIndex &rootIndex) override;

private:
    void closeColumnsOfRemovedRows(const QModelIndex &parent, int first, int last);

    FRWindow *mWindow;
    bool mDisableStuff = false;
};
