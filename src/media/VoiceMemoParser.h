#pragma once
// The device's voice memos: both generations of its recordings database read into track
// records of the "RECORDINGS" category, and memos deleted from the device by editing a copy
// of the older database and putting it back in the database's place.
//
// getTracks2 (newer, "/Recordings/CloudRecordings.db") and getTracks (older,
// "/Recordings/Recordings.db") copy the database and its write-ahead log into a folder of
// their own and read the copy; readTracks reads local files, so tests and fuzzers hand it
// bytes. Each listed memo's date is kept in gMetaDates under its device location.
//
// Any thread; the three operations are serialised by one lock that exists from program start.

#include "media/FRMediaTrackInfo.h"

#include <optional>

class AppController;

class VoiceMemoParser
{
public:
    enum class Generation { Older, Newer };

    // Empty when the database could not be copied (no memos of that generation); nothing when
    // it cannot be opened or queried.
    static std::optional<QList<FRMediaTrackInfoPtr>> getTracks2(AppController &controller);
    static std::optional<QList<FRMediaTrackInfoPtr>> getTracks(AppController &controller);
    static std::optional<QList<FRMediaTrackInfoPtr>> readTracks(const QString &databasePath, Generation generation);
    // Rows read by the last listing, listed or not.
    static int numTracks();

    // Codes of deleteTracks besides the device layer's own.
    static constexpr int kCannotOpenCopy = -34217;
    static constexpr int kDeleteFailed = -34216;
    // Deletes the memos from the device: 0 when the device's database lost exactly their rows
    // and their audio files are gone; otherwise the first failing step's code. Until the new
    // database has taken the old one's place the device keeps its database as it was.
    // Runs on a worker pinned to the phone the memos were chosen on (FileAccess::PinnedTo):
    // every step is refused once another phone or connection is current, and a Cancel (the
    // pin's stop) before the new database goes up ends it with AppController::kFileStopped.
    static int deleteTracks(AppController &controller, const QList<FRMediaTrackInfoPtr> &memos);
    // The memo's audio file in the media area ("/Recordings/…"), or empty when its stored path
    // does not lie plainly below "/Recordings/".
    static QString audioPathOf(const QString &fullLocation);
};
