// The media track record: export names, the memo texts, device paths, the search text and
// the media-kind table.

#include "media/FRMediaTrackInfo.h"
#include "media/MediaKinds.h"
#include "media/MediaPaths.h"
#include "media/SharedTexts.h"
#include "media/TrackBatch.h"

#include <QDir>
#include <QHash>

#include <gtest/gtest.h>

TEST(FRMediaTrackInfo, ExportFileNames)
{
    const struct
    {
        const char *name;
        QString title, location, expected;
    } cases[] = {
        {"colons, slashes and dots", "Track 1/2: Intro.", ":iTunes_Control:Music:F01:ABCD.m4a", "Track 1_2 Intro.m4a"},
        {"slash-separated location", "Song", "/iTunes_Control/Music/F01/X.mp3", "Song.mp3"},
        {"no extension: no trailing dot", "Song", "/Books/folder", "Song"},
        {"title of dots only takes the file's name", "...", "/iTunes_Control/Music/F01/ABCD.m4a", "ABCD.m4a"},
        {"empty title takes the file's name", "", ":iTunes_Control:Music:F01:WXYZ.mp3", "WXYZ.mp3"},
        {"nothing at all", "", "", "Untitled"},
        {"a title of '..' never names a parent", "..", "/a/b.m4a", "b.m4a"},
        {"NUL byte", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), "/x.m4a", "a_b.m4a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FRMediaTrackInfo::fixFileName(c.title, c.location), c.expected);
    }
}

TEST(FRMediaTrackInfo, UniqueNamesAgainstChosenRows)
{
    EXPECT_EQ(FRMediaTrackInfo::uniqueAgainst("x.m4a", {}), "x.m4a");
    EXPECT_EQ(FRMediaTrackInfo::uniqueAgainst("x.m4a", {"X.M4A"}), "x-1.m4a");
    EXPECT_EQ(FRMediaTrackInfo::uniqueAgainst("x.m4a", {"x-1.m4a", "x.m4a"}), "x-1-2.m4a");
    EXPECT_EQ(FRMediaTrackInfo::uniqueAgainst("book", {"book"}), "book-1");
}

TEST(FRMediaTrackInfo, VoiceMemoTexts)
{
    const struct
    {
        const char *name;
        QVariant duration, preset, custom;
        QString durationText, label;
    } cases[] = {
        {"zero seconds", 0, 5, {}, "Unknown", "Meeting"},
        {"negative", -1, 0, {}, "--", "Unknown"},
        {"one second", 1, 9, {}, "1 Second", ""},
        {"seconds", 59, 8, "Shopping", "59 Seconds", "Shopping"},
        {"one minute", 119, 1, {}, "1 Minute", "Podcast"},
        {"minutes", 125, 6, {}, "2 Minutes", "Memo"},
        {"missing preset reads 0", 30, {}, "Mine", "30 Seconds", "Mine"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap info{{TrackKey::Category, "RECORDINGS"},
                         {TrackKey::Date, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)},
                         {TrackKey::Duration, c.duration}};
        if (c.preset.isValid())
            info.insert(TrackKey::LabelPreset, c.preset);
        if (c.custom.isValid())
            info.insert(TrackKey::CustomLabel, c.custom);
        const auto memo = FRMediaTrackInfo::infoWithInfo(info);
        EXPECT_EQ(memo->duration(), c.durationText);
        EXPECT_EQ(memo->label(), c.label);
        EXPECT_TRUE(memo->isVoiceMemo());
        EXPECT_DOUBLE_EQ(memo->datesort(), 1700000000.0);
        // The memo is found by its label and its duration text.
        if (!c.label.isEmpty()) {
            EXPECT_TRUE(memo->matchesSearchFor(c.label.toUpper()));
        }
        EXPECT_TRUE(memo->matchesSearchFor(c.durationText));
    }
    const auto undated = FRMediaTrackInfo::infoWithInfo({{TrackKey::Category, "RECORDINGS"}});
    EXPECT_EQ(undated->recorddate(), "Unknown");
    EXPECT_EQ(undated->filenamerecorddate(), "Saved");
}

TEST(FRMediaTrackInfo, LocationsAndSearch)
{
    const auto memo = FRMediaTrackInfo::infoWithInfo({{TrackKey::Location, "/Recordings/a:b.m4a"}});
    EXPECT_EQ(memo->fileLocation(), "/Recordings/a:b.m4a");
    const auto song = FRMediaTrackInfo::infoWithInfo({{TrackKey::Category, "MUSIC"},
                                                      {TrackKey::TrackName, "Blue Moon"},
                                                      {TrackKey::Artist, "The Night"},
                                                      {TrackKey::Location, ":iTunes_Control:Music:F01:ABCD.mp3"}});
    EXPECT_EQ(song->fileLocation(), "/iTunes_Control/Music/F01/ABCD.mp3");
    EXPECT_EQ(song->albumName(), "Unknown");
    for (const char *query : {"blue", "MOON", "night", "e moon the"})
        EXPECT_TRUE(song->matchesSearchFor(query)) << query;
    // A missing album adds nothing to the search text.
    EXPECT_FALSE(song->matchesSearchFor("null"));
    EXPECT_EQ(FRMediaTrackInfo::infoWithInfo({})->fileLocation(), QString());
    EXPECT_FALSE(song->isPDF());
    EXPECT_FALSE(song->isVoiceMemo());
}

// The records of one read share their storage: any one of them, kept after the list and
// every other record of its read are gone, still answers its own fields, and a field never
// set answers "Unknown" where one set to a null text answers empty.
TEST(FRMediaTrackInfo, RecordOfABatchOutlivesItsRead)
{
    FRMediaTrackInfoPtr kept;
    {
        TrackBatch batch;
        for (int i = 0; i < 1000; ++i) {
            TrackFields fields;
            fields.setArtist(QString());
            fields.setCategory("MUSIC");
            fields.setLocation(QStringLiteral(":iTunes_Control:Music:F%1:T%1.mp3").arg(i));
            fields.setTitle(QStringLiteral("Track %1").arg(i));
            batch.add(std::move(fields));
        }
        const QList<FRMediaTrackInfoPtr> tracks = batch.take();
        ASSERT_EQ(tracks.size(), 1000);
        EXPECT_EQ(tracks[999]->trackName(), "Track 999");
        kept = tracks[700];
    }
    EXPECT_EQ(kept->trackName(), "Track 700");
    EXPECT_EQ(kept->artist(), "");
    EXPECT_EQ(kept->albumName(), "Unknown");
    EXPECT_EQ(kept->fileLocation(), "/iTunes_Control/Music/F700/T700.mp3");
    EXPECT_EQ(kept->uniqueFileName(), "Track 700.mp3");
    kept->setUniqueFileName("Other.mp3");
    EXPECT_EQ(kept->info(), QVariantMap({{TrackKey::Artist, QString()},
                                         {TrackKey::Category, "MUSIC"},
                                         {TrackKey::Location, ":iTunes_Control:Music:F700:T700.mp3"},
                                         {TrackKey::TrackName, "Track 700"},
                                         {TrackKey::UniqueFileName, "Other.mp3"}}));
    EXPECT_TRUE(kept->matchesSearchFor("track 700"));
}

// A library's base folder and item path join to what cleaning the joined text gives, also
// for the paths that need cleaning; the common clean ones are only checked, not rebuilt.
TEST(MediaPaths, JoinedAsCleaned)
{
    const struct
    {
        QString base, relative;
    } cases[] = {
        {"iTunes_Control/Music", "F01/A.mp3"}, {"iTunes_Control/Music/", "F01/A.mp3"}, {"a", "../b"},
        {"a", "./b"},                          {"a", "b/"},                           {"", "x"},
        {"/", "x"},                            {"a", ""},                             {"a", ".."},
        {"..", "x"},                           {"a", "b/."},                          {"a", "..."},
        {"a", "b\\..\\c"},                     {"a", ".hidden/.x"},                   {"/a", "b//c"},
        {"a", QStringLiteral("b") + QChar(0) + QStringLiteral("/..")},
        {"Musique", "Été/../Ça.mp3"},                    {"a", "Été.mp3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.base + " + " + c.relative).toStdString());
        const QString cleaned = QDir::cleanPath(c.base + QLatin1Char('/') + c.relative);
        EXPECT_EQ(MediaPaths::joined(c.base, c.relative), cleaned);
        EXPECT_EQ(MediaPaths::joined(c.base, QByteArrayView(c.relative.toUtf8())), cleaned);
    }
}

TEST(SharedTexts, EachTextAsDecodedAndRepeatsShared)
{
    // Repeats right after each other, after other texts, and across the table's growth.
    SharedTexts texts(SharedTexts::Utf8);
    QList<QByteArray> asked{"Artist", "Artist", "Album", "Artist", "", "", "Été", "Été"};
    for (int i = 0; i < 400; ++i) {
        asked << QByteArray("Name ") + QByteArray::number(i) << QByteArray("Name ") + QByteArray::number(i)
              << QByteArray("Name ") + QByteArray::number(i / 2);
    }
    asked << "Artist" << "Album" << "Album";
    QHash<QByteArray, QString> first;
    for (const QByteArray &bytes : asked) {
        SCOPED_TRACE(bytes.toStdString());
        const QString text = texts.text(bytes);
        EXPECT_EQ(text, QString::fromUtf8(bytes));
        const auto seen = first.constFind(bytes);
        if (seen == first.cend())
            first.insert(bytes, text);
        else
            EXPECT_EQ(text.constData(), seen->constData());
    }
    EXPECT_TRUE(texts.text(QByteArrayView()).isNull());
}

TEST(MediaKinds, CategoryOfEachKind)
{
    const struct
    {
        int64_t kind;
        bool database;
        QString category;
        bool pdf;
    } cases[] = {
        {0, true, "MUSIC", false},         {1, false, "MUSIC", false},      {2, true, "VIDEO", false},
        {32, true, "VIDEO", false},        {1024, false, "VIDEO", false},   {32770, true, "VIDEO", false},
        {0x200002, true, "VIDEO", false},  {4, true, "PODCAST", false},     {0x200000, false, "PODCAST", false},
        {8, true, "AUDIOBOOK", false},     {0x4000, true, "", false},       {0x100000, false, "", false},
        {0x400000, true, "", false},       {0x800000, true, "", false},     {0x800000, false, "MUSIC", false},
        {0x800004, true, "PODCAST", true}, {0x800004, false, "MUSIC", false}, {12345, true, "MUSIC", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("kind %1 %2").arg(c.kind).arg(c.database ? "database" : "binary").toStdString());
        const MediaKindCategory got = categoryForMediaKind(c.kind, c.database);
        EXPECT_EQ(got.category, c.category);
        EXPECT_EQ(got.pdf, c.pdf);
    }
}
