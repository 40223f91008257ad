// The camera link (media/CameraLink.h) over the framework's optional camera entry points.

#include "media/CameraLink.h"

#include "device/AppController.h"
#include "device/DevicePath.h"
#include "device/FileAccessSupport.h"
#include "device/MobileDeviceFramework.h"
#include "media/FRPhotoInfo.h"
#include "platform/MainThread.h"
#include "platform/PlistString.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QThread>

#include <cstdlib>
#include <cstring>

std::atomic<int> gNumMissed{0};
std::atomic<int> CameraLink::refreshDelayMs{500};
std::atomic<int> CameraLink::deleteWaitMs{15000};

namespace {

// The camera entry points, looked up in the device library on first use: all or none.
struct CameraEntryPoints
{
#define QUILLON_CAMERA_MEMBER(name) name##_f *name = nullptr;
    MOBILEDEVICE_CAMERA_ENTRY_POINTS(QUILLON_CAMERA_MEMBER)
#undef QUILLON_CAMERA_MEMBER
    bool bound = false;
    AMDRunLoopSourcePerform_f *boundWith = nullptr; // the binding they were looked up in
};

// Looked up again whenever the framework was bound anew (another library file), so camera
// notices come through the run-loop source the program pumps.
CameraEntryPoints ic()
{
    static std::mutex mutex;
    static CameraEntryPoints points;
    std::lock_guard lock(mutex);
    if (points.boundWith != AMDRunLoopSourcePerform || !points.boundWith) {
        CameraEntryPoints p;
        bool all = AMDRunLoopSourcePerform != nullptr;
#define QUILLON_CAMERA_BIND(name)                                                                                  \
    p.name = all ? reinterpret_cast<name##_f *>(LoadProcPointer(#name)) : nullptr;                               \
    all = all && p.name;
        MOBILEDEVICE_CAMERA_ENTRY_POINTS(QUILLON_CAMERA_BIND)
#undef QUILLON_CAMERA_BIND
        p.bound = all;
        p.boundWith = AMDRunLoopSourcePerform;
        points = p;
    }
    return points;
}

std::mutex gLinksMutex;
QHash<AppController *, CameraLink *> &links()
{
    static QHash<AppController *, CameraLink *> all;
    return all;
}

QString stringOf(plist_t node)
{
    return QString::fromStdString(plistStringValue(node));
}

QString nameOf(ICCameraRef camera)
{
    char *name = camera && ic().bound ? ic().ICCameraCopyName(camera) : nullptr;
    const QString text = name ? QString::fromUtf8(name) : QString();
    std::free(name);
    return text;
}

QStringList capabilitiesOf(ICCameraRef camera)
{
    QStringList capabilities;
    if (plist_t list = ic().ICCameraCopyCapabilities(camera)) {
        if (plist_get_node_type(list) == PLIST_ARRAY) {
            for (uint32_t i = 0; i < plist_array_get_size(list); ++i)
                capabilities << stringOf(plist_array_get_item(list, i));
        }
        plist_free(list);
    }
    return capabilities;
}

// The notices of the browser, on the main thread.
void cameraNotice(const ICCameraNotice *notice, ICBrowserRef browser, void *context)
{
    auto *link = static_cast<CameraLink *>(context);
    if (!notice || !link || browser != link->browser())
        return;
    const QString item = notice->item ? QString::fromUtf8(notice->item) : QString();
    switch (notice->kind) {
    case kICCameraAdded:
        link->deviceBrowserDidAddDevice(notice->camera, notice->moreComing != 0);
        break;
    case kICCameraRemoved:
        link->didRemoveDevice(notice->camera);
        break;
    case kICCameraReady:
        link->deviceDidBecomeReady(notice->camera);
        break;
    case kICCameraItemAdded:
        link->cameraDeviceDidAddItem(notice->camera, item);
        break;
    case kICCameraItemRemoved:
        link->cameraDeviceDidRemoveItem(notice->camera, item);
        break;
    default:
        break;
    }
}

struct MediaFile
{
    QString name;
    QString path;       // concatenatePath of the item, matched against the catalogue
    QString cameraPath; // the item as the camera names it, for its deletion and notices
};

QList<MediaFile> mediaFilesOf(ICCameraRef camera)
{
    QList<MediaFile> files;
    plist_t list = ic().ICCameraCopyMediaFiles(camera);
    if (!list)
        return files;
    if (plist_get_node_type(list) == PLIST_ARRAY) {
        const uint32_t count = plist_array_get_size(list);
        for (uint32_t i = 0; i < count; ++i) {
            plist_t entry = plist_array_get_item(list, i);
            if (!entry || plist_get_node_type(entry) != PLIST_DICT)
                continue;
            const QString name = stringOf(plist_dict_get_item(entry, "Name"));
            if (name.isEmpty())
                continue;
            QStringList folders;
            plist_t foldersNode = plist_dict_get_item(entry, "Folders");
            if (foldersNode && plist_get_node_type(foldersNode) == PLIST_ARRAY) {
                for (uint32_t f = 0; f < plist_array_get_size(foldersNode); ++f)
                    folders << stringOf(plist_array_get_item(foldersNode, f));
            }
            const QString cameraPath = (QStringList(folders) << name).join(QLatin1Char('/'));
            files.append({name, CameraLink::concatenatePath(folders, name), cameraPath});
        }
    }
    plist_free(list);
    return files;
}

// Whether `path` is the last whole components of `origFile`: "100APPLE/IMG_1.JPG" is one of
// "DCIM/100APPLE/IMG_1.JPG", but "APPLE/IMG_1.JPG" and "" are not.
bool isComponentSuffix(const QString &path, const QString &origFile)
{
    if (path.isEmpty() || !origFile.endsWith(path))
        return false;
    return origFile.size() == path.size() || origFile.at(origFile.size() - path.size() - 1) == QLatin1Char('/');
}

QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// --- The link --------------------------------------------------------------------------------------

CameraLink &CameraLink::of(AppController &controller)
{
    std::lock_guard lock(gLinksMutex);
    CameraLink *&link = links()[&controller];
    if (!link)
        link = new CameraLink(controller);
    return *link;
}

void CameraLink::release(AppController &controller)
{
    CameraLink *link = nullptr;
    {
        std::lock_guard lock(gLinksMutex);
        link = links().take(&controller);
    }
    delete link;
}

CameraLink::CameraLink(AppController &controller) : mController(controller), mContext(std::make_unique<QObject>())
{
    // Made by whichever thread asked first; its delayed calls run on the main thread.
    if (QCoreApplication *app = QCoreApplication::instance())
        mContext->moveToThread(app->thread());
}

CameraLink::~CameraLink()
{
    mWanted.store(false);
    // A browser still being released may deliver a notice to this link until its release
    // has begun: the link outlives them all. The current browser is then released here.
    mReleases.stop();
    doDisconnect();
}

void CameraLink::connect()
{
    mWanted.store(true);
    // Dropped with the link: mContext goes when it does.
    MainThread::performAfterDelay(0, [this] { doConnect(); }, mContext.get());
}

void CameraLink::disconnect()
{
    mWanted.store(false);
    mCameraReady.store(false);
    MainThread::performAfterDelay(0, [this] { doDisconnect(); }, mContext.get());
}

void CameraLink::doConnect()
{
    if (mPTPDeviceBrowser || !mWanted.load())
        return;
    if (!ic().bound) {
        VarnekLog("No camera support in the device framework");
        return;
    }
    {
        std::lock_guard lock(mPTPLock);
        mCamera = nullptr;
        mFilesToDelete.clear();
    }
    mCameraReady.store(false);
    mPhotosDirty.store(false);
    ICBrowserRef browser = nullptr;
    if (ic().ICBrowserCreate(cameraNotice, this, &browser) == kAMDSuccess)
        mPTPDeviceBrowser = browser;
}

void CameraLink::doDisconnect()
{
    // Always the whole link: a set-up queued behind this makes a fresh one, whose browser
    // announces the new device's camera anew.
    mCameraReady.store(false);
    if (mPTPDeviceBrowser) {
        releaseBrowser(mPTPDeviceBrowser);
        mPTPDeviceBrowser = nullptr;
    }
    ICCameraRef camera = nullptr;
    {
        std::lock_guard lock(mPTPLock);
        camera = mCamera;
        mCamera = nullptr;
        mFilesToDelete.clear();
    }
    if (camera && ic().bound)
        ic().ICCameraCloseSession(camera);
}

void CameraLink::releaseBrowser(ICBrowserRef browser)
{
    // The release waits for the browser's finder and session threads, which a slow or
    // departing phone keeps for seconds: on a switch that is a worker's wait, not the
    // window's. Its notices that still come are another browser's, and cameraNotice drops them.
    // Once the link ends (or no thread can be had) the release is made here.
    if (!mReleases.detach([browser] { ic().ICBrowserRelease(browser); }))
        ic().ICBrowserRelease(browser);
}

bool CameraLink::isThePhone(ICCameraRef camera)
{
    if (!camera || !ic().bound || !(ic().ICCameraGetType(camera) & kICDeviceTypeCamera))
        return false;
    std::lock_guard lock(mPTPLock);
    return camera == mCamera;
}

void CameraLink::deviceBrowserDidAddDevice(ICCameraRef camera, bool moreComing)
{
    const QString name = nameOf(camera);
    const uint32_t type = ic().ICCameraGetType(camera);
    const QString deviceName = mController.deviceName();
    VarnekLog("Device name in didAddDevice: %s", qUtf8Printable(deviceName));
    VarnekLog("addedDevice.name in didAddDevice: %s", qUtf8Printable(name));
    VarnekLog("addedDevice.type in didAddDevice: %lx", static_cast<unsigned long>(type));
    // Only the connected device's own camera, whether it comes alone or with others: a lone
    // camera of another name is another device.
    if (!(type & kICDeviceTypeCamera) || name.isEmpty() || name != deviceName) {
        VarnekLog("%s was not opened%s", qUtf8Printable(name), moreComing ? " (more coming)" : "");
        return;
    }
    ICCameraRef previous = nullptr;
    {
        std::lock_guard lock(mPTPLock);
        if (mCamera == camera)
            return;
        previous = mCamera;
        mCamera = camera;
        mFilesToDelete.clear();
    }
    mCameraReady.store(false);
    if (previous)
        ic().ICCameraCloseSession(previous);
    ic().ICCameraOpenSession(camera);
    VarnekLog("%s was opened", qUtf8Printable(name));
}

void CameraLink::deviceDidBecomeReady(ICCameraRef camera)
{
    VarnekLog("deviceDidBecomeReady: %s", qUtf8Printable(nameOf(camera)));
    if (!isThePhone(camera))
        return;
    mCameraReady.store(true);
    VarnekLog("%s PTP device became ready, percent completed: %ld%%", qUtf8Printable(nameOf(camera)),
              static_cast<long>(ic().ICCameraGetCatalogPercent(camera)));
    VarnekLog("Camera capabiliites: %s", qUtf8Printable(capabilitiesOf(camera).join(QStringLiteral(", "))));
}

void CameraLink::didRemoveDevice(ICCameraRef camera)
{
    std::lock_guard lock(mPTPLock);
    if (camera && camera == mCamera) {
        mCameraReady.store(false);
        mCamera = nullptr;
        mFilesToDelete.clear();
    }
}

void CameraLink::cameraDeviceDidAddItem(ICCameraRef camera, const QString &item)
{
    if (!isThePhone(camera))
        return;
    VarnekLog("Camera item added: %s", qUtf8Printable(item));
    // Items announced while the catalogue is still being read are not changes.
    if (ic().ICCameraGetCatalogPercent(camera) > 99)
        mPhotosDirty.store(true);
}

void CameraLink::cameraDeviceDidRemoveItem(ICCameraRef camera, const QString &item)
{
    if (!isThePhone(camera))
        return;
    bool lastOne = false;
    {
        std::lock_guard lock(mPTPLock);
        if (mFilesToDelete.isEmpty()) {
            mPhotosDirty.store(true);
            return;
        }
        if (mFilesToDelete.removeOne(item))
            lastOne = mFilesToDelete.isEmpty();
    }
    if (lastOne) {
        const quint64 deletion = mDeletions.load();
        MainThread::performAfterDelay(
            refreshDelayMs.load(),
            [this, deletion] {
                if (mDeletions.load() == deletion)
                    refresh();
            },
            mContext.get());
    }
}

QStringList CameraLink::filesToDelete()
{
    std::lock_guard lock(mPTPLock);
    return mFilesToDelete;
}

bool CameraLink::cameraReady()
{
    if (!mCameraReady.load() || !ic().bound)
        return false;
    ICCameraRef camera = nullptr;
    {
        std::lock_guard lock(mPTPLock);
        camera = mCamera;
    }
    return camera && capabilitiesOf(camera).contains(QStringLiteral("ICCameraDeviceCanDeleteOneFile"));
}

void CameraLink::setRefreshHandler(std::function<void()> handler)
{
    mRefresh = std::move(handler);
}

void CameraLink::refresh()
{
    VarnekLog("Refreshing photo list");
    if (mRefresh)
        mRefresh();
}

void CameraLink::endDeletionWait(quint64 deletion)
{
    if (mDeletions.load() != deletion)
        return;
    QStringList dropped;
    {
        std::lock_guard lock(mPTPLock);
        dropped = mFilesToDelete;
        mFilesToDelete.clear();
    }
    if (dropped.isEmpty())
        return; // every deletion was confirmed, and the list reloaded
    VarnekLog("No confirmation of %d photo deletions: %s", int(dropped.size()),
              qUtf8Printable(dropped.join(QStringLiteral(", "))));
    refresh();
}

QString CameraLink::concatenatePath(const QStringList &folders, const QString &name)
{
    if (folders.isEmpty())
        return {};
    QStringList parts;
    for (const QString &folder : folders)
        parts << (folder == QLatin1String("800AAAAA") ? QStringLiteral("100APPLE") : folder);
    parts << name;
    return parts.join(QLatin1Char('/'));
}

int CameraLink::deletePhotosUsingPTP(const QList<std::shared_ptr<const FRPhotoInfo>> &photos)
{
    if (!ic().bound)
        return kPTPNoMediaFiles;
    if (FileAccess::stopRequested())
        return AppController::kFileStopped;
    if (!FileAccess::mayWrite(mController, "Delete photos"))
        return AppController::kFileNoConnection;
    std::unique_lock lock(mPTPLock);
    ICCameraRef camera = mCamera;
    const QList<MediaFile> files = camera ? mediaFilesOf(camera) : QList<MediaFile>();
    if (files.isEmpty())
        return kPTPNoMediaFiles;
    mFilesToDelete.clear();
    if (ic().ICCameraGetCatalogPercent(camera) <= 99)
        return kPTPCatalogIncomplete;

    // First by folder path, then (for what is left) by a name only one camera file has.
    QStringList toDelete;
    QSet<int> taken;
    QList<std::shared_ptr<const FRPhotoInfo>> unmatched;
    QSet<QString> matchedNames;
    bool unpickedBurst = false;
    for (const auto &photo : photos) {
        if (photo->isUnpickedBurst())
            unpickedBurst = true;
        const QString origFile = photo->origFile();
        bool found = false;
        for (int i = 0; i < files.size(); ++i) {
            if (!taken.contains(i) && isComponentSuffix(files.at(i).path, origFile)) {
                taken.insert(i);
                toDelete << files.at(i).cameraPath;
                matchedNames.insert(lastComponent(origFile));
                found = true;
                break;
            }
        }
        if (!found)
            unmatched << photo;
    }
    for (const auto &photo : std::as_const(unmatched)) {
        const QString name = lastComponent(photo->origFile());
        if (name.isEmpty() || matchedNames.contains(name))
            continue;
        int only = -1;
        int count = 0;
        for (int i = 0; i < files.size(); ++i) {
            if (files.at(i).name == name) {
                ++count;
                only = i;
            }
        }
        if (count == 1 && !taken.contains(only) && !files.at(only).path.isEmpty()) {
            taken.insert(only);
            toDelete << files.at(only).cameraPath;
        }
    }
    // Looked at last, under the lock a camera change takes: the photos' own phone (its camera
    // not yet changed for the next one's), and no Cancel since they were matched.
    if (FileAccess::stopRequested())
        return AppController::kFileStopped;
    if (mCamera != camera || !FileAccess::mayWrite(mController, "Delete photos"))
        return AppController::kFileNoConnection;
    mFilesToDelete = toDelete;
    const quint64 deletion = mDeletions.fetch_add(1) + 1;
    lock.unlock();

    if (!toDelete.isEmpty()) {
        plist_t paths = plist_new_array();
        for (const QString &path : std::as_const(toDelete))
            plist_array_append_item(paths, plist_new_string(path.toUtf8().constData()));
        const AMDError error = ic().ICCameraDeleteFiles(camera, paths);
        plist_free(paths);
        if (error != kAMDSuccess)
            VarnekLog("requestDeleteFiles error: %x", static_cast<unsigned>(error));
        // The camera confirms each file; the window's wait ends with the reload, or here.
        MainThread::performAfterDelay(deleteWaitMs.load(), [this, deletion] { endDeletionWait(deletion); },
                                      mContext.get());
    }
    if (toDelete.size() >= photos.size())
        return 0;
    gNumMissed.store(int(photos.size() - toDelete.size()));
    return unpickedBurst ? kPTPMissedBurst : kPTPMissed;
}

int CameraLink::deleteOrphans(const QList<std::shared_ptr<const FRPhotoInfo>> &photos)
{
    int removed = 0;
    const AFCConnectionRef connection = mController.getNormalAfc();
    for (const auto &photo : photos) {
        if (!photo->isOrphan())
            continue;
        if (FileAccess::stopRequested() || !FileAccess::mayWrite(mController, "Delete orphaned photos"))
            break;
        const QString origFile = photo->origFile();
        const QString normal = DevicePath::normalized(origFile);
        // Relative to the media area and naming one file: nothing else may go for it.
        if (origFile.isEmpty() || origFile.startsWith(QLatin1Char('/')) || origFile.contains(QChar(0)) ||
            normal == QLatin1String("/") || normal != QLatin1Char('/') + origFile) {
            VarnekLog("Not deleting orphan at %s", qUtf8Printable(origFile));
            continue;
        }
        std::lock_guard lock(mController.mLock);
        bool isDirectory = false;
        if (!connection || !mController.connectionIsOpen(connection) ||
            !mController._fileExistsOniPhone(normal, &isDirectory, connection) || isDirectory) {
            VarnekLog("Not deleting orphan at %s", qUtf8Printable(origFile));
            continue;
        }
        if (AFCRemovePath && AFCRemovePath(connection, normal.toUtf8().constData()) == 0)
            ++removed;
    }
    return removed;
}
