// The category requests of the connected device other than messages: calls, voicemail,
// contacts and Safari, with the session step they share and the contacts barrier. Each
// request extracts once per connection; while a cancel is pending it extracts but keeps no
// flag, so the next request tries again.

#include "device/AppController.h"

#include "backup/BackupSessionFlags.h"
#include "backup/WorkFolderNames.h"
#include "extract/AddressBookState.h"
#include "extract/BookmarkState.h"
#include "extract/CategoryState.h"
#include "extract/ListMarks.h"
#include "extract/ProcessingStatus.h"
#include "interfaces/FRWindowHub.h"
#include "personal/FRCallInfo.h"
#include "shell/DataLocks.h"
#include "shell/DeviceTempFolder.h"
#include "shell/VarnekLogger.h"

#include <QSet>

#include <chrono>
#include <condition_variable>
#include <mutex>

RecordSnapshot<FRCallInfo> gCalls;
RecordSnapshot<FRCallInfo> gJustCalls;
RecordSnapshot<FRCallInfo> gJustWACalls;
RecordSnapshot<FRCallInfo> gVoicemails;

namespace {

const QString kHome = QStringLiteral("HomeDomain");
const QString kWhatsApp = QStringLiteral("AppDomain-net.whatsapp.WhatsApp");

void copyError(int *error, int code)
{
    if (error && code != 0)
        *error = code;
}

} // namespace

bool AppController::sessionFilesReady(int *error)
{
    bool ready = true;
    if (mHaveBackups.load()) {
        VarnekLog("already had backup");
    } else {
        VarnekLog("doesn't have back yet so get it");
        ready = getBackupData() != 0;
    }
    if (ready && !mCancelBackup.load())
        return true;
    copyError(error, gDeviceError.load());
    return false;
}

QString AppController::sessionFile(const QStringList &domains, const QString &relativePath) const
{
    // Only what this phone's session sent: a file it did not name is a file the phone does
    // not have, whatever another phone left under that name.
    const QString name = sessionFileNames().nameFor(domains, relativePath);
    const QString temp = DeviceTempFolder::path();
    return name.isEmpty() || temp.isEmpty() ? QString() : temp + name;
}

std::unique_lock<DataLock> AppController::waitUntilAddressesFinishAndLock()
{
    // A contacts load the window asked for first may not hold the lock yet: its thread is
    // only starting. Wait (bounded) for it to take the lock, then for the lock.
    AddressLoads::waitForPending(AddressLoads::kStartWaitMs);
    return std::unique_lock<DataLock>(addressLock);
}

namespace {

std::mutex gPendingLock;
std::condition_variable gPendingChanged;
int gPendingAddressLoads = 0; // gPendingLock

std::mutex gHiddenCallsLock;  // a leaf lock: taken last, held briefly
QSet<QString> gHiddenCallIds; // gHiddenCallsLock; phone, NUL, call id

} // namespace

void AddressLoads::markPending()
{
    std::lock_guard lock(gPendingLock);
    ++gPendingAddressLoads;
}

void AddressLoads::started()
{
    {
        std::lock_guard lock(gPendingLock);
        if (gPendingAddressLoads > 0)
            --gPendingAddressLoads;
    }
    gPendingChanged.notify_all();
}

bool AddressLoads::waitForPending(int timeoutMs)
{
    std::unique_lock lock(gPendingLock);
    return gPendingChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [] { return gPendingAddressLoads == 0; });
}

namespace {
QString hiddenKey(const QString &phone, const QString &callId)
{
    return phone + QChar(0) + callId;
}
} // namespace

void HiddenCalls::hide(const QString &phone, const QString &callId, bool hidden)
{
    std::lock_guard lock(gHiddenCallsLock);
    if (hidden)
        gHiddenCallIds.insert(hiddenKey(phone, callId));
    else
        gHiddenCallIds.remove(hiddenKey(phone, callId));
}

void HiddenCalls::clear()
{
    std::lock_guard lock(gHiddenCallsLock);
    gHiddenCallIds.clear();
}

RecordSnapshot<FRCallInfo> HiddenCalls::without(const QString &phone, const RecordSnapshot<FRCallInfo> &calls)
{
    QSet<QString> hidden;
    {
        std::lock_guard lock(gHiddenCallsLock);
        hidden = gHiddenCallIds;
    }
    if (!calls || hidden.isEmpty())
        return calls;
    QList<FRCallInfoPtr> kept;
    kept.reserve(calls->size());
    for (const FRCallInfoPtr &call : *calls)
        if (call && !hidden.contains(hiddenKey(phone, call->keyString())))
            kept.append(call);
    return makeSnapshot(std::move(kept));
}

void AppController::unlockAddresses(std::unique_lock<DataLock> &barrier)
{
    if (barrier.owns_lock())
        barrier.unlock();
}

RecordSnapshot<FRCallInfo> AppController::doGetCalls(int *error)
{
    std::lock_guard calls(callLock);
    const int instance = deviceInstance();
    if (mHaveCalls.load())
        return HiddenCalls::without(connectedDeviceID(), gCalls);
    gCalls = makeSnapshot<FRCallInfo>({});
    gJustCalls.reset();
    gJustWACalls.reset();
    const ProcessingStatus processing{*this};
    if (!sessionFilesReady(error))
        return nullptr;

    CallListController *controller = window() ? window()->callDataController() : nullptr;
    const QString device = connectedDeviceID();
    int localError = 0;
    QDateTime oldestWA;
    // The newer call history when the phone sent one, else the older database.
    QString historyFile = sessionFile({kHome}, QStringLiteral("Library/CallHistoryDB/CallHistory.storedata"));
    if (historyFile.isEmpty())
        historyFile = sessionFile({kHome}, QStringLiteral("Library/CallHistory/call_history.db"));
    const auto history = processCallData(historyFile, controller, device, &localError, &oldestWA);
    QList<FRCallInfoPtr> all;
    if (history) {
        gJustCalls = makeSnapshot(*history);
        all += *history;
    }
    if (localError == 0) {
        int whatsAppError = 0; // a failed call log only leaves its calls out
        const auto whatsApp = processWACallData(sessionFile({kWhatsApp}, QStringLiteral("Documents/calls.log")),
                                                controller, device, &whatsAppError, oldestWA);
        if (whatsApp) {
            gJustWACalls = makeSnapshot(*whatsApp);
            all += *whatsApp;
        }
    }
    if (localError != 0) {
        copyError(error, localError);
        VarnekLog("calls process failed with %d", localError);
        return nullptr;
    }
    gCalls = makeSnapshot(std::move(all));
    if (!mCancelBackup.load())
        markDoneForGeneration(mHaveCalls, instance);
    if (!mHaveCalls.load()) {
        VarnekLog("calls process failed with %d", 0);
        return nullptr;
    }
    VarnekLog("success got %ld calls", long(gCalls->size()));
    return HiddenCalls::without(connectedDeviceID(), gCalls);
}

RecordSnapshot<FRCallInfo> AppController::doGetVoicemails(int *error)
{
    std::lock_guard voicemail(voicemailLock);
    const int instance = deviceInstance();
    if (mHaveVoicemail.load())
        return gVoicemails; // null when the device had none
    gVoicemails = makeSnapshot<FRCallInfo>({});
    const ProcessingStatus processing{*this};
    if (!sessionFilesReady(error))
        return nullptr;

    CallListController *controller = window() ? window()->itunesDataController() : nullptr;
    int localError = 0;
    const auto voicemails = processVoicemailData(sessionFile({kHome}, QStringLiteral("Library/Voicemail/voicemail.db")),
                                                 controller, connectedDeviceID(), &localError);
    gVoicemails = voicemails ? makeSnapshot(*voicemails) : nullptr;
    if (localError != 0) {
        copyError(error, localError);
        return nullptr;
    }
    if (!mCancelBackup.load())
        markDoneForGeneration(mHaveVoicemail, instance);
    saveManifestIfCategoriesRead();
    return mHaveVoicemail.load() ? gVoicemails : nullptr;
}

RecordSnapshot<FRAddressInfo> AppController::doGetAddresses(int *error)
{
    // The contacts controller holds the lock around this call already; taking it here too
    // keeps any other caller from running the contacts extraction under the name lookups of
    // a messages, calls or voicemail load.
    std::lock_guard contacts(addressLock);
    const int instance = deviceInstance();
    const auto published = [] {
        std::lock_guard local(localLock);
        return makeSnapshot(gAddresses);
    };
    VarnekLog("Enter contacts");
    if (mHaveAddresses.load()) {
        VarnekLog("Had contacts already");
        return published();
    }
    {
        // The groups go with the contacts: a device without an address book must not list
        // the groups of the one before.
        std::lock_guard local(localLock);
        gAddresses.clear();
        gGroups.clear();
        gNumAddresses.store(0);
    }
    const ProcessingStatus processing{*this};
    if (!sessionFilesReady(error)) {
        VarnekLog("End of contacts");
        return nullptr;
    }
    VarnekLog("Processing contacts");
    const int rc = processAddressData(sessionFile({kHome}, QStringLiteral("Library/AddressBook/AddressBook.sqlitedb")),
                                      sessionFile({kHome}, QStringLiteral("Library/AddressBook/AddressBookImages.sqlitedb")),
                                      connectedDeviceID(), true);
    if (rc != 0) {
        copyError(error, rc);
        VarnekLog("End of contacts");
        return nullptr;
    }
    if (!mCancelBackup.load())
        markDoneForGeneration(mHaveAddresses, instance);
    if (!mHaveAddresses.load()) {
        VarnekLog("End of contacts");
        return nullptr;
    }
    VarnekLog("Finishing contacts");
    return published();
}

RecordSnapshot<FRBookmarkInfo> AppController::doGetBookmarks(int *error)
{
    std::lock_guard bookmarks(bookmarkLock);
    const int instance = deviceInstance();
    const auto published = [] { return makeSnapshot(gBookmarks); };
    if (mHaveBookmarks.load())
        return published();
    gBookmarks.clear();
    gBookmarkGroups.clear();
    gNumBookmarks.store(0);
    const ProcessingStatus processing{*this};
    if (!sessionFilesReady(error))
        return nullptr;
    int localError = 0;
    const QString history = sessionFile({QStringLiteral("AppDomain-com.apple.mobilesafari"), kHome},
                                        QStringLiteral("Library/Safari/History.db"));
    const auto records = processSafariData(DeviceTempFolder::path(), &localError, history);
    if (!records) {
        copyError(error, localError);
        return nullptr;
    }
    if (!mCancelBackup.load())
        markDoneForGeneration(mHaveBookmarks, instance);
    return mHaveBookmarks.load() ? published() : nullptr;
}
