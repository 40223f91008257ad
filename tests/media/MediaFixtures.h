#pragma once
// The media catalogues of a simulated device, written by the tests themselves: the binary
// catalogue, the SQLite libraries (from small SQL scripts), the recordings databases of both
// generations (the older one optionally with its newest rows still in its write-ahead log),
// the books and ringtones property lists, and a whole demo media area with all of them.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace MediaFixtures {

struct Track
{
    QString title, location, album, artist;
    uint32_t kind = 1;
    QString type = QStringLiteral("MPEG audio file");
    bool hasTitle = true;
};

// The binary catalogue: a database chunk, one playlist data set (skipped by readers) and the
// track-list data set with the tracks, each with its string objects and one object of a type
// the readers skip.
QByteArray binaryCatalogue(const QList<Track> &tracks);

// Runs an SQL script into a new database file; false (with a test failure) on error.
bool writeDatabase(const QString &path, const QString &sql);

// "Library.itdb" and "Locations.itdb" in `folder` for the tracks. `baseOf` maps a track's
// index to its base_location id (0: none); base folders are 1 -> "iTunes_Control/Music".
bool writeItdb(const QString &folder, const QList<Track> &tracks, const QList<int> &baseOf = {});
// "MediaLibrary.sqlitedb" at `path`; every track lies in base folder "iTunes_Control/Music".
bool writeMediaLibrary(const QString &path, const QList<Track> &tracks);

struct Memo
{
    QString path;     // ZPATH
    double date = 0;  // seconds since 2001
    double duration = 0;
    int preset = 0;
    QString customLabel; // "" stores NULL
};
// The older recordings database. `inLog`: that many of the last memos are written after the
// others and left in the "-wal" file beside the database (as a device that has not yet
// checkpointed leaves them).
bool writeRecordings(const QString &path, const QList<Memo> &memos, int inLog = 0);
bool writeCloudRecordings(const QString &path, const QList<Memo> &memos);

QByteArray booksPlist(const QVariantList &books);
QByteArray ringtonesPlist(const QVariantMap &ringtones);

// A 16-bit stereo 48 kHz WAV file of `seconds` of a tone.
QByteArray wavTone(double seconds);

// Writes the demo media area into `media` (a device's "media" folder): songs and videos in
// the SQLite library, a podcast PDF, books (one of them an .epub folder), ringtones, voice
// memos with their audio. Returns false (with a test failure) when something could not be
// written.
bool writeDemoMedia(const QString &media);

bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace MediaFixtures
