#pragma once
// A damaged database of ours is kept for a look, under a name no reader of the folder takes
// for a live one, and a new one is started in its place. Any thread.

#include <QString>

// Renames the file at `path` (and its journals, which must not be replayed into the new
// file) to "<name>.damaged-<UTC time>", numbered when that name is taken. The new path, or an
// empty string when the file could not move.
QString setDamagedFileAside(const QString &path);
