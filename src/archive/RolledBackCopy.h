#pragma once
// An archive that a killed writer left with a hot journal, on a file or in a folder we may not
// write: SQLite must roll it back before any read, and cannot, so every read of it fails
// (SQLITE_READONLY_ROLLBACK). Copied with its journal into the run's temporary folder, it is
// rolled back there and read as it stood before that write began; the archive itself is left
// as it is. The copy goes with the temporary folder.
//
// Threads: any; each call works on files of its own.

#include <QString>

struct sqlite3;

namespace RolledBackCopy {

// Whether the first read of `db` meets a rollback it may not make.
bool needed(sqlite3 *db);

// The rolled-back copy of the database at `path`, or an empty string when none could be made.
// Made once while the archive and its journal stay as they are; open it read-only.
QString make(const QString &path);

} // namespace RolledBackCopy
