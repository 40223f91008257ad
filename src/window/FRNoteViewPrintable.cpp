#include "window/FRNoteViewPrintable.h"

#include "personal/FRNoteInfo.h"
#include "shell/NoteVerdict.h"
#include "shell/WrittenHTML.h"
#include "shell/VarnekLogger.h"
#include "window/DisplayFiles.h"
#include "window/NoteLayoutProbe.h"
#include "window/NoteEditSheet.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextDocument>

namespace {

// A body is printed as the note viewer shows it: as HTML we wrote from its parse tree, every
// element closed, so the next note never nests inside it; with its line breaks when it is
// plain, or flattened under the viewer's notice when the document cannot lay it out in good time.
WrittenHTML::Layout bodyLayout(const QString &body)
{
    return NoteVerdict::layoutFor(body);
}

} // namespace

std::unique_ptr<FRNoteViewPrintable> FRNoteViewPrintable::printableView(const QList<QVariantMap> &notes,
                                                                       AttachmentFetcher fetch, const QString &folder)
{
    if (notes.isEmpty())
        return nullptr;
    std::unique_ptr<FRNoteViewPrintable> printable(new FRNoteViewPrintable);
    for (const QVariantMap &info : notes) {
        const FRNoteInfo note(info);
        const QString heading = QStringLiteral("<p><b>Note:</b>&nbsp; %1<br>").arg(note.noteTitle().toHtmlEscaped())
                                + QStringLiteral("<b>Date:</b>&nbsp; %1<br></p>").arg(note.noteDate().toHtmlEscaped());
        QString body = note.rawNoteBody();
        body.remove(NoteKey::HTMLMarker);
        printable->mNotes.append({heading, body});
        printable->mAttachments += note.attachments();
    }
    printable->mFetch = std::move(fetch);
    printable->mFolder = folder;
    return printable;
}

QString FRNoteViewPrintable::htmlOf(const std::function<WrittenHTML::Layout(const WrittenHTML::Layout &)> &chosen) const
{
    QString html;
    for (const Printed &note : mNotes)
        html += note.heading + chosen(bodyLayout(note.body)).asHTML() + QStringLiteral("<br>");
    return html;
}

QString FRNoteViewPrintable::html() const
{
    return htmlOf([](const WrittenHTML::Layout &body) { return body; });
}

bool FRNoteViewPrintable::drawPages(QPagedPaintDevice &device, QPainter &painter, const PageGeometry &g)
{
    // The pictures first, so the document finds them beside its base.
    if (mFetch && !mFolder.isEmpty()) {
        for (const QString &name : std::as_const(mAttachments)) {
            if (cancelled())
                return false;
            if (DisplayFiles::safeAttachmentName(name).isEmpty()) {
                VarnekLog("Note attachment name refused: %s", qUtf8Printable(name));
                continue;
            }
            const QByteArray data = mFetch(name);
            if (!data.isEmpty())
                DisplayFiles::writeAttachment(mFolder, name, data);
        }
    }
    const QRectF content = g.content();
    // Pictures load by the note viewer's rule: only files inside the folder the attachments
    // are written into, never another file of this computer or the network.
    DisplayFiles::FolderDocument document(mFolder);
    if (!mFolder.isEmpty())
        document.setBaseUrl(DisplayFiles::baseURLForFolder(mFolder));
    // The notes' own text at the desktop's size, but never smaller than a printout reads.
    QFont font = document.defaultFont();
    if (font.pointSizeF() < kMinimumPoints) {
        font.setPointSizeF(kMinimumPoints);
        document.setDefaultFont(font);
    }
    // A body whose layout is doubtful is measured at the page's size first: the document here
    // is laid out on this thread, which nothing could stop.
    bool stopped = false;
    const QString html = htmlOf([&](const WrittenHTML::Layout &body) {
        if (!body.measure)
            return body;
        if (stopped || cancelled())
            return body.fallenBack();
        if (mMeasuring)
            mMeasuring(true);
        const NoteLayoutProbe::Request request{body.text, body.html, mFolder, document.defaultFont(), {content.width()},
                                               content.size()};
        const bool fits = NoteLayoutProbe::fits(request, [this] { return cancelled(); });
        if (mMeasuring)
            mMeasuring(false);
        stopped = cancelled();
        return fits ? body : body.fallenBack();
    });
    if (stopped)
        return false;
    document.setHtml(html);
    // The document breaks its lines into pages of the content's size; a line taller than a
    // page (a big picture) is cut across pages.
    document.setPageSize(content.size());
    const int pages = std::max(1, document.pageCount());
    for (int page = 0; page < pages; ++page) {
        if (cancelled())
            return false;
        if (page > 0 && !device.newPage())
            return false;
        drawPageBorder(&painter, g, page + 1);
        painter.save();
        const QRectF visible(0, page * content.height(), content.width(), content.height());
        painter.translate(content.left(), content.top() - visible.top());
        painter.setClipRect(visible);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = visible;
        context.palette.setColor(QPalette::Text, Qt::black);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
    }
    return true;
}
