// The window's file browser (Disk and Apps modes): the column view over DeviceFilesModel,
// its selection, and the file commands new folder, rename and delete, and moves inside the
// browser. Device calls of the commands are single quick requests made on the main thread,
// as the controller serialises them; listings and sizes run on workers.

#include "FRWindow.h"

#include "device/AppController.h"
#include "device/DeviceFilesModel.h"
#include "device/DeviceNames.h"
#include "device/DeviceReplace.h"
#include "device/DevicePath.h"
#include "device/DropTargets.h"
#include "device/DownloadEngine.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "shell/Defaults.h"
#include "shell/LazyFileDragData.h"
#include "shell/VarnekLogger.h"
#include "window/ICDragDropBrowser.h"

#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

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

void FRWindow::newFolder()
{
    if (!mDevice)
        return;
    const QString folder = getSelectedDir();
    const QString untitled = tr("Untitled Folder");
    QString proposal = untitled;
    for (int n = 1; n <= 9999 && mDevice->fileExistsOniPhone(DevicePath::join(folder, proposal)); ++n)
        proposal = untitled + QStringLiteral(" %1").arg(n);
    auto *sheet = new QInputDialog(this);
    sheet->setObjectName(QStringLiteral("nameSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setLabelText(tr("Enter new folder name:"));
    sheet->setTextValue(proposal);
    sheet->setOkButtonText(tr("OK"));
    sheet->setCancelButtonText(tr("Cancel"));
    connect(sheet, &QInputDialog::textValueSelected, this, [this](const QString &typed) { makeNewFolder(typed); });
    sheet->open();
}

void FRWindow::makeNewFolder(const QString &typed)
{
    const std::optional<QString> name = DeviceNames::fixSlashesAndColonsIn(typed);
    if (!name) {
        if (!typed.isEmpty())
            reportError(tr("New Folder"), tr("The name \"%1\" cannot be used for a folder.").arg(typed), 0);
        return;
    }
    const QString folder = getSelectedDir();
    const int result = mDevice->newFolder(folder, *name);
    if (result == AppController::kFileExists) {
        showInformationPanel(tr("New Folder"), tr("A folder named \"%1\" already exists on the %2.")
                                                   .arg(DeviceNames::fixSlashesAndColonsOut(*name), mDevice->deviceClass()));
        return;
    }
    if (result)
        reportError(tr("New Folder"), tr("An error occurred creating the new folder."), result);
    refreshPath(folder.isEmpty() ? QStringLiteral("/") : folder, DevicePath::join(folder, *name));
}

void FRWindow::rename()
{
    const QStringList selected = getSelectedElements();
    if (selected.size() != 1 || !mDevice)
        return;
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
    connect(sheet, &QInputDialog::textValueSelected, this, [this](const QString &typed) {
        const std::optional<QString> name = DeviceNames::fixSlashesAndColonsIn(typed);
        if (!name) {
            if (!typed.isEmpty())
                reportError(tr("Rename"), tr("The name \"%1\" cannot be used.").arg(typed), 0);
            return;
        }
        doRename(mRenamingFile, DevicePath::join(DevicePath::parent(mRenamingFile), *name));
    });
    sheet->open();
}

void FRWindow::doRename(const QString &oldPath, const QString &newPath)
{
    if (oldPath == newPath)
        return;
    const int result = mDevice->rename(oldPath, newPath);
    if (result == AppController::kFileExists) {
        showInformationPanel(tr("Rename"), tr("A file or folder named \"%1\" already exists on the %2.")
                                               .arg(DeviceNames::fixSlashesAndColonsOut(DevicePath::lastComponent(newPath)),
                                                    mDevice->deviceClass()));
        return;
    }
    if (result)
        reportError(tr("Rename"), tr("An error occurred renaming the file or folder."), result);
    refreshPath(DevicePath::parent(newPath), newPath);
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
    askToDeletePermanently(int(items.size()), [this, items] { askEraseSelected(1, items); });
}

void FRWindow::askEraseSelected(int returnCode, const QStringList &items)
{
    if (returnCode == 1)
        doEraseSelected(items);
}

void FRWindow::doEraseSelected(const QStringList &items)
{
    int code = 0;
    for (const QString &item : items) {
        if ((code = mDevice->trashFile(item, false)))
            break;
    }
    if (code == 10)
        reportError(tr("Delete From Device"), tr("An error occurred removing your files from the device. The items may be read-only."), 10);
    else if (code)
        reportError(tr("Delete From Device"), tr("An error occurred removing your files from the device."), code);
    if (!items.isEmpty())
        refreshPath(DevicePath::parent(items.first()), QString());
}

void FRWindow::doMoveFiles(const QStringList &paths, const QString &folder)
{
    moveFiles(paths, folder);
    NotificationCenter::defaultCenter().postNotificationName(NotificationNames::DragMoveFinished, this);
}

int FRWindow::moveFiles(const QStringList &paths, const QString &folder)
{
    mMoveReplacing.clear();
    return checkMove(paths, folder);
}

int FRWindow::checkMove(const QStringList &paths, const QString &folder)
{
    if (!mDevice || paths.isEmpty())
        return 0;
    // Moving an item into the folder that holds it (or into itself) has nothing to do.
    if (DropTargets::draggingIntoSelf(paths, folder))
        return 0;
    if (paths.size() == 1 && mDevice->isSymLink(DevicePath::join(mDevice->getStartDir(), paths.first()))) {
        reportError(tr("Symbolic Link"), tr("The file is a symbolic link. It cannot be moved by Quillon."), 0);
        return 0;
    }
    QStringList moving;
    for (const QString &path : paths) {
        const QString target = DevicePath::join(folder, DevicePath::lastComponent(path));
        if (!mMoveReplacing.contains(path) && mDevice->fileExistsOniPhone(target)) {
            VarnekLog("File exists on iPhone");
            const QStringList rest = paths;
            askReplace(tr("Move"),
                       tr("An item named \"%1\" already exists in this location. Do you want to replace it with the one you are moving?")
                           .arg(DeviceNames::fixSlashesAndColonsOut(DevicePath::lastComponent(path))),
                       {tr("Stop"), tr("Skip"), tr("Replace")}, [this, rest, path, folder](int button) {
                           if (button == 0)
                               return;
                           QStringList others = rest;
                           if (button == 2) {
                               VarnekLog("Chose to replace existing: %s", qUtf8Printable(path));
                               mMoveReplacing << path;
                           } else {
                               VarnekLog("Skipping %s", qUtf8Printable(path));
                               others.removeAll(path);
                           }
                           QTimer::singleShot(250, this, [this, others, folder] { checkMove(others, folder); });
                       });
            return 0;
        }
        moving << path;
    }
    int code = 0;
    QString last;
    for (const QString &path : std::as_const(moving)) {
        last = path;
        const QString target = DevicePath::join(folder, DevicePath::lastComponent(path));
        // A replaced item goes only once the moved one stands in its place.
        code = mMoveReplacing.contains(path) && mDevice->fileExistsOniPhone(target)
            ? DeviceReplace::moveReplacing(*mDevice, path, target)
            : mDevice->moveFile(path, target);
        if (code)
            break;
    }
    mMoveReplacing.clear();
    if (code == 10)
        reportError(tr("Move Files On Device"), tr("An error occurred moving your files on the device. The destination folder may be read-only."), 10);
    else if (code)
        reportError(tr("Move Files On Device"), tr("An error occurred moving your files on the device."), code);
    if (!last.isEmpty())
        refreshPath(DevicePath::parent(last), QString());
    refreshPath(folder.isEmpty() ? QStringLiteral("/") : folder, QString());
    return 0;
}
