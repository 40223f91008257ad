#pragma once
// Temporary files of ours on a device: an upload is written under a hidden name of our own
// (".quillon-upload-<hex>" with the companion ending) and renamed into place when complete.
// Each is noted in a journal in the data folder while it exists, so that a run killed in the
// middle of a copy leaves a note, and the next connection of that device removes the file
// (as the next start removes our own temporaries on this computer).
//
// Only names of our own making are ever taken from the journal: a forged or stale line can
// never name a user's file.
// Threads: every function may be called from any thread.

#include <QList>
#include <QString>

namespace DeviceTemporaries {

struct Entry
{
    QString device;  // the device's UniqueDeviceID
    QString service; // where the path lies: kMediaService, kWholeService or kAppService + bundle id
    QString path;    // the device path, absolute for that service

    bool operator==(const Entry &other) const = default;
};

inline constexpr char kMediaService[] = "media";
inline constexpr char kWholeService[] = "whole";
inline constexpr char kAppService[] = "app:";

// A temporary now exists on the device; end() when this run stops writing it: `gone` once it
// was renamed or removed, else it stays noted for the device's next connection.
void begin(const Entry &entry);
void end(const Entry &entry, bool gone);

// What earlier runs left on `device` and this run is not writing now, oldest first.
QList<Entry> leftBehind(const QString &device);

// Whether a device file name is one of our temporaries' names.
bool isOurName(const QString &fileName);

// The journal's path (the data folder's "pending-device-temporaries").
QString journalPath();

} // namespace DeviceTemporaries
