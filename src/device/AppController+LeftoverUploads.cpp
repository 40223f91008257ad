// The upload temporaries a killed run left on a device: each was noted before it existed
// (DeviceTemporaries), and goes at the device's next connection, or, in an app's container,
// when that container is next opened.

#include "device/AppController.h"

#include "device/DeviceTemporaries.h"
#include "device/FileAccessSupport.h"
#include "device/MobileDeviceFramework.h"
#include "shell/VarnekLogger.h"

QString AppController::temporaryServiceOf(AFCConnectionRef connection) const
{
    if (connection && connection == mAppConn)
        return QLatin1String(DeviceTemporaries::kAppService) + currentAppID();
    if (connection && connection == mConn2)
        return QLatin1String(DeviceTemporaries::kWholeService);
    return QLatin1String(DeviceTemporaries::kMediaService);
}

void AppController::removeLeftoverUploads(const QString &appId)
{
    // The connection the removals are for: once it is another (a switch, an unplug), the rest
    // are that phone's names on no phone of theirs, and wait for its next connection.
    AskedFor asked;
    asked.device = deviceInstance();
    asked.phone = connectedDeviceID();
    const QString device = asked.phone;
    if (device.isEmpty())
        return;
    const FileAccess::PinnedTo pin(asked);
    const QString wanted = QLatin1String(DeviceTemporaries::kAppService) + appId;
    for (const DeviceTemporaries::Entry &entry : DeviceTemporaries::leftBehind(device)) {
        std::lock_guard lock(mLock);
        if (!FileAccess::mayWrite(*this, "Remove an upload left unfinished"))
            return;
        AFCConnectionRef connection = nullptr;
        if (!appId.isEmpty())
            connection = entry.service == wanted && currentAppID() == appId ? mAppConn : nullptr;
        else if (entry.service == QLatin1String(DeviceTemporaries::kMediaService))
            connection = mConn;
        else if (entry.service == QLatin1String(DeviceTemporaries::kWholeService))
            connection = mConn2;
        if (!connection || !connectionIsOpen(connection))
            continue;
        const AFCError removed = AFCRemovePath(connection, FileAccess::utf8(entry.path).constData());
        if (removed == 0)
            VarnekLog("Removed an upload left unfinished by an earlier run: %s", qUtf8Printable(entry.path));
        // Not there any more is as good as removed; any other answer is tried again next time.
        DeviceTemporaries::end(entry, removed == 0 || removed == kAFCObjectNotFoundError);
    }
}
