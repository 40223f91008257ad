// What earlier writes left on a phone (DeviceTemporaries): each temporary was noted before it
// existed, and the phone's journal is settled whenever it connects, shown or not, and again
// when a write of this run ends without settling its own (settleLeftoversSoon). The settling
// opens connections of its own to the phone, one for each area the journal names (the media
// area, the whole filesystem, each app's container): nothing waits for the person to choose
// the phone or the app, and the person's own connections and choices are never touched.
// An item being made goes; an item stepped aside goes back under its name unless its
// replacement was recorded as in place (or, cut between a step and its record, is found in
// place), else it goes.

#include "device/AppController.h"

#include "device/ConnectedDeviceEntry.h"
#include "device/DevicePath.h"
#include "device/DeviceTemporaries.h"
#include "device/FileAccessSupport.h"
#include "device/FrameworkValues.h"
#include "device/MobileDeviceFramework.h"
#include "shell/VarnekLogger.h"

#include <plist/plist.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

using FileAccess::utf8;

QString AppController::temporaryServiceOf(AFCConnectionRef connection) const
{
    if (connection && connection == mAppConn)
        return QLatin1String(DeviceTemporaries::kAppService) + mAppConnApp;
    if (connection && connection == mConn2)
        return QLatin1String(DeviceTemporaries::kWholeService);
    return QLatin1String(DeviceTemporaries::kMediaService);
}

namespace {

enum class Presence { There, Missing, Unknown };

struct Found
{
    Presence presence = Presence::Unknown;
    qint64 size = -1;
};

Found look(AFCConnectionRef connection, const QString &path)
{
    if (!AFCFileInfoOpen)
        return {};
    AFCDictionaryRef info = nullptr;
    const AFCError error = AFCFileInfoOpen(connection, utf8(path).constData(), &info);
    if (error || !info) {
        if (info && AFCKeyValueClose)
            AFCKeyValueClose(info);
        return {error == kAFCObjectNotFoundError ? Presence::Missing : Presence::Unknown};
    }
    Found found{Presence::There};
    for (;;) {
        char *name = nullptr;
        char *text = nullptr;
        if (!AFCKeyValueRead || AFCKeyValueRead(info, &name, &text) || !name || !text)
            break;
        if (std::strcmp(name, "st_size") == 0)
            found.size = QByteArray(text).toLongLong();
    }
    if (AFCKeyValueClose)
        AFCKeyValueClose(info);
    return found;
}

// One settling at a time for a phone: a settling asked meanwhile runs after it (it may find
// what the first one's write left since).
std::mutex gSettlingLock;
std::condition_variable gSettlingEnded;
std::set<QString> gSettling; // guarded by gSettlingLock

class SettlingOf
{
public:
    explicit SettlingOf(const QString &phone) : mPhone(phone)
    {
        std::unique_lock lock(gSettlingLock);
        gSettlingEnded.wait(lock, [&] { return !gSettling.contains(phone); });
        gSettling.insert(phone);
    }
    ~SettlingOf()
    {
        {
            std::lock_guard lock(gSettlingLock);
            gSettling.erase(mPhone);
        }
        gSettlingEnded.notify_all();
    }
    SettlingOf(const SettlingOf &) = delete;
    SettlingOf &operator=(const SettlingOf &) = delete;

private:
    QString mPhone;
};

// The settling's own connections to one phone, one for each area, opened when first needed.
// The framework's calls on the phone itself are made under the controller's device lock (as
// every such call is); the file requests on these connections are not: they are no one else's.
class OwnConnections
{
public:
    OwnConnections(AppController &controller, AMDeviceRef device) : mController(controller), mDevice(device) {}
    ~OwnConnections()
    {
        for (auto &[service, connection] : mOpen) {
            if (connection)
                AFCConnectionClose(connection);
        }
        if (!mSession)
            return;
        std::lock_guard lock(mController.mLock);
        // The phone shown keeps the session its connections were made in.
        if (mController.dev() != mDevice) {
            AMDeviceStopSession(mDevice);
            AMDeviceDisconnect(mDevice);
        }
    }
    OwnConnections(const OwnConnections &) = delete;
    OwnConnections &operator=(const OwnConnections &) = delete;

    // Null when the area cannot be reached now (the entries wait for another connection).
    AFCConnectionRef to(const QString &service)
    {
        if (auto it = mOpen.find(service); it != mOpen.end())
            return it->second;
        AFCConnectionRef &connection = mOpen[service];
        std::lock_guard lock(mController.mLock);
        if (!mSession) {
            if (const int error = mController.StartSession(mDevice)) {
                VarnekLog("Settling what an earlier write left: no session: %d", error);
                return nullptr;
            }
            mSession = true;
            mWiFi = deviceInterfaceType(mDevice) == AppController::kInterfaceWiFi;
        }
        ServiceConnectionRef opened = nullptr;
        AMDError result = 0;
        auto start = [&](const char *name) {
            return mWiFi && AMDeviceSecureStartService ? AMDeviceSecureStartService(mDevice, name, nullptr, &opened)
                                                      : AMDeviceStartService(mDevice, name, &opened);
        };
        if (service == QLatin1String(DeviceTemporaries::kMediaService)) {
            result = start(kAMDFileService);
        } else if (service == QLatin1String(DeviceTemporaries::kWholeService)) {
            result = start(kAMDWholeFileSystemService);
        } else if (service.startsWith(QLatin1String(DeviceTemporaries::kAppService)) && AMDeviceStartHouseArrestService) {
            const QByteArray app = service.mid(int(std::strlen(DeviceTemporaries::kAppService))).toUtf8();
            // The whole container where the phone lends it, else its Documents (where a
            // container lent so was written).
            for (const char *command : {"VendContainer", "VendDocuments"}) {
                plist_t options = plist_new_dict();
                plist_dict_set_item(options, "Command", plist_new_string(command));
                result = AMDeviceStartHouseArrestService(mDevice, app.constData(), options, &opened);
                plist_free(options);
                if (!result && opened)
                    break;
                if (opened && AMDServiceConnectionInvalidate)
                    AMDServiceConnectionInvalidate(opened);
                opened = nullptr;
            }
        }
        if (result || !opened) {
            VarnekLog("Settling what an earlier write left: %s not reached: %d", qUtf8Printable(service), result);
            if (opened && AMDServiceConnectionInvalidate)
                AMDServiceConnectionInvalidate(opened);
            return nullptr;
        }
        if (AFCConnectionOpen(opened, 0, &connection) || !connection) {
            connection = nullptr;
            if (AMDServiceConnectionInvalidate)
                AMDServiceConnectionInvalidate(opened);
            return nullptr;
        }
        if (AFCConnectionSetSecureContext && AMDServiceConnectionGetSecureIOContext) {
            if (AMDSecureIOContextRef context = AMDServiceConnectionGetSecureIOContext(opened))
                AFCConnectionSetSecureContext(connection, context);
        }
        return connection;
    }

private:
    AppController &mController;
    AMDeviceRef mDevice;
    bool mSession = false;
    bool mWiFi = false;
    std::map<QString, AFCConnectionRef> mOpen;
};

// Removes `top` and everything below it, a request at a time. Not there is as good as
// removed. Deep folders are walked without recursion.
AFCError removeTree(AFCConnectionRef connection, const QString &top)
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
            const AFCError removed = AFCRemovePath(connection, utf8(path).constData());
            if (removed != 0 && removed != kAFCObjectNotFoundError) {
                // A folder with items in it: emptied first.
                QStringList names;
                if (FileAccess::listDeviceFolder(connection, path, names))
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
            const AFCError removed = AFCRemovePath(connection, utf8(path).constData());
            if (removed != 0 && removed != kAFCObjectNotFoundError)
                return removed;
        }
    }
}

// A database's shared-memory index is made again from its log by whoever opens it next.
bool isIndex(const QString &path)
{
    return path.endsWith(QLatin1String("-shm"));
}

// An item stepped aside: back under its name, or left to be removed (true). False when it
// stays as it is, noted, for another time.
bool settleAside(AFCConnectionRef connection, const DeviceTemporaries::Entry &entry, bool &removeIt)
{
    removeIt = false;
    const Found aside = look(connection, entry.path);
    if (aside.presence == Presence::Missing)
        return true; // never moved aside, or settled already
    if (aside.presence == Presence::Unknown)
        return false;
    bool replaced = entry.reached >= DeviceTemporaries::kReplaced;
    if (!replaced) {
        // Cut between the replacement's rename and its record (or noted by an earlier
        // version): the item that was to take the name tells, having left its own.
        const Found decides = look(connection, entry.replacedBy.isEmpty() ? entry.standsFor : entry.replacedBy);
        if (decides.presence == Presence::Unknown)
            return false;
        replaced = entry.replacedBy.isEmpty() ? decides.presence == Presence::There : decides.presence == Presence::Missing;
    }
    if (replaced) {
        removeIt = true;
        return true;
    }
    const Found now = look(connection, entry.standsFor);
    if (now.presence == Presence::Unknown)
        return false;
    if (now.presence == Presence::There) {
        if (isIndex(entry.standsFor)) {
            // The phone made its index anew meanwhile: it is rebuilt from the log, ours goes.
            removeIt = true;
            return true;
        }
        // A database's log the phone made anew while ours stood aside, nothing written in it
        // yet: ours (with the rows the database does not hold) takes its place. Anything else
        // that took the name is never put over.
        if (now.size != 0 || !entry.standsFor.endsWith(QLatin1String("-wal")))
            return false;
        if (const AFCError removed = AFCRemovePath(connection, utf8(entry.standsFor).constData());
            removed && removed != kAFCObjectNotFoundError)
            return false;
    }
    const AFCError back = AFCRenamePath(connection, utf8(entry.path).constData(), utf8(entry.standsFor).constData());
    if (back) {
        VarnekLog("Could not put back %s under its name: %d", qUtf8Printable(entry.standsFor), back);
        return false;
    }
    VarnekLog("Put back %s, left aside by an earlier write", qUtf8Printable(entry.standsFor));
    return true;
}

// Whether an item stepped aside still waits on `entry` (an item being made) to tell whether
// its replacement took place.
bool awaited(const QList<DeviceTemporaries::Entry> &left, const DeviceTemporaries::Entry &entry)
{
    for (const DeviceTemporaries::Entry &each : left)
        if (each.steppedAside() && each.service == entry.service && each.replacedBy == entry.path)
            return true;
    return false;
}

void settlePhone(AppController &controller, AMDeviceRef device, const QString &phone)
{
    const SettlingOf one(phone);
    QList<DeviceTemporaries::Entry> left = DeviceTemporaries::leftBehind(phone);
    if (left.isEmpty())
        return; // nothing asked of the phone
    // Items stepped aside first: an item being made may tell whether a replacement took place.
    std::stable_partition(left.begin(), left.end(), [](const DeviceTemporaries::Entry &e) { return e.steppedAside(); });
    OwnConnections connections(controller, device);
    QList<DeviceTemporaries::Entry> open = left;
    for (const DeviceTemporaries::Entry &entry : left) {
        const AFCConnectionRef connection = connections.to(entry.service);
        if (!connection || (!entry.steppedAside() && awaited(open, entry))) {
            DeviceTemporaries::end(entry, false);
            continue;
        }
        bool removeIt = !entry.steppedAside();
        if (entry.steppedAside() && !settleAside(connection, entry, removeIt)) {
            DeviceTemporaries::end(entry, false);
            continue;
        }
        AFCError removed = 0;
        if (removeIt) {
            removed = removeTree(connection, entry.path);
            if (removed == 0)
                VarnekLog("Removed what an earlier write left: %s", qUtf8Printable(entry.path));
        }
        // Any other answer is tried again next time.
        DeviceTemporaries::end(entry, removed == 0);
        if (removed == 0)
            open.removeOne(entry);
    }
}

} // namespace

void AppController::removeLeftoverUploads(const QString &)
{
    const QString phone = connectedDeviceID();
    const AMDeviceRef device = dev();
    if (!phone.isEmpty() && device)
        settlePhone(*this, device, phone);
}

void AppController::settleLeftoversSoon(const QString &phone)
{
    if (phone.isEmpty())
        return;
    AMDeviceRef device = connectedDeviceID() == phone ? dev() : nullptr;
    if (!device) {
        for (const ConnectedDeviceEntry &attached : connectedDevices())
            if (attached.uid() == phone && !attached.isUnpaired())
                device = attached.dev();
    }
    // Not attached: its next connection settles it.
    if (!device)
        return;
    runOnDeviceWorker([this, device, phone] { settlePhone(*this, device, phone); });
}

void AppController::settleLeftoversNow()
{
    removeLeftoverUploads();
}
