#include "device/NotedTemporary.h"

#include "device/AppController.h"
#include "device/FileAccessSupport.h"

#include <mutex>
#include <utility>

NotedTemporary::NotedTemporary(AppController &controller, const QString &path, const QString &standsFor,
                               const QString &replacedBy)
    : mController(controller)
{
    // As the service the writes go over knows the paths (a media-area path in whole-disk mode
    // is written over the media area's connection).
    QString devicePath = path;
    const AFCConnectionRef connection = controller.writeConnectionFor(devicePath);
    if (!connection) {
        mRefusal = AppController::kFileNoConnection;
        return;
    }
    QString stands = standsFor;
    QString replacement = replacedBy;
    if (!stands.isEmpty())
        controller.writeConnectionFor(stands);
    if (!replacement.isEmpty())
        controller.writeConnectionFor(replacement);
    std::lock_guard lock(controller.mLock);
    const DeviceTemporaries::Entry entry{FileAccess::phoneOfWork(controller), controller.temporaryServiceOf(connection),
                                         devicePath, stands, replacement};
    if (DeviceTemporaries::begin(entry))
        mEntry = entry;
    else
        mRefusal = DeviceTemporaries::kJournalUnwritable;
}

void NotedTemporary::reached(DeviceTemporaries::Step step)
{
    if (mEntry)
        DeviceTemporaries::stepped(*mEntry, step);
}

void NotedTemporary::settled()
{
    if (mEntry)
        DeviceTemporaries::end(*std::exchange(mEntry, std::nullopt), true);
}

NotedTemporary::~NotedTemporary()
{
    if (!mEntry)
        return;
    DeviceTemporaries::end(*mEntry, false);
    mController.settleLeftoversSoon(mEntry->device);
}
