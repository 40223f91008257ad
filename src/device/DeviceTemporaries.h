#pragma once
// Temporary items of ours on a device, noted in a journal in the data folder before they exist
// and until they are gone, so that a run killed (or a phone unplugged) in the middle of a write
// of several steps leaves a note, and the next connection of that device finishes or undoes
// the write (as the next start removes our own temporaries on this computer):
//   - an item being made under a hidden name (".quillon-upload-<hex>" with the companion
//     ending for a file's bytes, ".quillon-replacing-<hex>" or ".quillon-copying-<hex>" for a
//     whole file or folder) until it takes its name: left behind, it is removed;
//   - an item stepped aside (".quillon-replaced-<hex>") for the item that replaces it: left
//     behind, it goes back under the name it stands for when the replacement did not take
//     place, else it is removed.
//
// Only names of our own making are ever taken from the journal, and an item stepped aside
// goes back only beside itself: a forged or stale line can never name a user's file.
// Threads: every function may be called from any thread.

#include <QList>
#include <QString>

namespace DeviceTemporaries {

struct Entry
{
    QString device;  // the device's UniqueDeviceID
    QString service; // where the path lies: kMediaService, kWholeService or kAppService + bundle id
    QString path;    // the device path, absolute for that service
    // An item stepped aside: the path whose item it was (it goes back there when the
    // replacement did not happen), and, where that name stays free either way (a database's
    // journal), the path the replacement waits under until it takes its place.
    QString standsFor{};
    QString replacedBy{};

    bool operator==(const Entry &other) const = default;
    bool steppedAside() const { return !standsFor.isEmpty(); }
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

// Whether an item left behind on `device` waits for `path` to tell whether its replacement
// took place (so `path` must stay until that is settled).
bool awaits(const QString &device, const QString &path);

// The journal's path (the data folder's "pending-device-temporaries").
QString journalPath();

} // namespace DeviceTemporaries
