#pragma once
// The HTML view of messages and notes. It takes drags only inside a sheet (the note edit
// sheet), and never files. Device data decides what the HTML holds, so the view follows a
// link only when the user clicks it, and only to the web, mail and telephone, or to an
// attachment copied into the temporary folder; images and other resources load only from
// that folder. Main thread only.

#include "window/DisplayFiles.h"

#include <QTextBrowser>

#include <functional>

class QMimeData;
class QUrl;

class FRWebView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit FRWebView(QWidget *parent = nullptr);
    bool allowDrag(const QMimeData *data) const;

    // Editable: it takes typing, and what is typed from now on can be undone and redone; what
    // was put in before cannot, so Undo stops at the text as it was given and never empties
    // the view. Not editable: read-only, with nothing to undo (as every view starts).
    void setEditable(bool editable);

    enum class LinkAction { Ignore, OpenExternally, OpenFile };
    // What a click on `url` does: http, https, mailto and tel open with the desktop's
    // handler; an attachment file (picture, audio, video, vCard) inside `tempFolder` opens
    // with its default application; anything else does nothing.
    static LinkAction linkAction(const QUrl &url, const QString &tempFolder);
    // Only files inside the temporary folder; nothing else (no other file, no network):
    // DisplayFiles::documentResource.
    QVariant loadResource(int type, const QUrl &name) override;
    // A note's view is given its pictures decoded (window/NotePictures.h) and loads no
    // picture file itself.
    void setPictures(DisplayFiles::Pictures pictures) { mPictures = pictures; }

    // Ctrl+wheel asks `zoom` for so many steps (positive: larger) instead of zooming the view
    // at once, which would lay its text out again in a font nobody measured; without a handler
    // the view zooms as any text view does.
    void setZoomHandler(std::function<void(int steps)> zoom) { mZoom = std::move(zoom); }

protected:
    void wheelEvent(QWheelEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;

private:
    std::function<void(int)> mZoom;
    DisplayFiles::Pictures mPictures = DisplayFiles::Pictures::Files;
    int mZoomDelta = 0; // a wheel's eighths of a degree not yet a whole step
};
