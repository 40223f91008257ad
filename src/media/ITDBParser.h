#pragma once
// The SQLite media library of newer devices ("Library.itdb" with its "Locations.itdb"), read
// into track records. getTracks copies both files from the device into a folder of its own
// and reads the copies; readTracks reads local files, so tests and fuzzers hand it bytes.
// Empties the category counts (MediaCounts) and counts what it lists.
//
// Any thread (the media list's load thread); no state but the shared counts.

#include "media/FRMediaTrackInfo.h"

#include <optional>

class AppController;

class ITDBParser
{
public:
    // Nothing when a library file could not be copied; an empty list when it cannot be read.
    static std::optional<QList<FRMediaTrackInfoPtr>> getTracks(AppController &controller);
    static QList<FRMediaTrackInfoPtr> readTracks(const QString &libraryPath, const QString &locationsPath);
};
