#include "messages/SMSDataController.h"

#include "backup/DeviceBackup.h"
#include "backup/WantedFiles.h"
#include "backup/WorkFolderNames.h"
#include "device/AppController.h"
#include "interfaces/FRWindowHub.h"
#include "interfaces/WindowInterface.h"
#include "messages/ConversationTreeModel.h"
#include "messages/FRMMSInfo.h"
#include "messages/MessagesTableModel.h"
#include "messages/RecordMemory.h"
#include "personal/LoadThreads.h"
#include "platform/QueuedCall.h"
#include "platform/UserDefaults.h"
#include "personal/ListFolders.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"
#include "shell/HeapReuse.h"
#include "shell/RecordTreeModel.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <system_error>
#include <utility>

SMSDataController::SMSDataController(AppController *app, WindowInterface *window, QObject *parent)
    : QObject(parent), mApp(app), mWindow(window),
      mTableModel(new MessagesTableModel(this, {{kRowColumn, tr("Message")}}, this)),
      mThreadModel(new ConversationTreeModel(this, kLabel, this)), mSearchTimer(new QTimer(this)),
      mHandOver(new QTimer(this)), mWorkerThreads(std::make_shared<LoadThreads>())
{
    mSearchTimer->setInterval(100);
    connect(mSearchTimer, &QTimer::timeout, this, [this] { takeRows(mSearchGeneration.load(), false); });
    mHandOver->setSingleShot(true);
    mHandOver->setInterval(0);
    connect(mHandOver, &QTimer::timeout, this, [this] { takeRows(mHandOverGeneration, true); });
    // Whatever replaces the rows of the table (a load, a search's pass, a conversation chosen,
    // a flush), the messages chosen were rows of the list it replaced, as the view's choice was.
    connect(mTableModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (!mSelectedRows.isEmpty()) {
            mSelectedRows.clear();
            ++mChosenPages;
        }
    });
}

SMSDataController::~SMSDataController() { terminate(); }

void SMSDataController::terminate()
{
    mTerminating.store(true);
    mThumbs->stop.store(true);
    mSearchGeneration.fetch_add(1);
    // Bounded like every list's quit wait: a worker stuck in a read must not hang the quit. One
    // still running at the limit runs on unjoined, a straggler the program ends with.
    const bool idle = mWorkerThreads->waitUntilIdle();
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mWorkersLock);
        workers.swap(mWorkers);
    }
    for (Worker &worker : workers) {
        if (!worker.thread.joinable())
            continue;
        if (idle || worker.done->load())
            worker.thread.join();
        else
            worker.thread.detach();
    }
}

void SMSDataController::startWorker(std::function<void()> work)
{
    std::lock_guard lock(mWorkersLock);
    // Finished workers are joined as new ones start, so the list stays short.
    for (auto it = mWorkers.begin(); it != mWorkers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = mWorkers.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<LoadThreads> counted = mWorkerThreads;
    counted->enter();
    try {
        mWorkers.push_back({std::thread([work = std::move(work), done, counted] {
                                // A load fills tens of megabytes of its thread's heap; a heap
                                // grown once serves every later worker that meets it.
                                HeapReuse::reserveForThisThread();
                                work();
                                done->store(true);
                                counted->leave();
                            }),
                            done});
    } catch (const std::system_error &error) {
        VarnekLog("Could not start a messages thread: %s", error.what());
        counted->leave();
        throw;
    }
}

void SMSDataController::releaseOffTheMainThread(MessageSnapshotPtr snapshot, QList<QList<FRSMSInfoPtr>> rows)
{
    rows.removeIf([](const QList<FRSMSInfoPtr> &list) { return list.isEmpty(); });
    if (!snapshot && rows.isEmpty())
        return;
    try {
        startWorker([snapshot = std::move(snapshot), rows = std::move(rows)]() mutable {
            snapshot.reset();
            rows.clear();
        });
    } catch (const std::system_error &) {
        // Logged by startWorker; freed here instead.
    }
}

// --- Totals and services ---------------------------------------------------------------------

void SMSDataController::setNumTotalSMS(int total)
{
    std::lock_guard lock(mLock);
    mNumTotalSMS = total;
}

int SMSDataController::numTotalSMS() const
{
    std::lock_guard lock(mLock);
    return mNumTotalSMS;
}

void SMSDataController::setHasMessages(bool has)
{
    std::lock_guard lock(mLock);
    mHasMessages = has;
}

void SMSDataController::setHasWA(bool has)
{
    std::lock_guard lock(mLock);
    mHasWA = has;
}

void SMSDataController::setHasFB(bool has)
{
    std::lock_guard lock(mLock);
    mHasFB = has;
}

bool SMSDataController::hasMessages() const
{
    std::lock_guard lock(mLock);
    return mHasMessages;
}

bool SMSDataController::hasWA() const
{
    std::lock_guard lock(mLock);
    return mHasWA;
}

bool SMSDataController::hasFB() const
{
    std::lock_guard lock(mLock);
    return mHasFB;
}

void SMSDataController::setWAImage(const QByteArray &image)
{
    std::lock_guard lock(mLock);
    mWAImage = image;
}

void SMSDataController::setFBImage(const QByteArray &image)
{
    std::lock_guard lock(mLock);
    mFBImage = image;
}

QByteArray SMSDataController::waImage() const
{
    std::lock_guard lock(mLock);
    return mWAImage;
}

QByteArray SMSDataController::fbImage() const
{
    std::lock_guard lock(mLock);
    return mFBImage;
}

QByteArray SMSDataController::meImage() const
{
    std::lock_guard lock(mLock);
    return mMeImage;
}

bool SMSDataController::individualThread() const
{
    std::lock_guard lock(mLock);
    return mIndividualThread;
}

void SMSDataController::setIndividualThread(bool individual)
{
    std::lock_guard lock(mLock);
    mIndividualThread = individual;
}

QString SMSDataController::cacheDBName() const
{
    std::lock_guard lock(mLock);
    return mThisControllersDB;
}

RecordTableModel *SMSDataController::tableModel() const { return mTableModel; }

MessageSnapshotPtr SMSDataController::snapshot() const
{
    std::lock_guard lock(mLock);
    return mSnapshot;
}

// --- Loading ---------------------------------------------------------------------------------

bool SMSDataController::hasData() const
{
    return snapshot() && (!mApp || mApp->hasSMSDataAlready() || mIsArchive.load() || mIsiTunesBackup.load());
}

void SMSDataController::refreshSMS(bool reload)
{
    if (!mApp)
        return;
    const int generation = mApp->deviceInstance();
    if (reload && mSMSThreadRunning.load() == generation && generation != 0) {
        // Asked after the running load began (a Refresh, the phone's data now ready): it may
        // have read the phone before, so this one runs after it rather than not at all.
        mSMSReloadAfter = generation;
        if (mWindow && mWindow->isSMSMode())
            mWindow->doSMSSpinner(true);
        return;
    }
    mApp->setDisplayedDataError(false);
    if (!mApp->deviceConnected()) {
        flush();
        return;
    }
    mSMSThreadRunning.store(generation);
    if (mWindow && mWindow->isSMSMode())
        mWindow->doSMSSpinner(true);
    mLoadsRunning.fetch_add(1);
    QPointer<SMSDataController> self(this);
    try {
        startWorker([this, self, generation] {
            mSMSError.store(0);
            mWhatsAppUnreadable.store(false);
            MessageSnapshotPtr built;
            QString device;
            {
                VarnekLog("loadSMSOnThread waiting on address lock");
                auto barrier = mApp->waitUntilAddressesFinishAndLock();
                if (mApp->cancellingBackup() || generation != mApp->deviceInstance()) {
                    VarnekLog("cancellingBackup in loadSMSOnThread");
                } else {
                    VarnekLog("loadSMSOnThread proceeding");
                    device = mApp->connectedDeviceID();
                    {
                        std::lock_guard lock(mLock);
                        mThisControllersDB = device;
                    }
                    int error = 0;
                    const RecordSnapshot<FRSMSInfo> list = mApp->doGetSMS(&error);
                    mSMSError.store(error);
                    if (list)
                        built = buildSnapshot(*list, device, true, QStringLiteral("messageSort"), device);
                    else
                        VarnekLog("didn't assignAIMThreads");
                }
                AppController::unlockAddresses(barrier);
            }
            int expected = generation;
            VarnekLog(mSMSThreadRunning.compare_exchange_strong(expected, 0) ? "clearing mSMSThreadRunning"
                                                                              : "not clearing mSMSThreadRunning");
            QMetaObject::invokeMethod(
                this,
                QueuedCall([this, self, generation, built, device] {
                    if (!self)
                        return;
                    mLoadsRunning.fetch_sub(1);
                    const bool current = mApp->deviceConnected() && generation == mApp->deviceInstance();
                    if (current && std::exchange(mSMSReloadAfter, 0) == generation) {
                        // Dropped only because a newer load follows at once.
                        VarnekLog("a load asked meanwhile follows: not updating sms table");
                        refreshSMS(true);
                    } else if (current) {
                        VarnekLog("updating sms table");
                        if (built)
                            applySnapshot(built, {});
                        else
                            updateTable({});
                        tellWhatsAppUnreadable(device);
                        if (mWindow)
                            mWindow->updateSMSArchive();
                        if (ListFolders::isPlainName(device) && !DeviceTempFolder::path().isEmpty())
                            QDir(DeviceTempFolder::path() + device).removeRecursively();
                    } else {
                        VarnekLog("not updating sms table");
                    }
                    if (mWindow && mSMSThreadRunning.load() == 0)
                        mWindow->doSMSSpinner(false);
                }),
                Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        mLoadsRunning.fetch_sub(1);
        mSMSThreadRunning.store(0);
        if (mWindow)
            mWindow->doSMSSpinner(false);
    }
}

void SMSDataController::tellWhatsAppUnreadable(const QString &device)
{
    if (!mWhatsAppUnreadable.load() || device.isEmpty() || mToldWhatsAppUnreadable.contains(device) || !mApp
        || !mApp->window())
        return;
    mToldWhatsAppUnreadable.insert(device);
    mApp->window()->showInformationPanel(
        tr("WhatsApp could not be read"),
        tr("The WhatsApp chats on this %1 are there but could not be read, so they are not shown. The other "
           "messages are.")
            .arg(mApp->deviceClassOrDefault()));
}

void SMSDataController::loadBackup(const Source &source, const QVariantList &selection)
{
    if (std::holds_alternative<QString>(source) && std::get<QString>(source).isEmpty())
        return;
    if (std::holds_alternative<std::shared_ptr<DeviceBackup>>(source) && !std::get<0>(source))
        return;
    const uint64_t epoch = mLoadEpoch.load();
    if (mWindow)
        mWindow->setLoading(true);
    mLoadsRunning.fetch_add(1);
    QPointer<SMSDataController> self(this);
    auto work = [this, self, source, selection, epoch] {
        mSMSError.store(0);
        MessageSnapshotPtr built;
        {
            std::lock_guard backupLock(mBackupLock);
            // Records, their dictionaries and parts, most of a load's memory, come from pieces
            // backed at once instead of page by page as the heap grows.
            const RecordMemory::Scope recordMemory;
            int error = 0;
            QList<FRSMSInfoPtr> list;
            QString device;
            if (const auto *backup = std::get_if<std::shared_ptr<DeviceBackup>>(&source)) {
                mIsiTunesBackup.store(true);
                list = processSMSData(**backup, &error);
                device = QStringLiteral("backup") + QFileInfo((*backup)->backupPath()).fileName();
                for (const FRSMSInfoPtr &message : list)
                    message->setDevice(device);
                built = buildSnapshot(list, cacheDBName(), false, QStringLiteral("messageSortBackup"),
                                      (*backup)->targetID(), (*backup)->phoneNumber());
            } else {
                const QString archive = std::get<QString>(source);
                mIsArchive.store(true);
                {
                    std::lock_guard lock(mLock);
                    mThisControllersDB = archive;
                }
                if (mApp) {
                    if (auto read = mApp->getSMSFromBackupFile(QString(), archive, this, &error))
                        list = std::move(*read);
                }
                for (const FRSMSInfoPtr &message : list)
                    message->setDevice(archive);
                built = buildSnapshot(list, archive, false, QStringLiteral("messageSortArchive"));
            }
            mSMSError.store(error);
        }
        QMetaObject::invokeMethod(
            this,
            QueuedCall([this, self, built, selection, epoch] {
                if (!self)
                    return;
                mLoadsRunning.fetch_sub(1);
                if (epoch == mLoadEpoch.load())
                    applySnapshot(built, selection);
                if (mWindow)
                    mWindow->setLoading(false);
            }),
            Qt::QueuedConnection);
    };
    try {
        startWorker(std::move(work));
    } catch (const std::system_error &) {
        mLoadsRunning.fetch_sub(1);
        if (mWindow)
            mWindow->setLoading(false);
    }
}

QList<FRSMSInfoPtr> SMSDataController::processSMSData(DeviceBackup &backup, int *error)
{
    QList<FRSMSInfoPtr> list;
    if (!mApp || (backup.encrypted() && !backup.hasUnlockedKeybag()))
        return list;
    const auto manifest = backup.getAManifestFor(wantedFileList());
    if (!manifest)
        return list;
    const QString workName = QStringLiteral("thumbcache") + QFileInfo(backup.backupPath()).fileName();
    const QString work = getTempDir() + workName;
    QDir().mkpath(work);
    {
        std::lock_guard lock(mLock);
        mThisControllersDB = workName;
    }
    const WorkFolderNames names = AppController::grab(backup, manifest->files, backup.backupPath(), work, wantedFileList());
    const auto file = [&](const QStringList &domains, const QString &path) {
        const QString name = names.nameFor(domains, path);
        return name.isEmpty() ? QString() : work + QLatin1Char('/') + name;
    };
    const int64_t synctime = QDateTime::currentSecsSinceEpoch();
    setHasMessages(false);
    setHasWA(false);
    setHasFB(false);
    const QString home = QStringLiteral("HomeDomain");
    mApp->processAddressData(file({home}, QStringLiteral("Library/AddressBook/AddressBook.sqlitedb")),
                             file({home}, QStringLiteral("Library/AddressBook/AddressBookImages.sqlitedb")), workName,
                             false);
    const DeviceBackupPtr encrypted = backup.encrypted() ? DeviceBackup::initWithPath(backup.backupPath()) : nullptr;
    // Keyed by the device: a device that is archived gets the backup's new messages in its
    // archive, as from a connected device; the files stay in the work folder.
    const QString device = backup.targetID().isEmpty() ? workName : backup.targetID();
    int failed = 0;
    if (auto messages = mApp->processSMSData(file({home}, QStringLiteral("Library/SMS/sms.db")), this, device,
                                             &failed, synctime, encrypted)) {
        if (preferenceBool(QStringLiteral("SHOW_SMS"))) {
            list += *messages;
            setHasMessages(!messages->isEmpty());
        }
    }
    if (failed == 0) {
        QString chats = file({QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsApp.shared")},
                             QStringLiteral("ChatStorage.sqlite"));
        if (chats.isEmpty())
            chats = file({QStringLiteral("AppDomain-net.whatsapp.WhatsApp")}, QStringLiteral("Documents/ChatStorage.sqlite"));
        if (auto chat = mApp->processWhatsAppData(chats, this, device, &failed, synctime, encrypted)) {
            if (preferenceBool(QStringLiteral("SHOW_WA"))) {
                list += *chat;
                setHasWA(!chat->isEmpty());
            }
        }
    }
    *error = failed;
    return list;
}

void SMSDataController::processSMSDataForThread(const QString &backupPath)
{
    if (backupPath.isEmpty())
        return;
    QPointer<SMSDataController> self(this);
    try {
        startWorker([this, self, backupPath] {
            mIsiTunesBackup.store(true);
            const DeviceBackupPtr backup = DeviceBackup::initWithPath(backupPath);
            if (!backup)
                return;
            // The listed backup shares the freshly read keybag; handed over, never waited for.
            QMetaObject::invokeMethod(
                this,
                QueuedCall([this, self, backup] {
                    if (self && mApp)
                        mApp->updateDeviceItem(backup);
                }),
                Qt::QueuedConnection);
            int error = 0;
            std::lock_guard backupLock(mBackupLock);
            const QList<FRSMSInfoPtr> list = processSMSData(*backup, &error);
            // Only for the names the conversations are shown with, which the archive keeps.
            buildSnapshot(list, cacheDBName(), false, QStringLiteral("messageSortBackup"), backup->targetID(),
                          backup->phoneNumber());
            VarnekLog("backup messages archived with %d (%lld messages)", error, static_cast<long long>(list.size()));
        });
    } catch (const std::system_error &) {
        // Logged by startWorker; the next finished backup or connection archives them.
    }
}

void SMSDataController::flush()
{
    // Never waits for a load: a load running now finds the epoch changed and its result is
    // dropped on arrival.
    mLoadEpoch.fetch_add(1);
    mSearchGeneration.fetch_add(1);
    mSearching.store(false);
    ++mChosenPages;
    MessageSnapshotPtr previous;
    {
        std::lock_guard lock(mLock);
        previous = std::exchange(mSnapshot, nullptr);
        // The owner's pictures were those of what was shown: the next source brings its own.
        mWAImage.clear();
        mFBImage.clear();
        mMeImage.clear();
    }
    QList<QList<FRSMSInfoPtr>> shown{std::exchange(mDisplayed, {}), std::exchange(mSelectedRows, {}),
                                     mTableModel->records()};
    {
        // The last pass's rows held the whole list until the next load.
        std::lock_guard lock(mResultLock);
        shown.append(std::exchange(mResultRows, {}));
    }
    mTableModel->setRecords({});
    mThreadModel->setRoots({});
    mShownMatches.reset();
    releaseOffTheMainThread(std::move(previous), std::move(shown));
    if (onRowsChanged)
        onRowsChanged();
    if (mWindow)
        mWindow->updateStatus();
}

void SMSDataController::applySnapshot(const MessageSnapshotPtr &snapshot, const QVariantList &selection)
{
    MessageSnapshotPtr previous;
    {
        std::lock_guard lock(mLock);
        previous = std::exchange(mSnapshot, snapshot);
        if (snapshot) {
            mHasMessages = snapshot->hasMessages || mHasMessages;
            mHasWA = snapshot->hasWA || mHasWA;
            mHasFB = snapshot->hasFB || mHasFB;
            mMeImage = snapshot->meImage;
        }
    }
    mShownMatches.reset();
    showConversations({});
    // The selection is kept by conversation name (the tree may have changed shape).
    QList<QVariantMap> keep;
    const QList<QVariantMap> wanted = [&] {
        QList<QVariantMap> threads;
        for (const QVariant &item : selection)
            if (item.typeId() == QMetaType::QVariantMap)
                threads.append(item.toMap());
        return threads.isEmpty() ? mCurrentThreads : threads;
    }();
    if (snapshot)
        for (const QVariantMap &thread : snapshot->allThreads)
            for (const QVariantMap &want : wanted)
                if (thread.value(QStringLiteral("name")) == want.value(QStringLiteral("name")))
                    keep.append(thread);
    mCurrentThreads = keep;
    setIndividualThread(keep.size() == 1 && !isAllMode(keep.first().value(QStringLiteral("name")).toString()));
    if (onThreadsChanged)
        onThreadsChanged();
    processThumbQueueOnThread();
    // The rows it showed go when the new ones are handed over (takeRows).
    releaseOffTheMainThread(std::move(previous));
    updateTable(selection);
}

void SMSDataController::updateTable(const QVariantList &)
{
    if (!snapshot() && mSMSError.load() != 0 && mApp && !mApp->displayedDataError() && mWindow) {
        mApp->setDisplayedDataError(true);
        mWindow->displayLoadError(mSMSError.load(), WindowInterface::LoadKind::Messages);
    }
    rebuildDisplayed();
    if (mWindow) {
        if (mSMSThreadRunning.load() == 0)
            mWindow->doSMSSpinner(false);
        mWindow->updateStatus();
        mWindow->updateToolbar();
    }
}
