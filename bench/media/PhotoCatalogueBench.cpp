// The photo catalogue's read of 50,000 assets (its albums and a dictionary per photo, as the
// photo list shows them) against the bare asset query over the same file, stepped with the
// sqlite3 library and every column fetched. Both sides open the file, run the asset query to
// its end and close the file; the read also runs the album queries and builds the albums and
// the dictionaries, which is what the comparison weighs. The catalogue is made once, before
// any timing.
//
// BM_ReadCatalogue and BM_BareAssetQuery repeat in one process, each after one untimed run of
// its own (the read's records freed inside its timing, as the photo list replaces its rows). BM_FirstInAFreshProcess runs one
// side as the first work of a new process (this program started again with --fresh), the way
// a person opens Photos once: range 1 the read, range 0 the bare query, range 2 the bare query
// keeping its rows (keptQueryOnce); the time is the child's wall time around that one read or
// query (the read's records freed in it too, as in the repeated case), "cpu_ms" its processor
// time.

#include "FreshProcess.h"
#include "media/PhotoCatalogue.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kAssets = 50000;

const char *const kAssetQuery =
    "SELECT ZTHUMBNAILINDEX, ZDIRECTORY, ZFILENAME, ZWIDTH, ZHEIGHT, ZDURATION, ZDATECREATED, "
    "ZGENERICASSET.ROWID, ZEDITORBUNDLEID, ZTRASHEDSTATE, ZAVALANCHEUUID, ZKINDSUBTYPE, ZAVALANCHEPICKTYPE, "
    "ZTRASHEDDATE, ZFAVORITE FROM ZGENERICASSET, ZADDITIONALASSETATTRIBUTES WHERE "
    "ZGENERICASSET.Z_PK = ZADDITIONALASSETATTRIBUTES.ZASSET";

// One catalogue of 50,000 assets for every run, in the newest schema; removed at exit.
const QString &catalogue()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("Photos.sqlite"));
        QFile schema(QStringLiteral(QUILLON_SOURCE_DIR "/tests/fixtures/photos/form-a.sql"));
        schema.open(QIODevice::ReadOnly);
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(file).constData(), &db);
        sqlite3_exec(db, schema.readAll().constData(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN; INSERT INTO ZGENERICALBUM VALUES (1, 25, 1, 2, 'Trip');", nullptr, nullptr, nullptr);
        sqlite3_stmt *asset = nullptr, *extra = nullptr, *member = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ZGENERICASSET VALUES (?, 34, 1, ?, 'DCIM/100APPLE', ?, 4032, 3024, 0, "
                               "?, 0, NULL, 0, 0, NULL, 0)", -1, &asset, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO ZADDITIONALASSETATTRIBUTES VALUES (?, 35, ?, NULL)", -1, &extra, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO Z_26ASSETS VALUES (1, ?, ?)", -1, &member, nullptr);
        for (int i = 1; i <= kAssets; ++i) {
            const QByteArray name = QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')).toUtf8();
            sqlite3_bind_int(asset, 1, i);
            sqlite3_bind_int(asset, 2, i);
            sqlite3_bind_text(asset, 3, name.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(asset, 4, 600000000.0 + i);
            sqlite3_step(asset);
            sqlite3_reset(asset);
            sqlite3_bind_int(extra, 1, i);
            sqlite3_bind_int(extra, 2, i);
            sqlite3_step(extra);
            sqlite3_reset(extra);
            if (i % 10 == 0) {
                sqlite3_bind_int(member, 1, i);
                sqlite3_bind_int(member, 2, i);
                sqlite3_step(member);
                sqlite3_reset(member);
            }
        }
        sqlite3_finalize(asset);
        sqlite3_finalize(extra);
        sqlite3_finalize(member);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return file;
    }();
    return path;
}


bool readCatalogueOnce(const QString &path)
{
    PhotoCatalogueReader reader;
    reader.fileExists = [](const QString &) { return false; };
    const std::optional<PhotoCatalogue> read = reader.read(path);
    return read && read->photos.size() == kAssets;
}

bool bareQueryOnce(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, kAssetQuery, -1, &stmt, nullptr);
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int column = 0; column < 15; ++column)
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, column));
        ++rows;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows == kAssets;
}

// The bare query keeping what it steps, the plainest way: each row's values in a struct (its
// texts as QStrings), the rows in one vector, freed at the end as the read's records are. No
// goal's peer: beside the bare query it shows what holding 50,000 rows costs by itself.
bool keptQueryOnce(const QString &path)
{
    struct KeptRow
    {
        qint64 numbers[8];
        double reals[3];
        QString texts[4];
    };
    constexpr int kNumbers[] = {0, 3, 4, 7, 9, 11, 12, 14}, kReals[] = {5, 6, 13}, kTexts[] = {1, 2, 8, 10};
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, kAssetQuery, -1, &stmt, nullptr);
    std::vector<KeptRow> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        KeptRow &row = rows.emplace_back();
        for (int i = 0; i < 8; ++i)
            row.numbers[i] = sqlite3_column_int64(stmt, kNumbers[i]);
        for (int i = 0; i < 3; ++i)
            row.reals[i] = sqlite3_column_double(stmt, kReals[i]);
        for (int i = 0; i < 4; ++i) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, kTexts[i]));
            if (text)
                row.texts[i] = QString::fromUtf8(text, sqlite3_column_bytes(stmt, kTexts[i]));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows.size() == kAssets;
}

// The repeated cases time reads after the process's first: that one (timed as the fresh case
// instead) took 0.9 s while the other cores built, so the first repetition, run as that one read,
// was no repeated read.
void readOnceUntimed(bool (*once)(const QString &), bool *done)
{
    if (!*done)
        once(catalogue());
    *done = true;
}

void BM_ReadCatalogue(benchmark::State &state)
{
    const QString &path = catalogue();
    static bool warmed = false;
    readOnceUntimed(readCatalogueOnce, &warmed);
    for (auto _ : state) {
        if (!readCatalogueOnce(path))
            state.SkipWithError("the catalogue was not read");
    }
}
BENCHMARK(BM_ReadCatalogue)->Unit(benchmark::kMillisecond);

void BM_BareAssetQuery(benchmark::State &state)
{
    const QString &path = catalogue();
    static bool warmed = false;
    readOnceUntimed(bareQueryOnce, &warmed);
    for (auto _ : state) {
        if (!bareQueryOnce(path))
            state.SkipWithError("the query did not step every asset");
    }
}
BENCHMARK(BM_BareAssetQuery)->Unit(benchmark::kMillisecond);

// The child's side of BM_FirstInAFreshProcess: one read (or query) of the catalogue at `path`.
// Prints "<wall ns> <cpu ns>"; 1 on failure.
int freshChild(const char *kind, const char *path)
{
    const QString file = QFile::decodeName(path);
    if (std::strcmp(kind, "read") == 0)
        return FreshProcess::timeAndReport([&] { return readCatalogueOnce(file); });
    if (std::strcmp(kind, "keep") == 0)
        return FreshProcess::timeAndReport([&] { return keptQueryOnce(file); });
    return FreshProcess::timeAndReport([&] { return bareQueryOnce(file); });
}

void BM_FirstInAFreshProcess(benchmark::State &state)
{
    const QString &path = catalogue();
    double cpuMs = 0;
    for (auto _ : state) {
        const char *const kinds[] = {"query", "read", "keep"};
        if (!FreshProcess::runChild(state, {QStringLiteral("--fresh"), QLatin1String(kinds[state.range(0)]), path},
                                    cpuMs))
            break;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstInAFreshProcess)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--fresh") == 0)
        return freshChild(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
