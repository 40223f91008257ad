#include "AppController.h"

#include "archive/QNArchive.h"
#include "device/FolderSizer.h"
#include "media/CameraLink.h"
#include "device/MobileDeviceFramework.h"
#include "device/MobileDeviceRunLoopSource.h"
#include "interfaces/FRWindowHub.h"
#include "shell/DeviceTempFolder.h"
#include "shell/VarnekLogger.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QObject>

std::atomic<AppController *> gSharedAppController{nullptr};
std::mutex gCredentialsLock;
QVariantMap gCredentials;
std::mutex gExportLock;
WatchedLock<std::mutex> gKnownDevicesLock("gKnownDevicesLock", MainThreadUse::ShortHold);
std::atomic<bool> gBail{false};

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("AppController", text);
}

} // namespace

AppController::AppController()
{
    gSharedAppController.store(this);
    observeArchiveEdits();
}

AppController::~AppController()
{
    AppController *self = this;
    gSharedAppController.compare_exchange_strong(self, nullptr);
    // A device set-up still running would link the camera again after the release below,
    // and that link's notices would reach this controller once it is gone: the workers end
    // first (stopping them again as the member goes is harmless).
    mDeviceThreads.stop();
    // No camera notice may reach this controller once it is gone.
    CameraLink::release(*this);
    // The size worker may be walking this controller's device.
    FolderSizer::shutdown();
    // The copies of the last phone's files go with the controller that fetched them.
    DeviceTempFolder::endAll();
}

void AppController::awakeFromNib()
{
    altRowTitle = tr("Alternating Row Backgrounds");
    includeHeadersTitle = tr("Include Header and Footer");
    monochromeTitle = tr("Monochrome Message Bubbles");
    monochromeText = tr("Select this option for black and white printers.");
    optionsOkTitle = tr("OK");
    saveAsText = tr("Save Messages As:");
    saveAttachmentsTitle = tr("Save Media Items As Separate Files");

    // Entries that are not dictionaries with a uid are skipped: a damaged default never
    // stops start-up. No other thread exists yet.
    setMKnownDevices(KnownDeviceRecord::loadFromDefaults());
}

void AppController::setupiPhone()
{
    UserDefaults::standard().setBool(true, QStringLiteral("PRINT_SELECTION"));
    resetState();
    mBufferSize = kTransferBufferSize;
    // Left uninitialised: zeroing it would make the whole megabyte resident while Quillon idles.
    mBuffer = std::make_unique_for_overwrite<char[]>(mBufferSize);
    gSharedAppController.store(this);

    moveMDatasToFiles();
    loadBackupsOnThread();
    loadDBsOnThread();
}

void AppController::resetState()
{
    {
        // The one-time set-up, before any thread of the controller's: nothing else holds the
        // device lock, and the main thread only ever tries it.
        std::unique_lock lock(mLock, std::try_to_lock);
        Q_ASSERT(lock.owns_lock());
        mBackupDBs.takeAll();
        mConn = mConn2 = mAppConn = nullptr;
        mAFCHandle = mAFCHandle2 = mAppAFCHandle = nullptr;
        mPaths.clear();
        mLoadedPaths.clear();
        mLoadedPathAttributes.clear();
        ++mListingGeneration;
    }
    {
        std::lock_guard lock(mConnectedDevicesLock);
        mConnectedDevices.clear();
    }
    {
        std::lock_guard lock(gCredentialsLock);
        gCredentials.clear();
    }
    {
        std::lock_guard lock(mDeviceValuesLock);
        mDeviceName.clear();
        mDeviceClass.clear();
        mDeviceNumber.clear();
        mDevicePhoneNumber.clear();
        mDeviceFirmwareVersion.clear();
        mProductVersion.clear();
    }
    mAFCFree.store(0);
    mAFC2Free.store(0);
    mDev.store(nullptr);
    mInterfaceType.store(kInterfaceNone);
    mStatus.store(kStatusNone);
    mDeviceInstance.store(0);
    mErrorCode.store(0);
    mAfc2.store(false);
    mBackupPassword.clear();
    mDerivedKey.clear();
    mShowMessage.store(true);
    mWaitingForConnections.store(false);
    mWaitingForMediaApplication.store(false);
    mCreatedAMRDB.clear();
    mCreatedNotesDB.clear();
}

void AppController::bindDeviceFramework()
{
    if (!bindMobileDeviceFramework())
        VarnekLog("Device framework not available (%s)", qUtf8Printable(missingMobileDeviceEntryPoint()));
}

void AppController::closeConnections(bool quitting)
{
    Q_UNUSED(quitting);
    VarnekLog("closeConnections");
    // From now on nothing new is asked of this device; a transfer holding mLock for a whole
    // file is asked to end after its current buffer, until its connections are closed.
    auto abort = std::make_shared<TransferAbort>(mTransferAbort);
    const AMDeviceRef device = mDev.exchange(nullptr);
    mInterfaceType.store(kInterfaceNone);
    underDeviceLockSoon([this, abort, device] {
        for (AFCConnectionRef *connection : {&mConn, &mConn2}) {
            if (*connection) {
                VarnekLog("before AFCConnectionClose");
                const AFCError result = AFCConnectionClose ? AFCConnectionClose(*connection) : 0;
                VarnekLog("after AFCConnectionClose");
                if (result)
                    VarnekLog("AFCConnectionClose: %d", result);
                *connection = nullptr;
            }
        }
        // The file connections took their service connections over and closed them too.
        if (!mConn)
            mAFCHandle = nullptr;
        if (!mConn2)
            mAFCHandle2 = nullptr;
        if (device) {
            VarnekLog("before AMDeviceDisconnect");
            const AMDError result = AMDeviceDisconnect ? AMDeviceDisconnect(device) : 0;
            VarnekLog("after AMDeviceDisconnect");
            if (result)
                VarnekLog("AMDeviceDisconnect: %d", result);
        }
    });
}

void AppController::underDeviceLockSoon(std::function<void()> work)
{
    if (mLock.runOrPutOff(std::move(work)))
        return;
    // A listing lets go after its request in flight, a transfer after its buffer; should no
    // other thread want the device meanwhile, this one takes it for the put-off work.
    VarnekLog("the device is busy: its connections close once it lets go");
    mDeviceThreads.detach([this] { std::lock_guard lock(mLock); });
}

QString AppController::connectedDeviceID() const
{
    std::lock_guard lock(mDeviceValuesLock);
    return mDeviceNumber;
}

QString AppController::deviceName() const
{
    std::lock_guard lock(mDeviceValuesLock);
    return mDeviceName;
}

QString AppController::devicePhoneNumber() const
{
    std::lock_guard lock(mDeviceValuesLock);
    return mDevicePhoneNumber;
}

QList<KnownDeviceRecord> AppController::mKnownDevicesCopy() const
{
    std::lock_guard lock(gKnownDevicesLock);
    return mKnownDevices;
}

void AppController::setMKnownDevices(const QList<KnownDeviceRecord> &records)
{
    std::lock_guard lock(gKnownDevicesLock);
    mKnownDevices = records;
}

QList<AppController::SortDescriptor> AppController::alphaSort() const
{
    return {SortDescriptor{QStringLiteral("displayname"), true, true}};
}
