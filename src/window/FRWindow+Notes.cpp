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

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTextDocument>

namespace {

// The line above the note viewer that says a note is shown in part, made with the viewer's
// first note; hidden while the note shown is whole.
QLabel *partNotice(FRWebView &view)
{
    QWidget *area = view.parentWidget();
    if (!area)
        return nullptr;
    if (auto *notice = area->findChild<QLabel *>(QStringLiteral("noteAreaNotice"), Qt::FindDirectChildrenOnly))
        return notice;
    auto *layout = qobject_cast<QBoxLayout *>(area->layout());
    if (!layout)
        return nullptr;
    auto *notice = new QLabel(area);
    notice->setObjectName(QStringLiteral("noteAreaNotice"));
    notice->setWordWrap(true);
    notice->setText(
        FRWindow::tr("This note is shown in part: some of its text is in a form that can't be shown here."));
    notice->hide();
    layout->insertWidget(0, notice);
    return notice;
}

} // namespace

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
    const QPointer<QLabel> notice = partNotice(*view);
    if (notice)
        notice->hide();
    if (!note) {
        NoteViewerLayout::clear(*view);
        return;
    }
    QString body = note->rawNoteBody();
    body.remove(NoteKey::HTMLMarker);
    // Attachments are files in the phone's temporary folder, named in the body by their
    // paths; anything named relative to it is looked for there too.
    const QPointer<FRWebView> shownIn(view);
    NoteViewerLayout::show(*view, body, DeviceTempFolder::path(), NoteViewerLayout::Use::Viewer,
                           [notice, shownIn](const NoteVerdict::Verdict &verdict) {
                               // Markup the view does not show may hold words it drops.
                               if (notice && shownIn)
                                   notice->setVisible(!verdict.showsAll(shownIn->toPlainText()));
                           });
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
        QString html = sheet->html();
        // A note made from an HTML file keeps the mark that saves it as one, as it keeps every
        // other part the person did not change.
        if (note && note->rawNoteBody().endsWith(NoteKey::HTMLMarker) && !html.isEmpty())
            html += NoteKey::HTMLMarker;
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
    // Edit > Undo and Redo follow what the editor has to undo.
    const auto followUndo = [this, shown = QPointer<NoteEditSheet>(sheet)] {
        if (shown && shown->isVisible())
            validateCommands();
    };
    connect(sheet->editSheetWeb, &QTextEdit::undoAvailable, this, followUndo);
    connect(sheet->editSheetWeb, &QTextEdit::redoAvailable, this, followUndo);
    connect(sheet->editSheetTitle, &QLineEdit::textChanged, this, followUndo);
    setNoteEditor(sheet);
    sheet->open();
}

bool FRWindow::checkForFileType(const QString &path) const
{
    return NoteImport::checkForFileType(path);
}
