// Connecting to the current device: status changes, the set-up and tear-down, the
// connection sequence (connect with retries, pairing, session, file services, identity
// values) and the warning for device software that is too old.

#include "device/AppController.h"

#include "backup/BackupSessionFlags.h"
#include "device/DeviceTimings.h"
#include "device/FileAccessSupport.h"
#include "device/FrameworkValues.h"
#include "device/MobileDeviceFramework.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "interfaces/FRWindowHub.h"
#include "shell/DeviceTempFolder.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("AppController", text);
}

bool isPasscodeError(int code)
{
    return code == kAMDDeviceLockedError || code == kAMDPasswordProtectedError;
}

// The device has not trusted this computer: its user refused, or has not answered yet.
bool isPairingRefusal(int code)
{
    return code == int(kAMDUserDeniedPairingError) || code == int(kAMDNotPairedError);
}

} // namespace

void AppController::deviceStatusChanged(int status)
{
    const int previousError = mErrorCode.load();
    VarnekLog("setupDevice: deviceStatusChanged: %d (mErrorCode: %d)", status, previousError);
    // The status always follows: an error belongs to the attempt that made it, and a new
    // attempt starts clean. (A stored error used to freeze the status, so one failed
    // listing made a later device switch end with no device.)
    if (status == kStatusConnected)
        mErrorCode.store(0);
    mStatus.store(status);

    if (status == kStatusConnected) {
        if (mWindow)
            window()->setStatusMessage(tr("Starting up..."), QStringLiteral("orange"), QString());
        setupDeviceOnThread();
        return;
    }
    setupDevice();
    if (previousError)
        mStatus.store(kStatusNone);
    if (mWindow)
        window()->setupDevice();
}

void AppController::setupDeviceOnThread()
{
    mDeviceThreads.detach([this] { doSetupDeviceOnThread(); });
}

void AppController::doSetupDeviceOnThread()
{
    const AMDeviceRef device = dev();
    int instance = 0;
    const int error = setupDevice(&instance);
    if (instance != deviceInstance()) {
        // A switch or a detach came in meanwhile; its own set-up or tear-down owns the state.
        VarnekLog("setupDevice: device changed during set-up (%d), dropping the result", instance);
        return;
    }
    if (!error) {
        mSetUpInstance.store(instance);
        onMain([this, device, instance] {
            // Paired during the set-up, it is listed by its own name from now on.
            if (instance == deviceInstance())
                namePairedDevice(device, deviceName(), connectedDeviceID());
            if (mWindow)
                window()->setupDevice();
        });
        return;
    }
    const bool wifi = interfaceType() == kInterfaceWiFi;
    // The status is cleared on the main thread, and only while no switch or detach has
    // started since: cleared here, it could land after the next device's status and leave
    // that device unconnected.
    onMain([this, device, instance, error] {
        if (instance != deviceInstance())
            return;
        mStatus.store(kStatusNone);
        finishHandlingDisconnect(device);
        showStateAfterFailedSetup(device, error);
    });
    if (isPasscodeError(error)) {
        onMain([this, error] {
            if (mWindow)
                window()->reportPassCodeError(error);
        });
    } else if (isPairingRefusal(error)) {
        onMain([this, error] {
            if (mWindow)
                window()->reportPairingRefused(error);
        });
    } else if (wifi) {
        onMain([this] {
            if (mWindow)
                window()->showErrorOnMain();
        });
    }
}

void AppController::showStateAfterFailedSetup(AMDeviceRef device, int error)
{
    // The window took the tear-down for a switch to another device ("Loading..."); no
    // choice follows a failed attempt, so the strip shows what the device now is.
    if (!mWindow || dev() || connectedStatus())
        return;
    QString name;
    for (const ConnectedDeviceEntry &entry : connectedDevices())
        if (entry.dev() == device)
            name = entry.name();
    if (name.isEmpty()) {
        window()->setStatusMessage(tr("No Device Connected"), QStringLiteral("red"), QString());
        return;
    }
    // A trusted device that is locked is no untrusted one: unlocking it is all it needs.
    QString text = tr("%1 Not Connected").arg(name);
    if (error == int(kAMDDeviceLockedError))
        text = tr("%1 Locked").arg(name);
    else if (isPasscodeError(error) || isPairingRefusal(error))
        text = tr("%1 Not Trusted").arg(name);
    window()->setStatusMessage(text, QStringLiteral("red"), QString());
}

int AppController::setupDevice()
{
    return setupDevice(nullptr);
}

int AppController::setupDevice(int *raisedInstance)
{
    const int instance = ++mDeviceInstance;
    if (raisedInstance)
        *raisedInstance = instance;
    VarnekLog("setupDevice: mDeviceInstance: %d", instance);
    forgetDataOfEarlierGeneration(instance);

    if (!connectedStatus()) {
        if (raisedInstance) {
            // A set-up thread started for a connection that has gone since: the detach or
            // switch that changed the status reset the state itself, and may already have
            // chosen the next device, which a late reset here would take away again.
            VarnekLog("setupDevice: the device went before its set-up began");
            return 0;
        }
        VarnekLog("setupDevice: not connected. resetting");
        mDisplayedDataError.store(false);
        // On the main thread at a switch or unplug: done when the device lock is free, and
        // before anything else is asked of the device.
        releaseConnections();
        underDeviceLockSoon([this] {
            setCurrentAppID(QString());
            mPaths.clear();
            mLoadedPaths.clear();
            mLoadedPathAttributes.clear();
            ++mListingGeneration;
        });
        mDev.store(nullptr);
        mErrorCode.store(0);
        // The free space was the gone device's: the next device must not be shown or
        // checked against it.
        for (std::atomic<uint64_t> *bytes : {&mAFCFree, &mAFC2Free, &mLastFreeBytes, &mLastFreeBytesAfc2})
            bytes->store(0);
        if (mAppTimer && QThread::currentThread() == mAppTimer->thread()) {
            mAppTimer->stop();
            mAppTimer->deleteLater();
            mAppTimer = nullptr;
        }
        {
            std::lock_guard lock(mDeviceValuesLock);
            mDeviceName.clear();
            mDeviceClass.clear();
            mDeviceNumber.clear();
            mDevicePhoneNumber.clear();
            mDeviceFirmwareVersion.clear();
            mProductVersion.clear();
            mWakeupToken.clear();
        }
        disconnectPTP();
        return 0;
    }

    clearBackupBadError();
    const int error = makeConnection();
    if (instance != deviceInstance())
        return error;
    if (error) {
        mErrorCode.store(error);
        return error;
    }
    DeviceTempFolder::open(connectedDeviceID(), instance);
    connectPTP();
    loadAppList();
    // On its own connections, beside the set-up: the window is not kept waiting for it.
    settleLeftoversSoon(connectedDeviceID());
    nameArchiveAfterPhone();

    QVariantMap token;
    {
        std::lock_guard lock(mLock);
        const AMDeviceRef device = dev();
        if (device && AMDeviceCreateWakeupToken) {
            plist_t raw = nullptr;
            if (AMDeviceCreateWakeupToken(device, nullptr, &raw) == 0 && raw)
                token = variantFromPlist(raw).toMap();
            if (raw)
                plist_free(raw);
        }
    }
    QString uid;
    QString name;
    {
        std::lock_guard lock(mDeviceValuesLock);
        mWakeupToken = token;
        uid = mDeviceNumber;
        name = mDeviceName;
    }
    if (!uid.isEmpty() && !name.isEmpty() && interfaceType() == kInterfaceWiFi)
        recordKnownDevice(uid, name, token);
    return 0;
}

void AppController::releaseConnections()
{
    // A transfer holds mLock for a whole file: it is asked to end after its current buffer.
    auto abort = std::make_shared<TransferAbort>(mTransferAbort);
    underDeviceLockSoon([this, abort] { closeEveryConnection(); });
}

void AppController::closeEveryConnection()
{
    struct Pair
    {
        AFCConnectionRef *connection;
        ServiceConnectionRef *service;
    };
    for (Pair pair : {Pair{&mConn, &mAFCHandle}, Pair{&mConn2, &mAFCHandle2}, Pair{&mAppConn, &mAppAFCHandle}}) {
        if (*pair.connection) {
            // Closing the file connection closes the service connection it took over.
            if (AFCConnectionClose) {
                VarnekLog("before AFCConnectionClose");
                const AFCError result = AFCConnectionClose(*pair.connection);
                VarnekLog("after AFCConnectionClose");
                if (result)
                    VarnekLog("AFCConnectionClose: %d", result);
            }
        } else if (*pair.service && AMDServiceConnectionInvalidate) {
            AMDServiceConnectionInvalidate(*pair.service);
        }
        *pair.connection = nullptr;
        *pair.service = nullptr;
    }
    mAfc2.store(false);
    mAppContainerChoice.store(0);
    mEditsRefused.store(false);
}

void AppController::forgetConnectionIfBroken(AFCConnectionRef connection, int error)
{
    if (error != int(kAMDNotConnectedError) || !connection || (connection != mConn && connection != mConn2))
        return;
    VarnekLog("the file connection broke: closed, the next request connects afresh");
    // The device itself (its lockdown connection and session) stays: makeConnection opens
    // new file services on it, or finds it gone and says so.
    for (AFCConnectionRef *each : {&mConn, &mConn2}) {
        if (*each && AFCConnectionClose)
            AFCConnectionClose(*each);
        *each = nullptr;
    }
    // The file connections took their service connections over and closed them too.
    mAFCHandle = nullptr;
    mAFCHandle2 = nullptr;
}

int AppController::makeConnection()
{
    // The steps of one item on their connection: it has stayed open since they began (they
    // hold the lock a switch's closing waits for), though the device was let go meanwhile.
    if (FileAccess::tOnItsConnection > 0) {
        std::lock_guard lock(mLock);
        return mConn ? 0 : -1;
    }
    // Work asked of another phone (or of an earlier connection) never connects to this one.
    if (!dev() || FileAccess::askedOfAnother(*this))
        return -1;
    if (const int error = mErrorCode.load())
        return error;
    if (mStatus.load() == kStatusAway) {
        if (mShowMessage.exchange(false)) {
            onMain([this] {
                if (mWindow)
                    window()->showErrorOnMain();
            });
        }
        return -1;
    }
    {
        std::lock_guard lock(mLock);
        if (FileAccess::askedOfAnother(*this))
            return -1;
        if (mConn)
            return 0;
    }

    VarnekLog("start waiting for aFewSecondsHaveGoneBySet");
    gAFewSecondsHaveGoneBy.store(false);
    // Never wait for the main thread here: a file operation may call this holding mLock.
    if (iTunesRunning())
        aFewSecondsHaveGoneBySetOnMain();
    else
        aFewSecondsHaveGoneBySet();

    std::lock_guard lock(mLock);
    // The device is read before the generation: a switch raises the generation before it
    // names the next device, so a device read here under the generation asked of is its own.
    const AMDeviceRef device = dev();
    if (FileAccess::askedOfAnother(*this))
        return -1;
    if (mConn)
        return 0; // another thread connected while this one waited for the lock
    if (!device)
        return -1;
    for (ServiceConnectionRef *service : {&mAFCHandle, &mAFCHandle2}) {
        if (*service && AMDServiceConnectionInvalidate)
            AMDServiceConnectionInvalidate(*service);
        *service = nullptr;
    }

    ServiceConnectionRef media = nullptr;
    ServiceConnectionRef whole = nullptr;
    AFCConnectionRef conn = nullptr;
    AFCConnectionRef conn2 = nullptr;
    auto fail = [&](int code) {
        if (conn)
            AFCConnectionClose(conn);
        else if (media && AMDServiceConnectionInvalidate)
            AMDServiceConnectionInvalidate(media);
        if (conn2)
            AFCConnectionClose(conn2);
        else if (whole && AMDServiceConnectionInvalidate)
            AMDServiceConnectionInvalidate(whole);
        mAfc2.store(false);
        AMDeviceDisconnect(device);
        mErrorCode.store(code);
        return code;
    };

    // 1. Connect, with retries: a device that was just plugged in often refuses at first.
    AMDError result = connectWithRetries(device, deviceTimings().connectTries.load());
    if (result) {
        VarnekLog("AMDeviceConnect: %d", result);
        mErrorCode.store(result);
        return result;
    }

    // 2. Pairing.
    plist_t options = nullptr;
    auto pairWithOptions = [&] {
        if (!options) {
            options = plist_new_dict();
            plist_dict_set_item(options, "ExtendedPairingErrors", plist_new_bool(1));
        }
        return AMDevicePairWithOptions(device, options);
    };
    const int paired = AMDeviceIsPaired(device);
    if (paired) {
        result = AMDeviceValidatePairing(device);
        if (result) {
            VarnekLog("QNDevValidatePairing: 0x%x", unsigned(result));
            if (AMDevicePairWithOptions)
                result = pairWithOptions();
            if (result)
                VarnekLog("PairWithOptions: 0x%x", unsigned(result));
        }
    } else {
        VarnekLog("QNDevIsPaired: 0x%x", unsigned(paired));
        if (AMDevicePairWithOptions) {
            result = pairWithOptions();
            if (result)
                VarnekLog("QNDevPairWithOptions: 0x%x", unsigned(result));
        } else {
            result = AMDevicePair(device);
            if (result)
                VarnekLog("QNDevPair: 0x%x", unsigned(result));
        }
    }
    if (options)
        plist_free(options);
    if (result)
        return fail(result);

    // 3. Session and interface.
    result = StartSession(device);
    if (result) {
        VarnekLog("AMDeviceStartSession: %d", result);
        return fail(result);
    }
    const int interface = deviceInterfaceType(device);
    mInterfaceType.store(interface);
    const bool secure = interface == kInterfaceWiFi && AMDeviceSecureStartService;
    auto startService = [&](const char *name, ServiceConnectionRef *service) {
        return secure ? AMDeviceSecureStartService(device, name, nullptr, service)
                      : AMDeviceStartService(device, name, service);
    };

    // 4. The media-area file service, and the whole filesystem where the device offers it.
    result = startService(kAMDFileService, &media);
    if (result) {
        VarnekLog("AMDeviceStartService: %d", result);
        return fail(result);
    }
    const bool afc2 = startService(kAMDWholeFileSystemService, &whole) == 0 && whole;
    mAfc2.store(afc2);

    // 5. Identity values, and whether the device's restore can take edits made here. The
    // backup session's own flag says the same only once a session ran, and until then still
    // describes the previous device.
    const QString number = copyDeviceString(device, "UniqueDeviceID");
    const bool refused = backupServiceVersion(device) >= 2.0;
    mEditsRefused.store(refused);
    gDontAllowRestoreOn40.store(refused);
    gOldestProtocolOnly.store(false);
    {
        std::lock_guard values(mDeviceValuesLock);
        mDeviceNumber = number;
        mDeviceName = copyDeviceString(device, "DeviceName");
        mDevicePhoneNumber = copyDeviceString(device, "PhoneNumber");
        mDeviceFirmwareVersion = copyDeviceString(device, "BuildVersion");
        mProductVersion = copyDeviceString(device, "ProductVersion");
        mDeviceClass = copyDeviceString(device, "DeviceClass");
        if (!number.isEmpty()) {
            UserDefaults::standard().setObject(number, QStringLiteral("LAST_CONNECTED_DEVICE"));
            VarnekLog("Device Number: %s", qUtf8Printable(number));
        }
        VarnekLog("Firmware Version: %s", qUtf8Printable(mDeviceFirmwareVersion));
        VarnekLog("Product Version: %s", qUtf8Printable(mProductVersion));
    }

    // 6. File connections; over Wi-Fi they need the secure channel's context.
    const bool secureContext = interface == kInterfaceWiFi && AFCConnectionSetSecureContext
        && AMDServiceConnectionGetSecureIOContext;
    result = AFCConnectionOpen(media, 0, &conn);
    if (result) {
        conn = nullptr;
        VarnekLog("AFCConnectionOpen: %d", result);
        return fail(result);
    }
    if (secureContext)
        AFCConnectionSetSecureContext(conn, AMDServiceConnectionGetSecureIOContext(media));
    if (afc2) {
        result = AFCConnectionOpen(whole, 0, &conn2);
        if (result) {
            conn2 = nullptr;
            VarnekLog("AFCConnectionOpen2: %d", result);
            return fail(result);
        }
        if (secureContext)
            AFCConnectionSetSecureContext(conn2, AMDServiceConnectionGetSecureIOContext(whole));
    }

    mAFCHandle = media;
    mAFCHandle2 = afc2 ? whole : nullptr;
    mConn = conn;
    mConn2 = conn2;
    mConnOpened = mConn2Opened = ++mConnectionGeneration;
    return 0;
}

int AppController::connectWithRetries(AMDeviceRef device, int tries)
{
    passReplyBoundToFramework();
    AMDError result = 0;
    for (int attempt = 1; attempt <= std::max(1, tries); ++attempt) {
        result = AMDeviceConnect(device);
        if (result == 0)
            break;
        // At quit no more tries: the main thread waits for mLock to close the connections.
        if (gBail.load() || !mDeviceThreads.sleepFor(deviceTimings().connectRetryMs.load()))
            break;
    }
    return result;
}

int AppController::StartSession(AMDeviceRef device)
{
    std::lock_guard lock(mLock);
    AMDeviceStopSession(device);
    AMDeviceDisconnect(device);
    AMDError result = connectWithRetries(device, deviceTimings().reconnectTries.load());
    if (result) {
        VarnekLog("AMDeviceConnect for reconnect: %d", result);
        return result;
    }
    result = AMDeviceStartSession(device);
    if (result)
        VarnekLog("QNDevStartSession failed: %d", result);
    return result;
}

void AppController::tryAgain()
{
    mErrorCode.store(0);
    // A pause on a timer rather than a sleep: the window stays responsive.
    onMainAfter(deviceTimings().tryAgainMs.load(), [this] { deviceStatusChanged(kStatusConnected); });
}

float AppController::iTunesVersion() const
{
    const auto info = PropertyList::fromFile(QStringLiteral("/Applications/iTunes.app/Contents/Info.plist"));
    if (!info)
        return 0;
    const QString version = info->toMap().value(QStringLiteral("CFBundleVersion")).toString();
    const QStringList parts = version.split(QLatin1Char('.'));
    const QString number = parts.size() >= 3 ? QStringLiteral("%1.%2").arg(parts[0], parts[1]) : version;
    return number.toFloat();
}

void AppController::showOSWarning()
{
    const float version = iTunesVersion();
    if (version >= 12.39f) {
        VarnekLog("showOSWarning but iTunes %f", double(version));
        return;
    }
    VarnekLog("showOSWarning and iTunes %f", double(version));
    if (mShownOSWarning)
        return;
    mShownOSWarning = true;
    if (mWindow)
        window()->showInformationPanel(
            tr("Unable to Connect"),
            tr("Quillon is not able to connect to a device. If this device is running iOS 10 or newer, quit Quillon and update to the latest iTunes."));
}

void AppController::aFewSecondsHaveGoneBySet()
{
    VarnekLog("aFewSecondsHaveGoneBySet");
    gAFewSecondsHaveGoneBy.store(true);
}

void AppController::aFewSecondsHaveGoneBySetOnMain()
{
    onMainAfter(deviceTimings().mediaAppSettleMs.load(), [this] { aFewSecondsHaveGoneBySet(); });
}

QString AppController::deviceClass() const
{
    std::lock_guard lock(mDeviceValuesLock);
    return mDeviceClass;
}

QString AppController::deviceFirmwareVersion() const
{
    std::lock_guard lock(mDeviceValuesLock);
    return mDeviceFirmwareVersion;
}

QString AppController::productVersion() const
{
    std::lock_guard lock(mDeviceValuesLock);
    return mProductVersion;
}

QVariantMap AppController::wakeupToken() const
{
    std::lock_guard lock(mDeviceValuesLock);
    return mWakeupToken;
}
