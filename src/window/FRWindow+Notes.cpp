// The main window's side of the notes list: the note viewer, the note editor, the file types
// a drop of notes takes, and the notes list as the write-back finds it.

#include "FRWindow.h"
#include "import/NoteImport.h"

#include "FRWebView.h"
#include "NoteEditSheet.h"
#include "NoteViewerLayout.h"
#include "device/AppController.h"
#include "personal/NotesDataController.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"

#include <QTextDocument>

void FRWindow::setNoteText(const FRNoteInfo *note)
{
    // The notes list calls this on every change of its selection, which the commands follow.
    validateCommands();
    auto *view = findChild<FRWebView *>(QStringLiteral("noteAreaView"));
    if (!view) {
        if (QWidget *area = findChild<QWidget *>(QStringLiteral("noteArea")))
            view = area->findChild<FRWebView *>();
    }
    if (!view)
        return;
    if (!note) {
        NoteViewerLayout::clear(*view);
        return;
    }
    QString body = note->rawNoteBody();
    body.remove(NoteKey::HTMLMarker);
    // Attachments are files in the phone's temporary folder, named in the body by their
    // paths; anything named relative to it is looked for there too.
    NoteViewerLayout::show(*view, body, DeviceTempFolder::path());
}

NotesDataController *FRWindow::notesDataController() const
{
    return dynamic_cast<NotesDataController *>(notesController);
}

void FRWindow::editNote(const std::shared_ptr<FRNoteInfo> &note)
{
    editSheet(note);
}

void FRWindow::explainNoteNotEditable()
{
    const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
    reportError(tr("Can't Edit Note"),
                tr("Quillon can't apply changes to this %1, so its notes can't be edited here. The note was saved "
                   "as a file instead.")
                    .arg(deviceClass),
                0);
}

void FRWindow::editSheet(const std::shared_ptr<FRNoteInfo> &note)
{
    if (!notesDataController() || !queueTakesEdits() || (mNoteEditor && mNoteEditor->isVisible()))
        return;
    auto *sheet = new NoteEditSheet(this);
    sheet->setWindowTitle(note ? tr("Edit Note") : tr("New Note"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QString body = note ? note->rawNoteBody() : QString();
    body.remove(NoteKey::HTMLMarker);
    // Attachments are files in the phone's temporary folder, as in the note viewer.
    sheet->begin(note ? note->noteTitle() : tr("New Note"), body, DeviceTempFolder::path());
    connect(sheet, &QDialog::accepted, this, [this, note, sheet] {
        NotesDataController *list = notesDataController();
        if (!list)
            return;
        const QString html = sheet->html();
        const QString title = sheet->title();
        if (note) {
            const FRNoteInfoPtr changed = FRNoteInfo::copyNote(*note);
            changed->saveNoteChanges(html, title);
            updateNote(changed, note);
        } else {
            // The phone lists a note by the text after its first line, never by markup.
            addNotes({list->createNewNote(html, true, title, sheet->editSheetWeb->toPlainText())});
        }
    });
    setNoteEditor(sheet);
    sheet->open();
}

bool FRWindow::checkForFileType(const QString &path) const
{
    return NoteImport::checkForFileType(path);
}
