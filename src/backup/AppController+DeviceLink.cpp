// The backup session driver: the gate every personal-data list passes before it opens a
// file. Once per connection one session brings the wanted files into the temporary folder;
// requests queue on backupLock, a stale or cancelled request gives up, and a wrong password
// is tried again first with the keychain and then with the password sheet.

#include "device/AppController.h"

#include "backup/BackupKeychain.h"
#include "backup/BackupSessionFlags.h"
#include "backup/BackupSessionState.h"
#include "backup/Keybag.h"
#include "backup/WantedFiles.h"
#include "device/DeviceTimings.h"
#include "extract/AddressBookState.h"
#include "extract/BookmarkState.h"
#include "interfaces/FRWindowHub.h"
#include "platform/ProcessLookup.h"
#include "media/MediaCounts.h"
#include "shell/DataLocks.h"
#include "shell/DeviceTempFolder.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool processRunning(const char *name)
{
    std::vector<pid_t> pids;
    int error = 0;
    ProcessLookup::findProcesses(QByteArray(name), ::getuid(), 1, &pids, &error);
    return !pids.empty();
}

// Either of the host's own sync processes, from one read of the process table: every read
// walks all the processes of the machine, and the wait runs before every session.
bool hostSyncRunning()
{
    std::vector<ProcessLookup::Process> table;
    int error = 0;
    if (ProcessLookup::readTable(&table, &error) != ProcessLookup::Status::Ok)
        return false;
    const uid_t uid = ::getuid();
    for (const ProcessLookup::Process &process : table) {
        if (process.effectiveUid == uid
            && (ProcessLookup::commandMatches(process.command, QByteArrayLiteral("AppleMobileSync"))
                || ProcessLookup::commandMatches(process.command, QByteArrayLiteral("AppleMobileBackup"))))
            return true;
    }
    return false;
}

} // namespace

bool AppController::mobileSyncRunning() const
{
    return processRunning("AppleMobileSync");
}

bool AppController::mobileBackupRunning() const
{
    return processRunning("AppleMobileBackup");
}

bool AppController::iTunesRunning() const
{
    return processRunning("iTunes");
}

bool AppController::waitForMobileSyncProcess()
{
    const int rounds = deviceTimings().hostSyncRounds.load();
    std::optional<bool> running; // as last looked up
    for (int round = 0; round < rounds; ++round) {
        const bool delayOver = gAFewSecondsHaveGoneBy.load();
        if (delayOver) {
            running = hostSyncRunning();
            if (!*running)
                break;
        }
        if (gBail.load() || mCancelBackup.load())
            break;
        if (delayOver && !mWaitingForiTunes.exchange(true))
            onMain([this] { updateStatusMessage(); });
        sleepMs(deviceTimings().hostSyncPollMs.load());
        VarnekLog(delayOver ? "waiting for sync to finish" : "waiting for delay timer");
    }
    if (mWaitingForiTunes.exchange(false))
        onMain([this] { updateStatusMessage(); });
    return !(running ? *running : hostSyncRunning());
}

void AppController::cancelBackup()
{
    VarnekLog("backup cancel");
    mCancelBackup.store(true);
    mCancelWaitingThreads.store(true);
    ++mCancelEpoch;
}

void AppController::cancelWaitingForThreads()
{
    VarnekLog("cancelWaitingForThreads");
    mCancelWaitingThreads.store(true);
    ++mCancelEpoch;
}

void AppController::clearBackupCancel()
{
    VarnekLog("clearing backup cancel");
    mCancelBackup.store(false);
    mCancelWaitingThreads.store(false);
}

void AppController::dropCachedBackupManifest()
{
    // A new device or connection: the next session chooses its manifest again. Called on the
    // main thread at every detach and switch, so it never waits for backupLock: a running
    // session holds it until it ends (a device that stopped talking, minutes), keeps its own
    // manifest meanwhile and drops it when it next takes the lock.
    gManifestDropPending.store(true);
    std::unique_lock lock(backupLock, std::try_to_lock);
    if (lock.owns_lock())
        takeManifestDrop();
}

void AppController::clearBackupBadError()
{
    mHadBadError.store(false);
    gDeviceError.store(0);
}

namespace {

// Under mDataGenerationLock, so no request's end can mark its data kept between the count and
// the flags.
void forgetKeptData(AppController &controller)
{
    ++controller.mDataRefresh;
    controller.setDisplayedDataError(false);
    controller.mHaveBackups.store(false);
    for (auto *flag : {&controller.mHaveNotes, &controller.mHaveSMS, &controller.mHaveCalls,
                       &controller.mHaveAddresses, &controller.mHaveBookmarks, &controller.mHaveVoicemail})
        flag->store(false);
}

} // namespace

void AppController::flushBackup()
{
    std::lock_guard lock(mDataGenerationLock);
    forgetKeptData(*this);
}

void AppController::sessionFilesTakenOver()
{
    mHaveBackups.store(false);
}

void AppController::forgetDataOfEarlierGeneration(int instance)
{
    // Only flags change here: every kept list is handed out behind its flag, so a cleared
    // flag is enough for the next request to replace the list, and no category lock (held
    // through a whole extraction) is waited for on the set-up thread.
    {
        std::lock_guard lock(mDataGenerationLock);
        mDataGeneration = instance;
        forgetKeptData(*this);
    }
    // The counts the status line shows are the earlier phone's until the next load.
    clearItemCounts();
    MediaCounts::reset();
    // The files the earlier generation copied off its phone go too: what the next phone does
    // not send must not be found there.
    DeviceTempFolder::close(instance);
}

void AppController::markDoneForGeneration(std::atomic<bool> &flag, int instance)
{
    std::lock_guard lock(mDataGenerationLock);
    if (instance == mDataGeneration)
        flag.store(true);
    else
        VarnekLog("request of device generation %d ended in generation %d: nothing kept", instance, mDataGeneration);
}

AppController::DataTicket AppController::dataTicket()
{
    std::lock_guard lock(mDataGenerationLock);
    return {deviceInstance(), mDataRefresh};
}

void AppController::markDoneForGeneration(std::atomic<bool> &flag, const DataTicket &ticket)
{
    // The lock is the main thread's too (a Refresh): nothing but the comparison under it.
    int generation = 0;
    bool kept = false;
    {
        std::lock_guard lock(mDataGenerationLock);
        generation = mDataGeneration;
        kept = ticket.generation == generation && ticket.refresh == mDataRefresh;
        if (kept)
            flag.store(true);
    }
    if (kept)
        return;
    if (ticket.generation == generation)
        VarnekLog("request of device generation %d outlived a Refresh: nothing kept", generation);
    else
        VarnekLog("request of device generation %d ended in generation %d: nothing kept", ticket.generation, generation);
}

void AppController::saveManifestIfCategoriesRead()
{
    // The manifest names the pieces and recordings the categories stored; saved before all
    // of them were read, the next session would leave out files a category still needs.
    // Notes join this set once their list is read here.
    if (mHaveSMS.load() && mHaveVoicemail.load())
        saveManifestToPrefs();
}

void AppController::setBackupPassword(const QString &password, bool remember)
{
    std::lock_guard lock(mPasswordLock);
    mBackupPassword = password;
    mRememberThisPasswordOnKeychain = remember;
    if (password.isNull())
        mDerivedKey.clear();
}

void AppController::setBackupKey(const QByteArray &key)
{
    std::lock_guard lock(mPasswordLock);
    mDerivedKey = key;
}

QString AppController::backupPassword() const
{
    std::lock_guard lock(mPasswordLock);
    return mBackupPassword;
}

QByteArray AppController::backupKey() const
{
    std::lock_guard lock(mPasswordLock);
    return mDerivedKey;
}

void AppController::clearItemCounts()
{
    gNumAddresses.store(0);
    gNumBookmarks.store(0);
}

QString AppController::getOurBackupPassword(bool interacted) const
{
    return gTargetID.isEmpty() ? QString() : BackupKeychain::getOurBackupPassword(interacted, gTargetID);
}

QByteArray AppController::getOurBackupKey(bool interacted) const
{
    return gTargetID.isEmpty() ? QByteArray() : BackupKeychain::getOurBackupKey(interacted, gTargetID);
}

bool AppController::askForPassword(bool again)
{
    BackupPasswordPrompt *prompt = mPasswordPrompt.load();
    if (!prompt || !mUserInteractedWithBackupMode.load())
        return false;
    const uint64_t epoch = mCancelEpoch.load();
    if (again)
        prompt->requestBackupPasswordAgain(gTargetID);
    else
        prompt->requestBackupPassword(gTargetID);
    // The sheet runs on the main thread; this thread holds no lock the main thread takes.
    while (backupPassword().isNull() && prompt->promptingForPassword()) {
        if (gBail.load() || mCancelEpoch.load() != epoch)
            break;
        sleepMs(deviceTimings().passwordPollMs.load());
    }
    const QString password = backupPassword();
    return !password.isNull() && password != QLatin1String(kFailedToGetAPassword);
}

int AppController::getBackupData()
{
    // The request gives up on any cancel made after it began; an earlier cancel (a sheet
    // the user closed before this refresh) does not hold it back.
    const uint64_t epoch = mCancelEpoch.load();
    if (mStatus.load() == kStatusAway) {
        gDeviceError.store(454546);
        return 0;
    }
    const int instance = deviceInstance();
    std::unique_lock lock(backupLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        VarnekLog("getBackupData waiting for the running session");
        lock.lock();
    }
    if (mCancelEpoch.load() != epoch) {
        VarnekLog("mCancelWaitingThreads in getBackupData");
        updateMessage(QString());
        return 0;
    }
    if (deviceInstance() != instance) {
        updateMessage(QString());
        return 0;
    }
    // Taken once the session before has ended: a Refresh from here on comes after this
    // session began to read the phone, and what it brings is not kept for the requests after
    // that Refresh.
    const DataTicket ticket = dataTicket();
    mCancelBackup.store(false);
    if (mHaveBackups.load())
        return 1;
    if (!waitForMobileSyncProcess()) {
        gDeviceError.store(-22090);
        return 0;
    }

    bool firstRound = true;
    bool usedStoredCredentials = false;
    for (;;) {
        VarnekLog("getFiles starting");
        updateMessage(QCoreApplication::translate("AppController", "Preparing to download from %1").arg(deviceClass()));
        QElapsedTimer took;
        took.start();
        bool wrongPassword = false;
        const int result = getFiles(wantedFileList(), &wrongPassword);
        VarnekLog("getFiles done, took %f seconds", took.elapsed() / 1000.0);
        if (result == 1) {
            // Files of a connection that ended meanwhile are not this connection's.
            if (deviceInstance() != instance || mCancelEpoch.load() != epoch) {
                updateMessage(QString());
                return 0;
            }
            QString password;
            bool remember = false;
            {
                std::lock_guard passwordLock(mPasswordLock);
                password = mBackupPassword;
                remember = mRememberThisPasswordOnKeychain;
            }
            if (!password.isNull() && remember && gKeybag)
                BackupKeychain::rememberPassword(password, gKeybag->decoded(), gTargetID);
            markDoneForGeneration(mHaveBackups, ticket);
            return 1;
        }
        if (!wrongPassword)
            return 0;
        // After the first round, a password that was not a stored one was the user's.
        const bool typedWrong = !firstRound && !usedStoredCredentials;
        if (usedStoredCredentials) {
            VarnekLog("stored password failed, so removing keychain entry");
            BackupKeychain::deletePasswordForAccount(gTargetID);
            usedStoredCredentials = false;
        }
        setBackupPassword(QString(), false);
        if (firstRound) {
            const QString stored = getOurBackupPassword(mUserInteractedWithBackupMode.load());
            const QByteArray storedKey = getOurBackupKey(mUserInteractedWithBackupMode.load());
            if (!stored.isNull()) {
                setBackupPassword(stored, true);
                usedStoredCredentials = true;
            }
            if (!storedKey.isEmpty()) {
                setBackupKey(storedKey);
                usedStoredCredentials = true;
            }
        }
        if (backupPassword().isNull())
            askForPassword(typedWrong);
        const QString password = backupPassword();
        if ((password.isNull() && backupKey().isEmpty()) || password == QLatin1String(kFailedToGetAPassword)
            || mCancelEpoch.load() != epoch) {
            mHaveBackups.store(false);
            setBackupPassword(QString(), false);
            cancelWaitingForThreads();
            updateMessage(QString());
            return 0;
        }
        firstRound = false;
    }
}
