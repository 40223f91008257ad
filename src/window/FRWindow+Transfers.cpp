// The window's side of transfers: the export engine every list calls through, the status
// sheet with its 0.05 s poll, the delayed indeterminate variant, Cancel, and the replace sheet.
//
// The poll runs on the main thread and does no device work: it reads the byte counter and
// the current file name from the controller and the bar's maximum from the engine. Only the
// worker ends a run (it clears the running flag); the stop flag a Cancel sets reaches only the
// transfer's own threads and ends with them (AppController::TransferScope). The file commands
// and the media deletions have a Cancel of their own, made when each starts (AskedFor::stop):
// their loops test it before each item, and the sheet goes at once.

#include "FRWindow.h"

#include "messages/SMSDataController.h"

#include "device/AppController.h"
#include "device/DeviceFilesModel.h"
#include "device/DownloadEngine.h"
#include "personal/LoadThreads.h"
#include "shell/VarnekLogger.h"
#include "window/ErrorSheet.h"
#include "window/NoteLayoutProbe.h"
#include "window/PrintRoad.h"
#include "window/TransferStatusSheet.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

constexpr double kIndeterminate = 4294967295.0;
const char *const kDatabaseHeadline = "Please wait while the database is updated...";
const char *const kPDFHeadline = "Generating PDF...";
const char *const kThumbnailsHeadline = "Generating Image Thumbnails...";

} // namespace

QStringList FRWindow::downloadFiles(const QList<DownloadItem> &items, const QString &path, bool makeUnique, bool atRoot)
{
    if (!mDownloadEngine)
        return {};
    return mDownloadEngine->downloadFiles(items, path, makeUnique, atRoot);
}

void FRWindow::setRevealDownload()
{
    if (mDownloadEngine)
        mDownloadEngine->setRevealDownload();
}

void FRWindow::setSendToPreview()
{
    if (mDownloadEngine)
        mDownloadEngine->setSendToPreview();
}

void FRWindow::setSendToEditor()
{
    if (mDownloadEngine)
        mDownloadEngine->setSendToEditor();
}

bool FRWindow::running() const
{
    const bool sheetShown = (mStatusSheet && mStatusSheet->isVisible()) || (mErrorSheet && mErrorSheet->attachedSheet());
    // An upload that waits its turn for the device is under way as much as one being written;
    // a cancelled copy whose sheet went, until the poll has seen it end and given back the
    // commands.
    return mThreadRunning.load() || mUploadWaitsForDevice || sheetShown || mCopyCancelled;
}

void FRWindow::startTransferProgress(const QString &headline)
{
    if (!mStatusSheet) {
        mStatusSheet = new TransferStatusSheet(this);
        connect(mStatusSheet, &TransferStatusSheet::cancelClicked, this, &FRWindow::cancelClicked);
    }
    mIndeterminate = false;
    mCopyCancelled = false;
    // A copy runs beside the window: the person may switch modes and read while it goes.
    if (!mStatusSheet->isVisible())
        mStatusSheet->setWindowModality(Qt::NonModal);
    mStatusSheet->statusSheetText->setText(headline);
    mStatusSheet->statusCancelButton->setText(tr("Cancel"));
    mStatusSheet->statusCancelButton->setEnabled(true);
    mStatusSheet->statusSheetIndicator->setRange(0, 0);
    mStatusSheet->statusSheetIndicator->setValue(0);
    waitForThreadToFinish(QString());
}

void FRWindow::waitForThreadToFinish(const QString &headline)
{
    mTimerTimes = 0;
    mPollHeadline = headline;
    if (!mPollTimer) {
        mPollTimer = new QTimer(this);
        mPollTimer->setInterval(50);
        connect(mPollTimer, &QTimer::timeout, this, &FRWindow::checkForFinished);
    }
    mPollTimer->start();
}

void FRWindow::checkForFinished()
{
    if (mIndeterminate && mDevice && mDevice->operationCancelled())
        mThreadRunning.store(false);
    if (mThreadRunning.load()) {
        // A copy the person cancelled: its sheet goes now, whatever its worker still has to
        // end on the phone (the call under way, the file it was writing); the window stays busy
        // until it has ended, so nothing asked next meets it there.
        if (mCopyCancelled) {
            if (mStatusSheet && mStatusSheet->isVisible())
                mStatusSheet->done(0);
            return;
        }
        mTimerTimes += 0.05;
        const double delay = mPollHeadline == QLatin1String(kDatabaseHeadline) ? 2.0 : 0.5;
        if (mTimerTimes <= delay || !mStatusSheet)
            return;
        QProgressBar *bar = mStatusSheet->statusSheetIndicator;
        if (!mIndeterminate && mDevice) {
            const double maximum = mDownloadEngine && mDownloadEngine->threadRunning() ? mDownloadEngine->maximumBlocks()
                                                                                         : mTransferMaximum;
            // Unknown until the worker sized the items: the bar runs meanwhile.
            const int max = int(std::min(maximum, double(std::numeric_limits<int>::max())));
            if (bar->maximum() != max)
                bar->setRange(0, max);
            const double blocks = double(mDevice->bytesTransferred() / 65536);
            if (mBarWidth == 0)
                mBarWidth = std::max(1, bar->width());
            const double step = std::floor(maximum / mBarWidth * 2);
            if (max > 0 && bar->value() + step < blocks)
                bar->setValue(int(std::min(blocks, maximum)));
            const QString file = mDevice->currentFile();
            mStatusSheet->statusFile->setText(file.isEmpty() ? tr("Copying...") : tr("Copying \"%1\"...").arg(file));
        } else {
            mStatusSheet->statusFile->clear();
        }
        if (!mStatusSheet->isVisible() && mStatusSheet->windowModality() == Qt::NonModal)
            mStatusSheet->show();
        else if (!mStatusSheet->isVisible())
            mStatusSheet->open();
        return;
    }
    if (mStatusSheet && mStatusSheet->isVisible())
        mStatusSheet->done(0);
    if (mPollTimer)
        mPollTimer->stop();
    mIndeterminate = false;
    mCopyCancelled = false;
    // The sheet of commands still waiting on the phone was cancelled: the window waits for them
    // no more (a Copy To they were checking does not start), and holds no sheet of what comes next.
    if (std::exchange(mCommandHoldsSheet, false)) {
        ++mCommandsCancelled;
        mUploadWaitsForDevice = false;
    }
    mTransferMaximum = 0;
    if (mDownloadEngine)
        mDownloadEngine->finishTransfer();
    // The commands the run greyed out are back as soon as it ends, not at the next click.
    validateCommands();
}

void FRWindow::initiateIndeterminateProgressAfterAFewSeconds(const QString &headline)
{
    if (mThreadRunning.load())
        return;
    // A run begins: a Cancel of the last one (nothing runs now) must not end it at its first tick.
    if (mDevice)
        mDevice->resetCopyOperation();
    mThreadRunning.store(true);
    if (mIndeterminatePending)
        return;
    mIndeterminatePending = true;
    QTimer::singleShot(0, this, [this, headline] { doInitiateIndeterminateProgress(headline); });
}

void FRWindow::doInitiateIndeterminateProgress(const QString &headline)
{
    mIndeterminatePending = false;
    if (!mStatusSheet) {
        mStatusSheet = new TransferStatusSheet(this);
        connect(mStatusSheet, &TransferStatusSheet::cancelClicked, this, &FRWindow::cancelClicked);
    }
    if (!mStatusSheet->isVisible())
        mStatusSheet->setWindowModality(Qt::WindowModal);
    mStatusSheet->setHeadline(headline, pdfCancellable(headline) && headline != QLatin1String(kDatabaseHeadline));
    mStatusSheet->statusSheetIndicator->setRange(0, 0);
    mIndeterminate = true;
    waitForThreadToFinish(headline);
}

void FRWindow::updateProgressAfterAFewSeconds(const QString &headline)
{
    if (!mStatusSheet)
        return;
    mStatusSheet->setHeadline(headline, pdfCancellable(headline));
}

bool FRWindow::pdfCancellable(const QString &headline) const
{
    // A PDF this window's printing road draws can be stopped between two steps of its layout
    // or pages; one written elsewhere cannot.
    return headline != QLatin1String(kPDFHeadline) || PrintRoad::isDrawing(this);
}

void FRWindow::cancelClicked()
{
    // The same sheet shows an apply of the edit queue and the wait for the restart after it.
    if (mApplying || waitingForRestart()) {
        cancelSync();
        return;
    }
    if (mStatusSheet)
        mStatusSheet->statusCancelButton->setEnabled(false);
    VarnekLog("cancelClicked");
    // Skip of the measuring of a note's layout for a printout: that note prints flattened.
    if (mStatusSheet && mStatusSheet->statusSheetText->text() == QLatin1String(NoteLayoutProbe::kMeasuringHeadline)) {
        NoteLayoutProbe::skipRunning();
        return;
    }
    // Skip of the wait for message thumbnails, and Cancel of the messages' PDFs, are the
    // messages list's alone: a copy from the device running meanwhile goes on.
    const QString headline = mStatusSheet ? mStatusSheet->statusSheetText->text() : QString();
    // Cancel of a printout or PDF being drawn: it ends with nothing written.
    if (headline == QLatin1String(kPDFHeadline) && PrintRoad::cancelDrawing(this))
        return;
    const bool messagesPDFs = headline == QLatin1String(kThumbnailsHeadline)
                              || (headline.startsWith(QLatin1String("Generating ")) && headline.endsWith(QLatin1String(" PDFs...")));
    if (messagesPDFs && mSmsDataController) {
        mSmsDataController->cancelOperation();
        return;
    }
    // Cancel of the sheet of commands waiting on or working on the phone: each stops before
    // its next item (those not begun never begin), the window waits for none of them, and a
    // Copy To they were checking does not start (its copy would clear the stop). What they did
    // shows once the item under way has ended (their folders are listed again).
    if (mCommandHoldsSheet) {
        if (mCommandStop)
            mCommandStop->store(true);
        mCancelledStillSettling += std::exchange(mCommandsWaiting, 0);
        mThreadRunning.store(false);
        checkForFinished();
        return;
    }
    // Cancel of a media deletion: it stops before its next step that changes the phone.
    if (mMediaDeleteStop) {
        std::exchange(mMediaDeleteStop, nullptr)->store(true);
        mDeletingPhotos = false;
        mThreadRunning.store(false);
        checkForFinished();
        return;
    }
    if (mDevice)
        mDevice->cancelOperation();
    // A copy's sheet (startTransferProgress's, the only determinate one) ends at once.
    if (!mIndeterminate && mThreadRunning.load()) {
        mCopyCancelled = true;
        checkForFinished();
    }
}

void FRWindow::endCopiesAndListing()
{
    if (mDownloadEngine)
        mDownloadEngine->stopAndWait();
    if (mUploadThread.joinable()) {
        mDevice->cancelOperation();
        // Waited for as long as the lists' loads are, no longer: a phone that stopped answering
        // in the middle of a write must not hold the quit. A thread of its own joins it, so a
        // copy still running then counts among the stragglers, and the program ends without
        // freeing what it uses.
        auto upload = std::make_shared<std::thread>(std::move(mUploadThread));
        auto ending = std::make_shared<LoadThreads>();
        if (LoadThreads::start(ending, "copy to's end", [upload] { upload->join(); }))
            ending->waitUntilIdle();
        else
            upload->join();
    }
    if (mFilesModel)
        mFilesModel->stopListing();
}

void FRWindow::askReplace(const QString &title, const QString &text, const QStringList &buttons,
                          std::function<void(int button)> answer)
{
    auto *sheet = new QMessageBox(QMessageBox::Warning, title.isEmpty() ? tr("Replace") : title, text, QMessageBox::NoButton, this);
    sheet->setObjectName(QStringLiteral("replaceSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QList<QAbstractButton *> made;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        QPushButton *button = sheet->addButton(buttons.at(i), i == 0 ? QMessageBox::RejectRole : QMessageBox::ActionRole);
        made << button;
        if (i == 0)
            sheet->setDefaultButton(button);
    }
    auto answered = std::make_shared<bool>(false);
    connect(sheet, &QMessageBox::buttonClicked, this, [made, answer, answered](QAbstractButton *clicked) {
        if (*answered)
            return;
        *answered = true;
        answer(int(made.indexOf(clicked)));
    });
    // Closed without a button (Escape, the window manager): the first button's answer.
    connect(sheet, &QDialog::finished, this, [answer, answered] {
        if (!*answered) {
            *answered = true;
            answer(0);
        }
    });
    sheet->open();
}
