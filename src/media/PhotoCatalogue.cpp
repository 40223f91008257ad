#include "media/PhotoCatalogue.h"

#include "media/FRPhotoInfo.h"
#include "media/PhotoIdList.h"
#include "media/TextBlocks.h"
#include "messages/RecordMemory.h"
#include "shell/VarnekLogger.h"

#include <QFile>
#include <QTimeZone>

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace {

struct DbCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer
{
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

Stmt prepare(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return {};
    }
    return Stmt(stmt);
}

QString columnText(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    if (!text)
        return {};
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

// A column whose text repeats from row to row (an asset's folder): the text of the row before
// is shared while the bytes are the same, instead of decoded and allocated once a row.
class RepeatedColumnText
{
public:
    const QString &at(sqlite3_stmt *stmt, int column)
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        const qsizetype length = text ? sqlite3_column_bytes(stmt, column) : 0;
        const QByteArrayView bytes(text, length);
        if (!text) {
            mBytes.clear();
            mText = QString();
        } else if (mText.isNull() || bytes != mBytes) {
            mBytes = bytes.toByteArray();
            mText = QString::fromUtf8(bytes);
        }
        return mText;
    }

private:
    QByteArray mBytes;
    QString mText;
};

// FRPhotoInfo::fixFileName of each photo's export name, with the look-up of its extension among
// the shown types (a text made and hashed for every photo) done once for each run of photos
// of the same extension: nearly every photo of a catalogue has the one of the photo before.
class ExportNames
{
public:
    QString fixed(const QString &name)
    {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // A name with "/" or ":" or no extension is rare; the whole rule decides it.
        if (dot < 0 || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char(':')))
            return FRPhotoInfo::fixFileName(name);
        const QStringView extension = QStringView(name).mid(dot + 1);
        if (mExtension.isNull() || extension != mExtension) {
            const QString fixed = FRPhotoInfo::fixFileName(name);
            mExtension = extension.toString();
            mShown = fixed.size() == name.size();
            return fixed;
        }
        return mShown ? name : name + QStringLiteral(".JPG");
    }

private:
    QString mExtension; // of the name asked before
    bool mShown = false; // whether that extension is one of the shown types
};

// A stored date column: absent for NULL (the caller decides), invalid for what is no date.
std::optional<QDateTime> columnDate(sqlite3_stmt *stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return PhotoCatalogueReader::dateFromStored(sqlite3_column_double(stmt, column));
    default: {
        bool ok = false;
        const double seconds = columnText(stmt, column).trimmed().toDouble(&ok);
        return ok ? PhotoCatalogueReader::dateFromStored(seconds) : QDateTime();
    }
    }
}

// Paths from the database name files of the media area: a component "." or ".." or a NUL
// would name something else (or nothing) there.
bool isSafeRelativePath(QStringView path)
{
    if (path.contains(QChar(0)))
        return false;
    for (const QStringView part : path.tokenize(QLatin1Char('/'))) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// The text after the path's last "/" as a share of the path's own memory (it ends where the path
// does, in the same terminator), where a text of its own was one more allocation and one more
// piece of fresh memory for each of tens of thousands of photos.
QString lastComponent(const QString &path)
{
    QString::DataPointer leaf = path.data_ptr();
    const qsizetype start = path.lastIndexOf(QLatin1Char('/')) + 1;
    leaf.ptr += start;
    leaf.size -= start;
    return QString(std::move(leaf));
}

QString withoutExtension(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.left(dot) : path;
}

QString extensionOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.mid(dot + 1) : QString();
}

// A photo's path, its folder and the file name's bytes joined in the read's text blocks, where
// texts of their own were three allocations a photo (file name, path and index), each with its
// header, in fresh memory for a process's first read.
QString joinedPath(TextBlocks &texts, const QString &directory, sqlite3_stmt *stmt, int column)
{
    const QByteArrayView name(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                              sqlite3_column_bytes(stmt, column));
    const qsizetype size = directory.size() + 1 + name.size();
    char16_t *const start = TextBlocks::isAscii(name) ? texts.room(size) : nullptr;
    if (!start)
        return directory + QLatin1Char('/') + QString::fromUtf8(name);
    char16_t *out = std::copy_n(reinterpret_cast<const char16_t *>(directory.constData()), directory.size(), start);
    *out++ = u'/';
    std::copy(name.begin(), name.end(), out);
    return texts.finish(size);
}

QString numberText(TextBlocks &texts, int number)
{
    char digits[16];
    const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), number);
    char16_t *const start = texts.room(end - digits);
    if (ec != std::errc() || !start)
        return QString::number(number);
    std::copy(digits, end, start);
    return texts.finish(end - digits);
}

// The entries every photo's record holds: the five thumbnail offsets, "Duration", "File Name",
// "Full File", "Height", "Index", "Orig File", "Photo ID", "Unique File Name" and "Width".
constexpr size_t kPhotoFields = 14;

// The slot sizes of the five thumbnail files, by record key, in key order.
const struct
{
    const QString &key;
    qint64 slotSize;
} kThumbSlots[] = {
    {PhotoKey::CamThumbOffset, 28828}, {PhotoKey::CamThumbOffset7, 50268}, {PhotoKey::CamThumbOffset711, 12508},
    {PhotoKey::CamThumbOffset9, 28828}, {PhotoKey::CamThumbOffsetLarge, 50588},
};

const char *const kAlbumQuery =
    "SELECT Z_PK, ZTITLE, Z_NAME, ZKIND FROM ZGENERICALBUM, Z_PRIMARYKEY WHERE "
    "ZGENERICALBUM.Z_ENT=Z_PRIMARYKEY.Z_ENT AND (Z_NAME='Album' OR Z_NAME='PhotoStreamAlbum' OR "
    "Z_NAME='FaceAlbum') ORDER BY ZTITLE, ZKIND";

// The three asset query forms, newest schema first. Dates are read as the stored numbers:
// the database's text conversion to local time would shift them by an hour around DST.
const char *const kAssetColumnsC =
    "ZTHUMBNAILINDEX, ZDIRECTORY, ZFILENAME, ZWIDTH, ZHEIGHT, ZDURATION, ZDATECREATED, ZGENERICASSET.ROWID";
const char *const kAssetQueryA =
    "SELECT ZTHUMBNAILINDEX, ZDIRECTORY, ZFILENAME, ZWIDTH, ZHEIGHT, ZDURATION, ZDATECREATED, "
    "ZGENERICASSET.ROWID, ZEDITORBUNDLEID, ZTRASHEDSTATE, ZAVALANCHEUUID, ZKINDSUBTYPE, ZAVALANCHEPICKTYPE, "
    "ZTRASHEDDATE, ZFAVORITE FROM ZGENERICASSET, ZADDITIONALASSETATTRIBUTES WHERE "
    "ZGENERICASSET.Z_PK = ZADDITIONALASSETATTRIBUTES.ZASSET";
const char *const kAssetQueryB =
    "SELECT ZTHUMBNAILINDEX, ZDIRECTORY, ZFILENAME, ZWIDTH, ZHEIGHT, ZDURATION, ZDATECREATED, "
    "ZGENERICASSET.ROWID, ZEDITORBUNDLEID FROM ZGENERICASSET, ZADDITIONALASSETATTRIBUTES WHERE "
    "ZGENERICASSET.Z_PK = ZADDITIONALASSETATTRIBUTES.ZASSET";

} // namespace

QString PhotoCatalogueReader::quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QDateTime PhotoCatalogueReader::dateFromStored(double seconds)
{
    // Beyond a few thousand years either way is no date a photo was taken on.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1.0e11)
        return {};
    const qint64 ms = qint64(std::llround(seconds * 1000.0)) + kReferenceDateOffset * 1000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::optional<PhotoCatalogue> PhotoCatalogueReader::read(const QString &databasePath) const
{
    // Tens of thousands of photo dictionaries, kept together as long as the list shows them:
    // carved from large pieces rather than taken one by one from a heap that the last
    // catalogue has just given back in pieces.
    const RecordMemory::Scope recordMemory;
    const auto stopped = [this] { return stop && stop(); };
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) {
        VarnekLog("Error opening photodata db file for OS 5 photo parsing: (%d) %s", rc,
                  raw ? sqlite3_errmsg(raw) : "");
        return std::nullopt;
    }
    // The file comes from the device: its schema may run nothing but plain reads.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);

    Stmt albums = prepare(db.get(), QString::fromLatin1(kAlbumQuery));
    if (!albums)
        return std::nullopt;

    // The album-to-asset join table and its two columns, named by the schema generation.
    QString joinTable;
    {
        Stmt tables = prepare(db.get(), QStringLiteral("SELECT name FROM sqlite_master where type='table' and name "
                                                       "like 'Z_%ASSETS' ORDER BY name"));
        if (!tables)
            return std::nullopt;
        if (sqlite3_step(tables.get()) == SQLITE_ROW)
            joinTable = columnText(tables.get(), 0);
    }
    QString albumColumn, assetColumn;
    if (!joinTable.isEmpty()) {
        Stmt info = prepare(db.get(), QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(joinTable)));
        if (!info)
            return std::nullopt;
        while (sqlite3_step(info.get()) == SQLITE_ROW) {
            const QString column = columnText(info.get(), 1);
            if (column.endsWith(QLatin1String("ALBUMS")))
                albumColumn = column;
            if (column.endsWith(QLatin1String("ASSETS")) && !column.startsWith(QLatin1String("Z_FOK")))
                assetColumn = column;
        }
    }
    const QString joinSql = QStringLiteral("SELECT %1 FROM %2 WHERE %3=?")
                                .arg(quoteIdentifier(assetColumn), quoteIdentifier(joinTable),
                                     quoteIdentifier(albumColumn));
    VarnekLog("photos query: %s", qUtf8Printable(joinSql));
    Stmt members = joinTable.isEmpty() || albumColumn.isEmpty() || assetColumn.isEmpty()
                       ? Stmt()
                       : prepare(db.get(), joinSql);
    if (!members) {
        VarnekLog("We did not figure out the Photos album schema.");
        return std::nullopt;
    }

    PhotoCatalogue catalogue;
    PhotoIdList cameraRoll;
    QList<qint64> photoLibrary;

    if (!stopped()) {
        while (sqlite3_step(albums.get()) == SQLITE_ROW) {
            const qint64 pk = sqlite3_column_int64(albums.get(), 0);
            const QString title = columnText(albums.get(), 1);
            const QString entity = columnText(albums.get(), 2);
            const qint64 kind = sqlite3_column_int64(albums.get(), 3);
            const bool isCameraRoll = kind == 1000;
            const bool isStream = entity == QLatin1String("PhotoStreamAlbum");
            const QString name = isCameraRoll ? PhotoAlbumName::CameraRoll
                                 : isStream   ? PhotoAlbumName::MyPhotoStream
                                              : title;
            if (name.isEmpty())
                continue;
            QList<qint64> ids;
            sqlite3_reset(members.get());
            sqlite3_bind_int64(members.get(), 1, pk);
            while (!stopped() && sqlite3_step(members.get()) == SQLITE_ROW) {
                const qint64 id = sqlite3_column_int64(members.get(), 0);
                ids.append(id);
                if (isCameraRoll)
                    cameraRoll.append(id);
                else if (!isStream)
                    photoLibrary.append(id);
            }
            if (!isCameraRoll && !ids.isEmpty())
                catalogue.albums.append({name, ids});
            if (stopped())
                break;
        }
        if (!photoLibrary.isEmpty())
            catalogue.albums.append({PhotoAlbumName::PhotoLibrary, photoLibrary});
    }
    members.reset();
    albums.reset();

    Stmt assets = prepare(db.get(), QString::fromLatin1(kAssetQueryA));
    catalogue.form = 'A';
    if (!assets) {
        assets = prepare(db.get(), QString::fromLatin1(kAssetQueryB));
        catalogue.form = 'B';
    }
    if (!assets) {
        assets = prepare(db.get(), QStringLiteral("SELECT %1 FROM ZGENERICASSET, ZADDITIONALASSETATTRIBUTES WHERE "
                                                  "ZGENERICASSET.Z_PK = ZADDITIONALASSETATTRIBUTES.ZASSET")
                                       .arg(QLatin1String(kAssetColumnsC)));
        catalogue.form = 'C';
    }
    if (!assets)
        return std::nullopt;
    const bool hasEdits = catalogue.form != 'C';
    const bool extended = catalogue.form == 'A';

    const QDateTime cutoff = now.addSecs(-kTrashDays * 24 * 3600);
    QList<qint64> all, videos, panoramas, favorites, recentlyDeleted, phantom;
    int index = firstIndex;

    RepeatedColumnText directories;
    TextBlocks texts;
    ExportNames exportNames;
    while (!stopped() && sqlite3_step(assets.get()) == SQLITE_ROW) {
        sqlite3_stmt *row = assets.get();
        if (sqlite3_column_type(row, 1) == SQLITE_NULL || sqlite3_column_type(row, 2) == SQLITE_NULL)
            continue;
        const qint64 thumbIndex = sqlite3_column_int64(row, 0);
        const QString directory = directories.at(row, 1);
        const qint64 width = sqlite3_column_int64(row, 3);
        const qint64 height = sqlite3_column_int64(row, 4);
        const double duration = sqlite3_column_double(row, 5);
        const qint64 rowId = sqlite3_column_int64(row, 7);
        const QString editor = hasEdits ? columnText(row, 8) : QString();
        const bool favourite = extended && sqlite3_column_int64(row, 14) != 0;
        const bool trashed = extended && sqlite3_column_int64(row, 9) != 0;
        const bool hasBurst = extended && sqlite3_column_type(row, 10) != SQLITE_NULL;
        const qint64 kindSubtype = extended ? sqlite3_column_int64(row, 11) : 0;
        const qint64 pickType = extended ? sqlite3_column_int64(row, 12) : 0;
        std::optional<QDateTime> trashDate;
        if (trashed)
            trashDate = columnDate(row, 13);
        if (trashDate && !trashDate->isValid())
            trashDate.reset();

        const QString origFile = joinedPath(texts, directory, row, 2);
        const QString leaf = lastComponent(origFile);
        if (!isSafeRelativePath(origFile) || leaf.isEmpty())
            continue;

        if (favourite)
            favorites.append(rowId);

        const std::optional<QDateTime> created = columnDate(row, 6);
        QString fullFile = origFile;
        if (!editor.isEmpty()) {
            const QString rendered = QStringLiteral("PhotoData/Mutations/") + withoutExtension(origFile) +
                                     QStringLiteral("/Adjustments/FullSizeRender.jpg");
            if (fileExists && fileExists(rendered))
                fullFile = rendered;
        }
        // An edit is exported as the rendered file: its name takes that file's type.
        QString exportName = leaf;
        if (fullFile != origFile && !extensionOf(fullFile).isEmpty())
            exportName = withoutExtension(exportName) + QLatin1Char('.') + extensionOf(fullFile).toUpper();

        const bool underDCIM = origFile.startsWith(QLatin1String("DCIM"));
        const bool longInTrash = trashed && trashDate && *trashDate <= cutoff;
        const bool onCamera = !trashed && (hasBurst || underDCIM);

        bool trashedVideo = false;
        if (fullFile.endsWith(QLatin1String(".mov"), Qt::CaseInsensitive)
            || fullFile.endsWith(QLatin1String(".3gp"), Qt::CaseInsensitive)) {
            if (trashed) {
                all.append(rowId);
                trashedVideo = true;
            } else {
                videos.append(rowId);
            }
        } else if (fullFile.endsWith(QLatin1String(".m4v"), Qt::CaseInsensitive) && !trashed) {
            videos.append(rowId);
        }
        if (!trashedVideo) {
            all.append(rowId);
            if (!trashed && kindSubtype == 1)
                panoramas.append(rowId);
        }

        const bool stillOnDevice = longInTrash && fileExists && fileExists(origFile);

        const bool picked = (pickType & (8 | 16)) != 0;
        const bool listed = !fullFile.startsWith(QLatin1String("/var")) && (showAllBursts || pickType == 0 || picked);
        if (!listed)
            continue;

        // Made in key order, so each entry goes in at the end of the block, which holds no more
        // than them: tens of thousands of blocks are most of the memory a read touches.
        const bool hasDate = !created || created->isValid();
        RecordFields info;
        info.reserve(kPhotoFields + (pickType != 0) + onCamera + hasDate + longInTrash);
        if (pickType != 0)
            info.insert(PhotoKey::Burst, pickType);
        if (onCamera)
            info.insert(PhotoKey::Cam, true);
        for (const auto &slot : kThumbSlots)
            info.insert(slot.key, double(thumbIndex) * double(slot.slotSize));
        if (hasDate)
            info.insert(PhotoKey::DateTaken, created ? *created : now);
        info.insert(PhotoKey::Duration, duration);
        info.insert(PhotoKey::FileName, leaf);
        info.insert(PhotoKey::FullFile, fullFile);
        info.insert(PhotoKey::Height, height);
        info.insert(PhotoKey::Index, numberText(texts, index++));
        info.insert(PhotoKey::OrigFile, origFile);
        if (longInTrash)
            info.insert(PhotoKey::Orphan, true);
        info.insert(PhotoKey::PhotoID, rowId);
        info.insert(PhotoKey::UniqueFileName, exportNames.fixed(exportName));
        info.insert(PhotoKey::Width, width);
        catalogue.photos.append(std::move(info));

        if (trashed) {
            cameraRoll.removeAll(rowId);
            if (longInTrash) {
                if (stillOnDevice)
                    phantom.append(rowId);
            } else {
                recentlyDeleted.append(rowId);
            }
        } else if (onCamera) {
            ++catalogue.numCameraPhotos;
            cameraRoll.appendOnce(rowId);
        }
    }
    catalogue.stopped = stopped();

    const QList<qint64> cameraRollIds = cameraRoll.ids();
    const std::pair<const QString &, const QList<qint64> &> builtIns[] = {
        {PhotoAlbumName::All, all},
        {PhotoAlbumName::CameraRoll, cameraRollIds},
        {PhotoAlbumName::Videos, videos},
        {PhotoAlbumName::Panoramas, panoramas},
        {PhotoAlbumName::Favorites, favorites},
        {PhotoAlbumName::RecentlyDeleted, recentlyDeleted},
        {PhotoAlbumName::Phantom, phantom},
    };
    for (const auto &[name, ids] : builtIns) {
        if (!ids.isEmpty())
            catalogue.albums.append({name, ids});
    }
    return catalogue;
}
