#pragma once
// The device's photo library database ("/PhotoData/Photos.sqlite" of the media area, a
// generated schema whose names begin with "Z"), read into albums and photo dictionaries.
//
// PhotoCatalogueReader reads a local copy; it never touches the device itself but asks its
// hooks whether a device file exists (rendered edits, trashed originals) and whether to
// stop. CameraParser5::getTracks (media/CameraParser5.h) makes the copy and removes it.
//
// The database comes from the device and is treated as hostile: names read from its schema
// are quoted as SQL identifiers, dates are read as numbers, paths with "." or ".."
// components or a NUL are skipped, and every failure is a result, never a crash.
//
// Threads: any; one read uses its own database handle and holds no lock.

#include "messages/RecordFields.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Names of the built-in albums: the leading blanks and "z" runs sort them around the user
// albums; the photo list shows them without (PhotoAlbums::displayName).
namespace PhotoAlbumName {
inline const QString PhotoLibrary = QStringLiteral("    Photo Library");
inline const QString All = QStringLiteral("     All");
inline const QString CameraRoll = QStringLiteral("     Camera Roll");
inline const QString Videos = QStringLiteral("     Videos");
inline const QString Panoramas = QStringLiteral("     Panoramas");
inline const QString Favorites = QStringLiteral("     Favorites");
inline const QString MyPhotoStream = QStringLiteral("     My Photo Stream");
inline const QString RecentlyDeleted = QStringLiteral("zzzzzRecently Deleted");
inline const QString Phantom = QStringLiteral("zzzzzzPhantom");
} // namespace PhotoAlbumName

struct PhotoAlbumEntry
{
    QString name;
    QList<qint64> ids; // "Photo ID" values, in order; an id may repeat
};

struct PhotoCatalogue
{
    // User, face and streamed albums in query order, then "    Photo Library", then the
    // built-in albums (All, Camera Roll, Videos, Panoramas, Favorites, Recently Deleted,
    // Phantom); empty ones are left out.
    QList<PhotoAlbumEntry> albums;
    // One dictionary per listed photo (media/FRPhotoInfo.h keys), in query order; "Index"
    // runs on from the reader's first index.
    QList<RecordFields> photos;
    int numCameraPhotos = 0;
    // The asset query form that was understood: 'A' (newest), 'B' or 'C'.
    char form = 0;
    bool stopped = false;
};

struct PhotoCatalogueReader
{
    // Whether a device file (relative to the media area) exists and is not a folder.
    std::function<bool(const QString &path)> fileExists;
    // Polled between albums and rows; true ends the read with what it has.
    std::function<bool()> stop;
    // "SHOW_ALL_BURSTS": unpicked burst frames are listed too.
    bool showAllBursts = false;
    // The trash cut-off is 30 days before this.
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The "Index" of the first listed photo.
    int firstIndex = 0;

    // Seconds between 1970 and 2001, the database's epoch.
    static constexpr qint64 kReferenceDateOffset = 978307200;
    static constexpr qint64 kTrashDays = 30;

    // The catalogue, or nullopt (logged) when the file cannot be opened or its schema is
    // not understood.
    std::optional<PhotoCatalogue> read(const QString &databasePath) const;

    // A name read from the schema as an SQL identifier.
    static QString quoteIdentifier(const QString &name);
    // A stored date (seconds since 2001; NULL, text or a number) as a date, or an invalid one.
    static QDateTime dateFromStored(double seconds);
};
