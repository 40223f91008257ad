#include "FRWebView.h"

#include "window/DisplayFiles.h"

#include "shell/Defaults.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTextDocument>
#include <QUrl>
#include <QWheelEvent>

FRWebView::FRWebView(QWidget *parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // anchorClicked comes from a click (or the keyboard on a focused link), never from
    // loading the page.
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        switch (linkAction(url, getTempDir())) {
        case LinkAction::OpenExternally:
        case LinkAction::OpenFile:
            QDesktopServices::openUrl(url);
            break;
        case LinkAction::Ignore:
            break;
        }
    });
}

void FRWebView::setEditable(bool editable)
{
    setReadOnly(!editable);
    // A text browser keeps no undo history; turned on, the history starts empty here (turning
    // it off drops what there was), and text put in later (a note shown again) empties it.
    setUndoRedoEnabled(false);
    setUndoRedoEnabled(editable);
}

FRWebView::LinkAction FRWebView::linkAction(const QUrl &url, const QString &tempFolder)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")
        || scheme == QLatin1String("tel"))
        return url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                   ? LinkAction::Ignore
                   : LinkAction::OpenExternally;
    if (!url.isLocalFile() || tempFolder.isEmpty())
        return LinkAction::Ignore;
    static const QStringList attachments{QStringLiteral("jpg"), QStringLiteral("3gp"), QStringLiteral("3gpp"),
                                         QStringLiteral("amr"), QStringLiteral("vcf"), QStringLiteral("png"),
                                         QStringLiteral("m4v"), QStringLiteral("mp4"), QStringLiteral("m4a"),
                                         QStringLiteral("mov")};
    const QString path = url.toLocalFile();
    if (attachments.contains(QFileInfo(path).suffix().toLower()) && DisplayFiles::isInside(path, tempFolder))
        return LinkAction::OpenFile;
    return LinkAction::Ignore;
}

QVariant FRWebView::loadResource(int type, const QUrl &name)
{
    return DisplayFiles::documentResource(type, name, document()->baseUrl(), getTempDir(), mPictures);
}

bool FRWebView::allowDrag(const QMimeData *data) const
{
    // A sheet is a window-modal dialog.
    const QWidget *top = window();
    const bool inSheet = qobject_cast<const QDialog *>(top) && top->windowModality() == Qt::WindowModal;
    return inSheet && data && !data->hasUrls();
}

void FRWebView::dragEnterEvent(QDragEnterEvent *event)
{
    if (allowDrag(event->mimeData()))
        QTextBrowser::dragEnterEvent(event);
    else
        event->ignore();
}

void FRWebView::dragMoveEvent(QDragMoveEvent *event)
{
    if (allowDrag(event->mimeData()))
        QTextBrowser::dragMoveEvent(event);
    else
        event->ignore();
}

void FRWebView::wheelEvent(QWheelEvent *event)
{
    if (!mZoom || !(event->modifiers() & Qt::ControlModifier)) {
        QTextBrowser::wheelEvent(event);
        return;
    }
    event->accept();
    // A notch is 120; a fine wheel sends less at a time.
    mZoomDelta += event->angleDelta().y();
    const int steps = mZoomDelta / 120;
    mZoomDelta -= steps * 120;
    if (steps != 0)
        mZoom(steps);
}
