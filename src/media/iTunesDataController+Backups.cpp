// The media list's voicemail from a backup on this computer: the files of a finished backup
// of the connected device read into the device's archive (through the extraction, which
// stores what it lists), named from that backup's own contacts.

#include "media/iTunesDataController.h"

#include "backup/DeviceBackup.h"
#include "backup/WantedFiles.h"
#include "backup/WorkFolderNames.h"
#include "device/AppController.h"
#include "platform/MainThread.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFileInfo>

QList<FRCallInfoPtr> iTunesDataController::processVoicemailData(DeviceBackup &backup, int *error)
{
    std::lock_guard lock(mBackupLock);
    QList<FRCallInfoPtr> list;
    if (!mApp || (backup.encrypted() && !backup.hasUnlockedKeybag()))
        return list;
    const auto manifest = backup.getAManifest();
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
    const DeviceBackupPtr backup = DeviceBackup::initWithPath(backupPath);
    if (!backup)
        return;
    if (mApp) {
        AppController *app = mApp;
        MainThread::performOnMainThread([app, backup] { app->updateDeviceItem(backup); });
    }
    int error = 0;
    processVoicemailData(*backup, &error);
    if (error)
        VarnekLog("voicemail of backup %s: error %d", qUtf8Printable(backupPath), error);
}
