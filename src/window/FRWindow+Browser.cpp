// The window's file browser (Disk and Apps modes): the column view over DeviceFilesModel,
// its selection, and the file commands new folder, rename and delete, and moves inside the
// browser. The commands' device requests run on a worker one at a time (DeviceRequests), and
// their results (a refreshed folder, an error sheet, a question) come back to the main thread:
// a phone that stops answering holds the worker, never the window, and the status sheet says
// what the command waits for. Each command names what it was asked of when the person chose it
// (AskedFor), through its questions to its last item: none of it reaches another phone, a later
// connection of the same one, or another app's container. Listings and sizes run on workers too.

#include "FRWindow.h"

#include "device/AppController.h"
#include "device/DeviceFilesModel.h"
#include "device/DeviceNames.h"
#include "device/DeviceReplace.h"
#include "device/DeviceRequests.h"
#include "device/DevicePath.h"
#include "device/DropTargets.h"
#include "device/DownloadEngine.h"
#include "device/FileAccessSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/QueuedCall.h"
#include "shell/Defaults.h"
#include "shell/LazyFileDragData.h"
#include "shell/VarnekLogger.h"
#include "window/ICDragDropBrowser.h"

#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

void FRWindow::setupFileBrowser(ICDragDropBrowser *browser)
{
    fsBrowser = browser;
    if (!mDevice || !fsBrowser)
        return;
    mFilesModel = new DeviceFilesModel(*mDevice, this);
    fsBrowser->setModel(mFilesModel);
    connect(fsBrowser->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { browserSelectionChanged(); });
    // A reset (a new root, a device change) empties the selection without a word.
    connect(mFilesModel, &QAbstractItemModel::modelReset, this, [this] { browserSelectionChanged(); });
    NotificationCenter::defaultCenter().addObserver(this, NotificationNames::UpdateStatusTextWithSize, nullptr,
                                                    [this](const Notification &note) {
                                                        updateStatusTextWithSize(note.userInfo.value(QStringLiteral("path")).toString(),
                                                                                 note.userInfo.value(QStringLiteral("size")).toString());
                                                    });
    connect(mFilesModel, &DeviceFilesModel::folderLoaded, this, [this](const QString &folder) {
        if (mPendingSelectFolder == folder && !mPendingSelectFile.isEmpty()) {
            const QModelIndex index = mFilesModel->indexForPath(mPendingSelectFile);
            if (index.isValid())
                fsBrowser->setCurrentIndex(index);
            mPendingSelectFile.clear();
        }
    });
}

void FRWindow::reloadData()
{
    if (mFilesModel)
        mFilesModel->reload();
}

void FRWindow::reloadPending()
{
    if (mFilesModel)
        mFilesModel->holdUntilReload();
}

void FRWindow::refreshPath(const QString &folder, const QString &selectFile)
{
    VarnekLog("refreshPath for: %s", qUtf8Printable(folder));
    if (!mFilesModel)
        return;
    mPendingSelectFolder = DevicePath::normalized(folder);
    mPendingSelectFile = selectFile;
    mFilesModel->refreshFolder(mPendingSelectFolder);
    if (mDevice)
        mDevice->updateStatusMessage();
}

void FRWindow::browserSelectionChanged()
{
    const QStringList selected = getSelectedElements();
    // Read by the free-space thread: whole-disk mode with a selection outside the user area.
    bool userArea = true;
    if (mDevice && mDevice->afc2Mode() && selected.size() == 1)
        userArea = AppController::pathIsInUserArea(DevicePath::join(mDevice->getStartDir(), selected.first()));
    mSelectionInUserArea.store(userArea);
    // The inspector's device questions wait for the device lock, which a transfer holds.
    if (!mThreadRunning.load() && mDevice) {
        mDevice->stopSizeThread();
        setStatusWithSize(QString());
    } else {
        updateStatus();
    }
    validateCommands();
}

QModelIndexList FRWindow::selectedBrowserIndexes() const
{
    return fsBrowser ? fsBrowser->shownSelection() : QModelIndexList();
}

QStringList FRWindow::getSelectedElements() const
{
    QStringList paths;
    for (const QModelIndex &index : selectedBrowserIndexes())
        paths << index.data(DeviceFilesModel::PathRole).toString();
    return paths;
}

QString FRWindow::getSelectedDir() const
{
    const QStringList selected = getSelectedElements();
    if (selected.size() != 1)
        return QString();
    const QModelIndex index = mFilesModel->indexForPath(selected.first());
    return index.data(DeviceFilesModel::IsFolderRole).toBool() ? selected.first() : DevicePath::parent(selected.first());
}

void FRWindow::browserDoubleClick()
{
    const QStringList selected = getSelectedElements();
    if (selected.size() == 1)
        openDeviceItem(selected.first());
}

void FRWindow::openDeviceItem(const QString &path)
{
    if (mThreadRunning.load() || !mDevice || !mFilesModel)
        return;
    const QModelIndex index = mFilesModel->indexForPath(path);
    if (!index.isValid() || index.data(DeviceFilesModel::IsFolderRole).toBool())
        return;
    // An application bundle is kept where the person keeps documents, and shown there.
    const bool bundle = DevicePath::lastComponent(path).endsWith(QLatin1String(".app"), Qt::CaseInsensitive);
    if (bundle)
        setRevealDownload();
    else
        setSendToEditor();
    downloadFiles({DownloadItem::path(path)}, bundle ? Paths::documents() : getTempDir(), true, false);
}

LazyFileDragData *FRWindow::deviceItemsDragData(const QStringList &paths)
{
    QPointer<FRWindow> window(this);
    return new LazyFileDragData([window, paths](const QString &folder) {
        QList<DownloadItem> items;
        for (const QString &path : paths)
            items << DownloadItem::path(path);
        return window && window->downloadEngine() ? window->downloadEngine()->downloadAndWait(items, folder, false)
                                                  : QStringList();
    });
}

void FRWindow::refresh(bool force)
{
    // In Disk and Apps modes a plain refresh lists the folders again and keeps the queue; a
    // forced one reloads everything, the queue included.
    const Mode mode = mWindowMode.load();
    if (mSyncList.isEmpty() || (!force && (mode == Mode::Files || mode == Mode::FileSharing))) {
        doRefresh(force);
        return;
    }
    // Escape is Cancel: a key never drops the edits.
    beginSheet(tr("Refresh and Revert Changes?"),
               tr("Refreshing Quillon's data will revert all unsaved changes. Are you sure that you want to refresh?"),
               tr("Refresh"), tr("Cancel"), QString(), [this, force](int code) {
                   if (code == 1)
                       doRefresh(force);
               });
    validateCommands();
}

std::shared_ptr<std::atomic<bool>> FRWindow::commandWaits(const QString &headline)
{
    if (mCommandsWaiting++ == 0 || !mCommandStop)
        mCommandStop = std::make_shared<std::atomic<bool>>(false);
    // Only a sheet nobody else holds: a running copy keeps its own.
    if (mCommandsWaiting > 1 || mThreadRunning.load() || !mDevice)
        return mCommandStop;
    mCommandHoldsSheet = true;
    // Nothing runs (the flag says so): a Cancel of an earlier wait must not end this one at once.
    mDevice->resetCopyOperation();
    mThreadRunning.store(true);
    doInitiateIndeterminateProgress(headline);
    return mCommandStop;
}

void FRWindow::commandSettled()
{
    // A command the person cancelled: no longer waited for, nor counted.
    if (mCancelledStillSettling > 0) {
        --mCancelledStillSettling;
        return;
    }
    if (mCommandsWaiting > 0 && --mCommandsWaiting > 0)
        return;
    if (!std::exchange(mCommandHoldsSheet, false))
        return;
    mThreadRunning.store(false);
    // The sheet goes now, before the result's own sheet or copy comes.
    checkForFinished();
}

template <typename Result>
void FRWindow::askDevice(const AskedFor &asked, const QString &headline, std::function<Result()> request,
                         std::function<void(Result)> apply, Result failed, std::function<void()> settle)
{
    // Its loops stop at the sheet's Cancel: the request carries it to its worker.
    AskedFor stoppable = asked;
    stoppable.stop = commandWaits(headline);
    QPointer<FRWindow> self(this);
    mDeviceRequests->ask<Result>(stoppable, std::move(request), std::move(apply), std::move(failed),
                                 [self, settle = std::move(settle)] {
                                     if (!self)
                                         return;
                                     if (settle)
                                         settle();
                                     self->commandSettled();
                                 });
}

bool FRWindow::browserShows(const AskedFor &asked) const
{
    if (!mDevice || !mFilesModel || !asked.stillCurrent(*mDevice))
        return false;
    const AskedFor now = AskedFor::now(*mDevice);
    return now.mode == asked.mode && now.appChoice == asked.appChoice;
}

bool FRWindow::stillAskedOf(const AskedFor &asked, const char *what) const
{
    if (mDevice && asked.stillCurrent(*mDevice))
        return true;
    // The question was about another phone's items (or an earlier connection's): its answer
    // does nothing to the phone now chosen.
    VarnekLog("%s: the phone asked of is no longer the chosen one; nothing done", what);
    return false;
}

void FRWindow::newFolder()
{
    if (!mDevice)
        return;
    const AskedFor asked = AskedFor::now(*mDevice);
    const QString folder = getSelectedDir();
    const QString untitled = tr("Untitled Folder");
    AppController *device = mDevice;
    // Cancelled while it looks for a free name: no name is asked.
    askDevice<std::optional<QString>>(
        asked, tr("Creating Folder..."),
        [device, folder, untitled]() -> std::optional<QString> {
            QString proposal = untitled;
            for (int n = 1; n <= 9999; ++n) {
                if (FileAccess::stopRequested())
                    return std::nullopt;
                if (!device->fileExistsOniPhone(DevicePath::join(folder, proposal)))
                    break;
                proposal = untitled + QStringLiteral(" %1").arg(n);
            }
            return proposal;
        },
        [this, asked, folder](const std::optional<QString> &proposal) {
            if (proposal)
                askNewFolderName(*proposal, asked, folder);
        },
        untitled);
}

void FRWindow::askNewFolderName(const QString &proposal, const AskedFor &asked, const QString &folder)
{
    auto *sheet = new QInputDialog(this);
    sheet->setObjectName(QStringLiteral("nameSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setLabelText(tr("Enter new folder name:"));
    sheet->setTextValue(proposal);
    sheet->setOkButtonText(tr("OK"));
    sheet->setCancelButtonText(tr("Cancel"));
    connect(sheet, &QInputDialog::textValueSelected, this,
            [this, asked, folder](const QString &typed) { makeNewFolder(typed, asked, folder); });
    sheet->open();
}

void FRWindow::makeNewFolder(const QString &typed)
{
    if (mDevice)
        makeNewFolder(typed, AskedFor::now(*mDevice), getSelectedDir());
}

void FRWindow::makeNewFolder(const QString &typed, const AskedFor &asked, const QString &folder)
{
    const std::optional<QString> name = DeviceNames::fixSlashesAndColonsIn(typed);
    if (!name) {
        if (!typed.isEmpty())
            reportError(tr("New Folder"), tr("The name \"%1\" cannot be used for a folder.").arg(typed), 0);
        return;
    }
    if (!stillAskedOf(asked, "New Folder"))
        return;
    AppController *device = mDevice;
    askDevice<int>(asked, tr("Creating Folder..."),
                              // Cancelled before the folder is made: none is (AppController::newFolder).
                              [device, folder, name = *name] { return device->newFolder(folder, name); },
                              [this, folder, name = *name](int result) {
                                  if (result == AppController::kFileStopped)
                                      return;
                                  if (result == AppController::kFileExists) {
                                      showInformationPanel(tr("New Folder"), tr("A folder named \"%1\" already exists on the %2.")
                                                                                 .arg(DeviceNames::fixSlashesAndColonsOut(name), mDevice->deviceClass()));
                                      return;
                                  }
                                  if (result)
                                      reportError(tr("New Folder"), tr("An error occurred creating the new folder."), result);
                                  refreshPath(folder.isEmpty() ? QStringLiteral("/") : folder, DevicePath::join(folder, name));
                              },
                              AppController::kFileNoConnection);
}

void FRWindow::rename()
{
    const QStringList selected = getSelectedElements();
    if (selected.size() != 1 || !mDevice)
        return;
    const AskedFor asked = AskedFor::now(*mDevice);
    mRenamingFile = selected.first();
    VarnekLog("renaming %s", qUtf8Printable(mRenamingFile));
    auto *sheet = new QInputDialog(this);
    sheet->setObjectName(QStringLiteral("nameSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setLabelText(tr("Enter a new name:"));
    sheet->setTextValue(DeviceNames::fixSlashesAndColonsOut(DevicePath::lastComponent(mRenamingFile)));
    sheet->setOkButtonText(tr("OK"));
    sheet->setCancelButtonText(tr("Cancel"));
    connect(sheet, &QInputDialog::textValueSelected, this, [this, asked, renaming = mRenamingFile](const QString &typed) {
        const std::optional<QString> name = DeviceNames::fixSlashesAndColonsIn(typed);
        if (!name) {
            if (!typed.isEmpty())
                reportError(tr("Rename"), tr("The name \"%1\" cannot be used.").arg(typed), 0);
            return;
        }
        doRename(renaming, DevicePath::join(DevicePath::parent(renaming), *name), asked);
    });
    sheet->open();
}

void FRWindow::doRename(const QString &oldPath, const QString &newPath)
{
    if (mDevice)
        doRename(oldPath, newPath, AskedFor::now(*mDevice));
}

void FRWindow::doRename(const QString &oldPath, const QString &newPath, const AskedFor &asked)
{
    if (oldPath == newPath || !stillAskedOf(asked, "Rename"))
        return;
    AppController *device = mDevice;
    askDevice<int>(asked, tr("Renaming..."),
                              // Cancelled before the rename is made: the item keeps its name (AppController::rename).
                              [device, oldPath, newPath] { return device->rename(oldPath, newPath); },
                              [this, newPath](int result) {
                                  if (result == AppController::kFileStopped)
                                      return;
                                  if (result == AppController::kFileExists) {
                                      showInformationPanel(tr("Rename"), tr("A file or folder named \"%1\" already exists on the %2.")
                                                                             .arg(DeviceNames::fixSlashesAndColonsOut(DevicePath::lastComponent(newPath)),
                                                                                  mDevice->deviceClass()));
                                      return;
                                  }
                                  if (result)
                                      reportError(tr("Rename"), tr("An error occurred renaming the file or folder."), result);
                                  refreshPath(DevicePath::parent(newPath), newPath);
                              },
                              AppController::kFileNoConnection);
}

void FRWindow::trash()
{
    // Only the browser's own modes delete its items: in any other mode (a photo list that
    // cannot delete, say) the hidden browser's selection is not what the person chose.
    if (!isFileMode() && !isFileSharingMode())
        return;
    const QStringList items = getSelectedElements();
    if (items.isEmpty() || !mDevice)
        return;
    const AskedFor asked = AskedFor::now(*mDevice);
    askToDeletePermanently(int(items.size()), [this, items, asked] { askEraseSelected(1, items, asked); });
}

void FRWindow::askEraseSelected(int returnCode, const QStringList &items)
{
    if (mDevice)
        askEraseSelected(returnCode, items, AskedFor::now(*mDevice));
}

void FRWindow::askEraseSelected(int returnCode, const QStringList &items, const AskedFor &asked)
{
    if (returnCode == 1 && stillAskedOf(asked, "Delete"))
        doEraseSelected(items, asked);
}

void FRWindow::doEraseSelected(const QStringList &items, const AskedFor &asked)
{
    AppController *device = mDevice;
    // Each item deleted leaves the list (and the selection) as soon as it is gone from the
    // phone: after a Cancel the list shows at once what the phone still holds, where the
    // folder's listing again would take a slow phone many seconds, during which a deleted item
    // stayed chosen and a command on it failed.
    const QPointer<FRWindow> self(this);
    const auto deleted = [self, device, asked](const QString &item) {
        QMetaObject::invokeMethod(device->mainContext(), QueuedCall([self, asked, item] {
            if (self && self->browserShows(asked))
                self->mFilesModel->removePath(item);
        }), Qt::QueuedConnection);
    };
    askDevice<int>(
        asked, tr("Deleting..."),
        [device, items, deleted] {
            int code = 0;
            for (const QString &item : items) {
                // Cancelled: every item not begun stays (a folder under way keeps what it
                // had not reached).
                if (FileAccess::stopRequested())
                    return int(AppController::kFileStopped);
                if ((code = device->trashFile(item, false)))
                    break;
                deleted(item);
            }
            return code;
        },
        // Whatever it ended with, the folder is listed again: it shows what remains.
        [this, items](int code) {
            if (code == 10)
                reportError(tr("Delete From Device"), tr("An error occurred removing your files from the device. The items may be read-only."), 10);
            else if (code && code != AppController::kFileStopped)
                reportError(tr("Delete From Device"), tr("An error occurred removing your files from the device."), code);
            if (!items.isEmpty())
                refreshPath(DevicePath::parent(items.first()), QString());
        },
        AppController::kFileNoConnection);
}

void FRWindow::doMoveFiles(const QStringList &paths, const QString &folder)
{
    moveFiles(paths, folder);
    NotificationCenter::defaultCenter().postNotificationName(NotificationNames::DragMoveFinished, this);
}

int FRWindow::moveFiles(const QStringList &paths, const QString &folder)
{
    mMoveReplacing.clear();
    return mDevice ? checkMove(paths, folder, AskedFor::now(*mDevice)) : 0;
}

namespace {

// What a move's worker found: a lone symbolic link, an item whose name is taken in the
// target folder (to ask about), or the moves made (the first error, the last item tried).
struct MoveOutcome
{
    bool symbolicLink = false;
    QString asked;
    int code = 0;
    QString last;
};

MoveOutcome checkAndMove(AppController &device, const QStringList &paths, const QString &folder,
                         const QStringList &replacing)
{
    MoveOutcome outcome;
    if (FileAccess::stopRequested()) {
        outcome.code = AppController::kFileStopped;
        return outcome;
    }
    if (paths.size() == 1 && device.isSymLink(DevicePath::join(device.getStartDir(), paths.first()))) {
        outcome.symbolicLink = true;
        return outcome;
    }
    for (const QString &path : paths) {
        // Cancelled while it looks: nothing is asked, nothing moved.
        if (FileAccess::stopRequested()) {
            outcome.code = AppController::kFileStopped;
            return outcome;
        }
        if (!replacing.contains(path) && device.fileExistsOniPhone(DevicePath::join(folder, DevicePath::lastComponent(path)))) {
            VarnekLog("File exists on iPhone");
            outcome.asked = path;
            return outcome;
        }
    }
    for (const QString &path : paths) {
        // Cancelled: the items not begun stay where they are.
        if (FileAccess::stopRequested()) {
            outcome.code = AppController::kFileStopped;
            break;
        }
        outcome.last = path;
        const QString target = DevicePath::join(folder, DevicePath::lastComponent(path));
        // A replaced item goes only once the moved one stands in its place.
        outcome.code = replacing.contains(path) && device.fileExistsOniPhone(target)
            ? DeviceReplace::moveReplacing(device, path, target)
            : device.moveFile(path, target);
        if (outcome.code)
            break;
    }
    return outcome;
}

} // namespace

int FRWindow::checkMove(const QStringList &paths, const QString &folder, const AskedFor &asked)
{
    if (!mDevice || paths.isEmpty() || !stillAskedOf(asked, "Move"))
        return 0;
    // Moving an item into the folder that holds it (or into itself) has nothing to do.
    if (DropTargets::draggingIntoSelf(paths, folder))
        return 0;
    AppController *device = mDevice;
    MoveOutcome failed;
    failed.code = AppController::kFileNoConnection;
    askDevice<MoveOutcome>(
        asked, tr("Moving..."),
        [device, paths, folder, replacing = mMoveReplacing] { return checkAndMove(*device, paths, folder, replacing); },
        [this, paths, folder, asked](const MoveOutcome &outcome) {
            if (outcome.symbolicLink) {
                reportError(tr("Symbolic Link"), tr("The file is a symbolic link. It cannot be moved by Quillon."), 0);
                return;
            }
            if (!outcome.asked.isEmpty()) {
                const QString path = outcome.asked;
                askReplace(tr("Move"),
                           tr("An item named \"%1\" already exists in this location. Do you want to replace it with the one you are moving?")
                               .arg(DeviceNames::fixSlashesAndColonsOut(DevicePath::lastComponent(path))),
                           {tr("Stop"), tr("Skip"), tr("Replace")}, [this, paths, path, folder, asked](int button) {
                               if (button == 0)
                                   return;
                               QStringList others = paths;
                               if (button == 2) {
                                   VarnekLog("Chose to replace existing: %s", qUtf8Printable(path));
                                   mMoveReplacing << path;
                               } else {
                                   VarnekLog("Skipping %s", qUtf8Printable(path));
                                   others.removeAll(path);
                               }
                               startAnswered(250, [this, others, folder, asked] { checkMove(others, folder, asked); });
                           });
                return;
            }
            mMoveReplacing.clear();
            const int code = outcome.code;
            if (code == 10)
                reportError(tr("Move Files On Device"), tr("An error occurred moving your files on the device. The destination folder may be read-only."), 10);
            else if (code && code != AppController::kFileStopped)
                reportError(tr("Move Files On Device"), tr("An error occurred moving your files on the device."), code);
            if (!outcome.last.isEmpty())
                refreshPath(DevicePath::parent(outcome.last), QString());
            refreshPath(folder.isEmpty() ? QStringLiteral("/") : folder, QString());
        },
        failed);
    return 0;
}
