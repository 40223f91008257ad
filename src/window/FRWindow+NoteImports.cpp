// New notes from what is dropped on the notes list or the Notes row: rich text, files and
// plain text. The files and the rich text are read on a worker (a .doc waits for catdoc, a
// large document takes a while to parse); the notes are made by the notes list and queued as
// additions on the main thread, in the order of the files.

#include "window/FRWindow.h"

#include "import/NoteImport.h"
#include "personal/NotesDataController.h"
#include "platform/QueuedCall.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <system_error>
#include <thread>

namespace {

// What the design waits before a drop's import starts, so the drag ends first.
constexpr int kDropDelayMs = 10;

} // namespace

bool FRWindow::notesLoadRunning() const
{
    const NotesDataController *list = notesDataController();
    return mNotesLoadRunning || (list && list->loadRunning());
}

bool FRWindow::acceptsNoteDrops() const
{
    // While an apply runs the queue takes no edits, and a device that cannot take them never
    // does: the drop is refused rather than lost.
    return notesDataController() && !notesLoadRunning() && !mApplying && !mEditsRefused;
}

bool FRWindow::addNotesFromPasteboard(const QMimeData *data)
{
    if (!data || !acceptsNoteDrops())
        return false;
    QStringList files;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    QPointer<FRWindow> self(this);
    // Rich text first. Files come before text: a file manager's drag also carries the paths
    // as text, which must not become a note of path names.
    if (data->hasFormat(QStringLiteral("text/rtf"))) {
        const QByteArray rtf = data->data(QStringLiteral("text/rtf"));
        QTimer::singleShot(kDropDelayMs, this, [self, rtf] {
            if (self)
                self->addNoteFromRTFData(rtf);
        });
    } else if (!files.isEmpty()) {
        QTimer::singleShot(kDropDelayMs, this, [self, files] {
            if (self)
                self->addNotesFromFile(files);
        });
    } else if (data->hasText() && !data->text().isEmpty()) {
        const QString text = data->text();
        QTimer::singleShot(kDropDelayMs, this, [self, text] {
            if (self)
                self->addNoteFromText(text);
        });
    } else {
        return false;
    }
    return true;
}

void FRWindow::addNoteFromText(const QString &text)
{
    NotesDataController *list = notesDataController();
    if (!list)
        return;
    addNotes({list->createNewNote(text, false, QString())});
}

void FRWindow::addNoteFromRTFData(const QByteArray &rtf)
{
    importNotes([rtf] {
        QString error;
        QList<NoteImport::Note> notes;
        if (std::optional<NoteImport::Note> note = NoteImport::noteFromRTFData(rtf, &error))
            notes.append(*note);
        else
            VarnekLog("Dropped rich text not read: %s", qUtf8Printable(error));
        return notes;
    });
}

void FRWindow::addNotesFromFile(const QStringList &paths)
{
    selectSourceListMode(QStringLiteral("NOTES"));
    setRestoreMessage(tr("Preparing..."));
    importNotes([paths] {
        QList<NoteImport::Note> notes;
        for (const QString &path : paths) {
            QString error;
            if (std::optional<NoteImport::Note> note = NoteImport::noteFromFile(path, &error))
                notes.append(*note);
            else if (!error.isEmpty())
                VarnekLog("Couldn't make string from %s: %s", qUtf8Printable(path), qUtf8Printable(error));
        }
        return notes;
    });
}

void FRWindow::importNotes(std::function<QList<NoteImport::Note>()> read)
{
    QPointer<FRWindow> self(this);
    auto finish = [self](const QList<NoteImport::Note> &made) {
        if (!self)
            return;
        NotesDataController *list = self->notesDataController();
        if (!list)
            return;
        // An apply that restarts the device sets the window up afresh when it comes back, which
        // empties the queue: notes queued behind it would be lost, so they are refused.
        if (self->mApplying && self->restartAfterApply() && !made.isEmpty()) {
            VarnekLog("%lld imported notes not added: an apply began meanwhile", qlonglong(made.size()));
            self->reportError(tr("The notes could not be added."),
                              tr("Changes are being applied to the device. Add the notes again afterwards."), 0);
            emit self->notesImported(0);
            return;
        }
        QList<FRNoteInfoPtr> notes;
        for (const NoteImport::Note &note : made)
            notes.append(list->createNewNote(note.body, note.isHtml, note.title));
        if (notes.size() == 1)
            self->setRestoreMessage(tr("Adding Note..."));
        else if (notes.size() > 1)
            self->setRestoreMessage(tr("Adding %1 Notes...").arg(notes.size()));
        self->addNotes(notes);
        emit self->notesImported(int(notes.size()));
    };
    try {
        std::thread([read = std::move(read), finish] {
            const QList<NoteImport::Note> made = read();
            QMetaObject::invokeMethod(
                qApp, QueuedCall([finish, made] { finish(made); }), Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error &e) {
        VarnekLog("The note import could not start a thread: %s", e.what());
        reportError(tr("The notes could not be imported."), tr("The system could not start the import."), 0);
    }
}
