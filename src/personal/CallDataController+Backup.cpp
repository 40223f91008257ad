// The calls list's archive role: calls of a backup on disk or of an archive, and a finished
// backup's calls written into the device's archive. These threads hold the list's backup lock
// while they read and never wait for the main thread while they hold it. They use the device
// controller and this list, so terminate waits for them as for the device loads.

#include "personal/CallDataController.h"

#include "personal/CallDataShared.h"
#include "personal/ListFolders.h"

#include "backup/DeviceBackup.h"
#include "backup/WantedFiles.h"
#include "backup/WorkFolderNames.h"
#include "device/AppController.h"
#include "interfaces/WindowInterface.h"
#include "platform/MainThread.h"
#include "platform/QueuedCall.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {

const QString kHome = QStringLiteral("HomeDomain");
const QString kWhatsApp = QStringLiteral("AppDomain-net.whatsapp.WhatsApp");

// The wanted files a backup's calls are read from: the contacts (names), both call
// histories and WhatsApp's call log, with their journals.
QList<WantedFile> callFiles()
{
    QList<WantedFile> files;
    for (const WantedFile &file : wantedFileList())
        if (file.relativePath.startsWith(QLatin1String("Library/AddressBook/"))
            || file.relativePath.startsWith(QLatin1String("Library/CallHistory"))
            || (file.domain == kWhatsApp && file.relativePath == QLatin1String("Documents/calls.log")))
            files.append(file);
    return files;
}

} // namespace

void CallDataController::loadBackup(const Source &source, const QList<FRCallInfoPtr> &selection)
{
    if (const auto *backup = std::get_if<std::shared_ptr<DeviceBackup>>(&source); backup && !*backup)
        return;
    if (const auto *archive = std::get_if<QString>(&source); archive && !ListFolders::isPlainName(*archive))
        return;
    if (mTerminated)
        return;
    mArchiveList = true;
    mLoadError = 0;
    mSnapshot = makeListing({});
    startListing(std::nullopt);
    const quint64 epoch = mShared->loadEpoch.load();
    ++mBackupLoadsRunning;
    if (mWindow)
        mWindow->setLoading(true);
    QPointer<CallDataController> self(this);
    std::shared_ptr<Shared> shared = mShared;
    AppController *controller = mController;
    CallDataController *owner = this;
    const auto finished = [self, shared, epoch, selection](const ListingPtr &listing, int error) {
        if (!self)
            return;
        self->mBackupLoadsRunning = qMax(0, self->mBackupLoadsRunning - 1);
        if (shared->loadEpoch.load() == epoch) {
            self->mLoadError = error;
            self->mSnapshot = listing;
            self->updateTable(selection.isEmpty() ? std::nullopt : std::optional(selection));
        }
        if (self->mWindow)
            self->mWindow->setLoading(false);
    };
    const auto work = [owner, shared, controller, source, finished] {
        int error = 0;
        QList<FRCallInfoPtr> calls;
        {
            std::lock_guard backupLock(shared->backupLock);
            if (const auto *backup = std::get_if<std::shared_ptr<DeviceBackup>>(&source)) {
                calls = owner->processCallData(**backup, &error);
            } else if (controller) {
                const QString archive = std::get<QString>(source);
                shared->setCacheDBName(archive);
                if (auto read = controller->getCallsFromBackupFile(QString(), archive, owner, &error))
                    calls = std::move(*read);
            }
        }
        const ListingPtr listing = makeListing(calls);
        // Queued before the quit may go on, so the list is no longer loading once the main
        // thread turns again.
        MainThread::performOnMainThread([finished, listing, error] { finished(listing, error); });
    };
    if (!startWaitedThread("calls archive load", work))
        finished(makeListing({}), 0);
}

QList<FRCallInfoPtr> CallDataController::processCallData(DeviceBackup &backup, int *error)
{
    int localError = 0;
    int &err = error ? *error : localError;
    err = 0;
    std::lock_guard backupLock(mShared->backupLock);
    if (!mController || (backup.encrypted() && !backup.hasUnlockedKeybag()))
        return {};
    const auto manifest = backup.getAManifestFor(callFiles());
    if (!manifest)
        return {};
    const QString folderName = QFileInfo(backup.backupPath()).fileName();
    const QString workName = QStringLiteral("callbackup") + folderName;
    if (!ListFolders::isPlainName(folderName) || getTempDir().isEmpty())
        return {};
    const QString work = getTempDir() + workName;
    QDir().mkpath(work);
    mShared->setCacheDBName(workName);
    const WorkFolderNames names = AppController::grab(backup, manifest->files, backup.backupPath(), work, callFiles());
    const auto file = [&](const QString &domain, const QString &path) {
        // Only what the backup holds: a name it does not have is a file it lacks.
        const QString name = names.nameFor(domain, path);
        return name.isEmpty() ? QString() : work + QLatin1Char('/') + name;
    };
    mController->processAddressData(file(kHome, QStringLiteral("Library/AddressBook/AddressBook.sqlitedb")),
                                    file(kHome, QStringLiteral("Library/AddressBook/AddressBookImages.sqlitedb")),
                                    workName, false);
    QDateTime oldestWA;
    QList<FRCallInfoPtr> calls;
    // The newer call history when the backup holds one, else the older database.
    QString historyFile = file(kHome, QStringLiteral("Library/CallHistoryDB/CallHistory.storedata"));
    if (historyFile.isEmpty())
        historyFile = file(kHome, QStringLiteral("Library/CallHistory/call_history.db"));
    if (auto history = mController->processCallData(historyFile, this, backup.targetID(), &err, &oldestWA))
        calls += *history;
    if (err == 0) {
        int whatsAppError = 0; // a failed call log only leaves its calls out
        if (auto whatsApp = mController->processWACallData(file(kWhatsApp, QStringLiteral("Documents/calls.log")), this,
                                                           backup.targetID(), &whatsAppError, oldestWA))
            calls += *whatsApp;
    }
    QDir(work).removeRecursively();
    return calls;
}

void CallDataController::processCallDataForThread(const QString &backupPath)
{
    if (backupPath.isEmpty())
        return;
    AppController *controller = mController;
    CallDataController *owner = this;
    startWaitedThread("backup calls", [owner, controller, backupPath] {
        const DeviceBackupPtr backup = DeviceBackup::initWithPath(backupPath);
        if (!backup || !controller || gBail.load())
            return;
        // The listed backup shares this fresh keybag; handed over, never waited for, so a quit
        // that waits for this thread meanwhile is not kept waiting in turn.
        QMetaObject::invokeMethod(controller->mainContext(),
                                  QueuedCall([controller, backup] { controller->updateDeviceItem(backup); }),
                                  Qt::QueuedConnection);
        int error = 0;
        owner->processCallData(*backup, &error);
        VarnekLog("backup calls archived with %d", error);
    });
}
