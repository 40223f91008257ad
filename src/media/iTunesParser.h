#pragma once
// The binary media catalogue of older devices ("/iTunes_Control/iTunes/iTunesDB"): a tree of
// tagged chunks (database, data sets, the track list, tracks, their string objects) read
// into track records. getTracks copies the file into a folder of its own and reads the copy;
// tracksFromData reads bytes, so tests and fuzzers hand it any input.
//
// The reader distrusts the file: every offset is checked against the end in 64 bits, and a
// chunk whose length is below its own header or reaches past the end ends the read, keeping
// the tracks listed before it. Empties the category counts and counts what it lists.
//
// Any thread; no state but the shared counts.

#include "media/FRMediaTrackInfo.h"

#include <QByteArray>

class AppController;

class iTunesParser
{
public:
    // Empty when the catalogue could not be copied or read.
    static QList<FRMediaTrackInfoPtr> getTracks(AppController &controller);
    static QList<FRMediaTrackInfoPtr> tracksFromData(const QByteArray &data);
    // Items of a category found by the last catalogue read (MediaCounts).
    static int numTracks(const QString &category);
};
