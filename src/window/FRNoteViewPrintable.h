#pragma once
// The printable of the notes list: every printed note as HTML, one after another ("Note:"
// with its title, "Date:" with its date, then its body), laid out on pages by the text
// document and decorated like every printable.
//
// The HTML is made on the main thread from copies of the notes' dictionaries; the pictures a
// body names are fetched and written into the temporary folder while the pages are drawn
// (on the thread that draws), and the document loads them from there. Title and date are
// text, never markup; an attachment is written under its last path component only, never
// as "." or "..", so nothing lands outside the folder.

#include "window/FRTableViewPrintable.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>

class FRNoteViewPrintable : public FRViewPrintable
{
public:
    // The stored data of one attachment by its name; empty when there is none. Called on the
    // thread that draws.
    using AttachmentFetcher = std::function<QByteArray(const QString &name)>;

    // Over the notes' dictionaries (NotesDataController::objectsForPrinting); null for none.
    // Attachments go into `folder` (the temporary folder).
    static std::unique_ptr<FRNoteViewPrintable> printableView(const QList<QVariantMap> &notes,
                                                             AttachmentFetcher fetch, const QString &folder);

    QString html() const { return mHtml; }
    // The attachment names of the printed notes, as the notes name them.
    QStringList attachments() const { return mAttachments; }

protected:
    bool drawPages(QPagedPaintDevice &device, QPainter &painter, const PageGeometry &geometry) override;

private:
    FRNoteViewPrintable() = default;

    QString mHtml;
    QStringList mAttachments;
    AttachmentFetcher mFetch;
    QString mFolder;
};
