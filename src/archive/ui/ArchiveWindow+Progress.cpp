// The archive window's delayed progress sheet. Printing and PDFs of archived messages first
// wait for picture thumbnails still being made, then draw their pages on a worker; the sheet
// appears only once that has taken half a second, so quick work never flashes it. While
// thumbnails are awaited its button is Skip: the pages are then drawn without them.

#include "archive/ui/ArchiveWindow.h"

#include "interfaces/ListControllerInterface.h"
#include "messages/SMSDataController.h"
#include "shell/VarnekLogger.h"
#include "window/TransferStatusSheet.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

const char *const kPDFHeadline = "Generating PDF...";
constexpr int kTickMs = 50;
constexpr double kSheetAfterSeconds = 0.5;

} // namespace

void ArchiveWindow::initiateIndeterminateProgressAfterAFewSeconds(const QString &headline)
{
    if (mThreadRunning)
        return;
    mThreadRunning = true;
    if (mIndeterminatePending)
        return;
    mIndeterminatePending = true;
    QTimer::singleShot(0, this, [this, headline] { doInitiateIndeterminateProgress(headline); });
}

void ArchiveWindow::doInitiateIndeterminateProgress(const QString &headline)
{
    mIndeterminatePending = false;
    if (!mStatusSheet) {
        mStatusSheet = new TransferStatusSheet(this);
        connect(mStatusSheet, &TransferStatusSheet::cancelClicked, this, &ArchiveWindow::cancelClicked);
    }
    setProgressHeadline(headline);
    mStatusSheet->statusFile->clear();
    mStatusSheet->statusSheetIndicator->setRange(0, 0);
    mTimerTimes = 0;
    if (!mPollTimer) {
        mPollTimer = new QTimer(this);
        mPollTimer->setInterval(kTickMs);
        connect(mPollTimer, &QTimer::timeout, this, &ArchiveWindow::checkProgress);
    }
    mPollTimer->start();
}

void ArchiveWindow::setProgressHeadline(const QString &headline)
{
    // A PDF being drawn cannot stop half way; a wait for thumbnails can be skipped.
    mStatusSheet->setHeadline(headline, headline != QLatin1String(kPDFHeadline));
}

void ArchiveWindow::updateProgressAfterAFewSeconds(const QString &headline)
{
    if (mStatusSheet)
        setProgressHeadline(headline);
}

void ArchiveWindow::setThreadRunning(bool running)
{
    mThreadRunning = running;
}

void ArchiveWindow::checkProgress()
{
    if (mThreadRunning) {
        mTimerTimes += kTickMs / 1000.0;
        if (mTimerTimes > kSheetAfterSeconds && !mStatusSheet->isVisible())
            mStatusSheet->open();
        return;
    }
    mPollTimer->stop();
    if (mStatusSheet->isVisible())
        mStatusSheet->done(0);
}

void ArchiveWindow::cancelClicked()
{
    mStatusSheet->statusCancelButton->setEnabled(false);
    VarnekLog("cancelClicked");
    if (auto *messages = dynamic_cast<SMSDataController *>(dataController()))
        messages->cancelOperation();
}
