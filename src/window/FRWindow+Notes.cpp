// The main window's side of the notes list: the note viewer, the file types a drop of notes
// takes, and the notes list as the write-back finds it.

#include "FRWindow.h"

#include "DisplayFiles.h"
#include "FRWebView.h"
#include "personal/NotesDataController.h"
#include "shell/Defaults.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTextEdit>
#include <QVBoxLayout>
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
        view->clear();
        return;
    }
    QString body = note->rawNoteBody();
    body.remove(NoteKey::HTMLMarker);
    if (body.contains(QLatin1Char('<')) || body.contains(QLatin1Char('&'))) {
        // Attachments are files in the temporary folder, named in the body by their paths;
        // anything named relative to it is looked for there too.
        view->document()->setBaseUrl(DisplayFiles::baseURLForFolder(getTempDir()));
        view->setHtml(body);
    } else {
        view->setPlainText(body);
    }
}

NotesDataController *FRWindow::notesDataController() const
{
    return dynamic_cast<NotesDataController *>(notesController);
}

void FRWindow::editNote(const std::shared_ptr<FRNoteInfo> &note)
{
    editSheet(note);
}

void FRWindow::editSheet(const std::shared_ptr<FRNoteInfo> &note)
{
    NotesDataController *notes = notesDataController();
    if (!notes || mApplying || (mNoteEditor && mNoteEditor->isVisible()))
        return;
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("editSheet"));
    sheet->setWindowTitle(note ? tr("Edit Note") : tr("New Note"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *title = new QLineEdit(sheet);
    title->setObjectName(QStringLiteral("editSheetTitle"));
    title->setPlaceholderText(tr("Title"));
    auto *body = new QTextEdit(sheet);
    body->setObjectName(QStringLiteral("editSheetBody"));
    if (note) {
        title->setText(note->noteTitle());
        QString text = note->rawNoteBody();
        text.remove(NoteKey::HTMLMarker);
        if (text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('&')))
            body->setHtml(text);
        else
            body->setPlainText(text);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, sheet);
    auto *layout = new QVBoxLayout(sheet);
    layout->addWidget(title);
    layout->addWidget(body, 1);
    layout->addWidget(buttons);
    sheet->resize(480, 360);
    connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    connect(sheet, &QDialog::accepted, this, [this, note, title, body] {
        // The editor's document as the body: what lies inside its <body>.
        const QString full = body->toHtml();
        static const QRegularExpression inner(QStringLiteral("<body[^>]*>(.*)</body>"),
                                              QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = inner.match(full);
        const QString html = QStringLiteral("<html><head></head><body>%1</body></html>")
                                 .arg(match.hasMatch() ? match.captured(1).trimmed() : body->toPlainText().toHtmlEscaped());
        NotesDataController *list = notesDataController();
        if (!list)
            return;
        if (note) {
            const FRNoteInfoPtr changed = FRNoteInfo::copyNote(*note);
            changed->saveNoteChanges(html, title->text());
            updateNote(changed, note);
        } else {
            addNotes({list->createNewNote(html, true, title->text())});
        }
    });
    setNoteEditor(sheet);
    sheet->open();
    title->setFocus();
}

bool FRWindow::checkForFileType(const QString &path) const
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const char *name : {"text/plain", "text/html", "text/rtf", "application/rtf", "application/msword",
                             "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                             "application/vnd.oasis.opendocument.text"})
        if (type.inherits(QString::fromLatin1(name)))
            return true;
    return false;
}
