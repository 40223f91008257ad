#pragma once
// Photo fixtures made by test code: the device's photo library database in one of its three
// schema generations (tests/fixtures/photos/form-*.sql) with the albums and assets a test
// names, thumbnail files with known pixels in given slots, and camera files under DCIM.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace PhotoFixtures {

// Seconds since 2001-01-01 (the database's epoch) of a UTC date and time.
double storedDate(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

struct Album
{
    qint64 pk = 0;
    QString entity = QStringLiteral("Album"); // "Album", "FaceAlbum", "PhotoStreamAlbum"
    QString title;
    int kind = 2; // 1000: the camera roll
    QList<qint64> members;
};

struct Asset
{
    qint64 id = 0;
    QVariant directory = QStringLiteral("DCIM/100APPLE"); // null QVariant: NULL
    QVariant fileName;
    int width = 3024;
    int height = 4032;
    double duration = 0;
    QVariant created = storedDate(2020, 6, 1); // null QVariant: NULL
    int thumbnailIndex = 0;
    QString editor; // form A and B
    // Form A only.
    int trashed = 0;
    QVariant trashedDate;
    QVariant burstUuid;
    int kindSubtype = 0;
    int pickType = 0;
    int favorite = 0;
};

// Writes the database at `path` (replacing it): the form's schema, then the rows.
// `joinTable` renames the album-to-asset table (a hostile schema). False on an SQL error.
bool writeDatabase(const QString &path, char form, const QList<Album> &albums, const QList<Asset> &assets,
                   const QString &joinTable = {});

// The pixel word of slot `slot` at (x, y): a pattern that differs per slot and per pixel.
quint16 pixelWord(int slot, int x, int y);
// A thumbnail file of `slotCount` slots of `slotSize` bytes each, every slot width x height
// words of pixelWord(slot, x, y) (the rest of the slot zero).
QByteArray thumbnailFile(int slotCount, int slotSize, int width, int height);
// Writes a file (making its folder).
bool writeFile(const QString &path, const QByteArray &bytes);

// A small photo library: a photo, an edited HEIC, a video, a burst of five (one picked), a
// photo trashed yesterday and one trashed 40 days ago whose file is still there, and a
// square PNG whose thumbnail is only in the oldest thumbnail file; albums "Trip" and "Anna".
struct Library
{
    QList<Album> albums;
    QList<Asset> assets;
};
Library demoLibrary();
// Writes the library into a device's media folder: "PhotoData/Photos.sqlite" (form A), the
// thumbnail files "4031.ithmb" (slots of every photo but the last) and "120x120.ithmb" (every
// slot), the rendered edit and the camera files under "DCIM".
bool writeLibrary(const QString &media, const Library &library);
// The thumbnail slot sizes of "4031.ithmb" and "120x120.ithmb".
constexpr int kSlot4031 = 28828;
constexpr int kSlot120 = 28828;

} // namespace PhotoFixtures
