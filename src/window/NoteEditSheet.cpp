#include "window/NoteEditSheet.h"

#include "window/FRWebView.h"
#include "window/LengthFormatter.h"
#include "window/NoteMarkup.h"
#include "window/NoteViewerLayout.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

constexpr int kMaxTitle = 50;
constexpr int kMinTitle = 1;

} // namespace

NoteEditSheet::NoteEditSheet(QWidget *window) : QDialog(window)
{
    setObjectName(QStringLiteral("editSheet"));
    setWindowModality(Qt::WindowModal);
    resize(560, 460);
    auto *layout = new QVBoxLayout(this);
    editSheetTitle = new QLineEdit(this);
    editSheetTitle->setObjectName(QStringLiteral("editSheetTitle"));
    editSheetTitle->setPlaceholderText(tr("Title"));
    editSheetReason = new QLabel(this);
    editSheetReason->setObjectName(QStringLiteral("editSheetReason"));
    editSheetReason->setWordWrap(true);
    editSheetReason->hide();
    editSheetWeb = new FRWebView(this);
    editSheetWeb->setObjectName(QStringLiteral("editSheetWeb"));
    auto *buttons = new QDialogButtonBox(this);
    okButton = buttons->addButton(QDialogButtonBox::Ok);
    okButton->setObjectName(QStringLiteral("editSheetOk"));
    cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("editSheetCancel"));
    layout->addWidget(editSheetTitle);
    layout->addWidget(editSheetReason);
    layout->addWidget(editSheetWeb, 1);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool NoteEditSheet::showsAsHTML(const QString &body)
{
    return NoteVerdict::isMarkup(body);
}

void NoteEditSheet::begin(const QString &title, const QString &body, const QString &baseFolder)
{
    delete mFormatter;
    mFormatter = new LengthFormatter(kMaxTitle, kMinTitle, title, this);
    editSheetTitle->setValidator(mFormatter);
    editSheetTitle->setText(title);
    // Until the body is in the view nothing can be typed, and OK would save an empty note.
    editSheetWeb->setEditable(false);
    editSheetWeb->setToolTip(QString());
    editSheetReason->hide();
    okButton->setEnabled(false);
    // What is saved keeps every part of the body the person did not change as it is spelled.
    NoteMarkup::editsBody(*editSheetWeb->document(), body);
    const QPointer<NoteEditSheet> sheet(this);
    NoteViewerLayout::show(*editSheetWeb, body, baseFolder, NoteViewerLayout::Use::Editor,
                           [sheet](const NoteVerdict::Verdict &verdict) {
                               if (sheet)
                                   sheet->shown(verdict);
                           });
}

void NoteEditSheet::shown(const NoteVerdict::Verdict &verdict)
{
    // Markup the view does not show may hold words it drops; saving would drop them for good.
    const bool dropsText = !verdict.showsAll(editSheetWeb->toPlainText());
    if (!verdict.whole() || dropsText) {
        const QString reason = verdict.shown.partial
                                   ? tr("This note is too long to be edited here: only its beginning can be shown.")
                               : !verdict.whole()
                                   ? tr("This note can only be shown here without its formatting, so it can't be "
                                        "edited: saving it would lose its formatting and pictures.")
                                   : tr("Part of this note can't be shown here, so it can't be edited: saving it "
                                        "would lose the text that isn't shown.");
        editSheetReason->setText(reason);
        editSheetReason->show();
        editSheetWeb->setToolTip(reason);
        return;
    }
    editSheetWeb->setEditable(true);
    okButton->setEnabled(true);
    editSheetWeb->setFocus();
}

QString NoteEditSheet::title() const
{
    QString value;
    if (mFormatter && mFormatter->getObjectValue(&value, editSheetTitle->text()))
        return value;
    return mFormatter ? mFormatter->nonBlankValue() : editSheetTitle->text();
}

QString NoteEditSheet::html() const
{
    return NoteMarkup::fromDocument(*editSheetWeb->document());
}
