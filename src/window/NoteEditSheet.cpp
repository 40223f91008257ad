#include "window/NoteEditSheet.h"

#include "window/DisplayFiles.h"
#include "window/FRWebView.h"
#include "window/LengthFormatter.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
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
    if (showsAsHTML(body))
        editSheetWeb->setHtml(body);
    else
        editSheetWeb->setPlainText(body);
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
    // What lies inside the document's <body>: the editor's own head (its style sheet) is no
    // part of the note.
    const QString full = editSheetWeb->document()->toHtml();
    static const QRegularExpression inner(QStringLiteral("<body[^>]*>(.*)</body>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = inner.match(full);
    return QStringLiteral("<html><head></head><body>%1</body></html>")
        .arg(match.hasMatch() ? match.captured(1).trimmed() : editSheetWeb->toPlainText().toHtmlEscaped());
}
