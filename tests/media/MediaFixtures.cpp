#include "MediaFixtures.h"

#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

namespace MediaFixtures {

namespace {

void put32(QByteArray &bytes, qsizetype at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

QByteArray chunk(const char *tag, uint32_t header, uint32_t totalOrCount)
{
    QByteArray bytes(int(header), '\0');
    std::memcpy(bytes.data(), tag, 4);
    put32(bytes, 4, header);
    put32(bytes, 8, totalOrCount);
    return bytes;
}

QByteArray stringObject(uint32_t type, const QString &text)
{
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QByteArray object = chunk("mhod", 24, uint32_t(40 + utf16.size()));
    object.resize(40);
    put32(object, 12, type);
    put32(object, 24, 1); // position field of string objects
    put32(object, 28, uint32_t(utf16.size()));
    return object + utf16;
}

QString quoted(const QString &text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString nullable(const QString &text, bool present = true)
{
    return present ? quoted(text) : QStringLiteral("NULL");
}

} // namespace

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    EXPECT_TRUE(ok) << qPrintable(path);
    return ok;
}

QByteArray binaryCatalogue(const QList<Track> &tracks)
{
    QByteArray list = chunk("mhlt", 92, uint32_t(tracks.size()));
    for (const Track &t : tracks) {
        QByteArray objects;
        int count = 0;
        auto add = [&](uint32_t type, const QString &text, bool present = true) {
            if (!present)
                return;
            objects += stringObject(type, text);
            ++count;
        };
        add(1, t.title, t.hasTitle);
        add(2, t.location, !t.location.isEmpty());
        add(3, t.album);
        add(4, t.artist);
        add(6, t.type);
        objects += chunk("mhod", 24, 24); // a type the readers skip
        put32(objects, objects.size() - 24 + 12, 100);
        ++count;
        QByteArray track = chunk("mhit", 388, uint32_t(388 + objects.size()));
        put32(track, 12, uint32_t(count));
        put32(track, 208, t.kind);
        list += track + objects;
    }
    QByteArray playlists = chunk("mhsd", 96, 96);
    put32(playlists, 12, 3);
    QByteArray trackSet = chunk("mhsd", 96, uint32_t(96 + list.size()));
    put32(trackSet, 12, 1);
    QByteArray database = chunk("mhbd", 104, 0);
    put32(database, 20, 2);
    QByteArray all = database + playlists + trackSet + list;
    put32(all, 8, uint32_t(all.size()));
    return all;
}

bool writeDatabase(const QString &path, const QString &sql)
{
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        ADD_FAILURE() << "cannot create " << qPrintable(path);
        sqlite3_close(db);
        return false;
    }
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK)
        ADD_FAILURE() << (error ? error : "sql error") << " in " << qPrintable(path);
    sqlite3_free(error);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

bool writeItdb(const QString &folder, const QList<Track> &tracks, const QList<int> &baseOf)
{
    QString library = QStringLiteral("CREATE TABLE item (pid INTEGER PRIMARY KEY, artist TEXT, album TEXT, title TEXT, "
                                     "media_kind INTEGER);\n");
    QString locations = QStringLiteral("CREATE TABLE base_location (id INTEGER PRIMARY KEY, path TEXT);\n"
                                       "INSERT INTO base_location VALUES (1, 'iTunes_Control/Music');\n"
                                       "CREATE TABLE location (item_pid INTEGER, base_location_id INTEGER, location TEXT);\n");
    for (int i = 0; i < tracks.size(); ++i) {
        const Track &t = tracks[i];
        library += QStringLiteral("INSERT INTO item VALUES (%1, %2, %3, %4, %5);\n")
                       .arg(i + 1)
                       .arg(nullable(t.artist, !t.artist.isNull()), nullable(t.album, !t.album.isNull()),
                            nullable(t.title, t.hasTitle))
                       .arg(t.kind);
        if (!t.location.isNull())
            locations += QStringLiteral("INSERT INTO location VALUES (%1, %2, %3);\n")
                             .arg(i + 1)
                             .arg(baseOf.value(i, 1))
                             .arg(quoted(t.location));
    }
    return writeDatabase(folder + QStringLiteral("/Library.itdb"), library)
           && writeDatabase(folder + QStringLiteral("/Locations.itdb"), locations);
}

bool writeMediaLibrary(const QString &path, const QList<Track> &tracks)
{
    QString sql = QStringLiteral(
        "CREATE TABLE item (item_pid INTEGER PRIMARY KEY, media_kind INTEGER, base_location_id INTEGER, "
        "item_artist_pid INTEGER, album_pid INTEGER);\n"
        "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, location TEXT, title TEXT);\n"
        "CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT);\n"
        "CREATE TABLE item_artist (item_artist_pid INTEGER PRIMARY KEY, item_artist TEXT);\n"
        "CREATE TABLE album (album_pid INTEGER PRIMARY KEY, album TEXT);\n"
        "INSERT INTO base_location VALUES (3840, 'iTunes_Control/Music/F00');\n");
    for (int i = 0; i < tracks.size(); ++i) {
        const Track &t = tracks[i];
        sql += QStringLiteral("INSERT INTO item_artist VALUES (%1, %2);\n").arg(i + 1).arg(nullable(t.artist, !t.artist.isNull()));
        sql += QStringLiteral("INSERT INTO album VALUES (%1, %2);\n").arg(i + 1).arg(nullable(t.album, !t.album.isNull()));
        sql += QStringLiteral("INSERT INTO item VALUES (%1, %2, 3840, %1, %1);\n").arg(i + 1).arg(t.kind);
        sql += QStringLiteral("INSERT INTO item_extra VALUES (%1, %2, %3);\n")
                   .arg(i + 1)
                   .arg(quoted(t.location), nullable(t.title, t.hasTitle));
    }
    return writeDatabase(path, sql);
}

namespace {

QString memoInsert(const QString &table, const Memo &m, bool withPreset)
{
    const QString label = m.customLabel.isEmpty() ? QStringLiteral("NULL") : quoted(m.customLabel);
    if (withPreset)
        return QStringLiteral("INSERT INTO %1 (ZLABELPRESET, ZDURATION, ZDATE, ZPATH, ZCUSTOMLABEL) "
                              "VALUES (%2, %3, %4, %5, %6);\n")
            .arg(table)
            .arg(m.preset)
            .arg(m.duration)
            .arg(m.date, 0, 'f', 3)
            .arg(quoted(m.path), label);
    return QStringLiteral("INSERT INTO %1 (ZDURATION, ZDATE, ZPATH, ZCUSTOMLABEL) VALUES (%2, %3, %4, %5);\n")
        .arg(table)
        .arg(m.duration)
        .arg(m.date, 0, 'f', 3)
        .arg(quoted(m.path), label);
}

} // namespace

bool writeRecordings(const QString &path, const QList<Memo> &memos, int inLog)
{
    QString first = QStringLiteral("PRAGMA journal_mode=WAL;\n"
                                   "CREATE TABLE ZRECORDING (Z_PK INTEGER PRIMARY KEY, ZLABELPRESET INTEGER, "
                                   "ZDURATION FLOAT, ZDATE TIMESTAMP, ZPATH VARCHAR, ZCUSTOMLABEL VARCHAR);\n");
    const int stored = int(memos.size()) - inLog;
    for (int i = 0; i < stored; ++i)
        first += memoInsert(QStringLiteral("ZRECORDING"), memos[i], true);
    if (!writeDatabase(path, first))
        return false;
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    if (inLog == 0)
        return true;
    // The newest rows stay in the log: no checkpoint when this connection closes.
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    QString rest = QStringLiteral("PRAGMA wal_autocheckpoint=0;\n");
    for (int i = stored; i < memos.size(); ++i)
        rest += memoInsert(QStringLiteral("ZRECORDING"), memos[i], true);
    const int rc = sqlite3_exec(db, rest.toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(rc, SQLITE_OK);
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
    QFile::remove(path + QStringLiteral("-shm"));
    return rc == SQLITE_OK;
}

bool writeCloudRecordings(const QString &path, const QList<Memo> &memos)
{
    QString sql = QStringLiteral("CREATE TABLE ZCLOUDRECORDING (Z_PK INTEGER PRIMARY KEY, ZDURATION FLOAT, "
                                 "ZDATE TIMESTAMP, ZPATH VARCHAR, ZCUSTOMLABEL VARCHAR);\n");
    for (const Memo &m : memos)
        sql += memoInsert(QStringLiteral("ZCLOUDRECORDING"), m, false);
    return writeDatabase(path, sql);
}

QByteArray booksPlist(const QVariantList &books)
{
    return PropertyList::toData(QVariantMap{{QStringLiteral("Books"), books}}, PropertyList::Format::Xml);
}

QByteArray ringtonesPlist(const QVariantMap &ringtones)
{
    return PropertyList::toData(QVariantMap{{QStringLiteral("Ringtones"), ringtones}}, PropertyList::Format::Binary);
}

QByteArray wavTone(double seconds)
{
    const int frames = int(seconds * 48000);
    QByteArray wav(44 + frames * 4, '\0');
    auto put16 = [&](int at, int16_t v) {
        wav[at] = char(v & 0xff);
        wav[at + 1] = char((v >> 8) & 0xff);
    };
    std::memcpy(wav.data(), "RIFF", 4);
    put32(wav, 4, uint32_t(36 + frames * 4));
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    put32(wav, 16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(wav, 24, 48000);
    put32(wav, 28, 192000);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(wav.data() + 36, "data", 4);
    put32(wav, 40, uint32_t(frames * 4));
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(8000 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
        put16(44 + 4 * i, v);
        put16(46 + 4 * i, v);
    }
    return wav;
}

bool writeDemoMedia(const QString &media)
{
    const QString library = media + QStringLiteral("/iTunes_Control/iTunes/iTunes Library.itlp");
    const QList<Track> tracks{
        {QStringLiteral("Morning Song"), QStringLiteral("F01/AAAA.wav"), QStringLiteral("Daybreak"), QStringLiteral("The Larks"), 1},
        {QStringLiteral("Evening Song"), QStringLiteral("F02/BBBB.wav"), QStringLiteral("Daybreak"), QStringLiteral("The Larks"), 1},
        {QStringLiteral("Night Song"), QStringLiteral("F03/CCCC.wav"), QStringLiteral("Dusk"), QStringLiteral("Owls"), 1},
        {QStringLiteral("Harbour Film"), QStringLiteral("F04/DDDD.m4v"), QString(), QStringLiteral("Quay Pictures"), 2},
        {QStringLiteral("Weekly Show Notes"), QStringLiteral("F05/EEEE.pdf"), QStringLiteral("Weekly Show"),
         QStringLiteral("Radio Ten"), 0x800004},
        {QStringLiteral("Weekly Show 12"), QStringLiteral("F05/FFFF.wav"), QStringLiteral("Weekly Show"),
         QStringLiteral("Radio Ten"), 4},
    };
    bool ok = writeItdb(library, tracks);
    const QByteArray tone = wavTone(3.0);
    for (const char *file : {"AAAA.wav", "BBBB.wav", "CCCC.wav"}) {
        const QString name = QString::fromLatin1(file);
        const QString folder = QStringLiteral("F0%1").arg(name == QLatin1String("AAAA.wav") ? 1 : name == QLatin1String("BBBB.wav") ? 2 : 3);
        ok = writeFile(media + QStringLiteral("/iTunes_Control/Music/") + folder + QLatin1Char('/') + name, tone) && ok;
    }
    ok = writeFile(media + QStringLiteral("/iTunes_Control/Music/F05/FFFF.wav"), tone) && ok;
    ok = writeFile(media + QStringLiteral("/iTunes_Control/Music/F04/DDDD.m4v"), QByteArray("not really a film")) && ok;
    ok = writeFile(media + QStringLiteral("/iTunes_Control/Music/F05/EEEE.pdf"),
                   QByteArray("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n")) && ok;

    ok = writeFile(media + QStringLiteral("/Books/Books.plist"),
                   booksPlist({QVariantMap{{"Name", "Sea Stories"}, {"Artist", "A. Mariner"}, {"Path", "Sea Stories.epub"},
                                           {"Genre", "Fiction"}},
                               QVariantMap{{"Name", "Field Guide"}, {"Artist", "B. Botanist"}, {"Path", "guide.pdf"}}}))
         && ok;
    ok = writeFile(media + QStringLiteral("/Books/Sea Stories.epub/mimetype"), QByteArray("application/epub+zip")) && ok;
    ok = writeFile(media + QStringLiteral("/Books/Sea Stories.epub/META-INF/container.xml"),
                   QByteArray("<?xml version=\"1.0\"?><container/>")) && ok;
    ok = writeFile(media + QStringLiteral("/Books/Sea Stories.epub/OEBPS/chapter1.xhtml"),
                   QByteArray("<html><body>It was a dark and stormy night.</body></html>")) && ok;
    ok = writeFile(media + QStringLiteral("/Books/guide.pdf"), QByteArray("%PDF-1.4\n%%EOF\n")) && ok;
    ok = writeFile(media + QStringLiteral("/Books/Purchases/Purchases.plist"),
                   booksPlist({QVariantMap{{"Name", "Bought Tales"}, {"Artist", "C. Seller"}, {"Path", "tales.pdf"}}}))
         && ok;
    ok = writeFile(media + QStringLiteral("/Books/Purchases/tales.pdf"), QByteArray("%PDF-1.4\n%%EOF\n")) && ok;

    ok = writeFile(media + QStringLiteral("/iTunes_Control/iTunes/Ringtones.plist"),
                   ringtonesPlist({{"RING.m4r", QVariantMap{{"Name", "Bells"}, {"Artist", "Tower"}, {"Album", "Chimes"}}},
                                   {"SECRET.m4r", QVariantMap{{"Name", "Hidden"}, {"Private", true}}}}))
         && ok;
    ok = writeFile(media + QStringLiteral("/iTunes_Control/Ringtones/RING.m4r"), tone) && ok;

    const double day = 86400;
    ok = writeRecordings(media + QStringLiteral("/Recordings/Recordings.db"),
                         {{"/var/mobile/Media/Recordings/20260101 090000.m4a", 788950800, 95, 5, ""},
                          {"/var/mobile/Media/Recordings/20260102 090000.m4a", 788950800 + day, 12, 0, "Groceries"},
                          {"/var/mobile/Media/Recordings/20260103 090000.m4a", 788950800 + 2 * day, 3, 4, ""}},
                         1)
         && ok;
    for (const char *file : {"20260101 090000.m4a", "20260102 090000.m4a", "20260103 090000.m4a"})
        ok = writeFile(media + QStringLiteral("/Recordings/") + QString::fromLatin1(file), wavTone(1.0)) && ok;
    return ok;
}

} // namespace MediaFixtures
