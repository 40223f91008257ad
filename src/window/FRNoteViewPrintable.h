#pragma once
// The printable of the notes list: every printed note as HTML, one after another ("Note:"
// with its title, "Date:" with its date, then its body), laid out on pages by the text
// document and decorated like every printable.
//
// Each note is laid out in a document of its own, and the next continues on the page where it
// ends: the text layout keeps positions in 26.6 fixed point, so one document holding every
// note counts its pages wrong (negative) once together they pass 2^25 points, and it cannot be
// stopped once started. A note's own layout is bounded (shell/WrittenHTML.h, and measured
// first when doubtful) and goes in steps between which a cancel (the progress sheet's Cancel)
// is seen; a drawing cancelled or a note that could not be laid out whole ends with no
// document and says why, never with part of the notes printed.
//
// The HTML is made on the thread that draws from copies of the notes' dictionaries; the pictures a
// body names are fetched and written into the temporary folder while the pages are drawn
// (on the thread that draws), and the document loads them from there. A body whose layout is
// doubtful is measured at the page's size on the thread that draws (window/NoteLayoutProbe.h)
// and printed as it is only when it laid out within the budget, else flattened; the progress
// sheet's Skip ends the measuring, and the body is printed flattened. Title and date are text,
// never markup; an attachment is written under its last path component only,
// never as "." or "..", so nothing lands outside the folder. Emoji are drawn as pictures
// (window/DocumentEmoji.h).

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

    // The most characters of a note's text laid out between two looks for a cancel.
    static constexpr int kLayoutStep = 8192;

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
    class PageFlow;
    WrittenHTML::Layout chosenLayout(const Printed &note, PageFlow &flow);
    void fetchAttachments();

    QList<Printed> mNotes;
    std::function<void(bool)> mMeasuring;
    QStringList mAttachments;
    AttachmentFetcher mFetch;
    QString mFolder;
};
