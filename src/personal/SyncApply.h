#pragma once
// Apply of the edit queue (personal/SyncList.h) to the device, in two worker stages that the
// window drives:
//   fetchAndRun: every entry must have been made on the phone now connected, in this
//     connection; a backup session fetches the databases the entries change into the
//     phone's temporary folder, and in the same hold of the session lock they are copied
//     into a folder of the Apply's own, where no list's session writes; each copy must be
//     there and pass SQLite's integrity check; every edit
//     of a device row must find its row as the person saw it (personal/EditedRows.h);
//     then every entry runs on those copies, in queue order, stopping at the first
//     failure; the changed copies are checked again.
//   restore: the checked copies go back to the device (the older protocol's restore),
//     which restarts when asked to.
// Nothing reaches the device unless every step before it succeeded; the device's own
// databases are replaced whole or not at all. The outcome is the stage's own result, never
// a process-wide error another session may overwrite.
//
// Threads: both stages run on a worker thread (each takes the backup lock through the
// device controller); they read the entries they are given and touch no list: the new row
// ids of added notes come back in the outcome, for the window to give to the notes list
// once the device has taken the database.

#include "personal/SyncList.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <atomic>
#include <optional>

class AppController;

namespace SyncApply {

inline constexpr int kFetchedFileMissing = -7210; // a database the entries need did not come
inline constexpr int kDatabaseDamaged = -7211;    // a copy fails SQLite's integrity check
inline constexpr int kCopyUnreadable = -7212;     // a checked copy could not be read back
inline constexpr int kUnknownEntry = -7213;
inline constexpr int kEditNotMatched = -7214;   // an edit of another phone, or of a row that changed
inline constexpr int kDeviceChanged = -7215;    // another connection took the device's place during the fetch
inline constexpr int kPasscodeLocked = 47; // the device refused the session: it is locked
inline constexpr int kDatabaseTooNew = 78;  // the entry's database is of a kind newer than we write

enum class Stage { Phone, Fetch, Check, Match, Entries, Restore, Done };

// Why an edit was refused before anything was written.
enum class Refusal { None, OtherPhone, OtherConnection, RowGone, RowDiffers };

struct Outcome
{
    Stage stage = Stage::Fetch;
    int code = 0;               // 0: the stage succeeded
    bool wrongPassword = false; // the fetch needed a backup password it did not get
    bool cancelled = false;     // the user cancelled before the restore
    std::optional<SyncEntry::Kind> failedKind; // the entry that failed, at the Entries stage
    // At the Phone and Match stages: the first edit that cannot be applied here, and why.
    std::optional<SyncEntry> unmatched;
    Refusal refusal = Refusal::None;
    QList<QPair<qint64, qint64>> newNoteIds; // an added note's id here -> its row id on the device
};

// "ok" from PRAGMA integrity_check on the file at `path`: 0; otherwise kFetchedFileMissing
// (no regular file) or kDatabaseDamaged.
int checkDatabase(const QString &path);

// Stage one. `files` is SyncList::filesToGet. `cancel` is read after the fetch and after
// the entries. On success stage is Done and code 0.
Outcome fetchAndRun(AppController &app, const QList<SyncEntry> &entries, const QStringList &files,
                    const std::atomic<bool> &cancel);

// Stage two: 0 once the device confirmed, else the failure's code.
int restore(AppController &app, const QStringList &files, bool reboot);

} // namespace SyncApply
