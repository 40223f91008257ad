#pragma once
// Writes the user defaults' file on a thread of its own. A change is made in memory at once
// and its file written soon after, so the thread that changed a value never pays for the
// disk's sync (tens of ms on a busy disk), and the values' lock is never held across it:
// the window neither writes the file nor waits while a worker does.
//
// Only the newest values of a file are written. Changes are handed over under the values'
// lock, so the file is written in the order they were made; the hand-over only shares the
// map, and the writer serialises it with no lock held. Where the thread cannot start, each
// change is written by the thread that made it, after it has let the values' lock go.

#include <QString>
#include <QVariantMap>

namespace UserDefaultsWriter {

// Hands `values` over to be written to `path`; called with the values' lock held. Returns the
// older values it replaced, which the caller lets go of after that lock: freeing the last
// share of a large map takes a while.
[[nodiscard]] QVariantMap write(const QString &path, const QVariantMap &values);
// Starts the writing thread with the first change (a thread's start may wait long, so never
// under the values' lock). Where no thread writes the file, writes what was handed over on
// the calling thread and returns once it is in the file; called without the values' lock.
// Else returns at once.
void writeHereIfNoThread();
// Returns once every change handed over is on disk (or failed, with a warning).
void flush();
// Whether nothing is waiting to be written or being written now.
bool idle();

} // namespace UserDefaultsWriter
