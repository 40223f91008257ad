// The window's photo-loading thread and the photo list's reload after camera changes.

#include "FRWindow.h"

#include "device/AppController.h"
#include "media/CameraLink.h"
#include "media/PhotoLoadThread.h"
#include "media/iPhotoDataController.h"

#include <QUndoStack>

FRWindow::~FRWindow()
{
    // The stack clears itself as it goes: nothing of this window may be asked by then.
    if (mUndoStack)
        mUndoStack->disconnect(this);
    // Before any part of the window goes: these threads call it through its interfaces.
    endCopiesAndListing();
    joinSyncThread();
    delete mPhotoThread;
}

void FRWindow::setPhotoDataController(iPhotoDataController *c)
{
    mPhotoDataController = c;
    iphotoController = c;
    // A confirmed deletion or a settings change reloads the list.
    if (mDevice)
        CameraLink::of(*mDevice).setRefreshHandler([this] { refreshPhotos(); });
}

void FRWindow::loadPhotosOnThread()
{
    if (!mPhotoDataController || !mDevice)
        return;
    if (!mPhotoThread)
        mPhotoThread = new PhotoLoadThread;
    // Asked while a load of this device runs, it runs after it: what made this ask (a flush,
    // the camera telling of changed photos) may have come after the running load read.
    if (mPhotoThread->start(mPhotoDataController, mDevice->deviceInstance()) != PhotoLoadThread::Start::NoThread)
        return;
    // Nothing will end the "Loading" wait but this; the list stays as it is and a later
    // visit to Photos tries again.
    setThreadRunning(false);
    reportError(tr("The photos could not be loaded."), tr("The system could not start the load."), 0);
}

bool FRWindow::photosThreadRunning() const
{
    return mPhotoThread && mPhotoThread->running();
}

void FRWindow::stopPhotosThread()
{
    if (mPhotoThread)
        mPhotoThread->stop(mPhotoDataController);
}

void FRWindow::refreshPhotos()
{
    if (iphotoController)
        iphotoController->flushPhotos();
    if (isPhotoMode())
        refreshThings();
    photoListReloadedAfterDeletion();
}
