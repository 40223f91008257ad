#pragma once
// One temporary item of ours on the phone, noted (DeviceTemporaries) before it exists: an item
// made under a hidden name until it is whole and takes its own, or an old item stepped aside
// for the item that replaces it. settled() once it took its name, went back or was removed;
// otherwise the note outlives this object, and the phone's next connection removes the item
// or puts it back under the name it stands for. When the phone is connected already (the same
// connection after a Cancel or a failure, or a new one after a replug), what it left is
// settled at once, on one of the device controller's workers.
//
// Made and ended on the thread of the work that writes the item, which names its phone
// (FileAccess pin); paths are absolute for the file service, as the controller's _ calls take
// them.

#include "device/DeviceTemporaries.h"

#include <QString>

#include <optional>

class AppController;

class NotedTemporary
{
public:
    // `standsFor`, `replacedBy`: for an item stepped aside (DeviceTemporaries::Entry). Noted
    // only where a write could reach it (a connection for the path is open to the work).
    NotedTemporary(AppController &controller, const QString &path, const QString &standsFor = {},
                   const QString &replacedBy = {});
    ~NotedTemporary();
    NotedTemporary(const NotedTemporary &) = delete;
    NotedTemporary &operator=(const NotedTemporary &) = delete;

    // Written and synced in the journal: only then may the item be made.
    bool noted() const { return mEntry.has_value(); }
    // Why it is not noted: AppController::kFileNoConnection (no connection for the path) or
    // DeviceTemporaries::kJournalUnwritable; 0 once noted.
    int refusal() const { return mRefusal; }
    // A step of the item stepped aside was made (DeviceTemporaries::stepped).
    void reached(DeviceTemporaries::Step step);
    void settled();

private:
    AppController &mController;
    std::optional<DeviceTemporaries::Entry> mEntry;
    int mRefusal = 0;
};
