// Device discovery and choice: the framework's attach and detach notifications, the list of
// attached devices behind the device menu, and which device becomes the current one.

#include "device/AppController.h"

#include "device/DeviceTimings.h"
#include "device/FrameworkValues.h"
#include "device/MobileDeviceFramework.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "interfaces/FRWindowHub.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
constexpr int kDeviceUnusable = 4321;
}

void AppController::handleDeviceNotification(AMDeviceRef device, uint32_t message)
{
    VarnekLog("device_callback: code %d", int(message));
    if (message == kAMDeviceAttached) {
        mDeviceThreads.detach([this, device] { checkConnectionOnThread(device); });
        return;
    }
    if (message != kAMDeviceDetached)
        return;

    const int interface = interfaceForDev(device);
    if (interface == kInterfaceWiFi && device == dev() && connectedStatus() && mWindow
        && window()->opened() && !anotherMayTakeThePlaceOf(device)) {
        // A Wi-Fi device drops out briefly all the time: keep it, marked away. With another
        // device there to be shown, it is handled as gone instead: the window would otherwise
        // go on naming it as connected, with its lists, beside a device that is there.
        deviceStatusVacation(true);
        return;
    }
    if (interface == 0) {
        VarnekLog("device disconnect callback and device not in list, ignoring");
        return;
    }
    removeDevice(device);
    finishHandlingDisconnect(device);
    VarnekLog("device disconnect callback removing device");
}

int AppController::checkConnection(AMDeviceRef device)
{
    const bool useWifi = preferenceBool(QStringLiteral("USE_WIFI"));
    VarnekLog("Checking Connection");
    QString name;
    int interface = kInterfaceUSB;
    AMDError result = 0;
    {
        std::lock_guard lock(mLock);
        if (useWifi) {
            const int assertion = powerAssertionForDevice(device);
            if (assertion != 0 && assertion != kAMDNotPairedError) {
                VarnekLog("Could not do power assertion! Giving up.");
                return assertion;
            }
        }
        result = AMDeviceConnect(device);
        if (result == 0) {
            const AMDError session = AMDeviceStartSession(device);
            if (session) {
                VarnekLog("AMDeviceStartSession err in checkConnection %d", session);
                interface = kInterfaceUSB;
                result = session;
            } else {
                interface = deviceInterfaceType(device);
            }
            if (useWifi || interface == kInterfaceUSB)
                name = copyDeviceString(device, "DeviceName");
            if (!session)
                AMDeviceStopSession(device);
            AMDeviceDisconnect(device);
        }
    }
    VarnekLog("Connection %swork out.", name.isEmpty() ? "did not " : "did ");
    if (!name.isEmpty() && (useWifi || interface == kInterfaceUSB))
        return 0;
    return result ? result : kDeviceUnusable;
}

void AppController::checkConnectionOnThread(AMDeviceRef device)
{
    const int result = checkConnection(device);
    if (result == kAMDHostTooOldError)
        onMain([this] { showOSWarning(); });
    else if (result == 0) {
        const AttachedDeviceValues values = readAttachedDevice(device);
        onMain([this, device, values] { finishHandlingConnect(device, values); });
    }
}

AppController::AttachedDeviceValues AppController::readAttachedDevice(AMDeviceRef device)
{
    QString name;
    QString uid;
    QString identity;
    int interface = 0;
    bool hostTooOld = false;
    {
        std::lock_guard lock(mLock);
        if (AMDeviceConnect(device) == 0) {
            const AMDError session = AMDeviceStartSession(device);
            if (session == kAMDNotPairedError) {
                name = ConnectedDeviceEntry::kUnpairedName;
                uid = ConnectedDeviceEntry::kUnpairedUid;
                interface = kInterfaceUSB;
            } else if (session) {
                VarnekLog("AMDeviceStartSession err in addDevice %d", session);
                hostTooOld = session == kAMDHostTooOldError;
            } else {
                interface = deviceInterfaceType(device);
                name = copyDeviceString(device, "DeviceName");
                uid = copyDeviceString(device, "UniqueDeviceID");
                AMDeviceStopSession(device);
            }
            if (!uid.isEmpty())
                identity = deviceIdentity(device);
            AMDeviceDisconnect(device);
        }
    }
    return {name, uid, identity, interface, hostTooOld};
}

ConnectedDeviceEntry AppController::addDevice(AMDeviceRef device, const AttachedDeviceValues &values)
{
    if (values.hostTooOld)
        showOSWarning();
    if (values.name.isEmpty() || values.uid.isEmpty())
        return {};

    const int interface = values.interface;
    const QString &uid = values.uid;
    ConnectedDeviceEntry entry(values.name, uid, interface, device, values.identity);
    QList<ConnectedDeviceEntry> menu;
    {
        std::lock_guard lock(mConnectedDevicesLock);
        if (reachableStatus() && interface == interfaceType() && uid == connectedDeviceID()) {
            VarnekLog("device showed up, and it's the same UID and interface as the current one, ignore that");
            return {};
        }
        mConnectedDevices.removeIf([&](const ConnectedDeviceEntry &e) { return e.sameDevice(entry); });
        mConnectedDevices.append(entry);
        menu = mConnectedDevices;
    }
    if (mWindow)
        window()->updateDevicesMenuContents(menu);
    return entry;
}

void AppController::finishHandlingConnect(AMDeviceRef device, const AttachedDeviceValues &values)
{
    const ConnectedDeviceEntry entry = addDevice(device, values);
    if (entry.isNull())
        return;
    // What an earlier write left on it is put right now, whether it is shown or not.
    settleLeftoversSoon(entry.uid());
    const bool mayChoose = entry.interfaceType() == kInterfaceUSB || connectToThis(entry.uid());
    if (mWaitingForConnections.load())
        return; // the start-up choice decides

    if (connectedStatus()) {
        if (entry.interfaceType() == kInterfaceWiFi && wirelessDeviceOnVacation(entry.uid())) {
            wirelessDeviceCameBack(entry);
        } else if (mStatus.load() == kStatusAway && mayChoose && !(mWindow && window()->keepsDeviceThatLeft())) {
            // The Wi-Fi device shown is out of reach: a device that comes and may be chosen by
            // itself is there, and is shown in its place (the away one leaves the menu, as a
            // switch from it does).
            VarnekLog("A device that came takes the place of the Wi-Fi device that is away");
            switchToDevice(entry);
            return;
        }
        // A new device never replaces a reachable current one by itself.
        if (mWindow)
            window()->updateDevicesMenuSelection({});
        return;
    }
    if (mayChoose) {
        setDev(entry);
        deviceStatusChanged(kStatusConnected);
    }
}

void AppController::finishHandlingDisconnect(AMDeviceRef device)
{
    if (mWaitingForConnections.load())
        return;
    if (!device)
        device = dev();
    if (device && device == dev()) {
        // First the cancel, so the running session and the loads give up at their next
        // look; nothing below waits for what they hold (the manifest is dropped by a mark).
        cancelBackup();
        dropCachedBackupManifest();
        // The device is gone, but its connections still hold the framework's resources.
        closeConnections(false);
        setDev({});
        deviceStatusChanged(kStatusDisconnected);
        // It has left the list (a device that failed its set-up stays, and is not chosen
        // again by itself): another attached one is shown rather than nothing.
        if (interfaceForDev(device) == 0)
            chooseAnotherAttachedDevice();
    } else if (mWindow) {
        window()->updateDevicesMenuSelection({});
    }
}

bool AppController::anotherMayTakeThePlaceOf(AMDeviceRef device)
{
    // An Apply waiting for this device's restart, or edits queued for it, keep it shown.
    if (mWindow && window()->keepsDeviceThatLeft())
        return false;
    const QList<ConnectedDeviceEntry> attached = connectedDevices();
    // connectToThis takes the list lock itself: asked of the copy.
    return std::any_of(attached.begin(), attached.end(), [&](const ConnectedDeviceEntry &entry) {
        return entry.dev() != device && !entry.isUnpaired()
               && (entry.interfaceType() == kInterfaceUSB || connectToThis(entry.uid()));
    });
}

void AppController::chooseAnotherAttachedDevice()
{
    if (dev() || connectedStatus() || mWaitingForConnections.load() || !devicesConnected())
        return;
    if (mWindow && window()->keepsDeviceThatLeft())
        return;
    VarnekLog("The device shown has gone; choosing another attached one");
    switchToDevice({});
    // None of them may be chosen by itself (a Wi-Fi device not allowed, or one disconnected
    // by hand): the strip said one was about to be, and now says none is shown.
    if (!dev() && mWindow)
        window()->setStatusMessage(QCoreApplication::translate("AppController", "No Device Connected"), QStringLiteral("red"), QString());
}

bool AppController::devicesConnected() const
{
    std::lock_guard lock(mConnectedDevicesLock);
    return !mConnectedDevices.isEmpty();
}

QList<ConnectedDeviceEntry> AppController::connectedDevices() const
{
    std::lock_guard lock(mConnectedDevicesLock);
    return mConnectedDevices;
}

int AppController::interfaceForDev(AMDeviceRef device) const
{
    std::lock_guard lock(mConnectedDevicesLock);
    for (const ConnectedDeviceEntry &entry : mConnectedDevices)
        if (entry.dev() == device)
            return entry.interfaceType();
    return 0;
}

void AppController::removeDevice(AMDeviceRef device)
{
    QList<ConnectedDeviceEntry> menu;
    {
        std::lock_guard lock(mConnectedDevicesLock);
        const auto found = std::find_if(mConnectedDevices.begin(), mConnectedDevices.end(),
                                        [device](const auto &entry) { return entry.dev() == device; });
        if (found != mConnectedDevices.end())
            mConnectedDevices.erase(found);
        menu = mConnectedDevices;
    }
    if (mWindow)
        window()->updateDevicesMenuContents(menu);
}

void AppController::namePairedDevice(AMDeviceRef device, const QString &name, const QString &uid)
{
    if (!device || name.isEmpty() || uid.isEmpty())
        return;
    QList<ConnectedDeviceEntry> menu;
    {
        std::lock_guard lock(mConnectedDevicesLock);
        const auto found = std::find_if(mConnectedDevices.begin(), mConnectedDevices.end(), [device](const auto &entry) {
            return entry.dev() == device && entry.isUnpaired();
        });
        if (found == mConnectedDevices.end())
            return;
        *found = ConnectedDeviceEntry(name, uid, found->interfaceType(), device, found->identity());
        menu = mConnectedDevices;
    }
    if (mWindow) {
        window()->updateDevicesMenuContents(menu);
        window()->updateDevicesMenuSelection(ConnectedDeviceEntry());
    }
}

void AppController::removeWifiDevices()
{
    QList<ConnectedDeviceEntry> menu;
    {
        std::lock_guard lock(mConnectedDevicesLock);
        for (qsizetype i = mConnectedDevices.size() - 1; i >= 0; --i)
            if (mConnectedDevices.at(i).interfaceType() == kInterfaceWiFi)
                mConnectedDevices.removeAt(i);
        menu = mConnectedDevices;
    }
    if (mWindow)
        window()->updateDevicesMenuContents(menu);
}

void AppController::switchToDevice(const ConnectedDeviceEntry &requested)
{
    mWaitingForConnections.store(false);
    if (!requested.isNull()) {
        if (requested.uid() == connectedDeviceID() && requested.interfaceType() == interfaceType())
            return;
        if (mStatus.load() == kStatusAway)
            removeDevice(dev());
    }
    cancelBackup();
    dropCachedBackupManifest();
    if (dev() || connectedStatus()) {
        stopSizeThread();
        if (mWindow)
            window()->stopPhotosThread();
        closeConnections(false);
        deviceStatusChanged(kStatusDisconnected);
    }

    ConnectedDeviceEntry chosen = requested;
    if (chosen.isNull()) {
        QList<ConnectedDeviceEntry> candidates;
        {
            std::lock_guard lock(mConnectedDevicesLock);
            std::stable_sort(mConnectedDevices.begin(), mConnectedDevices.end(), usbFirst);
            candidates = mConnectedDevices;
        }
        // connectToThis takes gKnownDevicesLock and then the list lock itself, so the choice
        // works on a copy rather than inside the list lock.
        const QString last = UserDefaults::standard().stringForKey(QStringLiteral("LAST_CONNECTED_DEVICE"));
        auto pick = [&](auto &&accept) {
            for (const ConnectedDeviceEntry &entry : candidates)
                if (accept(entry))
                    return entry;
            return ConnectedDeviceEntry();
        };
        auto usb = [](const ConnectedDeviceEntry &e) { return e.interfaceType() == kInterfaceUSB; };
        auto wifi = [](const ConnectedDeviceEntry &e) { return e.interfaceType() == kInterfaceWiFi; };
        chosen = pick([&](const auto &e) { return usb(e) && e.uid() == last; });
        if (chosen.isNull())
            chosen = pick([&](const auto &e) { return usb(e) && e.uid() != last; });
        if (chosen.isNull())
            chosen = pick([&](const auto &e) { return wifi(e) && e.uid() == last && connectToThis(e.uid()); });
        if (chosen.isNull())
            chosen = pick([&](const auto &e) { return wifi(e) && connectToThis(e.uid()); });
    }
    if (chosen.isNull())
        return;
    setDev(chosen);
    deviceStatusChanged(kStatusConnected);
}

void AppController::setDev(const ConnectedDeviceEntry &entry)
{
    mDev.store(entry.isNull() ? nullptr : entry.dev());
    mInterfaceType.store(entry.isNull() ? 0 : entry.interfaceType());
    {
        std::lock_guard lock(mDeviceValuesLock);
        mDeviceNumber = entry.isNull() ? QString() : entry.uid();
    }
    if (mWindow)
        window()->updateDevicesMenuSelection(entry);
}
