#pragma once
// The inspector's icon of the one selected device item. It is dragged out to the desktop as
// the file browser's rows are (copied lazily, once a target asks for it; never moved, as
// nothing in the window takes it), and a double click opens the item as a double click on
// its row does. Without a path (nothing, or several items selected) it does neither.
// Main thread only.

#include <QLabel>
#include <QPoint>

class FRWindow;
class QDrag;

class ICDragSourceImageView : public QLabel
{
    Q_OBJECT

public:
    ICDragSourceImageView(FRWindow *window, QWidget *parent);

    // The shown item's browser path, or empty.
    void setPath(const QString &path) { mPathToSave = path; }
    QString path() const { return mPathToSave; }
    // The drag of the shown item out, not yet started; null without an item or while busy.
    QDrag *makeDrag();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    FRWindow *mWindow;
    QString mPathToSave;
    QPoint mPressedAt;
    bool mPressed = false;
};
