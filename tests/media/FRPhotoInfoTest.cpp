// The photo record: its cells, sort order, search text and export names.

#include "media/FRPhotoInfo.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

QVariantMap photo(const QString &name, int width, int height, double duration)
{
    return {{PhotoKey::FileName, name}, {PhotoKey::Width, width}, {PhotoKey::Height, height},
            {PhotoKey::Duration, duration}, {PhotoKey::Index, QStringLiteral("0")}};
}

} // namespace

TEST(PhotoRecord, NameCellByDurationAndSize)
{
    const struct
    {
        const char *name;
        int width, height;
        double duration;
        const char *text;
    } cases[] = {
        {"still with size", 4032, 3024, 0, "\nName: IMG_1.JPG\nDimensions: 4032 x 3024"},
        {"still without size", 0, 0, 0, "\nName: IMG_1.JPG"},
        {"video with size", 1920, 1080, 12.9, "\nName: IMG_1.JPG\nDimensions: 1920 x 1080\nDuration: 12 Seconds"},
        {"video without size", 0, 0, 3.2, "\nName: IMG_1.JPG\nDuration: 3 Seconds"},
        // A damaged database: no integer holds the duration, or it is no duration at all.
        {"duration past any integer", 1920, 1080, 4.9e252,
         "\nName: IMG_1.JPG\nDimensions: 1920 x 1080\nDuration: 2147483647 Seconds"},
        {"negative duration", 1920, 1080, -1e300, "\nName: IMG_1.JPG\nDimensions: 1920 x 1080"},
        {"duration not a number", 1920, 1080, std::numeric_limits<double>::quiet_NaN(),
         "\nName: IMG_1.JPG\nDimensions: 1920 x 1080"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FRPhotoInfo record(photo(QStringLiteral("IMG_1.JPG"), c.width, c.height, c.duration));
        EXPECT_EQ(record.fileName(), QString::fromUtf8(c.text));
    }
}

TEST(PhotoRecord, AbsentKeysReadAsUnknownOrError)
{
    const FRPhotoInfo record(QVariantMap{});
    EXPECT_EQ(record.fileName2(), QStringLiteral("Unknown"));
    EXPECT_EQ(record.origFile(), QStringLiteral("Unknown"));
    EXPECT_EQ(record.fullFile(), QStringLiteral("Error"));
    EXPECT_EQ(record.date(), QStringLiteral("\nUnknown"));
    EXPECT_EQ(record.width(), 0);
    EXPECT_EQ(record.burstCode(), 0);
    EXPECT_FALSE(record.hasCamThumbOffset());
    EXPECT_TRUE(record.isJPGItem());

    const FRPhotoInfo colons(QVariantMap{{PhotoKey::FullFile, QStringLiteral("DCIM:100APPLE:IMG_1.JPG")}});
    EXPECT_EQ(colons.fullFile(), QStringLiteral("DCIM/100APPLE/IMG_1.JPG"));
}

TEST(PhotoRecord, ADatedPhotoShowsItsDateUnderTheName)
{
    QVariantMap info = photo(QStringLiteral("IMG_1.JPG"), 1, 1, 0);
    info.insert(PhotoKey::DateTaken, QDateTime(QDate(2020, 7, 4), QTime(10, 0), Qt::UTC));
    const QString text = FRPhotoInfo(info).date();
    EXPECT_TRUE(text.startsWith(QLatin1Char('\n'))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2020"))) << text.toStdString();
}

TEST(PhotoRecord, SortsByDateThenNameWithUndatedFirst)
{
    const QDateTime early(QDate(2020, 1, 1), QTime(10, 0), Qt::UTC);
    auto dated = [&](const QString &name, const QDateTime &date) {
        QVariantMap info = photo(name, 1, 1, 0);
        if (date.isValid())
            info.insert(PhotoKey::DateTaken, date);
        return FRPhotoInfo(info);
    };
    const FRPhotoInfo a = dated(QStringLiteral("A.JPG"), early);
    const FRPhotoInfo b = dated(QStringLiteral("B.JPG"), early);
    const FRPhotoInfo later = dated(QStringLiteral("A.JPG"), early.addSecs(1));
    const FRPhotoInfo undated = dated(QStringLiteral("Z.JPG"), {});
    EXPECT_LT(a.compare(b), 0);
    EXPECT_GT(b.compare(a), 0);
    EXPECT_LT(b.compare(later), 0);
    EXPECT_LT(undated.compare(a), 0);
    EXPECT_EQ(a.compare(a), 0);
}

TEST(PhotoRecord, SearchesTheWholeNameCell)
{
    const FRPhotoInfo still(photo(QStringLiteral("IMG_0042.HEIC"), 10, 20, 0));
    const FRPhotoInfo noSize(photo(QStringLiteral("IMG_0043.HEIC"), 0, 0, 0));
    EXPECT_TRUE(still.matchesSearchFor(QStringLiteral("DIMENSIONS")));
    EXPECT_FALSE(noSize.matchesSearchFor(QStringLiteral("DIMENSIONS")));
    EXPECT_TRUE(still.matchesSearchFor(QStringLiteral("img_0042")));
    // The query is compared in its compatibility form: a ligature matches its letters.
    EXPECT_TRUE(FRPhotoInfo(photo(QStringLiteral("fish.JPG"), 0, 0, 0)).matchesSearchFor(QStringLiteral("ﬁsh")));
}

TEST(PhotoRecord, ExportNames)
{
    const struct
    {
        const char *in;
        const char *out;
    } fixes[] = {
        {"IMG:1/2.GIF", "IMG_1_2.GIF.JPG"},
        {"IMG_0001.HEIC", "IMG_0001.HEIC"},
        {"IMG_0001.jpg", "IMG_0001.jpg"},
        {"IMG_0001.mov", "IMG_0001.mov"},
        {"noextension", "noextension.JPG"},
    };
    for (const auto &c : fixes) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(FRPhotoInfo::fixFileName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }

    const FRPhotoInfo record(QVariantMap{{PhotoKey::UniqueFileName, QStringLiteral("x.JPG")}});
    EXPECT_EQ(record.makeUniqueFileName({}), QStringLiteral("x.JPG"));
    EXPECT_EQ(record.makeUniqueFileName({QStringLiteral("y.JPG")}), QStringLiteral("x.JPG"));
    EXPECT_EQ(record.makeUniqueFileName({QStringLiteral("X.jpg")}), QStringLiteral("x-1.JPG"));
    // A later match of the renumbered name numbers on from there.
    EXPECT_EQ(record.makeUniqueFileName({QStringLiteral("x-1.JPG"), QStringLiteral("x.JPG")}),
              QStringLiteral("x-1-2.JPG"));
}

TEST(PhotoRecord, AlbumsAndBadges)
{
    const FRPhotoInfo none(QVariantMap{});
    EXPECT_FALSE(none.isInAlbums({QStringLiteral("Trip")}));
    const FRPhotoInfo member(QVariantMap{}, {QStringLiteral("Trip"), QStringLiteral("     All")});
    EXPECT_TRUE(member.isInAlbums({QStringLiteral("Other"), QStringLiteral("Trip")}));
    EXPECT_FALSE(member.isInAlbums({QStringLiteral("Other")}));

    EXPECT_TRUE(FRPhotoInfo(QVariantMap{{PhotoKey::Burst, 16}}).showsBurstBadge());
    EXPECT_FALSE(FRPhotoInfo(QVariantMap{{PhotoKey::Burst, 8}}).showsBurstBadge());
    EXPECT_TRUE(FRPhotoInfo(QVariantMap{{PhotoKey::Burst, 2}}).isUnpickedBurst());
    EXPECT_FALSE(FRPhotoInfo(QVariantMap{{PhotoKey::Burst, 16}}).isUnpickedBurst());
    EXPECT_TRUE(FRPhotoInfo(QVariantMap{{PhotoKey::FullFile, QStringLiteral("DCIM/a/IMG_1.mov")}}).isMovie());
}
