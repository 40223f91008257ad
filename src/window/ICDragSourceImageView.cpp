#include "window/ICDragSourceImageView.h"

#include "FRWindow.h"
#include "shell/LazyFileDragData.h"

#include <QApplication>
#include <QDrag>
#include <QMouseEvent>

ICDragSourceImageView::ICDragSourceImageView(FRWindow *window, QWidget *parent)
    : QLabel(parent), mWindow(window)
{
    setObjectName(QStringLiteral("nodeIconWell"));
}

void ICDragSourceImageView::mousePressEvent(QMouseEvent *event)
{
    mPressed = event->button() == Qt::LeftButton;
    mPressedAt = event->position().toPoint();
    QLabel::mousePressEvent(event);
}

void ICDragSourceImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (!mPressed || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - mPressedAt).manhattanLength() <
            QApplication::startDragDistance()) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    mPressed = false;
    if (QDrag *drag = makeDrag())
        drag->exec(Qt::CopyAction, Qt::CopyAction);
}

QDrag *ICDragSourceImageView::makeDrag()
{
    if (mPathToSave.isEmpty() || !mWindow || mWindow->running())
        return nullptr;
    auto *drag = new QDrag(this);
    drag->setMimeData(mWindow->deviceItemsDragData({mPathToSave}));
    if (!pixmap().isNull())
        drag->setPixmap(pixmap().scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return drag;
}

void ICDragSourceImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    mPressed = false;
    if (event->button() == Qt::LeftButton && !mPathToSave.isEmpty() && mWindow)
        mWindow->openDeviceItem(mPathToSave);
}
