#pragma once
// The camera link of a device controller: besides its file connections the connected device
// is opened as a camera (the framework's camera entry points, mobiledevice/Camera.h, bound
// optionally). The link notices when photos come or go while the device is connected, so the
// photo list is reloaded the next time it shows, and it is the only way photos are deleted.
// AppController::connectPTP and disconnectPTP (its set-up and tear-down) start and end it.
//
// States: no browser -> browsing (connect) -> camera opened (a camera named like the device
// announced) -> ready (its catalogue read) -> not ready (removed, or disconnect).
//
// Threads: connect and disconnect may come from any thread and hop to the main thread, where
// every camera notice arrives too, so the browser and the camera change on one thread only.
// A disconnect's browser is released on a worker (the release waits for the browser's camera
// threads, seconds on a slow phone); the link's end waits for those releases.
// deletePhotosUsingPTP runs on the window's delete thread (or any). mPTPLock guards the
// camera for that thread and the pending deletions; it is a leaf lock, released before the
// camera is asked to delete.

#include "device/DeviceThreads.h"

#include <mobiledevice/Camera.h>

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class AppController;
class FRPhotoInfo;
class QObject;

// The photos the last camera deletion could not match to a camera file.
extern std::atomic<int> gNumMissed;

class CameraLink
{
public:
    // Results of deletePhotosUsingPTP besides 0.
    static constexpr int kPTPNoMediaFiles = -3766;   // the camera lists nothing (locked device)
    static constexpr int kPTPCatalogIncomplete = -3738;
    static constexpr int kPTPMissedBurst = -3739;    // some not matched, an unpicked burst frame among them
    static constexpr int kPTPMissed = -3737;         // some not matched (gNumMissed of them)

    // The waits of the link; tests shorten them.
    static std::atomic<int> refreshDelayMs; // last deletion confirmed -> the photo list reloads
    static std::atomic<int> deleteWaitMs;   // the most a deletion waits for its confirmations

    // The link of `controller`, made on first use; `release` ends it at once (main thread),
    // before the controller goes.
    static CameraLink &of(AppController &controller);
    static void release(AppController &controller);

    void connect();
    void disconnect();

    // Ready and able to delete single files.
    bool cameraReady();
    bool photosDirty() const { return mPhotosDirty.load(); }
    void setPhotosDirty(bool dirty) { mPhotosDirty.store(dirty); }
    // What the window does when photos changed: its photo list is emptied and, in Photos
    // mode, loaded again (main thread). Without one, refresh only logs.
    void setRefreshHandler(std::function<void()> handler);
    void refresh();

    // Deletes the photos' camera files: 0 or one of the codes above.
    int deletePhotosUsingPTP(const QList<std::shared_ptr<const FRPhotoInfo>> &photos);
    // Removes the orphaned originals (photos long in the device's trash) over the media-area
    // connection, in any browser mode; refuses paths that do not name one file of the media
    // area. The number removed.
    int deleteOrphans(const QList<std::shared_ptr<const FRPhotoInfo>> &photos);
    // Deletions requested and not yet confirmed by the camera.
    QStringList filesToDelete();

    // A camera item's path: its folders below the top folder and its name, "800AAAAA"
    // counting as "100APPLE"; empty without a folder.
    static QString concatenatePath(const QStringList &folders, const QString &name);

    // The camera notices (main thread).
    void deviceBrowserDidAddDevice(ICCameraRef camera, bool moreComing);
    void deviceDidBecomeReady(ICCameraRef camera);
    void didRemoveDevice(ICCameraRef camera);
    void cameraDeviceDidAddItem(ICCameraRef camera, const QString &item);
    void cameraDeviceDidRemoveItem(ICCameraRef camera, const QString &item);
    bool isThePhone(ICCameraRef camera);
    ICBrowserRef browser() const { return mPTPDeviceBrowser; }

    explicit CameraLink(AppController &controller);
    ~CameraLink();

private:
    void doConnect();
    void doDisconnect();
    void releaseBrowser(ICBrowserRef browser);
    void endDeletionWait(quint64 deletion);

    AppController &mController;
    std::unique_ptr<QObject> mContext; // main-thread calls die with the link
    std::atomic<bool> mWanted{false};  // the latest of connect and disconnect
    ICBrowserRef mPTPDeviceBrowser = nullptr; // main thread
    ICCameraRef mCamera = nullptr;            // main thread writes; mPTPLock
    std::atomic<bool> mCameraReady{false};
    std::atomic<bool> mPhotosDirty{false};
    QStringList mFilesToDelete;        // mPTPLock
    std::atomic<quint64> mDeletions{0}; // raised by each deletion request
    std::recursive_mutex mPTPLock;
    std::function<void()> mRefresh;    // main thread
    DeviceThreads mReleases;           // browsers a disconnect let go, being released
};
