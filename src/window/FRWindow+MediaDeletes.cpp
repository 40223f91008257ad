// Deleting the selection of Photos and Voice Memos mode from the device: the question, the
// deletion on a worker (device calls never hold the window) and the answer in words. A
// deletion goes to the phone its items were chosen on (AskedFor, pinned on its worker), or
// nowhere: another phone holds the same memo paths and camera names. Its Cancel is its own.

#include "FRWindow.h"

#include "device/AppController.h"
#include "device/FileAccessSupport.h"
#include "media/CameraLink.h"
#include "media/VoiceMemoParser.h"
#include "media/iPhotoDataController.h"
#include "media/iTunesDataController.h"
#include "personal/LoadThreads.h"
#include "platform/MainThread.h"
#include "window/MediaDeletes.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

void FRWindow::askToDeletePermanently(int count, std::function<void()> erase)
{
    auto *sheet = new QMessageBox(QMessageBox::Warning, tr("Permanently Delete Selection?"),
                                  count == 1 ? tr("Are you sure that you want to permanently delete the selected item?")
                                             : tr("Are you sure that you want to permanently delete the selected items?"),
                                  QMessageBox::NoButton, this);
    sheet->setObjectName(QStringLiteral("eraseSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *eraseButton = sheet->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    QPushButton *cancel = sheet->addButton(tr("Cancel"), QMessageBox::RejectRole);
    sheet->setDefaultButton(cancel);
    connect(sheet, &QMessageBox::buttonClicked, this, [eraseButton, erase = std::move(erase)](QAbstractButton *button) {
        if (button == eraseButton)
            erase();
    });
    sheet->open();
}

void FRWindow::trashMediaSelection()
{
    if (!mDevice || running())
        return;
    if (isPhotoMode()) {
        if (!mPhotoDataController || !mPhotoDataController->canDeletePhotos())
            return;
        const QList<FRPhotoInfoPtr> photos = mPhotoDataController->selectedPhotos();
        if (photos.isEmpty() || mPhotoDataController->getSelectedDeletableItemsCount() == 0)
            return;
        const AskedFor asked = AskedFor::now(*mDevice);
        askToDeletePermanently(int(photos.size()), [this, photos, asked] { erasePhotos(photos, asked); });
    } else if (isRecordingsMode()) {
        auto *media = dynamic_cast<iTunesDataController *>(itunesController);
        if (!media)
            return;
        QList<FRMediaTrackInfoPtr> memos;
        for (const MediaRow &row : media->getSelectedItems()) {
            if (row.isVoiceMemo())
                memos.append(row.track);
        }
        if (memos.isEmpty())
            return;
        const AskedFor asked = AskedFor::now(*mDevice);
        askToDeletePermanently(int(memos.size()), [this, memos, asked] { eraseMemos(memos, asked); });
    }
}

namespace {

// The deletions' threads, over every window.
const std::shared_ptr<LoadThreads> &deletionThreads()
{
    static const auto threads = std::make_shared<LoadThreads>();
    return threads;
}

// The Cancel of each deletion started, the quit's to press. Main thread.
std::vector<std::weak_ptr<std::atomic<bool>>> &deletionStops()
{
    static std::vector<std::weak_ptr<std::atomic<bool>>> stops;
    return stops;
}

} // namespace

bool MediaDeletes::endForQuit()
{
    for (const std::weak_ptr<std::atomic<bool>> &stop : std::exchange(deletionStops(), {}))
        if (const std::shared_ptr<std::atomic<bool>> running = stop.lock())
            running->store(true);
    return deletionThreads()->waitUntilIdle();
}

// Runs `work` on a worker pinned to what it was asked for and hands its code to `done` on the
// main thread; false (nothing runs) when the system refuses the thread.
static bool runDeletionOnWorker(QPointer<FRWindow> window, const AskedFor &asked, std::function<int()> work,
                                std::function<void(int)> done)
{
    std::erase_if(deletionStops(), [](const std::weak_ptr<std::atomic<bool>> &stop) { return stop.expired(); });
    deletionStops().push_back(asked.stop);
    return LoadThreads::start(deletionThreads(), "deletion", [window, asked, work = std::move(work), done = std::move(done)] {
        int code = 0;
        {
            const FileAccess::PinnedTo pin(asked);
            code = work();
        }
        MainThread::performOnMainThread([window, done, code] {
            if (window)
                done(code);
        });
    });
}

std::shared_ptr<std::atomic<bool>> FRWindow::mediaDeleteStarts()
{
    // Here, before the worker: a Cancel of an earlier run is not this one's.
    if (mDevice)
        mDevice->resetCopyOperation();
    mMediaDeleteStop = std::make_shared<std::atomic<bool>>(false);
    initiateIndeterminateProgressAfterAFewSeconds(tr("Deleting..."));
    return mMediaDeleteStop;
}

void FRWindow::mediaDeleteEnded(const std::shared_ptr<std::atomic<bool>> &stop)
{
    // Cancelled: its sheet went with the Cancel, and what shows now is another run's.
    if (!stop || mMediaDeleteStop != stop)
        return;
    mMediaDeleteStop.reset();
    setThreadRunning(false);
}

void FRWindow::erasePhotos(const QList<FRPhotoInfoPtr> &photos, const AskedFor &asked)
{
    if (!stillAskedOf(asked, "Delete"))
        return;
    gNumMissed.store(0);
    AppController *device = mDevice;
    CameraLink *link = &CameraLink::of(*device);
    int cameraItems = 0;
    for (const FRPhotoInfoPtr &photo : photos)
        cameraItems += photo->isOrphan() ? 0 : 1;
    const int items = int(photos.size());
    AskedFor stoppable = asked;
    stoppable.stop = mediaDeleteStarts();
    mDeletingPhotos = true;
    QPointer<FRWindow> self(this);
    const bool started = runDeletionOnWorker(
        self, stoppable,
        [link, photos, cameraItems] {
            link->deleteOrphans(photos);
            return cameraItems == 0 ? 0 : link->deletePhotosUsingPTP(photos);
        },
        [self, cameraItems, items, stoppable](int code) {
            // Its phone went meanwhile: nothing of it is said over the next one's window.
            if (!self->stillAskedOf(stoppable, "Delete")) {
                self->mDeletingPhotos = false;
                self->mediaDeleteEnded(stoppable.stop);
                return;
            }
            if (cameraItems == 0) {
                // Only orphans: nothing for the camera to confirm, the list reloads by itself.
                QTimer::singleShot(CameraLink::refreshDelayMs.load(), self, [self] {
                    if (self && self->mDevice)
                        CameraLink::of(*self->mDevice).refresh();
                });
                return;
            }
            const int missed = gNumMissed.load();
            const bool confirmations = code == 0 || ((code == CameraLink::kPTPMissed || code == CameraLink::kPTPMissedBurst) &&
                                                     missed < items);
            // Otherwise no file was asked for, so no reload will end the wait.
            if (!confirmations) {
                self->mDeletingPhotos = false;
                self->mediaDeleteEnded(stoppable.stop);
            }
            if (code != AppController::kFileStopped)
                self->reportDeleteCode(code, missed, items);
        });
    if (!started) {
        mDeletingPhotos = false;
        mediaDeleteEnded(stoppable.stop);
        reportError(tr("Delete From Device"), tr("The system could not start the deletion."), 0);
    }
}

void FRWindow::eraseMemos(const QList<FRMediaTrackInfoPtr> &memos, const AskedFor &asked)
{
    if (!stillAskedOf(asked, "Delete"))
        return;
    AppController *device = mDevice;
    AskedFor stoppable = asked;
    stoppable.stop = mediaDeleteStarts();
    QPointer<FRWindow> self(this);
    const auto ended = [self, stoppable](int code) {
        const bool anotherUnderWay = self->mMediaDeleteStop && self->mMediaDeleteStop != stoppable.stop;
        self->mediaDeleteEnded(stoppable.stop);
        // Its phone went meanwhile: nothing of it is said or shown over the next one's window.
        if (!self->stillAskedOf(stoppable, "Delete"))
            return;
        if (code != AppController::kFileStopped)
            self->reportDeleteCode(code, 0, 0);
        // Cancelled, and the next delete has begun: that one reads the list when it ends; a
        // read begun now would race its change.
        if (anotherUnderWay)
            return;
        // The list is read again, from the device's database as it is now.
        if (self->itunesController)
            self->itunesController->flushTracks();
        self->refreshThings();
    };
    if (!runDeletionOnWorker(self, stoppable, [device, memos] { return VoiceMemoParser::deleteTracks(*device, memos); },
                             ended)) {
        mediaDeleteEnded(stoppable.stop);
        reportError(tr("Delete From Device"), tr("The system could not start the deletion."), 0);
    }
}

void FRWindow::photoListReloadedAfterDeletion()
{
    if (!mDeletingPhotos)
        return;
    mDeletingPhotos = false;
    mMediaDeleteStop.reset();
    // In Photos mode the reload's own end clears the wait; elsewhere nothing loads.
    if (!isPhotoMode() || !mPhotoDataController)
        setThreadRunning(false);
}

void FRWindow::reportDeleteCode(int code, int missed, int items)
{
    const bool some = missed > 0 && missed < items;
    switch (code) {
    case 0:
        return;
    case 10:
        reportError(tr("Delete From Device"), tr("An error occurred removing your files from the device. The items may be read-only."), 10);
        return;
    case CameraLink::kPTPNoMediaFiles:
        reportError(tr("Unlock the Device"),
                    tr("Quillon wasn't able to delete photos. This could happen if the device was locked when the device "
                       "was connected. Unlock the device, disconnect it from the computer, reconnect it, and then try again."),
                    0);
        return;
    case CameraLink::kPTPCatalogIncomplete:
        reportError(tr("Device Not Ready"),
                    tr("Quillon was unable to delete because the computer is still sorting through your photos. Please try "
                       "again in a few seconds."),
                    0);
        return;
    case CameraLink::kPTPMissedBurst:
        if (some)
            reportError(tr("Unable to Delete Some Photos"),
                        tr("Quillon was unable to delete %1 of the selected items because they are burst photos. You'll "
                           "need to delete these using the device's Photos app.")
                            .arg(missed),
                        0);
        else
            reportError(tr("Unable to Delete Photos"),
                        tr("Quillon was unable to delete the selected items because they are burst photos. You'll need to "
                           "delete these using the device's Photos app."),
                        0);
        return;
    case CameraLink::kPTPMissed:
        if (some)
            reportError(tr("Unable to Delete Some Photos"),
                        tr("Quillon was unable to delete %1 of the selected items.").arg(missed), 0);
        else
            reportError(tr("Unable to Delete Photos"), tr("Quillon was unable to delete the selected items."), 0);
        return;
    default:
        reportError(tr("Delete From Device"), tr("An error occurred removing your files from the device."), code);
    }
}
