#pragma once
// Attachment files of an archive that no row names. A writer puts each file in place before
// the row that names it (a row never points at nothing), so one killed between the two, in
// an extraction or a merge, leaves complete files that nothing reaches; without a retry
// that adopts them they would stay for good.
//
// Any thread; no state.

#include <QString>

struct sqlite3;

namespace OrphanPieces {

// Removes the files directly in `folder` (the archive's "<key>.qnxmdb") that no row of the
// archive `handle` names. Hidden files are left to the temporaries journal that owns them.
// Runs only under the archive's write lock, taken without waiting: a writer elsewhere that
// holds it may be placing files whose rows are not committed yet. The number removed, or -1
// when the sweep was skipped.
int removeUnnamed(sqlite3 *handle, const QString &folder);

} // namespace OrphanPieces
