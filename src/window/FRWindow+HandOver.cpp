// Files handed to the running program by a later start ("quillon a.pdf", a file manager's
// "Open With"): taken as files dropped on the program are (filesDroppedOnDock). They come
// whenever the person likes, also while the window is busy with a copy, a command waiting on
// the phone or a sheet; then they are kept, and taken in the order they came once it is free.
// They are for the phone shown when they came: should another (or none) be shown by then,
// nothing is copied, and the person hears so, as of any files not taken.

#include "FRWindow.h"

#include "device/AppController.h"
#include "shell/FileHandOver.h"
#include "shell/VarnekLogger.h"

#include <QTimer>

namespace {

// How often a kept hand-over looks whether the window is free.
constexpr int kLookMs = 250;

} // namespace

void FRWindow::takeHandOversFrom(FileHandOver *handOver)
{
    connect(handOver, &FileHandOver::filesReceived, this, [this](const QStringList &files) {
        activateWindow();
        raise();
        takeHandedOverFiles(files);
    });
}

bool FRWindow::busyForHandOver() const
{
    return running() || !attachedSheets().isEmpty();
}

void FRWindow::takeHandedOverFiles(const QStringList &files)
{
    if (files.isEmpty())
        return;
    if (!mDevice || !mDevice->deviceReachable()) {
        VarnekLog("Files handed over were not taken: no device is shown");
        reportError(tr("Copy To Device"), tr("The files handed to Quillon were not copied: no device is connected."), 0);
        return;
    }
    // Behind those kept already: they came first.
    if (!mKeptHandOvers.isEmpty() || busyForHandOver()) {
        VarnekLog("%lld files handed over are kept until the window is free", qlonglong(files.size()));
        mKeptHandOvers.append({files, mDevice->connectedDeviceID()});
        if (!mHandOverTimer) {
            mHandOverTimer = new QTimer(this);
            mHandOverTimer->setInterval(kLookMs);
            connect(mHandOverTimer, &QTimer::timeout, this, &FRWindow::takeKeptHandOvers);
        }
        mHandOverTimer->start();
        return;
    }
    takeHandOverNow(files);
}

void FRWindow::takeKeptHandOvers()
{
    // Each taken one may make the window busy again (its copy): the next waits for that.
    while (!mKeptHandOvers.isEmpty() && !busyForHandOver()) {
        const KeptHandOver kept = mKeptHandOvers.takeFirst();
        if (mDevice && mDevice->deviceReachable() && mDevice->connectedDeviceID() == kept.phone) {
            takeHandOverNow(kept.files);
            continue;
        }
        VarnekLog("Files handed over were not taken: the phone shown then has gone");
        reportError(tr("Copy To Device"),
                    tr("The files handed to Quillon while it was busy were not copied: the device shown when they "
                       "came is no longer connected."),
                    0);
    }
    if (mKeptHandOvers.isEmpty() && mHandOverTimer)
        mHandOverTimer->stop();
}

void FRWindow::takeHandOverNow(const QStringList &files)
{
    if (filesDroppedOnDock(files))
        return;
    VarnekLog("Files handed over were not taken");
    if (!isNotesMode())
        reportError(tr("Copy To Device"), tr("The files handed to Quillon were not copied."), 0);
    // A phone that takes no edits says so itself.
    else if (!mEditsRefused)
        reportError(tr("Add Notes"), tr("The files handed to Quillon could not be added as notes."), 0);
}
