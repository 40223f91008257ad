#pragma once
// Writes the user defaults' file on a thread of its own. A change is made in memory at once
// and its file written soon after, so the thread that changed a value never pays for the
// disk's sync (tens of ms on a busy disk), and the values' lock is never held across it:
// the window neither writes the file nor waits while a worker does.
//
// Only the newest values of a file are written. Changes are handed over under the values'
// lock, so the file is written in the order they were made. Where the thread cannot start,
// each change is written by the thread that made it, as before.

#include <QString>
#include <QVariantMap>

namespace UserDefaultsWriter {

// Hands `values` over to be written to `path`; called with the values' lock held.
void write(const QString &path, const QVariantMap &values);
// Returns once every change handed over is on disk (or failed, with a warning).
void flush();
// Whether nothing is waiting to be written or being written now.
bool idle();

} // namespace UserDefaultsWriter
