#pragma once
// The printable of the notes list: every printed note as HTML, one after another ("Note:"
// with its title, "Date:" with its date, then its body), laid out on pages by the text
// document and decorated like every printable.
//
// The HTML is made on the thread that draws from copies of the notes' dictionaries; the pictures a
// body names are fetched and written into the temporary folder while the pages are drawn
// (on the thread that draws), and the document loads them from there. A body whose layout is
// doubtful is measured at the page's size on the thread that draws (window/NoteLayoutProbe.h)
// and printed as it is only when it laid out within the budget, else flattened; the progress
// sheet's Skip ends the measuring, and the body is printed flattened. Title and date are
// text, never markup; an attachment is written under its last path component only, never
// as "." or "..", so nothing lands outside the folder.

#include "shell/WrittenHTML.h"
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

    // The printout as it is when every body lays out in good time.
    QString html() const;
    // The attachment names of the printed notes, as the notes name them.
    QStringList attachments() const { return mAttachments; }
    // Told on the thread that draws when measuring a body begins (true) and ends (false).
    void setMeasuring(std::function<void(bool measuring)> measuring) { mMeasuring = std::move(measuring); }

protected:
    bool drawPages(QPagedPaintDevice &device, QPainter &painter, const PageGeometry &geometry) override;

private:
    FRNoteViewPrintable() = default;

    // What a note prints: "Note:" and "Date:", then its body, read (shell/WrittenHTML.h) on
    // the thread that draws.
    struct Printed {
        QString heading;
        QString body;
    };
    QString htmlOf(const std::function<WrittenHTML::Layout(const WrittenHTML::Layout &)> &chosen) const;

    QList<Printed> mNotes;
    std::function<void(bool)> mMeasuring;
    QStringList mAttachments;
    AttachmentFetcher mFetch;
    QString mFolder;
};
