#pragma once
// Apply's guard against writing into the wrong row. An edit names its row by number, and a
// number names another row on another phone, or on the same phone once its database changed
// (a restore, a reset, calls and messages coming and going). Before anything is written,
// every edit of a device row is compared with that row in the copy of the database just
// fetched from the phone: the row must still be there and still hold what it held when the
// person chose it (personal/SyncList.h's RowIdentity), to the second for dates.
//
// The rows are read as the lists read them:
//   call ("Library/CallHistory/call_history.db"): date (seconds since 1970) and address;
//   message ("Library/SMS/sms.db"): date and address, and the text where the row's text is
//     the message's whole text (the generations before message parts);
//   note ("Library/Notes/notes.db"): title and date (the modification date from client
//     version 5 on, the creation date before).
// A database of a kind newer than its edits write is not compared: its operation refuses it
// before writing (Notes.h), and that refusal is what the person is told.
//
// Threads: Apply's worker; reads only the copies it is given.

#include "personal/SyncList.h"

#include <QList>
#include <QString>

#include <functional>

namespace EditedRows {

enum class Verdict { Matches, Differs, Gone };

struct Finding
{
    qsizetype index = -1; // the first entry that does not match; -1 when every one does
    Verdict verdict = Verdict::Matches;
};

// `copyOf` gives the local copy of a device database. Entries without a row (a note made
// here) are not compared; a copy that cannot be read leaves its rows gone.
Finding firstUnmatched(const QList<SyncEntry> &entries, const std::function<QString(const QString &devicePath)> &copyOf);

} // namespace EditedRows
