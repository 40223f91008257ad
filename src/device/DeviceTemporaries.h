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
// The journal is the truth about what was done, as a database's journal is: every note is
// written and synced before the step it announces is made, and the completion of each step of
// an item stepped aside (stepped(): it left its name; the replacement took the name) after it
// was made. The put-back acts on what was recorded: once the replacement is recorded as in
// place, the old item never comes back, whatever the person did with the name since. Only a
// step cut between its making and its record is judged by what the phone holds.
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
    // The last step of the item's write recorded as made (leftBehind() fills it in; not
    // part of the entry's identity).
    int reached = 0;

    bool operator==(const Entry &other) const
    {
        return device == other.device && service == other.service && path == other.path && standsFor == other.standsFor
               && replacedBy == other.replacedBy;
    }
    bool steppedAside() const { return !standsFor.isEmpty(); }
};

// The code a write refused for a journal that cannot be written ends with (no step made).
inline constexpr int kJournalUnwritable = -7007;

inline constexpr char kMediaService[] = "media";
inline constexpr char kWholeService[] = "whole";
inline constexpr char kAppService[] = "app:";

// The steps of an item stepped aside, recorded once made.
enum Step { kNothingYet = 0, kSteppedAside = 1, kReplaced = 2 };

// A temporary is about to exist on the device: true once the note is written and synced; false
// (nothing noted) when the journal cannot be written, and then the write must not begin. end()
// when this run stops writing it: `gone` once it was renamed or removed, else it stays noted for
// the device's next connection.
[[nodiscard]] bool begin(const Entry &entry);
void end(const Entry &entry, bool gone);
// Records that `step` of `entry`'s write was made; true once written and synced.
bool stepped(const Entry &entry, Step step);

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
