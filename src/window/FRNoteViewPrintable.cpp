#include "window/FRNoteViewPrintable.h"

#include "personal/FRNoteInfo.h"
#include "shell/NoteVerdict.h"
#include "shell/VarnekLogger.h"
#include "shell/WrittenHTML.h"
#include "window/DisplayFiles.h"
#include "window/DocumentEmoji.h"
#include "window/NoteEditSheet.h"
#include "window/NoteLayoutProbe.h"
#include "window/NotePictures.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFont>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// A body is printed as the note viewer shows it: as HTML we wrote from its parse tree, every
// element closed, so the next note never nests inside it; with its line breaks when it is
// plain, or flattened under the viewer's notice when the document cannot lay it out in good time.
// Its pictures are those of `folder` (the ones the viewer shows it with). A measuring it takes
// ends at `stop`: a long note's takes the printing thread most of a second, many under load,
// and the quit waits for that thread.
WrittenHTML::Layout bodyLayout(const QString &body, const QString &folder, const std::function<bool()> &stop = {})
{
    return NoteVerdict::layoutFor(body, folder, stop);
}

// Where the room left on a page would not hold a line, the next note starts on a new page.
constexpr qreal kLeastRoom = 36;
// A note's document taller than this is past what the layout's fixed point counts right
// (2^25 points, and a margin): it is not printed as part of the notes.
constexpr qreal kMostHeight = qreal(1 << 23);

} // namespace

// The pages as they are drawn: each note's document drawn from where the one before ended.
class FRNoteViewPrintable::PageFlow
{
public:
    PageFlow(FRNoteViewPrintable &printable, QPagedPaintDevice &device, QPainter &painter, const PageGeometry &geometry,
             const QFont &font)
        : mPrintable(printable)
        , mDevice(device)
        , mPainter(painter)
        , mGeometry(geometry)
        , mFont(font)
    {
    }

    QFont font() const { return mFont; }
    QSizeF pageSize() const { return mGeometry.content().size(); }

    // Lays out `heading` (HTML) and `body` in a document of their own, in steps between which
    // a cancel is seen, and draws it from where the last ended. False when cancelled or when
    // it could not be drawn (`error` then says why).
    bool print(const QString &heading, const WrittenHTML::Layout &body, bool lastOfNote, QString *error)
    {
        const QRectF content = mGeometry.content();
        const qreal pageHeight = content.height();
        if (mPage == 0) {
            mPage = 1;
            mPrintable.drawPageBorder(&mPainter, mGeometry, mPage);
        } else if (pageHeight - mUsed < kLeastRoom) {
            if (!newPage())
                return false;
        }
        DisplayFiles::FolderDocument document(mPrintable.mFolder, DisplayFiles::Pictures::Given);
        if (!mPrintable.mFolder.isEmpty())
            document.setBaseUrl(DisplayFiles::baseURLForFolder(mPrintable.mFolder));
        document.setDefaultFont(mFont);
        // Its pictures decoded here, at the size they are drawn at, not at every page drawn.
        NotePictures::give(document, body, NotePictures::decoded(body, mPrintable.mFolder, [this] {
                               return mPrintable.cancelled();
                           }));
        fill(document, heading, body, lastOfNote);
        if (mUsed > 0) {
            // Below what the page holds already: an empty line as tall as that, as the layout
            // leaves out the first block's top margin, and a frame's top margin would be on
            // every page.
            QTextCursor start(&document);
            start.insertBlock();
            QTextBlockFormat spacer;
            spacer.setLineHeight(std::max<qreal>(1, mUsed - document.documentMargin()), QTextBlockFormat::FixedHeight);
            QTextCursor(document.begin()).setBlockFormat(spacer);
        }
        // The document breaks its lines into pages of the content's size; a line taller than
        // a page (a big picture) is cut across pages.
        document.setPageSize(content.size());
        QAbstractTextDocumentLayout *layout = document.documentLayout();
        qsizetype next = kLayoutStep;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (block.position() + block.length() < next)
                continue;
            if (mPrintable.cancelled())
                return false;
            layout->blockBoundingRect(block); // lays the document out up to there
            next = block.position() + block.length() + kLayoutStep;
        }
        if (mPrintable.cancelled())
            return false;
        const qreal height = layout->documentSize().height();
        if (!(height > 0) || height > kMostHeight) {
            *error = QCoreApplication::translate("FRNoteViewPrintable",
                                                 "A note is too long to be laid out on pages: nothing was printed.");
            return false;
        }
        const int pages = std::max(1, int(std::ceil(height / pageHeight)));
        const DocumentEmoji emoji(document, pageHeight);
        for (int page = 0; page < pages; ++page) {
            if (mPrintable.cancelled())
                return false;
            if (page > 0 && !newPage())
                return false;
            mPainter.save();
            const QRectF visible(0, page * pageHeight, content.width(), pageHeight);
            mPainter.translate(content.left(), content.top() - visible.top());
            mPainter.setClipRect(visible);
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = visible;
            context.palette.setColor(QPalette::Text, Qt::black);
            layout->draw(&mPainter, context);
            emoji.drawPage(mPainter, page);
            mPainter.restore();
        }
        mUsed = height - (pages - 1) * pageHeight;
        return true;
    }

private:
    // A plain text goes in as paragraphs, one a line: laid out in steps, where one paragraph
    // of all its lines could not be.
    static void fill(QTextDocument &document, const QString &heading, const WrittenHTML::Layout &body, bool lastOfNote)
    {
        if (body.html) {
            document.setHtml(heading + body.text + (lastOfNote ? QStringLiteral("<br>") : QString()));
            return;
        }
        QTextCursor cursor(&document);
        if (!heading.isEmpty()) {
            cursor.insertHtml(heading);
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        }
        cursor.insertText(body.text, QTextCharFormat());
        if (lastOfNote)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }

    bool newPage()
    {
        if (!mDevice.newPage())
            return false;
        mPrintable.drawPageBorder(&mPainter, mGeometry, ++mPage);
        mUsed = 0;
        return true;
    }

    FRNoteViewPrintable &mPrintable;
    QPagedPaintDevice &mDevice;
    QPainter &mPainter;
    const PageGeometry &mGeometry;
    QFont mFont;
    int mPage = 0;    // the page drawn on, from 1; 0 before the first
    qreal mUsed = 0;  // how far down that page's content the last document ended
};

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

QString FRNoteViewPrintable::html() const
{
    QString html;
    for (const Printed &note : mNotes)
        html += note.heading + bodyLayout(note.body, mFolder).asHTML() + QStringLiteral("<br>");
    return html;
}

void FRNoteViewPrintable::fetchAttachments()
{
    // The pictures first, so the documents find them beside their base.
    if (!mFetch || mFolder.isEmpty())
        return;
    for (const QString &name : std::as_const(mAttachments)) {
        if (cancelled())
            return;
        if (DisplayFiles::safeAttachmentName(name).isEmpty()) {
            VarnekLog("Note attachment name refused: %s", qUtf8Printable(name));
            continue;
        }
        const QByteArray data = mFetch(name);
        if (!data.isEmpty())
            DisplayFiles::writeAttachment(mFolder, name, data);
    }
}

WrittenHTML::Layout FRNoteViewPrintable::chosenLayout(const Printed &note, PageFlow &flow)
{
    // A body whose layout is doubtful is measured at the page's size first: the document here
    // is laid out on this thread, which nothing could stop.
    const WrittenHTML::Layout body = bodyLayout(note.body, mFolder, [this] { return cancelled(); });
    if (!body.measure || cancelled())
        return body.measure ? body.fallenBack() : body;
    if (mMeasuring)
        mMeasuring(true);
    const QSizeF page = flow.pageSize();
    const NoteLayoutProbe::Request request{body.text, body.html, mFolder, flow.font(), {page.width()}, page};
    const bool fits = NoteLayoutProbe::fits(request, [this] { return cancelled(); });
    if (mMeasuring)
        mMeasuring(false);
    return fits ? body : body.fallenBack();
}

bool FRNoteViewPrintable::drawPages(QPagedPaintDevice &device, QPainter &painter, const PageGeometry &g)
{
    fetchAttachments();
    if (cancelled())
        return false;
    // The notes' own text at the desktop's size, but never smaller than a printout reads.
    QFont font = DisplayFiles::FolderDocument(mFolder).defaultFont();
    if (font.pointSizeF() < kMinimumPoints)
        font.setPointSizeF(kMinimumPoints);
    PageFlow flow(*this, device, painter, g, font);
    for (const Printed &note : std::as_const(mNotes)) {
        if (cancelled())
            return false;
        const WrittenHTML::Layout body = chosenLayout(note, flow);
        if (cancelled())
            return false;
        QString error;
        if (!flow.print(note.heading, body, true, &error)) {
            mDrawError = error;
            return false;
        }
    }
    return true;
}
