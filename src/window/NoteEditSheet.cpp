#include "window/NoteEditSheet.h"

#include "window/FRWebView.h"
#include "window/LengthFormatter.h"
#include "window/NoteMarkup.h"
#include "window/NoteViewerLayout.h"

#include <QDialogButtonBox>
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
    editSheetWeb = new FRWebView(this);
    editSheetWeb->setObjectName(QStringLiteral("editSheetWeb"));
    auto *buttons = new QDialogButtonBox(this);
    okButton = buttons->addButton(QDialogButtonBox::Ok);
    okButton->setObjectName(QStringLiteral("editSheetOk"));
    cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("editSheetCancel"));
    layout->addWidget(editSheetTitle);
    layout->addWidget(editSheetWeb, 1);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool NoteEditSheet::showsAsHTML(const QString &body)
{
    return body.contains(QLatin1Char('<')) || body.contains(QLatin1Char('&'));
}

void NoteEditSheet::begin(const QString &title, const QString &body, const QString &baseFolder)
{
    delete mFormatter;
    mFormatter = new LengthFormatter(kMaxTitle, kMinTitle, title, this);
    editSheetTitle->setValidator(mFormatter);
    editSheetTitle->setText(title);
    // A body whose layout is doubtful is measured first, as in the viewer: until it is shown
    // nothing can be typed, and OK would save an empty note. One the document cannot lay out
    // in good time is edited as its text alone; the notice the viewer puts above it is no part
    // of the note. Where even its text had to be cut or broken to be shown, the sheet only
    // shows it: saved, the note would lose the rest.
    editSheetWeb->setReadOnly(true);
    editSheetWeb->setToolTip(QString());
    okButton->setEnabled(false);
    const QPointer<NoteEditSheet> sheet(this);
    NoteViewerLayout::show(*editSheetWeb, body, baseFolder, false, [sheet](bool whole) {
        if (!sheet)
            return;
        if (!whole) {
            sheet->editSheetWeb->setToolTip(tr("This note is too long to be edited here."));
            return;
        }
        sheet->editSheetWeb->setReadOnly(false);
        sheet->okButton->setEnabled(true);
        sheet->editSheetWeb->setFocus();
    });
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
