// Reading 50,000 tracks from local copies of each catalogue against its yardstick: the
// SQLite readers against the same query stepped through by the sqlite3 library (as the
// sqlite3 program would run it into /dev/null), within 2x; the binary catalogue reader
// against a minimal decode of the same bytes into the same records, within 1.5x. And
// convertToWav of a 10-minute stereo Opus file (made with FFmpeg's encoder) against
// "opusdec --force-stereo --rate 48000" on the same file, no slower.

#include "media/ConvertToWav.h"
#include "media/FRMediaTrackInfo.h"
#include "media/ITDBParser.h"
#include "media/MediaLibraryParser.h"
#include "media/TrackBatch.h"
#include "media/iTunesParser.h"

#include "AudioFixtures.h"
#include "PairedRuns.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstring>
#include <ctime>
#include <functional>

namespace {

constexpr int kTracks = 50000;

void exec(sqlite3 *db, const QString &sql)
{
    sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

struct Catalogues
{
    QTemporaryDir dir;
    QString library() const { return dir.filePath("Library.itdb"); }
    QString locations() const { return dir.filePath("Locations.itdb"); }
    QString mediaLibrary() const { return dir.filePath("MediaLibrary.sqlitedb"); }
    QByteArray binary;
};

const Catalogues &catalogues()
{
    static Catalogues *made = [] {
        auto *c = new Catalogues;
        sqlite3 *lib = nullptr, *loc = nullptr, *ml = nullptr;
        sqlite3_open(QFile::encodeName(c->library()).constData(), &lib);
        sqlite3_open(QFile::encodeName(c->locations()).constData(), &loc);
        sqlite3_open(QFile::encodeName(c->mediaLibrary()).constData(), &ml);
        exec(lib, "CREATE TABLE item (pid INTEGER PRIMARY KEY, artist TEXT, album TEXT, title TEXT, media_kind INTEGER);"
                  "BEGIN");
        exec(loc, "CREATE TABLE base_location (id INTEGER PRIMARY KEY, path TEXT);"
                  "INSERT INTO base_location VALUES (1, 'iTunes_Control/Music');"
                  "CREATE TABLE location (item_pid INTEGER, base_location_id INTEGER, location TEXT); BEGIN");
        exec(ml, "CREATE TABLE item (item_pid INTEGER PRIMARY KEY, media_kind INTEGER, base_location_id INTEGER, "
                 "item_artist_pid INTEGER, album_pid INTEGER, title TEXT);"
                 "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, location TEXT);"
                 "CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT);"
                 "CREATE TABLE item_artist (item_artist_pid INTEGER PRIMARY KEY, item_artist TEXT);"
                 "CREATE TABLE album (album_pid INTEGER PRIMARY KEY, album TEXT);"
                 "INSERT INTO base_location VALUES (1, 'iTunes_Control/Music'); BEGIN");
        QByteArray tracks;
        for (int i = 1; i <= kTracks; ++i) {
            const QString title = QStringLiteral("Track number %1").arg(i);
            const QString file = QStringLiteral("F%1/T%2.mp3").arg(i % 50).arg(i);
            exec(lib, QStringLiteral("INSERT INTO item VALUES (%1, 'Artist %2', 'Album %3', '%4', 1)")
                          .arg(i).arg(i % 500).arg(i % 2000).arg(title));
            exec(loc, QStringLiteral("INSERT INTO location VALUES (%1, 1, '%2')").arg(i).arg(file));
            exec(ml, QStringLiteral("INSERT INTO item VALUES (%1, 1, 1, %2, %3, '%4');"
                                    "INSERT INTO item_extra VALUES (%1, '%5')")
                         .arg(i).arg(i % 500 + 1).arg(i % 2000 + 1).arg(title, file));
            if (i <= 2000)
                exec(ml, QStringLiteral("INSERT INTO album VALUES (%1, 'Album %1')").arg(i));
            if (i <= 500)
                exec(ml, QStringLiteral("INSERT INTO item_artist VALUES (%1, 'Artist %1')").arg(i));
            // The binary catalogue's track with four string objects.
            auto put = [](QByteArray &b, int at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
            QByteArray objects;
            const QString strings[] = {title, QStringLiteral(":iTunes_Control:Music:") + QString(file).replace('/', ':'),
                                       QStringLiteral("Album %1").arg(i % 2000), QStringLiteral("Artist %1").arg(i % 500)};
            for (int t = 0; t < 4; ++t) {
                const QByteArray utf16(reinterpret_cast<const char *>(strings[t].utf16()), strings[t].size() * 2);
                QByteArray o(40, '\0');
                std::memcpy(o.data(), "mhod", 4);
                put(o, 4, 24);
                put(o, 8, uint32_t(40 + utf16.size()));
                put(o, 12, uint32_t(t + 1));
                put(o, 28, uint32_t(utf16.size()));
                objects += o + utf16;
            }
            QByteArray track(388, '\0');
            std::memcpy(track.data(), "mhit", 4);
            put(track, 4, 388);
            put(track, 8, uint32_t(388 + objects.size()));
            put(track, 12, 4);
            put(track, 208, 1);
            tracks += track + objects;
        }
        exec(lib, "COMMIT");
        exec(loc, "COMMIT");
        exec(ml, "COMMIT");
        sqlite3_close(lib);
        sqlite3_close(loc);
        sqlite3_close(ml);
        auto put = [](QByteArray &b, int at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
        QByteArray list(92, '\0');
        std::memcpy(list.data(), "mhlt", 4);
        put(list, 4, 92);
        put(list, 8, kTracks);
        QByteArray set(96, '\0');
        std::memcpy(set.data(), "mhsd", 4);
        put(set, 4, 96);
        put(set, 8, uint32_t(96 + list.size() + tracks.size()));
        put(set, 12, 1);
        QByteArray db(104, '\0');
        std::memcpy(db.data(), "mhbd", 4);
        put(db, 4, 104);
        put(db, 20, 1);
        c->binary = db + set + list + tracks;
        return c;
    }();
    return *made;
}

// Steps through a query reading every column, as the sqlite3 program does.
void plainQuery(const QString &path, const char *attach, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (attach)
        sqlite3_exec(db, attach, nullptr, nullptr, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    size_t bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(s); ++c)
            bytes += sqlite3_column_bytes(s, c) + (sqlite3_column_text(s, c) ? 1 : 0);
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// As the media list does, a read's records are kept until the next read's replace them, also
// from one repetition to the next; they are freed then, inside the timing. (Freeing them all
// before the next read instead lets the allocator hand the whole heap back to the kernel
// after each read and fault every page in again on the next, a cost the program pays on its
// first read only; here a page fault costs tens of microseconds.)
template <typename Read>
void readRepeatedly(benchmark::State &state, QList<FRMediaTrackInfoPtr> &shown, Read read)
{
    for (auto _ : state) {
        QList<FRMediaTrackInfoPtr> tracks = read();
        shown = std::move(tracks);
        benchmark::DoNotOptimize(shown);
    }
}

void BM_LibraryReader(benchmark::State &state)
{
    const Catalogues &c = catalogues();
    static QList<FRMediaTrackInfoPtr> shown;
    readRepeatedly(state, shown, [&] { return ITDBParser::readTracks(c.library(), c.locations()); });
}
BENCHMARK(BM_LibraryReader)->Unit(benchmark::kMillisecond);

void BM_LibraryPlainQuery(benchmark::State &state)
{
    const Catalogues &c = catalogues();
    const QByteArray attach = "ATTACH DATABASE '" + QFile::encodeName(c.locations()) + "' AS locations";
    for (auto _ : state) {
        plainQuery(c.library(), attach.constData(), "select id,path from locations.base_location");
        plainQuery(c.library(), attach.constData(),
                   "SELECT artist, album, title, location.base_location_id, location.location, media_kind "
                   "FROM item, locations.location WHERE item.pid = location.item_pid");
    }
}
BENCHMARK(BM_LibraryPlainQuery)->Unit(benchmark::kMillisecond);

void BM_MediaLibraryReader(benchmark::State &state)
{
    const Catalogues &c = catalogues();
    static QList<FRMediaTrackInfoPtr> shown;
    readRepeatedly(state, shown, [&] { return MediaLibraryParser::readTracks(c.mediaLibrary()); });
}
BENCHMARK(BM_MediaLibraryReader)->Unit(benchmark::kMillisecond);

// The media-library database's query, as the sqlite3 program would run it.
void plainMediaLibraryQuery(const Catalogues &c)
{
    plainQuery(c.mediaLibrary(), nullptr,
               "SELECT item_artist, album, title, path, location, media_kind FROM item "
               "LEFT JOIN item_extra ON item_extra.item_pid = item.item_pid "
               "LEFT JOIN base_location ON item.base_location_id = base_location.base_location_id "
               "LEFT JOIN item_artist ON item_artist.item_artist_pid = item.item_artist_pid "
               "LEFT JOIN album ON item.album_pid = album.album_pid WHERE item_extra.location != ''");
}

void BM_MediaLibraryPlainQuery(benchmark::State &state)
{
    const Catalogues &c = catalogues();
    for (auto _ : state)
        plainMediaLibraryQuery(c);
}
BENCHMARK(BM_MediaLibraryPlainQuery)->Unit(benchmark::kMillisecond);

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double wallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The reader and the plain query paired in the thread's processor time: on a loaded machine
// the processor time of the same work swings by half from one second to the next. Each side
// has run once, untimed, before the first iteration (the process's first read grows its heap).
void BM_MediaLibraryPairedWithPlainQuery(benchmark::State &state)
{
    const Catalogues &c = catalogues();
    static QList<FRMediaTrackInfoPtr> shown;
    const auto read = [&]() -> const char * {
        shown = MediaLibraryParser::readTracks(c.mediaLibrary());
        return shown.isEmpty() ? "the reader read nothing" : nullptr;
    };
    const auto query = [&]() -> const char * {
        plainMediaLibraryQuery(c);
        return nullptr;
    };
    read();
    query();
    PairedRuns::run(state, threadCpuSeconds, read, query, "plain_ms");
}
BENCHMARK(BM_MediaLibraryPairedWithPlainQuery)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_BinaryCatalogueReader(benchmark::State &state)
{
    const Catalogues &c = catalogues();
    static QList<FRMediaTrackInfoPtr> shown;
    readRepeatedly(state, shown, [&] { return iTunesParser::tracksFromData(c.binary); });
}
BENCHMARK(BM_BinaryCatalogueReader)->Unit(benchmark::kMillisecond);

// The yardstick of the binary catalogue: a minimal decode of the same bytes, trusting them.
// It walks the chunks by their lengths (database, data sets, the track list, each track and
// its string objects), reads each track's media kind and its four texts from the bytes, makes
// a string of each (QString::fromUtf16, nothing shared) and the same records as the reader,
// through the same batch. What it leaves out is what makes the reader safe and complete: the
// bounds checks, the unknown chunks logged, the category counts.
void BM_MinimalDecode(benchmark::State &state)
{
    const QByteArray &bytes = catalogues().binary;
    const char *const data = bytes.constData();
    const auto u32 = [data](qsizetype at) {
        uint32_t value;
        std::memcpy(&value, data + at, 4);
        return value;
    };
    const auto text = [data, &u32](qsizetype object) {
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(data + object + 40), u32(object + 28) / 2);
    };
    const QString music = QStringLiteral("MUSIC");
    static QList<FRMediaTrackInfoPtr> shown;
    readRepeatedly(state, shown, [&] {
        TrackBatch rows;
        qsizetype set = u32(4);
        for (uint32_t s = 0, sets = u32(20); s < sets && set < bytes.size(); ++s, set += u32(set + 8)) {
            if (u32(set + 12) != 1)
                continue;
            const qsizetype list = set + u32(set + 4);
            qsizetype track = list + u32(list + 4);
            for (uint32_t t = 0, count = u32(list + 8); t < count; ++t, track += u32(track + 8)) {
                TrackFields fields;
                if (u32(track + 208) == 1)
                    fields.setCategory(music);
                qsizetype object = track + u32(track + 4);
                for (uint32_t o = 0, objects = u32(track + 12); o < objects; ++o, object += u32(object + 8)) {
                    switch (u32(object + 12)) {
                    case 1: fields.setTitle(text(object)); break;
                    case 2: fields.setLocation(text(object)); break;
                    case 3: fields.setAlbum(text(object)); break;
                    case 4: fields.setArtist(text(object)); break;
                    }
                }
                rows.add(std::move(fields));
            }
        }
        return rows.take();
    });
}
BENCHMARK(BM_MinimalDecode)->Unit(benchmark::kMillisecond);

// A 10-minute stereo Opus file, made once for both of the decoders below.
QTemporaryDir &opusFolder()
{
    static QTemporaryDir dir;
    return dir;
}

const QString &tenMinutesOfOpus()
{
    static const QString input = [] {
        const QString path = opusFolder().filePath("ten-minutes.opus");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(AudioFixtures::opusTone(2, 600.0));
        return path;
    }();
    return input;
}

void BM_ConvertTenMinutesToWav(benchmark::State &state)
{
    const QByteArray in = QFile::encodeName(tenMinutesOfOpus());
    const QByteArray out = QFile::encodeName(opusFolder().filePath("ten-minutes.wav"));
    for (auto _ : state)
        benchmark::DoNotOptimize(convertToWav(in.constData(), out.constData()));
}
BENCHMARK(BM_ConvertTenMinutesToWav)->Unit(benchmark::kMillisecond)->Iterations(3);

// The yardstick: opus-tools' decoder on the same file, as a child process (its start-up is
// counted, a few milliseconds against seconds of decoding).
bool runOpusdec(const QString &out)
{
    const QStringList arguments{"--quiet", "--force-stereo", "--rate", "48000", tenMinutesOfOpus(), out};
    return QProcess::execute(QStringLiteral("opusdec"), arguments) == 0;
}

void BM_OpusdecTenMinutes(benchmark::State &state)
{
    const QString out = opusFolder().filePath("opusdec.wav");
    for (auto _ : state) {
        if (!runOpusdec(out)) {
            state.SkipWithError("opusdec failed (opus-tools installed?)");
            return;
        }
    }
}
BENCHMARK(BM_OpusdecTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two decoders paired in wall time. Both run on the same cores, decode the same file and
// write WAV files of the same size into the same folder (checked), each over its own file of
// the iteration before; opusdec's process start is in its time.
void BM_ConvertPairedWithOpusdec(benchmark::State &state)
{
    const QByteArray in = QFile::encodeName(tenMinutesOfOpus());
    const QString ours = opusFolder().filePath("paired.wav");
    const QString theirs = opusFolder().filePath("paired-opusdec.wav");
    const QByteArray oursPath = QFile::encodeName(ours);
    PairedRuns::run(
        state, wallSeconds,
        [&]() -> const char * {
            return convertToWav(in.constData(), oursPath.constData()) == 0 ? nullptr : "the conversion failed";
        },
        [&]() -> const char * { return runOpusdec(theirs) ? nullptr : "opusdec failed (opus-tools installed?)"; },
        "opusdec_ms",
        [&]() -> const char * {
            return QFileInfo(ours).size() == QFileInfo(theirs).size() ? nullptr : "the two WAV files differ in size";
        });
}
BENCHMARK(BM_ConvertPairedWithOpusdec)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

} // namespace
