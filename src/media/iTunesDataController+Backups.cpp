// The media list's voicemail from a backup on this computer or from an archive: the files of
// a finished backup of the connected device read into the device's archive (through the
// extraction, which stores what it lists when the device is archived), named from that
// backup's own contacts; and the voicemail archive window's list, loaded on a worker.

#include "media/iTunesDataController.h"

#include "backup/DeviceBackup.h"
#include "backup/WantedFiles.h"
#include "backup/WorkFolderNames.h"
#include "device/AppController.h"
#include "interfaces/WindowInterface.h"
#include "personal/LoadThreads.h"
#include "platform/MainThread.h"
#include "platform/QueuedCall.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

void iTunesDataController::loadBackup(const Source &source, const QList<FRCallInfoPtr> &selection)
{
    if (const auto *backup = std::get_if<std::shared_ptr<DeviceBackup>>(&source); backup && !*backup)
        return;
    if (quitRequested())
        return;
    stopPlaying();
    mMode = QStringLiteral("VOICEMAIL");
    mTable = Table::Voicemail;
    mAll.clear();
    mVoicemails.reset();
    mPlayList.clear();
    showListing({});
    const quint64 epoch = ++mBackupEpoch;
    ++mBackupLoadsRunning;
    if (mWindow)
        mWindow->setLoading(true);
    QPointer<iTunesDataController> self(this);
    QList<MediaRow> select;
    for (const FRCallInfoPtr &call : selection)
        select.append(MediaRow{nullptr, call});
    const auto finished = [self, epoch, select](const QList<FRCallInfoPtr> &calls) {
        if (!self)
            return;
        self->mBackupLoadsRunning = qMax(0, self->mBackupLoadsRunning - 1);
        if (self->mBackupEpoch == epoch) {
            self->mVoicemails = calls;
            self->mAll.clear();
            for (const FRCallInfoPtr &call : calls)
                self->mAll.append(MediaRow{nullptr, call});
            self->updateTable(select.isEmpty() ? std::nullopt : std::optional(select));
        }
        if (self->mWindow)
            self->mWindow->setLoading(false);
    };
    // The quit handler waits for the load before the windows and the controller go.
    iTunesDataController *owner = this;
    AppController *app = mApp;
    const auto work = [owner, app, source, finished] {
        int error = 0;
        QList<FRCallInfoPtr> calls;
        if (const auto *backup = std::get_if<std::shared_ptr<DeviceBackup>>(&source)) {
            calls = owner->processVoicemailData(**backup, &error);
        } else if (app) {
            std::lock_guard lock(owner->mBackupLock);
            const QString archive = std::get<QString>(source);
            owner->setCacheDBName(archive);
            if (auto read = app->getCallsFromBackupFile(QString(), archive, owner, &error))
                calls = std::move(*read);
        }
        if (error)
            VarnekLog("voicemail of the archive window's source: error %d", error);
        // Queued before the quit handler may go on, so the list is no longer loading once the
        // main thread turns again.
        MainThread::performOnMainThread([finished, calls] { finished(calls); });
    };
    if (!LoadThreads::start(mControllerUsers, "voicemail archive load", work))
        finished({});
}

QList<FRCallInfoPtr> iTunesDataController::processVoicemailData(DeviceBackup &backup, int *error)
{
    std::lock_guard lock(mBackupLock);
    QList<FRCallInfoPtr> list;
    if (!mApp || (backup.encrypted() && !backup.hasUnlockedKeybag()))
        return list;
    const auto manifest = backup.getAManifestFor(wantedFileList());
    if (!manifest)
        return list;
    const QString workName = QStringLiteral("voicemailbackup") + QFileInfo(backup.backupPath()).fileName();
    const QString work = QDir(getTempDir()).filePath(workName);
    QDir().mkpath(work);
    setCacheDBName(workName);
    const WorkFolderNames names = AppController::grab(backup, manifest->files, backup.backupPath(), work, wantedFileList());
    const auto file = [&](const QString &path) {
        const QString name = names.nameFor({QStringLiteral("HomeDomain")}, path);
        return name.isEmpty() ? QString() : work + QLatin1Char('/') + name;
    };
    mApp->processAddressData(file(QStringLiteral("Library/AddressBook/AddressBook.sqlitedb")),
                             file(QStringLiteral("Library/AddressBook/AddressBookImages.sqlitedb")), workName, false);
    if (auto calls = mApp->processVoicemailData(file(QStringLiteral("Library/Voicemail/voicemail.db")), this,
                                                backup.targetID(), error))
        list = *calls;
    QDir(work).removeRecursively();
    return list;
}

void iTunesDataController::processVoicemailDataForThread(const QString &backupPath)
{
    if (backupPath.isEmpty() || quitRequested() || !mApp)
        return;
    // Counted with the list's other users of the controller: the quit waits for it before this
    // list and the controller go.
    iTunesDataController *owner = this;
    AppController *app = mApp;
    LoadThreads::start(mControllerUsers, "backup voicemail", [owner, app, backupPath] {
        const DeviceBackupPtr backup = DeviceBackup::initWithPath(backupPath);
        if (backup && !owner->quitRequested()) {
            // The listed backup shares the freshly read keybag; handed over, never waited for.
            QMetaObject::invokeMethod(app->mainContext(), QueuedCall([app, backup] { app->updateDeviceItem(backup); }),
                                      Qt::QueuedConnection);
            int error = 0;
            owner->processVoicemailData(*backup, &error);
            if (error)
                VarnekLog("voicemail of backup %s: error %d", qUtf8Printable(backupPath), error);
        }
    });
}
