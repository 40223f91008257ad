#include "window/TransferStatusSheet.h"

#include "window/NoteLayoutProbe.h"
#include "window/QuitSignals.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TransferStatusSheet::TransferStatusSheet(QWidget *window) : QDialog(window)
{
    setObjectName(QStringLiteral("statusSheet"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    statusSheetText = new QLabel(this);
    statusSheetText->setObjectName(QStringLiteral("statusSheetText"));
    statusSheetIndicator = new QProgressBar(this);
    statusSheetIndicator->setObjectName(QStringLiteral("statusSheetIndicator"));
    statusSheetIndicator->setTextVisible(false);
    statusFile = new QLabel(this);
    statusFile->setObjectName(QStringLiteral("statusFile"));
    statusFile->setTextFormat(Qt::PlainText);
    statusFile->setMinimumWidth(380);
    statusCancelButton = new QPushButton(tr("Cancel"), this);
    statusCancelButton->setObjectName(QStringLiteral("statusCancelButton"));
    layout->addWidget(statusSheetText);
    layout->addWidget(statusSheetIndicator);
    layout->addWidget(statusFile);
    layout->addWidget(statusCancelButton, 0, Qt::AlignRight);
    connect(statusCancelButton, &QPushButton::clicked, this, &TransferStatusSheet::cancelClicked);
    QCoreApplication::instance()->installEventFilter(this);
}

void TransferStatusSheet::reject()
{
    if (statusCancelButton->isEnabled())
        statusCancelButton->click();
}

bool TransferStatusSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !mQuitting) {
        mQuitting = true;
        // The windows are closed while the Quit event is handled. Should the quit be refused
        // (the queued edits' question), the sheet's closes are the person's again after it.
        QTimer::singleShot(0, this, [this] { mQuitting = false; });
    }
    return QDialog::eventFilter(watched, event);
}

void TransferStatusSheet::closeEvent(QCloseEvent *event)
{
    // A quit's close is never refused: refused, it ended the quit, with the work cancelled and
    // the program running on. A quit signal's handler closes the modal sheets before it asks
    // for the quit, so its close counts as the quit's too.
    const bool quitting = mQuitting || QuitSignals::requested();
    if (quitting && isVisible() && statusCancelButton->isEnabled()) {
        statusCancelButton->click();
        if (isVisible())
            done(QDialog::Rejected);
        event->accept();
        return;
    }
    QDialog::closeEvent(event);
}

void TransferStatusSheet::setHeadline(const QString &headline, bool cancellable)
{
    statusSheetText->setText(headline);
    statusCancelButton->setEnabled(cancellable);
    const bool skips = headline == QLatin1String("Generating Image Thumbnails...")
                       || headline == QLatin1String(NoteLayoutProbe::kMeasuringHeadline);
    statusCancelButton->setText(skips ? tr("Skip") : tr("Cancel"));
}
