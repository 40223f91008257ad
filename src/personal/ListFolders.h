#pragma once
// Folders the personal-data lists write into: the user's documents folder (the desktop's
// XDG_DOCUMENTS_DIR, else ~/Documents), made when missing, and the test for a work-folder
// name taken from a device identifier before it becomes part of a path. Any thread.

#include <QString>

namespace ListFolders {

// The documents folder, made when missing; empty (logged with `what`) when it cannot be.
QString documents(const char *what);
// Whether `name` names one entry of a folder: not empty, ".", "..", and no "/" or NUL.
bool isPlainName(const QString &name);

} // namespace ListFolders
