#pragma once
// The archive window's delete and its undo: messages, calls or voicemail of one archive
// removed (as tombstones, or for good) or put back under their own row ids, each batch as
// one transaction on the archive's shared handle.
//
// All or nothing: a batch either commits whole or is rolled back whole (SqlTransaction), and
// the caller changes its list and registers the undo only after a committed batch. A
// message's attachment files that went to the temporary folder come back when its batch is
// rolled back.
//
// Threads: any but the main thread (the window calls it on the archive edit worker, since a
// merge may hold localLock for minutes); holds localLock for the batch.

#include "messages/FRSMSInfo.h"
#include "personal/FRCallInfo.h"

#include <QList>
#include <QString>

class AppController;

namespace ArchiveItemDeletion {

enum class Kind { Messages, Calls, Voicemail };

// "message", "call" or "voicemail".
QString tableFor(Kind kind);

struct Outcome
{
    bool committed = false;
    int code = 0;        // SQLite code or the archive open's code when not committed
    QString failedStep;  // "open", "BEGIN", "delete", "add" or "COMMIT"
};

// Before a delete of messages: their attachments read into the records, so an undo can put
// them back after the files went.
void loadPiecesForUndo(AppController &app, const QString &device, const QList<FRSMSInfoPtr> &messages);

// Deletes the rows `rowids` of the kind's table (tombstones, or for good with `forReal`).
Outcome deleteItems(AppController &app, Kind kind, const QString &device, const QList<int> &rowids, bool forReal);

// Puts records back under their row ids (a tombstone left by the delete is replaced).
Outcome restoreMessages(AppController &app, const QString &device, const QList<FRSMSInfoPtr> &messages);
Outcome restoreCalls(AppController &app, Kind kind, const QString &device, const QList<FRCallInfoPtr> &calls);

} // namespace ArchiveItemDeletion
