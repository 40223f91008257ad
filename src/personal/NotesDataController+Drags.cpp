// What a drag or Copy of notes carries: each note's text, its rich text, and the files a drop
// asks for. Reading a long body's markup and writing its rich text can take seconds, so
// notes past a few pages are converted on a worker and the drag or Copy goes on once they are.

#include "personal/NotesDataController.h"

#include "personal/LoadThreads.h"
#include "personal/NoteFiles.h"

#include "interfaces/HTMLTextConverter.h"
#include "platform/MainThread.h"
#include "shell/NoteVerdict.h"
#include "shell/WrittenHTML.h"

#include <QFileInfo>
#include <QMimeData>
#include <QPointer>

#include <algorithm>

namespace {

// Bodies of this many characters in all are converted where they are asked for, in a few
// milliseconds (their parse is bounded by what WrittenHTML writes; nothing is laid out).
constexpr qsizetype kConvertedAtOnce = 32768;

// A note's text as FRNoteInfo::noteBodyText gives it, without the rich text that call makes
// beside it: the drag's rich text is written from all the notes together, so each note's own
// would be a third of the conversion's cost for nothing.
QString plainTextOf(const FRNoteInfo &note)
{
    QString body = note.rawNoteBody();
    const bool markup = body.contains(QLatin1Char('<')) || body.contains(QLatin1Char('&'));
    body.remove(NoteKey::HTMLMarker);
    return markup ? HTMLTextConverter::converter()->plainTextFromHTML(body) : body;
}

} // namespace

struct NotesDataController::Converted {
    QList<FRNoteInfoPtr> sources; // the rows' notes, as listed
    QList<FRNoteInfoPtr> placed;  // their copies under the names the drop's files take
    QString text;
    QByteArray rtf; // empty when any note is plain
};

QList<FRNoteInfoPtr> NotesDataController::notesOfRows(const QList<int> &rows) const
{
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QList<FRNoteInfoPtr> notes;
    for (int row : std::as_const(sorted))
        if (row >= 0 && row < mDisplayed.size())
            notes.append(mDisplayed[row]);
    return notes;
}

NotesDataController::Converted NotesDataController::converted(const QList<FRNoteInfoPtr> &sources)
{
    Converted made{sources, {}, {}, {}};
    bool plain = false;
    for (const FRNoteInfoPtr &source : sources) {
        const FRNoteInfoPtr note = FRNoteInfo::copyNote(*source);
        note->makeUniqueFileName(made.placed);
        if (!made.placed.isEmpty())
            made.text += QStringLiteral("\n\n");
        made.placed.append(note);
        // Rich text is what a note's body renders to; a note saved as HTML or plain text
        // gives its text only, and then the whole drag is plain.
        const QString extension = QFileInfo(note->uniqueFileName()).suffix().toLower();
        if (extension == QLatin1String("html") || extension == QLatin1String("htm") ||
            !FRNoteInfo::stringLooksLikeHTML(note->rawNoteBody()))
            plain = true;
        made.text += plainTextOf(*note);
    }
    if (plain || made.placed.isEmpty())
        return made;
    // The notes' own styles stay apart: each rich note is written as its own paragraphs.
    QString html;
    for (const FRNoteInfoPtr &note : std::as_const(made.placed)) {
        QString body = note->rawNoteBody();
        body.remove(NoteKey::HTMLMarker);
        // Each note written again from its own parse tree (what its body holds, every element
        // closed), so the notes follow one another and none ends up inside what another
        // leaves open. One the viewer shows flattened is given whole as its text.
        const std::optional<QString> written = NoteVerdict::copiedHTML(body);
        const QString part =
            written ? *written : WrittenHTML::Layout{WrittenHTML::flattened(body), false, false, false, {}, false, false, {}}.asHTML();
        html += (html.isEmpty() ? QString() : QStringLiteral("<br><br>")) + part;
    }
    made.rtf = HTMLTextConverter::converter()->rtfFromHTML(html);
    return made;
}

NotesDataController::DragContents NotesDataController::contentsOf(const Converted &converted)
{
    mPathsToSave = converted.placed;
    DragContents contents{converted.text, converted.rtf, {}};
    for (const FRNoteInfoPtr &note : converted.placed)
        contents.promisedFiles.append(note->uniqueFileName());
    return contents;
}

bool NotesDataController::writesAtOnce(const QList<int> &rows) const
{
    const QList<FRNoteInfoPtr> notes = notesOfRows(rows);
    if (mConverted && mConverted->sources == notes)
        return true;
    qsizetype characters = 0;
    for (const FRNoteInfoPtr &note : notes)
        characters += note->rawNoteBody().size();
    return characters <= kConvertedAtOnce;
}

NotesDataController::DragContents NotesDataController::writeRows(const QList<int> &rows)
{
    const QList<FRNoteInfoPtr> notes = notesOfRows(rows);
    if (mConverted && mConverted->sources == notes)
        return contentsOf(*mConverted);
    return contentsOf(converted(notes));
}

void NotesDataController::writeRowsThen(const QList<int> &rows,
                                        std::function<void(const DragContents &)> done)
{
    if (writesAtOnce(rows)) {
        done(writeRows(rows));
        return;
    }
    const QList<FRNoteInfoPtr> notes = notesOfRows(rows);
    QPointer<NotesDataController> self(this);
    const auto work = [self, notes, done] {
        auto made = std::make_shared<const Converted>(converted(notes));
        MainThread::performOnMainThread([self, made, done] {
            if (!self)
                return;
            self->mConverted = made;
            done(self->contentsOf(*made));
        });
    };
    // Counted with the list's loads, so the quit waits for it: a conversion still running as
    // the process ends reads what the exit is freeing (a drag asked for and then a Copy of
    // the same notes leave one behind).
    if (!LoadThreads::start(mLoadThreads, "notes conversion for a drag or copy", work)) {
        // The person still gets what they asked for, at the cost of the wait.
        done(writeRows(rows));
    }
}

QStringList NotesDataController::namesOfPromisedFilesDroppedAtDestination(const QString &folder)
{
    // The drop waits for its files and the notes are here already: written at once, not by
    // the window's export engine, which copies on its worker after the drop has ended.
    return NoteFiles::write(mPathsToSave, folder, true);
}

bool NotesDataController::putOnPasteboard(const DragContents &contents, QMimeData *pasteboard)
{
    if (contents.promisedFiles.isEmpty() && contents.text.isEmpty())
        return false;
    pasteboard->setText(contents.text);
    if (!contents.rtf.isEmpty())
        pasteboard->setData(QStringLiteral("text/rtf"), contents.rtf);
    return true;
}

bool NotesDataController::tableViewWriteRowsWithIndexesToPasteboard(QObject *,
                                                                    const QList<int> &rows,
                                                                    QMimeData *pasteboard)
{
    return putOnPasteboard(writeRows(rows), pasteboard);
}
