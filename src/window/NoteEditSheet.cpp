#include "window/NoteEditSheet.h"

#include "window/DisplayFiles.h"
#include "window/FRWebView.h"
#include "window/LengthFormatter.h"
#include "window/NoteMarkup.h"

#include <QDialogButtonBox>
#include <QLineEdit>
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
    editSheetWeb->clear();
    editSheetWeb->document()->setBaseUrl(DisplayFiles::baseURLForFolder(baseFolder));
    // A body the document cannot lay out in good time is edited as its text alone; the
    // notice the viewer puts above it is no part of the note.
    NoteMarkup::showBody(*editSheetWeb->document(), body, false);
    editSheetWeb->setReadOnly(false);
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
