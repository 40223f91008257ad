// The photo list's two costly steps against yardsticks. Decoding 1,000 thumbnail slots
// (120 x 120, the 15-pixel trim) should be no slower than libswscale turning the same slots
// into 24-bit pixels; reading 50,000 assets of a local catalogue into photo dictionaries and
// albums should stay within three times stepping the bare asset query with the sqlite3
// library.

#include "media/PhotoCatalogue.h"
#include "media/PhotoSlotDecoder.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kSlots = 1000;
constexpr int kAssets = 50000;

const QList<QByteArray> &slotList()
{
    static const QList<QByteArray> slots_ = [] {
        QList<QByteArray> list;
        for (int s = 0; s < kSlots; ++s) {
            QByteArray bytes(28800, Qt::Uninitialized);
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 31 + s * 7) & 0x7f);
            list << bytes;
        }
        return list;
    }();
    return slots_;
}

void BM_DecodeSlots(benchmark::State &state)
{
    slotList(); // made once, before any timing
    for (auto _ : state) {
        for (const QByteArray &slot : slotList())
            benchmark::DoNotOptimize(PhotoSlotDecoder::convertImage(slot, 120, 120, 15));
    }
}
BENCHMARK(BM_DecodeSlots)->Unit(benchmark::kMillisecond);

void BM_SwscaleSlots(benchmark::State &state)
{
    SwsContext *context = sws_getContext(90, 90, AV_PIX_FMT_RGB555LE, 90, 90, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                         nullptr, nullptr);
    QByteArray out(90 * 90 * 3, '\0');
    for (auto _ : state) {
        for (const QByteArray &slot : slotList()) {
            const uint8_t *source[4] = {reinterpret_cast<const uint8_t *>(slot.constData()) + (15 * 120 + 15) * 2};
            const int sourceStride[4] = {240};
            uint8_t *target[4] = {reinterpret_cast<uint8_t *>(out.data())};
            const int targetStride[4] = {90 * 3};
            sws_scale(context, source, sourceStride, 0, 90, target, targetStride);
            benchmark::DoNotOptimize(out.data());
        }
    }
    sws_freeContext(context);
}
BENCHMARK(BM_SwscaleSlots)->Unit(benchmark::kMillisecond);

const char *const kAssetQuery =
    "SELECT ZTHUMBNAILINDEX, ZDIRECTORY, ZFILENAME, ZWIDTH, ZHEIGHT, ZDURATION, ZDATECREATED, "
    "ZGENERICASSET.ROWID, ZEDITORBUNDLEID, ZTRASHEDSTATE, ZAVALANCHEUUID, ZKINDSUBTYPE, ZAVALANCHEPICKTYPE, "
    "ZTRASHEDDATE, ZFAVORITE FROM ZGENERICASSET, ZADDITIONALASSETATTRIBUTES WHERE "
    "ZGENERICASSET.Z_PK = ZADDITIONALASSETATTRIBUTES.ZASSET";

// One catalogue of 50,000 assets for every run, in the newest schema.
const QString &catalogue()
{
    static QTemporaryDir *dir = new QTemporaryDir;
    static const QString path = [] {
        const QString file = dir->filePath(QStringLiteral("Photos.sqlite"));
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

void BM_ReadCatalogue(benchmark::State &state)
{
    PhotoCatalogueReader reader;
    reader.fileExists = [](const QString &) { return false; };
    catalogue(); // made once, before any timing
    for (auto _ : state) {
        const std::optional<PhotoCatalogue> read = reader.read(catalogue());
        if (!read || read->photos.size() != kAssets)
            state.SkipWithError("the catalogue was not read");
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadCatalogue)->Unit(benchmark::kMillisecond);

void BM_BareAssetQuery(benchmark::State &state)
{
    catalogue();
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(catalogue()).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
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
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_BareAssetQuery)->Unit(benchmark::kMillisecond);

} // namespace
