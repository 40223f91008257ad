// A phone's archive that was started without its phone's name (in place of a damaged archive
// found at start, before the phone was there) takes the name when the phone connects.

#include "device/AppController.h"

#include "archive/QNArchive.h"
#include "platform/NotificationCenter.h"

void AppController::nameArchiveAfterPhone()
{
    const QString uid = connectedDeviceID();
    const QString name = deviceName();
    if (uid.isEmpty() || name.isEmpty())
        return;
    std::shared_ptr<QNArchive> archive;
    for (const auto &listed : devicesCopy())
        if (listed->uuid() == uid)
            archive = listed;
    if (!archive)
        return;
    // The archive's lock may be held by a run of the phone before: the set-up does not wait.
    mDeviceThreads.detach([this, archive, name] {
        if (archive->nameIfUnnamed(name))
            onMain([archive] {
                NotificationCenter::defaultCenter().postNotificationName(NotificationNames::QNArchiveEdited,
                                                                         archive.get());
            });
    });
}
