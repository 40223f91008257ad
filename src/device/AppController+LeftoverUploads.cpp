// What earlier writes left on a device (DeviceTemporaries): each temporary was noted before it
// existed, and is settled at the device's next connection, or, in an app's container, when
// that container is next opened; and at once when the phone is back (settleLeftoversSoon). An
// item being made goes; an item stepped aside for its replacement goes back under its name
// when the replacement did not take place, else it goes.

#include "device/AppController.h"

#include "device/DevicePath.h"
#include "device/DeviceTemporaries.h"
#include "device/FileAccessSupport.h"
#include "device/MobileDeviceFramework.h"
#include "shell/VarnekLogger.h"

#include <utility>
#include <vector>

using FileAccess::utf8;

namespace {

enum class Presence { There, Missing, Unknown };

// Under mLock.
Presence presenceOf(AFCConnectionRef connection, const QString &path)
{
    if (!AFCFileInfoOpen)
        return Presence::Unknown;
    AFCDictionaryRef info = nullptr;
    const AFCError error = AFCFileInfoOpen(connection, utf8(path).constData(), &info);
    if (info && AFCKeyValueClose)
        AFCKeyValueClose(info);
    if (error == 0)
        return Presence::There;
    return error == kAFCObjectNotFoundError ? Presence::Missing : Presence::Unknown;
}

} // namespace

QString AppController::temporaryServiceOf(AFCConnectionRef connection) const
{
    if (connection && connection == mAppConn)
        return QLatin1String(DeviceTemporaries::kAppService) + mAppConnApp;
    if (connection && connection == mConn2)
        return QLatin1String(DeviceTemporaries::kWholeService);
    return QLatin1String(DeviceTemporaries::kMediaService);
}

namespace {

// One request of a settling, under mLock: refused (kFileNoConnection) once the connection it
// is for closed or is not its phone's any more.
template <typename Request>
AFCError askOnce(AppController &controller, AFCConnectionRef connection, Request request)
{
    std::lock_guard lock(controller.mLock);
    if (!FileAccess::mayWrite(controller, "Settle what an earlier write left") || !controller.connectionIsOpen(connection))
        return AppController::kFileNoConnection;
    return request();
}

// Removes `top` and everything below it, a request at a time (a folder being made may hold
// thousands of items; the lock is let go between them). Not there is as good as removed.
// Deep folders are walked without recursion.
AFCError removeTree(AppController &controller, AFCConnectionRef connection, const QString &top)
{
    struct Folder
    {
        QString path;
        QStringList left; // its items not yet removed
    };
    std::vector<Folder> open;
    QString next = top;
    for (;;) {
        if (!next.isEmpty()) {
            const QString path = std::exchange(next, QString());
            const AFCError removed = askOnce(controller, connection, [&] {
                return AFCRemovePath(connection, utf8(path).constData());
            });
            if (removed != 0 && removed != kAFCObjectNotFoundError) {
                // A folder with items in it: emptied first.
                QStringList names;
                const AFCError listed = askOnce(controller, connection, [&] {
                    return FileAccess::listDeviceFolder(connection, path, names);
                });
                if (listed)
                    return removed;
                open.push_back({path, names});
            }
        } else if (open.empty()) {
            return 0;
        } else if (!open.back().left.isEmpty()) {
            next = DevicePath::join(open.back().path, open.back().left.takeLast());
        } else {
            const QString path = open.back().path;
            open.pop_back();
            const AFCError removed = askOnce(controller, connection, [&] {
                return AFCRemovePath(connection, utf8(path).constData());
            });
            if (removed != 0 && removed != kAFCObjectNotFoundError)
                return removed;
        }
    }
}

// An item stepped aside: back under its name, or left to be removed (true). False when it
// stays as it is, noted, for another time.
bool settleAside(AppController &controller, AFCConnectionRef connection, const DeviceTemporaries::Entry &entry,
                 bool &removeIt)
{
    removeIt = false;
    // One hold of the lock: what is looked at is what the step acts on.
    std::lock_guard lock(controller.mLock);
    if (!FileAccess::mayWrite(controller, "Put back an item left aside") || !controller.connectionIsOpen(connection))
        return false;
    const Presence aside = presenceOf(connection, entry.path);
    if (aside == Presence::Missing)
        return true; // never moved aside, or settled already
    if (aside == Presence::Unknown)
        return false;
    // Whether the replacement took its place: it left the name it waited under, or (where
    // none) the name the old item stepped away from is taken again.
    const Presence decides = presenceOf(connection, entry.replacedBy.isEmpty() ? entry.standsFor : entry.replacedBy);
    if (decides == Presence::Unknown)
        return false;
    const bool replaced = entry.replacedBy.isEmpty() ? decides == Presence::There : decides == Presence::Missing;
    if (replaced) {
        removeIt = true;
        return true;
    }
    // Nothing is put over an item that took the name meanwhile.
    if (presenceOf(connection, entry.standsFor) != Presence::Missing)
        return false;
    const AFCError back = AFCRenamePath(connection, utf8(entry.path).constData(), utf8(entry.standsFor).constData());
    if (back) {
        VarnekLog("Could not put back %s under its name: %d", qUtf8Printable(entry.standsFor), back);
        return false;
    }
    VarnekLog("Put back %s, left aside by an earlier write", qUtf8Printable(entry.standsFor));
    return true;
}

} // namespace

void AppController::removeLeftoverUploads(const QString &appId)
{
    // The connection the settling is for: once it is another (a switch, an unplug), the rest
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
        AFCConnectionRef connection = nullptr;
        {
            std::lock_guard lock(mLock);
            if (!FileAccess::mayWrite(*this, "Settle what an earlier write left"))
                return;
            if (!appId.isEmpty())
                connection = entry.service == wanted && mAppConn && mAppConnApp == appId ? mAppConn : nullptr;
            else if (entry.service == QLatin1String(DeviceTemporaries::kMediaService))
                connection = mConn;
            else if (entry.service == QLatin1String(DeviceTemporaries::kWholeService))
                connection = mConn2;
            if (!connection || !connectionIsOpen(connection))
                continue;
        }
        bool removeIt = !entry.steppedAside();
        if (entry.steppedAside() && !settleAside(*this, connection, entry, removeIt)) {
            DeviceTemporaries::end(entry, false);
            continue;
        }
        if (!removeIt) {
            DeviceTemporaries::end(entry, true);
            continue;
        }
        const AFCError removed = removeTree(*this, connection, entry.path);
        if (removed == 0)
            VarnekLog("Removed what an earlier write left: %s", qUtf8Printable(entry.path));
        // Any other answer is tried again next time.
        DeviceTemporaries::end(entry, removed == 0);
    }
}

void AppController::settleLeftoversSoon(const QString &phone)
{
    // A connection still being set up settles everything left once it is open: whatever this
    // finds not open yet, the set-up's own settling sees.
    if (phone.isEmpty() || connectedDeviceID() != phone)
        return;
    // One settling at a time is enough: it looks at everything left when it begins.
    if (mLeftoversSettling.exchange(true))
        return;
    const bool started = runOnDeviceWorker([this] {
        mLeftoversSettling.store(false);
        settleLeftoversNow();
    });
    if (!started)
        mLeftoversSettling.store(false);
}

void AppController::settleLeftoversNow()
{
    removeLeftoverUploads();
    const QString app = currentAppID();
    if (!app.isEmpty())
        removeLeftoverUploads(app);
}
