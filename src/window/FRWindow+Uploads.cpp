// Copying files from this computer onto the device: drops from the file manager on the
// browser or the sidebar's Disk row, and files handed to a running Quillon. The free-space and
// exists checks ask the device on a worker (DeviceRequests), shown on the status sheet while
// they wait, and only what needs the person (the replace question, an error sheet) comes back
// to the main thread; the copy runs on one worker with the status sheet (Cancel or the quit
// ends it; the item being written was never under its name, and is removed from the device
// once the copy has ended). From its checks to its last
// file an upload goes to the phone, connection and container it was asked for (AskedFor), or
// nowhere. Every upload reached through a drop posts "DragMoveFinished", whatever its outcome,
// so drops are taken again.

#include "FRWindow.h"

#include "device/AppController.h"
#include "device/DeviceFilesModel.h"
#include "device/DeviceNames.h"
#include "device/DeviceReplace.h"
#include "device/DevicePath.h"
#include "device/DeviceRequests.h"
#include "device/DownloadEngine.h"
#include "device/FileAccessSupport.h"
#include "personal/NotesDataController.h"
#include "platform/NotificationCenter.h"
#include "platform/QueuedCall.h"
#include "shell/VarnekLogger.h"
#include "window/FilesAndFoldersPanel.h"

#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <optional>

#include <algorithm>
#include <thread>

namespace {

// Each entry counts its size, but at least 4,096 bytes; folders count everything below them.
uint64_t sizeOnThisComputer(const QString &path)
{
    auto counted = [](qint64 size) { return uint64_t(std::max<qint64>(size, 4096)); };
    const QFileInfo info(path);
    if (!info.isDir())
        return counted(info.size());
    uint64_t total = counted(info.size());
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += counted(it.fileInfo().size());
    }
    return total;
}

} // namespace

bool FRWindow::uploadFromPasteboard(const QStringList &files, const QString &destPath)
{
    QStringList local;
    for (const QString &file : files) {
        if (!file.isEmpty())
            local << file;
    }
    if (!local.isEmpty())
        uploadFiles(local, destPath);
    NotificationCenter::defaultCenter().postNotificationName(NotificationNames::DragMoveFinished, this);
    return !local.isEmpty();
}

int FRWindow::uploadFiles(const QStringList &files, const QString &folder)
{
    return mDevice ? uploadFiles(files, folder, AskedFor::now(*mDevice)) : 0;
}

int FRWindow::uploadFiles(const QStringList &files, const QString &folder, const AskedFor &asked)
{
    mUploadReplacing.clear();
    return checkUpload(files, folder, asked);
}

namespace {

// What an upload's checks found on the device: no room at all, an item whose name is taken
// (to ask about), not room enough for everything, or room (and the size to copy); NoWorker
// when the checks could not run.
struct UploadCheck
{
    enum class Found { Room, NoSpace, NameTaken, TooLittleSpace, NoWorker } found = Found::Room;
    QString asked;
    uint64_t total = 0;
};

UploadCheck checkOnDevice(AppController &device, const QStringList &files, const QString &folder,
                          const QStringList &replacing)
{
    UploadCheck check;
    uint64_t free = device.getFreeBytes();
    if (free == 0)
        free = device.doGetFreeDeviceBytes(device.afc2Mode());
    if (free <= 1048576) {
        check.found = UploadCheck::Found::NoSpace;
        return check;
    }
    for (const QString &file : files) {
        const QString name = DeviceNames::fromLocalName(QFileInfo(file).fileName()).value_or(QString());
        if (name.isEmpty())
            continue;
        if (!replacing.contains(file) && device.fileExistsOniPhone(DevicePath::join(folder, name))) {
            VarnekLog("File exists on iPhone");
            check.found = UploadCheck::Found::NameTaken;
            check.asked = file;
            return check;
        }
        check.total += sizeOnThisComputer(file);
    }
    if (check.total > free)
        check.found = UploadCheck::Found::TooLittleSpace;
    return check;
}

} // namespace

bool FRWindow::copyUnderWay() const
{
    const bool commandWaitsOnly = mCommandHoldsSheet;
    return mUploadWaitsForDevice || (mThreadRunning.load() && !commandWaitsOnly)
           || (mDownloadEngine && mDownloadEngine->threadRunning());
}

void FRWindow::sayCopyToWaits()
{
    const QString device = mDevice ? mDevice->deviceClassNoConfusion() : QStringLiteral("Device");
    reportError(tr("Copy To %1").arg(device),
                tr("Quillon is busy with another copy. Nothing was copied: copy these items again once it has finished."), 0);
}

QString FRWindow::folderShown() const
{
    const QModelIndexList rows = selectedBrowserIndexes();
    if (rows.isEmpty() || !mFilesModel)
        return QStringLiteral("/");
    const QModelIndex first = rows.first();
    if (rows.size() == 1 && first.data(DeviceFilesModel::IsFolderRole).toBool())
        return first.data(DeviceFilesModel::PathRole).toString();
    // Rows chosen in a folder (a delete cancelled midway leaves the rest chosen): that folder.
    return mFilesModel->pathForIndex(first.parent());
}

int FRWindow::checkUpload(const QStringList &files, const QString &folder, const AskedFor &askedFirst)
{
    if (!mDevice || files.isEmpty() || !stillAskedOf(askedFirst, "Copy To"))
        return 0;
    // A sheet on the window (an error of something else) does not hold it back; another copy
    // does, and the person hears so.
    if (copyUnderWay()) {
        VarnekLog("Copy To: another copy is under way; %lld items not copied", qlonglong(files.size()));
        sayCopyToWaits();
        return 0;
    }
    // The browser of the window's own mode shows the result (never the row under a drop).
    // Chosen before the checks: the mode decides the area they ask about.
    selectSourceListMode(isFileSharingMode() ? QStringLiteral("FILESHARING") : QStringLiteral("FILE"));
    // Showing the mode again chooses its app again: the copy goes to the container chosen now,
    // on the phone it was asked of.
    AskedFor asked = askedFirst;
    if (asked.mode == Mode::FileSharing)
        asked.appChoice = mDevice->mAppChoices.load();
    mUploadWaitsForDevice = true;
    const uint64_t check = ++mUploadChecks;
    const int cancelled = mCommandsCancelled;
    commandWaits(tr("Copying to %1...").arg(mDevice->deviceClassNoConfusion()));
    AppController *device = mDevice;
    UploadCheck failed;
    failed.found = UploadCheck::Found::NoWorker;
    QPointer<FRWindow> self(this);
    mDeviceRequests->ask<UploadCheck>(
        asked,
        [device, files, folder, replacing = mUploadReplacing] { return checkOnDevice(*device, files, folder, replacing); },
        [this, files, folder, asked, cancelled](const UploadCheck &check) {
            // Cancelled while its checks waited on the phone: this Copy To is over. A sheet
            // that opened meanwhile (an error of something else) does not drop it.
            if (!mDevice || mCommandsCancelled != cancelled)
                return;
            if (copyUnderWay()) {
                VarnekLog("Copy To: another copy began while the checks waited");
                sayCopyToWaits();
                return;
            }
            const QString device = mDevice->deviceClassNoConfusion();
            switch (check.found) {
            case UploadCheck::Found::NoSpace:
                reportError(tr("Copy To %1").arg(device), tr("The %1 has no space available for uploading.").arg(device), 0);
                return;
            case UploadCheck::Found::TooLittleSpace:
                reportError(tr("Copy To %1").arg(device),
                            tr("The %1 does not have enough space available to upload the selected files.").arg(mDevice->deviceClass()), 0);
                return;
            case UploadCheck::Found::NameTaken:
                askUploadReplace(files, check.asked, folder, asked);
                return;
            case UploadCheck::Found::NoWorker:
                reportError(tr("Copy To Device"), tr("An error occurred copying your files to the device."), 0);
                return;
            case UploadCheck::Found::Room:
                startUpload(files, folder, check.total, asked);
                return;
            }
        },
        failed,
        // Whatever becomes of the checks (a switch or an unplug drops their result): the next
        // Copy To, drop or hand-over is taken again.
        [self, check] {
            if (!self)
                return;
            if (self->mUploadChecks == check)
                self->mUploadWaitsForDevice = false;
            self->commandSettled();
        });
    return 0;
}

void FRWindow::askUploadReplace(const QStringList &files, const QString &file, const QString &folder, const AskedFor &asked)
{
    askReplace(tr("Copy To %1").arg(mDevice->deviceClassNoConfusion()),
               tr("An item named \"%1\" already exists in this location. Do you want to replace it with the one you are copying?")
                   .arg(QFileInfo(file).fileName()),
               {tr("Stop"), tr("Skip"), tr("Replace")}, [this, files, file, folder, asked](int button) {
                   if (button == 0)
                       return;
                   QStringList others = files;
                   if (button == 2) {
                       // The old item stays until the new one is whole (the worker).
                       VarnekLog("Chose to replace %s", qUtf8Printable(file));
                       mUploadReplacing << file;
                   } else {
                       VarnekLog("Skipping %s", qUtf8Printable(file));
                       others.removeAll(file);
                   }
                   startAnswered(250, [this, others, folder, asked] { checkUpload(others, folder, asked); });
               });
}

void FRWindow::startUpload(const QStringList &files, const QString &folder, uint64_t total, const AskedFor &asked)
{
    const QString device = mDevice->deviceClassNoConfusion();
    mTransferMaximum = double(total / 65536);
    // Here, not on the worker: a Cancel (or the quit's stop) that comes before the worker got
    // going stops it rather than being cleared by it.
    mDevice->resetCopyOperation();
    mThreadRunning.store(true);
    startTransferProgress(tr("Copying to %1...").arg(device));
    AppController *controller = mDevice;
    FRWindow *self = this; // waits for the thread before it goes (endCopiesAndListing)
    const QStringList replacing = mUploadReplacing;
    mUploadReplacing.clear();
    // The previous copy's thread has ended, or is about to (clearing the running flag is its
    // last act).
    if (mUploadThread.joinable())
        mUploadThread.join();
    try {
        mUploadThread = std::thread([controller, self, files, folder, replacing, asked] {
            FileAccess::beginTransferIn(asked);
            VarnekLog("Thread starting");
            // Ends before the running flag is cleared: nothing of the controller is touched after.
            std::optional<AppController::TransferScope> transfer(std::in_place, *controller);
            int code = 0;
            QString remote;
            for (const QString &file : files) {
                // Tested before each item: after a Cancel at most the item under way is
                // written, and an item not begun is neither written nor taken off.
                if (controller->operationCancelled()) {
                    code = AppController::kFileStopped;
                    break;
                }
                const QString name = DeviceNames::fromLocalName(QFileInfo(file).fileName()).value_or(QString());
                if (name.isEmpty()) {
                    transfer->skipUnnamed(file);
                    continue;
                }
                remote = DevicePath::join(folder, name);
                // Each item is whole under its name or not there: a folder is made under a
                // hidden name, and what a stopped or failed item left of itself goes after
                // the copy (the sheet does not wait for it). The item a replace replaces
                // stays on any failure.
                code = replacing.contains(file) ? DeviceReplace::uploadReplacing(*controller, file, remote)
                                                : DeviceReplace::uploadWhole(*controller, file, remote);
                if (code)
                    break;
            }
            // The quit waits for this thread: what the copy it stopped began is taken off here,
            // while the connection is still open (a Cancel leaves that to a worker, after its
            // sheet has gone).
            if (code == AppController::kFileStopped && gBail.load())
                controller->settleLeftoversNow();
            const QString skipped = transfer->skippedReport();
            const bool readOnlyArea = controller->afc2Mode()
                && (folder.startsWith(QLatin1String("/dev")) || folder.startsWith(QLatin1String("/Developer")));
            transfer.reset();
            QMetaObject::invokeMethod(self, QueuedCall([self, code, readOnlyArea, folder, remote, skipped, asked] {
                // A copy cut by its phone leaving (an unplug, a replug) is put right at that
                // phone's connection: no sheet of it over the phone shown now, where it would
                // hold the window busy until dismissed.
                const bool ofPhoneShown = self->mDevice && asked.stillCurrent(*self->mDevice);
                if (code && code != AppController::kFileStopped && ofPhoneShown) {
                    if (readOnlyArea)
                        self->reportError(tr("Not Writable"), tr("Unable to write the file. This directory is not writable."), 0);
                    else if (code == 10)
                        self->reportError(tr("Copy To Device"), tr("An error occurred copying your files to the device. The destination folder may be read-only."), 10);
                    else
                        self->reportError(tr("Copy To Device"), tr("An error occurred copying your files to the device."), code);
                }
                if (!skipped.isEmpty())
                    self->reportError(tr("Some Items Were Not Copied"), skipped, 0);
                // The folder is the phone's the copy was asked of: another phone's browser is
                // not reloaded for it.
                if (self->mDevice && asked.stillCurrent(*self->mDevice))
                    self->refreshPath(folder.isEmpty() ? QStringLiteral("/") : folder, remote);
            }), Qt::QueuedConnection);
            VarnekLog("Thread finished");
            self->setThreadRunning(false);
        });
    } catch (const std::system_error &error) {
        VarnekLog("upload: no thread (%s)", error.what());
        mThreadRunning.store(false);
        reportError(tr("Copy To Device"), tr("An error occurred copying your files to the device."), 0);
    }
}

bool FRWindow::filesDroppedOnDock(const QStringList &files)
{
    if (files.isEmpty() || running() || !attachedSheets().isEmpty() || !mDevice || !mDevice->deviceReachable())
        return false;
    if (mWindowMode.load() != Mode::Notes) {
        uploadFiles(files, QStringLiteral("/"));
        return true;
    }
    // In Notes mode the files become notes, as when dropped on the notes list.
    NotesDataController *list = notesDataController();
    if (list && mEditsRefused) {
        // Nothing on screen would say why the files were not taken.
        reportError(tr("Can't Apply Changes"),
                    tr("Quillon can't apply changes to this %1.").arg(mDevice->deviceClassOrDefault()), 0);
        return false;
    }
    if (!list || !acceptsNoteDrops() || !list->acceptFiles(files))
        return false;
    // Taken now: a hand-over after it waits for it as for an answered command.
    startAnswered(10, [this, files] { addNotesFromFile(files); });
    return true;
}

void FRWindow::upload()
{
    if (!mDevice)
        return;
    if (isNotesMode()) {
        chooseNoteFiles();
        return;
    }
    auto *panel = new QFileDialog(this);
    panel->setObjectName(QStringLiteral("uploadPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    // Several files and folders.
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setLabelText(QFileDialog::Accept, tr("Select"));
    FilesAndFoldersPanel::acceptFolders(panel);
    panel->setWindowTitle(tr("Select files to copy to the %1.").arg(mDevice->deviceClassNoConfusion()));
    // The folder (and the phone it is on) is taken now: the selection may change while the
    // panel is up, and so may the phone.
    const QString folder = folderShown();
    const AskedFor asked = AskedFor::now(*mDevice);
    connect(panel, &QDialog::finished, this, [this, panel, folder, asked](int result) {
        validateCommands();
        if (result != QDialog::Accepted)
            return;
        const QStringList files = FilesAndFoldersPanel::chosen(panel);
        startAnswered(250, [this, files, folder, asked] {
            if (uploadFiles(files, folder, asked) == -2)
                VarnekLog("exists");
        });
    });
    panel->open();
    validateCommands();
}

void FRWindow::chooseNoteFiles()
{
    auto *panel = new QFileDialog(this);
    panel->setObjectName(QStringLiteral("notesPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    // Files only: an .rtfd package is a folder, which comes in by dragging it onto the list.
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setLabelText(QFileDialog::Accept, tr("Select"));
    panel->setWindowTitle(tr("Select files to add to the %1's Notes application.").arg(mDevice->deviceClassOrDefault()));
    panel->setNameFilter(tr("Notes (*.txt *.rtf *.pdf *.doc *.docx *.html *.htm *.textclipping)"));
    connect(panel, &QDialog::finished, this, [this, panel](int result) {
        validateCommands();
        if (result != QDialog::Accepted)
            return;
        const QStringList files = panel->selectedFiles();
        startAnswered(250, [this, files] { addNotesFromFile(files); });
    });
    panel->open();
    validateCommands();
}
