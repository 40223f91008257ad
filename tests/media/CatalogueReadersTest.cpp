// The catalogue readers against a simulated device: the SQLite library, the binary
// catalogue, the media-library database, books, ringtones and voice memos, their counts,
// hostile catalogues, and that no local copy outlives a read.

#include "shell/DeviceTempFolder.h"
#include "FilesRig.h"
#include "MediaFixtures.h"

#include "media/BookParser.h"
#include "media/ITDBParser.h"
#include "media/MediaCounts.h"
#include "media/MediaLibraryParser.h"
#include "media/MetaDates.h"
#include "media/RingtoneParser.h"
#include "media/VoiceMemoParser.h"
#include "media/iTunesParser.h"
#include "shell/Defaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace MediaFixtures;

namespace {

QStringList titles(const QList<FRMediaTrackInfoPtr> &tracks)
{
    QStringList out;
    for (const auto &t : tracks)
        out << t->trackName();
    return out;
}

// The catalogue work folders left in the temporary folder.
QStringList leftovers()
{
    return QDir(DeviceTempFolder::path()).entryList({QStringLiteral("catalogue-*")}, QDir::AllEntries | QDir::Hidden);
}

const QString kItlp = QStringLiteral("iTunes_Control/iTunes/iTunes Library.itlp");

QList<Track> someTracks()
{
    return {
        {"Song A", "F01/A.mp3", "Album", "Artist", 1},
        {"Film", "F02/B.m4v", "", "Studio", 2},
        {"Hidden kind", "F03/C.m4a", "", "", 0x4000},
        {"Show Notes", "F04/D.pdf", "Show", "Host", 0x800004},
        {"Untitled row", "F05/E.mp3", "", "", 1, "", false},
        {"Episode", "F06/F.mp3", "Show", "Host", 4},
    };
}

int rowsIn(const QString &path, const char *table)
{
    sqlite3 *db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, QByteArray("SELECT count(*) FROM ").append(table).constData(), -1, &s, nullptr) == SQLITE_OK
            && sqlite3_step(s) == SQLITE_ROW)
            count = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return count;
}

QStringList memoPaths(const QString &path)
{
    QStringList out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ZPATH FROM ZRECORDING ORDER BY ZDATE", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

} // namespace

TEST(CatalogueReaders, SqliteLibraryListsAndCounts)
{
    FilesRig rig;
    ASSERT_TRUE(writeItdb(rig.media(kItlp), someTracks(), {1, 1, 1, 1, 1, 7 /* unknown base */}));
    ASSERT_TRUE(rig.connect());
    const auto tracks = ITDBParser::getTracks(*rig.controller);
    ASSERT_TRUE(tracks.has_value());
    EXPECT_EQ(titles(*tracks), QStringList({"Song A", "Film", "Show Notes", "Episode"}));
    EXPECT_EQ((*tracks)[0]->fileLocation(), "iTunes_Control/Music/F01/A.mp3");
    EXPECT_EQ((*tracks)[0]->uniqueFileName(), "Song A.mp3");
    EXPECT_EQ((*tracks)[1]->category(), "VIDEO");
    EXPECT_TRUE((*tracks)[2]->isPDF());
    EXPECT_EQ((*tracks)[2]->category(), "PODCAST");
    EXPECT_EQ((*tracks)[3]->fileLocation(), "F06/F.mp3") << "an unknown base folder keeps the bare location";
    // Counted: listed categories, also the row without a title; the hidden kind is not.
    EXPECT_EQ(iTunesParser::numTracks("MUSIC"), 2);
    EXPECT_EQ(iTunesParser::numTracks("VIDEO"), 1);
    EXPECT_EQ(iTunesParser::numTracks("PODCAST"), 2);
    EXPECT_EQ(iTunesParser::numTracks("AUDIOBOOK"), 0);
    EXPECT_TRUE(leftovers().isEmpty()) << qPrintable(leftovers().join(' '));

    // Without its locations file the library is not read at all; no copy stays behind.
    QFile::remove(rig.media(kItlp + "/Locations.itdb"));
    EXPECT_FALSE(ITDBParser::getTracks(*rig.controller).has_value());
    EXPECT_TRUE(leftovers().isEmpty());
    // A library that is no database gives an empty list.
    ASSERT_TRUE(writeFile(rig.media(kItlp + "/Locations.itdb"), "junk"));
    ASSERT_TRUE(writeFile(rig.media(kItlp + "/Library.itdb"), "junk"));
    const auto junk = ITDBParser::getTracks(*rig.controller);
    ASSERT_TRUE(junk.has_value());
    EXPECT_TRUE(junk->isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(CatalogueReaders, LibraryPathWithQuoteIsBoundNotSpliced)
{
    QTemporaryDir dir(QDir::tempPath() + "/it's-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeItdb(dir.path(), someTracks()));
    const auto tracks = ITDBParser::readTracks(dir.filePath("Library.itdb"), dir.filePath("Locations.itdb"));
    EXPECT_EQ(tracks.size(), 4);
}

TEST(CatalogueReaders, BinaryCatalogue)
{
    const QList<Track> tracks{
        {"One", ":iTunes_Control:Music:F01:ONE.mp3", "Al", "Ar", 1},
        {"Two", ":iTunes_Control:Music:F02:TWO.m4v", "", "", 32},
        {"Skipped", ":x:y.m4a", "", "", 0x100000},
        {"", ":iTunes_Control:Music:F03:NONAME.mp3", "", "", 0x800004, "", false},
        {"Three", ":iTunes_Control:Music:F04:THREE.m4b", "", "", 8},
    };
    const QByteArray whole = binaryCatalogue(tracks);
    const auto all = iTunesParser::tracksFromData(whole);
    EXPECT_EQ(titles(all), QStringList({"One", "Two", "Unknown", "Three"}));
    EXPECT_EQ(all[0]->fileLocation(), "/iTunes_Control/Music/F01/ONE.mp3");
    EXPECT_EQ(all[2]->uniqueFileName(), "NONAME.mp3") << "a track without a title is named after its file";
    EXPECT_EQ(all[2]->category(), "MUSIC");
    EXPECT_EQ(all[3]->category(), "AUDIOBOOK");
    EXPECT_EQ(iTunesParser::numTracks("MUSIC"), 2);

    // Cut anywhere inside the third track or later, the tracks before it are kept.
    const qsizetype third = whole.indexOf("mhit", whole.indexOf("mhit", whole.indexOf("mhit") + 4) + 4);
    for (qsizetype cut : {third + 2, third + 100, third + 250, third + 420}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(titles(iTunesParser::tracksFromData(whole.left(cut))), QStringList({"One", "Two"}));
    }

    // Hostile lengths and counts end the read without looping or reading past the end.
    const auto patched = [&](qsizetype at, uint32_t value) {
        QByteArray b = whole;
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((value >> (8 * i)) & 0xff);
        return b;
    };
    const qsizetype firstSet = 104;
    const qsizetype secondSet = firstSet + 96;
    const qsizetype list = secondSet + 96;
    const qsizetype firstTrack = list + 92;
    const struct
    {
        const char *name;
        QByteArray data;
        int expected;
    } hostile[] = {
        {"database header past the end", patched(4, 0xFFFFFFF0u), 0},
        {"data set of length 0", patched(firstSet + 8, 0), 0},
        {"huge data set count", patched(20, 0xFFFFFFFFu), 4},
        {"track list header past the end", patched(secondSet + 4, 0xFFFFFF00u), 0},
        {"huge track count", patched(list + 8, 0xFFFFFFFFu), 4},
        {"track of length 0", patched(firstTrack + 8, 0), 0},
        {"track length past the end", patched(firstTrack + 8, 0xFFFFFFFFu), 0},
        {"huge object count", patched(firstTrack + 12, 0xFFFFFFFFu), 4},
        {"object of length 0", patched(firstTrack + 388 + 8, 0), 0},
        {"string length past the end", patched(firstTrack + 388 + 28, 0xFFFFFFFFu), 0},
        {"too short", whole.left(23), 0},
        {"not a catalogue", QByteArray(4096, 'x'), 0},
    };
    for (const auto &h : hostile) {
        SCOPED_TRACE(h.name);
        EXPECT_EQ(iTunesParser::tracksFromData(h.data).size(), h.expected);
    }
}

// Each reader's records answer the same whole dictionary for texts outside ASCII and for
// artists and albums that several tracks share; the export name set for a drag replaces the
// one made from the title, and the search finds every track by its texts.
TEST(CatalogueReaders, RecordsAnswerTheirWholeDictionary)
{
    const auto tracks = [](const QString &prefix, const QString &separator) {
        return QList<Track>{{"Ébène / Nuit", prefix + "F01" + separator + "Été.mp3", "Album", "Artiste é", 1},
                            {"Second", prefix + "F02" + separator + "B.mp3", "Album", "Artiste é", 1},
                            {"Third", prefix + "F03" + separator + "C.m4v", "", "Artiste é", 2}};
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeItdb(dir.path(), tracks("", "/")));
    ASSERT_TRUE(writeMediaLibrary(dir.filePath("MediaLibrary.sqlitedb"), tracks("", "/")));
    const struct
    {
        const char *name;
        QList<FRMediaTrackInfoPtr> read;
        QList<Track> expected; // with the locations as the records keep them
        bool typed;            // the binary catalogue also keeps the file type
    } readers[] = {
        {"SQLite library", ITDBParser::readTracks(dir.filePath("Library.itdb"), dir.filePath("Locations.itdb")),
         tracks("iTunes_Control/Music/", "/"), false},
        {"media library", MediaLibraryParser::readTracks(dir.filePath("MediaLibrary.sqlitedb")),
         tracks("iTunes_Control/Music/F00/", "/"), false},
        {"binary catalogue", iTunesParser::tracksFromData(binaryCatalogue(tracks(":iTunes_Control:Music:", ":"))),
         tracks(":iTunes_Control:Music:", ":"), true},
    };
    const QString categories[] = {"MUSIC", "MUSIC", "VIDEO"};
    const QString names[] = {"Ébène _ Nuit.mp3", "Second.mp3", "Third.m4v"};
    for (const auto &r : readers) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.read.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const Track &t = r.expected[i];
            QVariantMap expected{{TrackKey::AlbumName, t.album},       {TrackKey::Artist, t.artist},
                                 {TrackKey::Category, categories[i]},  {TrackKey::Location, t.location},
                                 {TrackKey::TrackName, t.title},       {TrackKey::UniqueFileName, names[i]}};
            if (r.typed)
                expected.insert(TrackKey::Type, t.type);
            EXPECT_EQ(r.read[i]->info(), expected) << qPrintable(r.read[i]->description());
            EXPECT_EQ(r.read[i]->uniqueFileName(), names[i]);
            EXPECT_TRUE(r.read[i]->matchesSearchFor("ARTISTE É"));
        }
        EXPECT_TRUE(r.read[0]->matchesSearchFor("ébène / nuit artiste"));
        EXPECT_FALSE(r.read[1]->matchesSearchFor("ébène"));
        r.read[0]->makeUniqueFileName({names[0]});
        EXPECT_EQ(r.read[0]->uniqueFileName(), "Ébène _ Nuit-1.mp3");
        EXPECT_EQ(r.read[0]->info().value(TrackKey::UniqueFileName).toString(), "Ébène _ Nuit-1.mp3");
    }
}

TEST(CatalogueReaders, BinaryCatalogueFromDevice)
{
    FilesRig rig;
    ASSERT_TRUE(writeFile(rig.media("iTunes_Control/iTunes/iTunesDB"), binaryCatalogue({{"One", ":a:b.mp3", "", "", 1}})));
    ASSERT_TRUE(rig.connect());
    EXPECT_EQ(titles(iTunesParser::getTracks(*rig.controller)), QStringList({"One"}));
    EXPECT_TRUE(leftovers().isEmpty());
    QFile::remove(rig.media("iTunes_Control/iTunes/iTunesDB"));
    EXPECT_TRUE(iTunesParser::getTracks(*rig.controller).isEmpty());
}

TEST(CatalogueReaders, MediaLibraryDatabaseWithItsLog)
{
    FilesRig rig;
    const QString db = rig.media("iTunes_Control/iTunes/MediaLibrary.sqlitedb");
    QList<Track> tracks{{"Listed", "A.mp3", "Album", "Artist", 1},
                        {"No location", "", "", "", 1},
                        {"No title", "C.mp3", "", "", 1, "", false},
                        {"Clip", "D.m4v", "", "", 1024}};
    ASSERT_TRUE(writeMediaLibrary(db, tracks));
    // A newer row waiting in the write-ahead log is read as the device sees it.
    {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(db).constData(), &h), SQLITE_OK);
        sqlite3_db_config(h, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        ASSERT_EQ(sqlite3_exec(h,
                               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                               "INSERT INTO item VALUES (9, 1, 3840, 1, 1);"
                               "INSERT INTO item_extra VALUES (9, 'Z.mp3', 'From the log');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
        QFile::remove(db + "-shm");
        ASSERT_GT(QFileInfo(db + "-wal").size(), 0);
    }
    ASSERT_TRUE(rig.connect());
    const auto got = MediaLibraryParser::getTracks(*rig.controller);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(titles(*got), QStringList({"Listed", "Clip", "From the log"}));
    EXPECT_EQ((*got)[0]->fileLocation(), "iTunes_Control/Music/F00/A.mp3");
    EXPECT_EQ((*got)[0]->artist(), "Artist");
    EXPECT_EQ(iTunesParser::numTracks("MUSIC"), 3);
    EXPECT_TRUE(leftovers().isEmpty());
    QFile::remove(db);
    EXPECT_FALSE(MediaLibraryParser::getTracks(*rig.controller).has_value());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(CatalogueReaders, BooksAndRingtones)
{
    FilesRig rig;
    ASSERT_TRUE(writeFile(rig.media("Books/Books.plist"),
                          booksPlist({QVariantMap{{"Name", "Synced"}, {"Artist", "W"}, {"Path", "s.epub"}, {"Genre", "G"}},
                                      QVariantMap{{"Name", "No path"}},
                                      QVariantMap{{"Name", "No genre"}, {"Path", "n.pdf"}}})));
    ASSERT_TRUE(writeFile(rig.media("Books/Purchases/Purchases.plist"),
                          booksPlist({QVariantMap{{"Name", "Bought"}, {"Path", "b.pdf"}}})));
    ASSERT_TRUE(writeFile(rig.media("iTunes_Control/iTunes/Ringtones.plist"),
                          ringtonesPlist({{"A.m4r", QVariantMap{{"Name", "Alpha"}, {"Album", "Al"}}},
                                          {"B.m4r", QVariantMap{{"Name", "Secret"}, {"Private", true}}},
                                          {"C.m4r", QVariantMap{{"Artist", "Nameless"}}}})));
    ASSERT_TRUE(writeFile(rig.media("Purchases/Ringtones.plist"),
                          ringtonesPlist({{"P.m4r", QVariantMap{{"Name", "Bought tone"}, {"Private", false}}}})));
    ASSERT_TRUE(rig.connect());
    MediaCounts::reset();
    const auto books = BookParser::getTracks(*rig.controller);
    EXPECT_EQ(titles(books), QStringList({"Synced", "No genre", "Bought"}));
    EXPECT_EQ(books[0]->fileLocation(), "/Books/s.epub");
    EXPECT_EQ(books[0]->albumName(), "G");
    EXPECT_EQ(books[1]->albumName(), "");
    EXPECT_EQ(books[2]->fileLocation(), "/Books/Purchases/b.pdf");
    EXPECT_EQ(books[2]->uniqueFileName(), "Bought.pdf");
    EXPECT_EQ(MediaCounts::numTracks("AUDIOBOOK"), 4) << "an entry without a path is counted";
    const auto tones = RingtoneParser::getTracks(*rig.controller);
    EXPECT_EQ(titles(tones), QStringList({"Alpha", "Bought tone"}));
    EXPECT_EQ(tones[0]->fileLocation(), "/iTunes_Control/Ringtones/A.m4r");
    EXPECT_EQ(tones[1]->fileLocation(), "/Purchases/P.m4r");
    EXPECT_EQ(MediaCounts::numTracks("RINGTONE"), 3) << "private ones are not counted, nameless ones are";
    EXPECT_TRUE(leftovers().isEmpty());

    // Hostile lists: not a list, deeply nested, wrong types.
    QByteArray deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    for (const QByteArray &bad : {QByteArray("garbage"), QByteArray("<?xml version=\"1.0\"?><plist>") + deep,
                                  booksPlist({QVariant(5), QVariant("text")})}) {
        EXPECT_TRUE(BookParser::tracksFromPropertyListData(bad, "/Books").isEmpty());
        EXPECT_TRUE(RingtoneParser::tracksFromPropertyListData(bad, "/Purchases").isEmpty());
    }
}

TEST(CatalogueReaders, VoiceMemosOfBothGenerations)
{
    FilesRig rig;
    const QList<Memo> memos{
        {"/var/mobile/Media/Recordings/old.m4a", 100, 30, 5, ""},
        {"/var/mobile/Media/Other/a.m4a", 200, 40, 0, ""},
        {"/elsewhere/b.m4a", 300, 50, 2, ""},
        {"/private/var/mobile/Media/Recordings/new.m4a", 400, 60, 0, "Groceries"},
    };
    ASSERT_TRUE(writeRecordings(rig.media("Recordings/Recordings.db"), memos, 1));
    ASSERT_TRUE(rig.connect());
    EXPECT_TRUE(VoiceMemoParser::getTracks2(*rig.controller)->isEmpty()) << "no newer database on this device";
    const auto older = VoiceMemoParser::getTracks(*rig.controller);
    ASSERT_TRUE(older.has_value());
    ASSERT_EQ(older->size(), 3);
    EXPECT_EQ(VoiceMemoParser::numTracks(), 4) << "the memo outside the media area is counted";
    // Newest first; the newest was still in the log.
    EXPECT_EQ((*older)[0]->fileLocation(), "/Recordings/new.m4a");
    EXPECT_EQ((*older)[0]->label(), "Groceries");
    EXPECT_EQ((*older)[1]->fileLocation(), "Other/a.m4a");
    EXPECT_TRUE((*older)[1]->uniqueFileName().endsWith(" Voice Memo.m4a")) << qPrintable((*older)[1]->uniqueFileName());
    EXPECT_EQ((*older)[2]->label(), "Meeting");
    EXPECT_EQ((*older)[2]->fullFileLocation(), "/var/mobile/Media/Recordings/old.m4a");
    EXPECT_EQ(MetaDates::value("/Recordings/old.m4a"), QDateTime::fromSecsSinceEpoch(978307300, Qt::UTC));
    EXPECT_TRUE(leftovers().isEmpty());

    ASSERT_TRUE(writeCloudRecordings(rig.media("Recordings/CloudRecordings.db"),
                                     {{"/var/mobile/Media/Recordings/cloud.m4a", 500, 7, 0, ""}}));
    const auto newer = VoiceMemoParser::getTracks2(*rig.controller);
    ASSERT_TRUE(newer.has_value());
    ASSERT_EQ(newer->size(), 1);
    EXPECT_EQ((*newer)[0]->info().value(TrackKey::LabelPreset).toInt(), 8);
    EXPECT_EQ((*newer)[0]->duration(), "7 Seconds");

    ASSERT_TRUE(writeFile(rig.media("Recordings/CloudRecordings.db"), "not a database"));
    EXPECT_FALSE(VoiceMemoParser::getTracks2(*rig.controller).has_value());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(CatalogueReaders, AudioPathsOfMemos)
{
    EXPECT_EQ(VoiceMemoParser::audioPathOf("/var/mobile/Media/Recordings/a.m4a"), "/Recordings/a.m4a");
    EXPECT_EQ(VoiceMemoParser::audioPathOf("/var/mobile/Media/Recordings/../Books/x"), "");
    EXPECT_EQ(VoiceMemoParser::audioPathOf("/var/mobile/Media/Recordings/"), "");
    EXPECT_EQ(VoiceMemoParser::audioPathOf("/var/mobile/Media/Other/a.m4a"), "");
}

namespace {

struct MemoDevice
{
    MemoDevice()
    {
        memos = {{"/var/mobile/Media/Recordings/one.m4a", 100, 1, 6, ""},
                 {"/var/mobile/Media/Recordings/two.m4a", 200, 2, 6, ""},
                 {"/var/mobile/Media/Recordings/three.m4a", 300, 3, 6, ""},
                 {"/var/mobile/Media/Recordings/recent.m4a", 400, 4, 6, ""}};
        EXPECT_TRUE(writeRecordings(rig.media("Recordings/Recordings.db"), memos, 1));
        for (const char *f : {"one.m4a", "two.m4a", "three.m4a", "recent.m4a"})
            writeFile(rig.media(QStringLiteral("Recordings/") + f), "audio");
        database = readLocal(rig.media("Recordings/Recordings.db"));
        log = readLocal(rig.media("Recordings/Recordings.db-wal"));
        EXPECT_TRUE(rig.connect());
    }
    QList<FRMediaTrackInfoPtr> listed() { return VoiceMemoParser::getTracks(*rig.controller).value_or(QList<FRMediaTrackInfoPtr>()); }
    FilesRig rig;
    QList<Memo> memos;
    QByteArray database, log;
};

} // namespace

TEST(VoiceMemoDelete, RemovesExactlyTheRowsAndTheirAudio)
{
    MemoDevice d;
    const auto memos = d.listed();
    ASSERT_EQ(memos.size(), 4);
    // Delete "two" and "one"; a memo whose row is already gone keeps its file.
    const auto ghost = FRMediaTrackInfo::infoWithInfo({{TrackKey::FullLocation, "/var/mobile/Media/Recordings/ghost.m4a"}});
    writeFile(d.rig.media("Recordings/ghost.m4a"), "not listed");
    EXPECT_EQ(VoiceMemoParser::deleteTracks(*d.rig.controller, {memos[2], memos[3], ghost}), 0);
    const QString db = d.rig.media("Recordings/Recordings.db");
    // Looked at before anything here opens the database: a reader of a database in WAL mode
    // makes (and, read-only, leaves) its own -wal and -shm.
    EXPECT_FALSE(QFile::exists(db + "-wal")) << "the old log would be replayed onto the new database";
    EXPECT_FALSE(QFile::exists(db + "-shm"));
    EXPECT_EQ(memoPaths(db), QStringList({"/var/mobile/Media/Recordings/three.m4a",
                                          "/var/mobile/Media/Recordings/recent.m4a"}))
        << "the memo still in the log survives";
    EXPECT_FALSE(QFile::exists(d.rig.media("Recordings/RecordingsTemp.db")));
    EXPECT_FALSE(QFile::exists(d.rig.media("Recordings/one.m4a")));
    EXPECT_FALSE(QFile::exists(d.rig.media("Recordings/two.m4a")));
    EXPECT_TRUE(QFile::exists(d.rig.media("Recordings/three.m4a")));
    EXPECT_TRUE(QFile::exists(d.rig.media("Recordings/recent.m4a")));
    EXPECT_TRUE(QFile::exists(d.rig.media("Recordings/ghost.m4a")));
    EXPECT_EQ(d.listed().size(), 2);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(VoiceMemoDelete, StaleUploadOfAnEarlierRunIsReplaced)
{
    MemoDevice d;
    writeFile(d.rig.media("Recordings/RecordingsTemp.db"), "half an upload");
    const auto memos = d.listed();
    ASSERT_EQ(memos.size(), 4);
    EXPECT_EQ(VoiceMemoParser::deleteTracks(*d.rig.controller, {memos[0]}), 0);
    EXPECT_EQ(rowsIn(d.rig.media("Recordings/Recordings.db"), "ZRECORDING"), 3);
    EXPECT_FALSE(QFile::exists(d.rig.media("Recordings/RecordingsTemp.db")));
}

TEST(VoiceMemoDelete, AFailingDeviceStepLeavesTheDatabaseWholeAndReturnsItsCode)
{
    const struct
    {
        const char *name;
        QVariantList failCalls;
    } cases[] = {
        {"copy from the device", {QVariantMap{{"EntryPoint", "AFCFileRefOpen"}, {"Call", 1}, {"Repeat", true}}}},
        {"upload of the edited copy", {QVariantMap{{"EntryPoint", "AFCFileRefOpen"}, {"Call", 3}, {"Repeat", true}}}},
        {"rename over the database", {QVariantMap{{"EntryPoint", "AFCRenamePath"}, {"Call", 1}, {"Repeat", true}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemoDevice d;
        const auto memos = d.listed();
        ASSERT_EQ(memos.size(), 4);
        d.rig.setFaults({{"FailCalls", c.failCalls}});
        EXPECT_NE(VoiceMemoParser::deleteTracks(*d.rig.controller, {memos[0]}), 0);
        d.rig.setFaults({});
        EXPECT_EQ(readLocal(d.rig.media("Recordings/Recordings.db")), d.database);
        EXPECT_EQ(readLocal(d.rig.media("Recordings/Recordings.db-wal")), d.log);
        EXPECT_TRUE(QFile::exists(d.rig.media("Recordings/recent.m4a")));
        EXPECT_FALSE(QFile::exists(d.rig.media("Recordings/RecordingsTemp.db")));
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST(BookZip, ExportedBookFolderBecomesOneZipFile)
{
    QTemporaryDir dir;
    const QString book = dir.filePath("Sea Stories.epub");
    ASSERT_TRUE(writeFile(book + "/mimetype", "application/epub+zip"));
    ASSERT_TRUE(writeFile(book + "/META-INF/container.xml", "<container/>"));
    ASSERT_TRUE(writeFile(book + "/OEBPS/ch1.xhtml", QByteArray(5000, 'a')));
    ASSERT_TRUE(QFile::link("/etc/hostname", book + "/OEBPS/link"));
    // A file of an earlier export of the same name in the temporary folder never joins.
    ASSERT_TRUE(writeFile(DeviceTempFolder::path() + "/Sea Stories.epub", "stale"));
    // The temporary folder is shared with later tests, which must not find it there.
    const auto removeStale = qScopeGuard([] { QFile::remove(DeviceTempFolder::path() + "/Sea Stories.epub"); });
    ASSERT_TRUE(BookParser::makeZipFromDirectory(book));
    ASSERT_TRUE(QFileInfo(book).isFile());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"Sea Stories.epub"}));

    QProcess unzip;
    unzip.start("unzip", {"-tq", book});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().constData();
    QProcess python;
    python.start("python3", {"-c",
                             "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "i = z.infolist()\n"
                             "print(i[0].filename, i[0].compress_type, len(i[0].extra))\n"
                             "link = [e for e in i if e.filename.endswith('link')][0]\n"
                             "print((link.external_attr >> 16) & 0o170000 == 0o120000)\n"
                             "print(sorted(e.filename for e in i))\n",
                             book});
    ASSERT_TRUE(python.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n');
    ASSERT_GE(lines.size(), 3) << qPrintable(python.readAllStandardError());
    EXPECT_EQ(lines[0], "mimetype 0 0") << "first, stored, no extra field";
    EXPECT_EQ(lines[1], "True") << "links are stored as links";
    EXPECT_FALSE(lines[2].contains("stale"));

    // A zip that fails leaves the folder as it was.
    const QString plain = dir.filePath("plain");
    ASSERT_TRUE(writeFile(plain + "/a.txt", "a"));
    QFile::setPermissions(plain + "/a.txt", QFileDevice::Permissions());
    if (::geteuid() != 0) {
        EXPECT_FALSE(BookParser::makeZipFromDirectory(plain));
        EXPECT_TRUE(QFileInfo(plain).isDir());
    }
    EXPECT_FALSE(BookParser::makeZipFromDirectory(dir.filePath("missing")));
}

