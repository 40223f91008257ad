#pragma once
// The media-library database of newer devices ("MediaLibrary.sqlitedb" and its write-ahead
// log) read into track records. getTracks copies both into a folder of its own and reads the
// copy (SQLite applies the copied log); readTracks reads a local file. Empties the category
// counts and counts what it lists.
//
// Any thread; no state but the shared counts.

#include "media/FRMediaTrackInfo.h"

#include <optional>

class AppController;

class MediaLibraryParser
{
public:
    // Nothing when the database could not be copied; empty when it cannot be read.
    static std::optional<QList<FRMediaTrackInfoPtr>> getTracks(AppController &controller);
    static QList<FRMediaTrackInfoPtr> readTracks(const QString &databasePath);
};
