#pragma once
// Folders and files of ours that hold the user's data (telemetry store, preferences, archives,
// logs) are the user's alone: folders 0700, files 0600, whatever the umask says.
//
// Only what these calls create gets those modes: a folder or file already there (perhaps one
// the user chose and shares) is left as it is. Any thread.

#include <QString>

class QSaveFile;

// Creates `path` and every missing folder above it, each 0700. True when a folder is there
// afterwards, whoever made it.
bool makePrivateFolder(const QString &path);

// Opens `file` for writing. A file it creates anew is the user's alone (0600) before a byte is
// written; one already there keeps its modes, which QSaveFile copies onto its replacement.
bool openPrivately(QSaveFile &file);

// Creates `path` as an empty 0600 file unless something already has that name, so that a
// program which then opens it (SQLite) keeps those modes. False only when nothing could be
// created and nothing is there; what is there is for the caller to judge.
bool createPrivateFile(const QString &path);
