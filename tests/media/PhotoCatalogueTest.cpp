// The photo catalogue reader over real database files of the three schema generations.

#include "PhotoFixtures.h"

#include "media/FRPhotoInfo.h"
#include "media/PhotoCatalogue.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

using namespace PhotoFixtures;

namespace {

const QDateTime kNow(QDate(2021, 3, 1), QTime(12, 0), Qt::UTC);

double daysBeforeNow(int days)
{
    return double(kNow.addDays(-days).toSecsSinceEpoch() - 978307200);
}

Asset asset(qint64 id, const QString &name)
{
    Asset a;
    a.id = id;
    a.fileName = name;
    a.thumbnailIndex = int(id);
    return a;
}

struct Read
{
    std::optional<PhotoCatalogue> catalogue;

    QList<qint64> album(const QString &name) const
    {
        for (const PhotoAlbumEntry &entry : catalogue->albums) {
            if (entry.name == name)
                return entry.ids;
        }
        return {};
    }
    QStringList albumNames() const
    {
        QStringList names;
        for (const PhotoAlbumEntry &entry : catalogue->albums)
            names << entry.name;
        return names;
    }
    QVariantMap photo(qint64 id) const
    {
        for (const RecordFields &info : catalogue->photos) {
            if (info.value(PhotoKey::PhotoID).toLongLong() == id)
                return info.toMap();
        }
        return {};
    }
    QList<qint64> listedIds() const
    {
        QList<qint64> ids;
        for (const RecordFields &info : catalogue->photos)
            ids << info.value(PhotoKey::PhotoID).toLongLong();
        return ids;
    }
};

} // namespace

// Outside the unnamed namespace: the tests derive from it.
class PhotoCatalogueFixture : public ::testing::Test
{
protected:
    QString database() const { return dir.filePath(QStringLiteral("Photos.sqlite")); }

    Read read(const PhotoCatalogueReader &reader) const { return {reader.read(database())}; }

    PhotoCatalogueReader reader(const QSet<QString> &files = {}) const
    {
        PhotoCatalogueReader r;
        r.now = kNow;
        r.fileExists = [files](const QString &path) { return files.contains(path); };
        return r;
    }

    QTemporaryDir dir;
};

namespace {

// Five frames of one burst: one picked (16), four not.
QList<Asset> burst()
{
    QList<Asset> frames;
    for (int i = 0; i < 5; ++i) {
        Asset frame = asset(10 + i, QStringLiteral("IMG_001%1.JPG").arg(i));
        frame.burstUuid = QStringLiteral("BURST-1");
        frame.pickType = i == 2 ? 16 : 2;
        frames << frame;
    }
    return frames;
}

} // namespace

TEST_F(PhotoCatalogueFixture, AlbumsOfTheNewestSchema)
{
    Asset edited = asset(2, QStringLiteral("IMG_0002.HEIC"));
    edited.editor = QStringLiteral("com.apple.mobileslideshow");
    Asset video = asset(3, QStringLiteral("IMG_0003.MOV"));
    video.duration = 4.5;
    Asset panorama = asset(4, QStringLiteral("IMG_0004.JPG"));
    panorama.kindSubtype = 1;
    Asset favourite = asset(5, QStringLiteral("IMG_0005.JPG"));
    favourite.favorite = 1;
    Asset synced = asset(6, QStringLiteral("Synced.JPG"));
    synced.directory = QStringLiteral("PhotoData/Sync/100SYNCF");
    Asset var = asset(7, QStringLiteral("IMG_0007.JPG"));
    var.directory = QStringLiteral("/var/mobile/Media/DCIM/100APPLE");
    Asset noDirectory = asset(8, QStringLiteral("IMG_0008.JPG"));
    noDirectory.directory = QVariant();
    Asset escaping = asset(9, QStringLiteral("IMG_0009.JPG"));
    escaping.directory = QStringLiteral("DCIM/../../etc");
    Asset trashedVideo = asset(30, QStringLiteral("IMG_0030.MOV"));
    trashedVideo.trashed = 1;
    trashedVideo.trashedDate = daysBeforeNow(2);

    // Rows go in in id order, so the order the join yields them is that one whichever table
    // the engine walks first.
    QList<Asset> assets{asset(1, QStringLiteral("IMG_0001.JPG")), edited, video, panorama, favourite, synced, var,
                        noDirectory, escaping};
    assets += burst();
    assets << trashedVideo;
    const QList<Album> albums{
        {100, QStringLiteral("Album"), QStringLiteral("Trip"), 2, {1, 2}},
        {101, QStringLiteral("FaceAlbum"), QStringLiteral("Anna"), 2, {2, 6}},
        {102, QStringLiteral("PhotoStreamAlbum"), QStringLiteral("ignored title"), 2, {3}},
        {103, QStringLiteral("Album"), QStringLiteral("Camera Roll title"), 1000, {6, 1, 30}},
        {104, QStringLiteral("Album"), QStringLiteral("Empty"), 2, {}},
    };
    ASSERT_TRUE(writeDatabase(database(), 'A', albums, assets));

    const QString rendered = QStringLiteral("PhotoData/Mutations/DCIM/100APPLE/IMG_0002/Adjustments/FullSizeRender.jpg");
    const Read r = read(reader({rendered}));
    ASSERT_TRUE(r.catalogue);
    EXPECT_EQ(r.catalogue->form, 'A');
    // In title order (the stream's own title sorts after "Trip").
    EXPECT_EQ(r.albumNames(), (QStringList{QStringLiteral("Anna"), QStringLiteral("Trip"),
                                           PhotoAlbumName::MyPhotoStream, PhotoAlbumName::PhotoLibrary,
                                           PhotoAlbumName::All, PhotoAlbumName::CameraRoll, PhotoAlbumName::Videos,
                                           PhotoAlbumName::Panoramas, PhotoAlbumName::Favorites,
                                           PhotoAlbumName::RecentlyDeleted}));
    // Face and user albums make the library, each member as often as it is in an album.
    EXPECT_EQ(r.album(PhotoAlbumName::PhotoLibrary), (QList<qint64>{2, 6, 1, 2}));
    // Before the burst and path filters; no NULL directory and no path leaving the media area.
    EXPECT_EQ(r.album(PhotoAlbumName::All), (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 30}));
    // The album's members, then the camera items not yet in it, never twice, never trashed.
    EXPECT_EQ(r.album(PhotoAlbumName::CameraRoll), (QList<qint64>{6, 1, 2, 3, 4, 5, 12}));
    EXPECT_EQ(r.album(PhotoAlbumName::Videos), (QList<qint64>{3}));
    EXPECT_EQ(r.album(PhotoAlbumName::Panoramas), (QList<qint64>{4}));
    EXPECT_EQ(r.album(PhotoAlbumName::Favorites), (QList<qint64>{5}));
    EXPECT_EQ(r.album(PhotoAlbumName::RecentlyDeleted), (QList<qint64>{30}));
    EXPECT_EQ(r.listedIds(), (QList<qint64>{1, 2, 3, 4, 5, 6, 12, 30}));
    EXPECT_EQ(r.catalogue->numCameraPhotos, 6);

    const QVariantMap editedInfo = r.photo(2);
    EXPECT_EQ(editedInfo.value(PhotoKey::FullFile).toString(), rendered);
    EXPECT_EQ(editedInfo.value(PhotoKey::OrigFile).toString(), QStringLiteral("DCIM/100APPLE/IMG_0002.HEIC"));
    EXPECT_EQ(editedInfo.value(PhotoKey::FileName).toString(), QStringLiteral("IMG_0002.HEIC"));
    // The export is the rendered JPEG, so its name says so.
    EXPECT_EQ(editedInfo.value(PhotoKey::UniqueFileName).toString(), QStringLiteral("IMG_0002.JPG"));
    EXPECT_TRUE(editedInfo.contains(PhotoKey::Cam));
    EXPECT_FALSE(r.photo(6).contains(PhotoKey::Cam)); // not under DCIM, no burst
    EXPECT_EQ(r.photo(1).value(PhotoKey::Index).toString(), QStringLiteral("0"));
    EXPECT_EQ(r.photo(12).value(PhotoKey::Index).toString(), QStringLiteral("6"));
    EXPECT_EQ(r.photo(30).value(PhotoKey::Index).toString(), QStringLiteral("7"));
    EXPECT_EQ(r.photo(12).value(PhotoKey::Burst).toInt(), 16);
    EXPECT_FALSE(r.photo(1).contains(PhotoKey::Burst));

    // Offsets are the thumbnail index times each file's slot size.
    const QVariantMap five = r.photo(5);
    EXPECT_EQ(five.value(PhotoKey::CamThumbOffset).toDouble(), 5 * 28828.0);
    EXPECT_EQ(five.value(PhotoKey::CamThumbOffsetLarge).toDouble(), 5 * 50588.0);
    EXPECT_EQ(five.value(PhotoKey::CamThumbOffset7).toDouble(), 5 * 50268.0);
    EXPECT_EQ(five.value(PhotoKey::CamThumbOffset711).toDouble(), 5 * 12508.0);
    EXPECT_EQ(five.value(PhotoKey::CamThumbOffset9).toDouble(), 5 * 28828.0);
}

// Each photo's names come from its own row, whatever the rows before it held: the folder, the
// file name, and the export name by the same rule as FRPhotoInfo::fixFileName (".JPG" added
// to what is no shown type, "/" and ":" made "_"), through runs of one extension and changes
// of case, folder and extension; names that are not ASCII or are long; and its index in
// reading order.
TEST_F(PhotoCatalogueFixture, EachPhotoIsNamedFromItsOwnRow)
{
    const QByteArray longName = QByteArray(300, 'x') + ".JPG";
    const struct
    {
        const char *directory;
        const char *name;
    } rows[] = {
        {"DCIM/100APPLE", "IMG_0001.JPG"}, {"DCIM/100APPLE", "IMG_0002.JPG"}, {"DCIM/101APPLE", "IMG_0003.JPG"},
        {"DCIM/101APPLE", "clip.mov"},     {"DCIM/100APPLE", "notes.txt"},    {"DCIM/100APPLE", "more.txt"},
        {"DCIM/100APPLE", "IMG_0004.jpg"}, {"DCIM/100APPLE", "IMG_0005.JPG"}, {"DCIM/100APPLE", "a:b.txt"},
        {"DCIM/100APPLE", "noextension"},  {"DCIM/100APPLE", "trailing."},    {"DCIM/100APPLE", "inner/IMG_0006.HEIC"},
        {"DCIM/100APPLE", "IMG_0007.JPG"}, {"PhotoData/Sync", "IMG_0008.JPG"}, {"DCIM/100APPLE", "Été à Zürich.JPG"},
        {"DCIM/100APPLE", longName.constData()}, {"DCIM/102APPLE", "IMG_0009.JPG"},
    };
    QList<Asset> assets;
    qint64 id = 1;
    for (const auto &row : rows) {
        Asset a = asset(id++, QString::fromUtf8(row.name));
        a.directory = QString::fromUtf8(row.directory);
        assets << a;
    }
    ASSERT_TRUE(writeDatabase(database(), 'A', {}, assets));
    PhotoCatalogueReader namesReader = reader();
    namesReader.firstIndex = 95;
    const Read result = read(namesReader);
    ASSERT_TRUE(result.catalogue);
    ASSERT_EQ(result.catalogue->photos.size(), qsizetype(std::size(rows)));
    id = 1;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QVariantMap photo = result.photo(id++);
        const QString name = QString::fromUtf8(row.name);
        const QString leaf = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        const QString path = QString::fromUtf8(row.directory) + QLatin1Char('/') + name;
        EXPECT_EQ(photo.value(PhotoKey::OrigFile).toString(), path);
        EXPECT_EQ(photo.value(PhotoKey::FullFile).toString(), path);
        EXPECT_EQ(photo.value(PhotoKey::FileName).toString(), leaf);
        EXPECT_EQ(photo.value(PhotoKey::UniqueFileName).toString(), FRPhotoInfo::fixFileName(leaf));
        EXPECT_EQ(photo.value(PhotoKey::Index).toString(), QString::number(95 + id - 2));
    }
    // A name changed by whoever holds it changes no other text read with it, also once the
    // catalogue that read them is gone.
    QString leaf, nextPath;
    {
        const Read again = read(namesReader);
        ASSERT_TRUE(again.catalogue);
        leaf = again.catalogue->photos.at(0).value(PhotoKey::FileName).toString();
        nextPath = again.catalogue->photos.at(1).value(PhotoKey::OrigFile).toString();
    }
    leaf.append(QStringLiteral(".renamed"));
    EXPECT_EQ(leaf, QStringLiteral("IMG_0001.JPG.renamed"));
    EXPECT_EQ(nextPath, QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"));
}

TEST_F(PhotoCatalogueFixture, BurstsListedByTheSetting)
{
    ASSERT_TRUE(writeDatabase(database(), 'A', {}, burst()));
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "all bursts" : "picked only");
        PhotoCatalogueReader r = reader();
        r.showAllBursts = all;
        const Read result = read(r);
        ASSERT_TRUE(result.catalogue);
        EXPECT_EQ(result.listedIds(), all ? (QList<qint64>{10, 11, 12, 13, 14}) : (QList<qint64>{12}));
        EXPECT_EQ(result.album(PhotoAlbumName::All), (QList<qint64>{10, 11, 12, 13, 14}));
        EXPECT_EQ(result.catalogue->numCameraPhotos, all ? 5 : 1);
    }
}

TEST_F(PhotoCatalogueFixture, TrashedPhotosByAgeAndFile)
{
    const struct
    {
        const char *name;
        int days;
        bool fileThere;
        bool orphan;
        const char *album; // "" for none
    } cases[] = {
        {"31 days, file there", 31, true, true, "zzzzzzPhantom"},
        {"31 days, file gone", 31, false, true, ""},
        {"yesterday, file there", 1, true, false, "zzzzzRecently Deleted"},
        {"yesterday, file gone", 1, false, false, "zzzzzRecently Deleted"},
        {"no trash date", -1, true, false, "zzzzzRecently Deleted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Asset trashed = asset(1, QStringLiteral("IMG_0001.JPG"));
        trashed.trashed = 1;
        if (c.days >= 0)
            trashed.trashedDate = daysBeforeNow(c.days);
        ASSERT_TRUE(writeDatabase(database(), 'A', {{100, QStringLiteral("Album"), QStringLiteral("CR"), 1000, {1}}},
                                  {trashed, asset(2, QStringLiteral("IMG_0002.JPG"))}));
        const Read r = read(reader(c.fileThere ? QSet<QString>{QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")}
                                               : QSet<QString>{}));
        ASSERT_TRUE(r.catalogue);
        const QVariantMap info = r.photo(1);
        ASSERT_FALSE(info.isEmpty()); // listed either way
        EXPECT_EQ(info.contains(PhotoKey::Orphan), c.orphan);
        EXPECT_FALSE(info.contains(PhotoKey::Cam));
        EXPECT_EQ(r.album(PhotoAlbumName::CameraRoll), (QList<qint64>{2}));
        for (const QString &name : {PhotoAlbumName::Phantom, PhotoAlbumName::RecentlyDeleted})
            EXPECT_EQ(r.album(name).contains(1), name == QLatin1String(c.album)) << qPrintable(name);
    }
}

// The camera roll is its album's places in order (repeats too), less every place of a trashed
// photo, then the camera items not yet in it in row order: also for ids no table numbers its
// rows with (negative, past 2^24, past 2^32).
TEST_F(PhotoCatalogueFixture, TheCameraRollKeepsItsAlbumOrderLessEveryTrashedPlace)
{
    constexpr qint64 kLastSmall = (qint64(1) << 24) - 1;
    constexpr qint64 kHuge = qint64(1) << 40;
    const QList<Album> albums{
        {100, QStringLiteral("Album"), QStringLiteral("CR"), 1000, {6, 31, 1, 6, -5, kHuge, 31, 30, kLastSmall}}};
    QList<Asset> assets;
    for (const qint64 id : {qint64(-7), qint64(1), qint64(2), kLastSmall, kLastSmall + 1})
        assets << asset(id, QStringLiteral("IMG_%1.JPG").arg(id));
    Asset synced = asset(6, QStringLiteral("Synced.JPG"));
    synced.directory = QStringLiteral("PhotoData/Sync");
    assets << synced;
    for (const qint64 id : {qint64(30), qint64(31), kHuge}) {
        Asset trashed = asset(id, QStringLiteral("IMG_%1.JPG").arg(id));
        trashed.trashed = 1;
        trashed.trashedDate = daysBeforeNow(1);
        assets << trashed;
    }
    for (Asset &a : assets)
        a.thumbnailIndex = 0;
    ASSERT_TRUE(writeDatabase(database(), 'A', albums, assets));
    const Read r = read(reader());
    ASSERT_TRUE(r.catalogue);
    EXPECT_EQ(r.album(PhotoAlbumName::CameraRoll), (QList<qint64>{6, 1, 6, -5, kLastSmall, -7, 2, kLastSmall + 1}));
    EXPECT_EQ(r.album(PhotoAlbumName::RecentlyDeleted), (QList<qint64>{30, 31, kHuge}));
    EXPECT_EQ(r.catalogue->numCameraPhotos, 5);
}

TEST_F(PhotoCatalogueFixture, OlderSchemas)
{
    Asset edited = asset(1, QStringLiteral("IMG_0001.JPG"));
    edited.editor = QStringLiteral("com.apple.mobileslideshow");
    Asset elsewhere = asset(2, QStringLiteral("Synced.JPG"));
    elsewhere.directory = QStringLiteral("PhotoData/Sync");
    const QList<Album> albums{{100, QStringLiteral("Album"), QStringLiteral("CR"), 1000, {2}}};
    const QString rendered = QStringLiteral("PhotoData/Mutations/DCIM/100APPLE/IMG_0001/Adjustments/FullSizeRender.jpg");
    for (const char form : {'B', 'C'}) {
        SCOPED_TRACE(form);
        ASSERT_TRUE(writeDatabase(database(), form, albums, {edited, elsewhere}));
        const Read r = read(reader({rendered}));
        ASSERT_TRUE(r.catalogue);
        EXPECT_EQ(r.catalogue->form, form);
        EXPECT_EQ(r.photo(1).value(PhotoKey::FullFile).toString(),
                  form == 'B' ? rendered : QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"));
        EXPECT_EQ(r.album(PhotoAlbumName::CameraRoll), (QList<qint64>{2, 1}));
        EXPECT_TRUE(r.album(PhotoAlbumName::Favorites).isEmpty());
        EXPECT_FALSE(r.photo(1).contains(PhotoKey::Orphan));
    }
}

TEST_F(PhotoCatalogueFixture, AStopInTheAlbumPhaseSkipsTheAssets)
{
    const QList<Album> albums{{100, QStringLiteral("Album"), QStringLiteral("A"), 2, {1}},
                              {101, QStringLiteral("Album"), QStringLiteral("B"), 2, {2}},
                              {102, QStringLiteral("Album"), QStringLiteral("CR"), 1000, {1, 2}}};
    ASSERT_TRUE(writeDatabase(database(), 'A', albums,
                              {asset(1, QStringLiteral("IMG_0001.JPG")), asset(2, QStringLiteral("IMG_0002.JPG"))}));
    PhotoCatalogueReader r = reader();
    int polls = 0;
    r.stop = [&polls] { return ++polls > 3; };
    const Read result = read(r);
    ASSERT_TRUE(result.catalogue);
    EXPECT_TRUE(result.catalogue->stopped);
    EXPECT_TRUE(result.catalogue->photos.isEmpty());
    EXPECT_EQ(result.albumNames(), (QStringList{QStringLiteral("A"), PhotoAlbumName::PhotoLibrary}));
}

TEST_F(PhotoCatalogueFixture, DatesAreTheStoredInstantsAcrossTheFallBackHour)
{
    // Both 01:30 of the night New York turns its clocks back, an hour apart.
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    tzset();
    Asset first = asset(1, QStringLiteral("IMG_0001.JPG"));
    first.created = storedDate(2021, 11, 7, 5, 30);
    Asset second = asset(2, QStringLiteral("IMG_0002.JPG"));
    second.created = storedDate(2021, 11, 7, 6, 30);
    Asset fractional = asset(3, QStringLiteral("IMG_0003.JPG"));
    fractional.created = storedDate(2021, 11, 7, 6, 30) + 0.25;
    Asset garbage = asset(4, QStringLiteral("IMG_0004.JPG"));
    garbage.created = QStringLiteral("yesterday");
    Asset none = asset(5, QStringLiteral("IMG_0005.JPG"));
    none.created = QVariant();
    ASSERT_TRUE(writeDatabase(database(), 'A', {}, {first, second, fractional, garbage, none}));
    const Read r = read(reader());
    if (previous.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previous);
    tzset();
    ASSERT_TRUE(r.catalogue);
    const QDateTime expected(QDate(2021, 11, 7), QTime(5, 30), Qt::UTC);
    EXPECT_EQ(r.photo(1).value(PhotoKey::DateTaken).toDateTime(), expected);
    EXPECT_EQ(r.photo(2).value(PhotoKey::DateTaken).toDateTime(), expected.addSecs(3600));
    EXPECT_EQ(r.photo(3).value(PhotoKey::DateTaken).toDateTime(), expected.addMSecs(3600250));
    EXPECT_FALSE(r.photo(4).contains(PhotoKey::DateTaken));
    EXPECT_EQ(r.photo(5).value(PhotoKey::DateTaken).toDateTime(), kNow);
}

TEST_F(PhotoCatalogueFixture, SchemaNamesAreIdentifiersNotSql)
{
    const QList<Album> albums{{100, QStringLiteral("Album"), QStringLiteral("Trip"), 2, {1}}};
    const QList<Asset> assets{asset(1, QStringLiteral("IMG_0001.JPG"))};
    const QString hostile[] = {QStringLiteral("Z_9\"; DROP TABLE ZGENERICASSET; --ASSETS"),
                               QStringLiteral("Z_9 space ASSETS"), QStringLiteral("Z_9'quote'ASSETS")};
    for (const QString &name : hostile) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(writeDatabase(database(), 'A', albums, assets, name));
        const Read r = read(reader());
        ASSERT_TRUE(r.catalogue);
        EXPECT_EQ(r.album(QStringLiteral("Trip")), (QList<qint64>{1}));
        EXPECT_EQ(r.listedIds(), (QList<qint64>{1}));
    }
}

TEST_F(PhotoCatalogueFixture, FilesThatAreNoCatalogue)
{
    PhotoFixtures::writeFile(database(), QByteArray("SQLite format 3\0garbage", 23));
    EXPECT_FALSE(read(reader()).catalogue);
    PhotoFixtures::writeFile(database(), QByteArray());
    EXPECT_FALSE(read(reader()).catalogue); // an empty database has no album table
    EXPECT_FALSE(reader().read(dir.filePath(QStringLiteral("missing/Photos.sqlite"))));
}
