#include "PhotoFixtures.h"

#include "TestHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sqlite3.h>

namespace PhotoFixtures {

double storedDate(int year, int month, int day, int hour, int minute, int second)
{
    const QDateTime date(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    return double(date.toSecsSinceEpoch() - 978307200);
}

namespace {

bool exec(sqlite3 *db, const QString &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << (message ? message : "") << "\n" << sql.toStdString();
        sqlite3_free(message);
        return false;
    }
    return true;
}

QString literal(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return QStringLiteral("NULL");
    if (value.typeId() == QMetaType::QString) {
        QString text = value.toString();
        text.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    }
    return value.toString();
}

QString quoted(const QString &name)
{
    QString text = name;
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

bool writeDatabase(const QString &path, char form, const QList<Album> &albums, const QList<Asset> &assets,
                   const QString &joinTable)
{
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).path());
    QFile script(fixturePath(QStringLiteral("photos/form-%1.sql").arg(QChar(QLatin1Char(char(form + 32))))));
    if (!script.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no schema script for form " << form;
        return false;
    }
    QString schema = QString::fromUtf8(script.readAll());
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    struct Closer
    {
        sqlite3 *db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};

    // The join table and its columns by form.
    const QString defaultJoin = form == 'A' ? QStringLiteral("Z_26ASSETS")
                                : form == 'B' ? QStringLiteral("Z_21ASSETS")
                                              : QStringLiteral("Z_11ASSETS");
    const QString albumColumn = form == 'A' ? QStringLiteral("Z_26ALBUMS")
                                : form == 'B' ? QStringLiteral("Z_21ALBUMS")
                                              : QStringLiteral("Z_11ALBUMS");
    const QString assetColumn = form == 'A' ? QStringLiteral("Z_34ASSETS")
                                : form == 'B' ? QStringLiteral("Z_30ASSETS")
                                              : QStringLiteral("Z_18ASSETS");
    const QString fokColumn = QStringLiteral("Z_FOK_") + assetColumn.mid(2);
    const QString join = joinTable.isEmpty() ? defaultJoin : joinTable;
    if (!joinTable.isEmpty())
        schema.replace(QStringLiteral("CREATE TABLE ") + defaultJoin, QStringLiteral("CREATE TABLE ") + quoted(join));
    if (!exec(db, QStringLiteral("BEGIN;") + schema))
        return false;

    const int albumEntity = form == 'A' ? 25 : form == 'B' ? 21 : 11;
    for (const Album &album : albums) {
        const int entity = albumEntity + (album.entity == QLatin1String("FaceAlbum")          ? 1
                                          : album.entity == QLatin1String("PhotoStreamAlbum") ? 2
                                                                                               : 0);
        if (!exec(db, QStringLiteral("INSERT INTO ZGENERICALBUM (Z_PK, Z_ENT, Z_OPT, ZKIND, ZTITLE) VALUES "
                                     "(%1, %2, 1, %3, %4)")
                          .arg(album.pk)
                          .arg(entity)
                          .arg(album.kind)
                          .arg(literal(album.title))))
            return false;
        int fok = 0;
        for (qint64 member : album.members) {
            if (!exec(db, QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (%5, %6, %7)")
                              .arg(quoted(join), albumColumn, assetColumn, fokColumn)
                              .arg(album.pk)
                              .arg(member)
                              .arg(++fok)))
                return false;
        }
    }
    for (const Asset &asset : assets) {
        QString columns = QStringLiteral("Z_PK, Z_ENT, ZTHUMBNAILINDEX, ZDIRECTORY, ZFILENAME, ZWIDTH, ZHEIGHT, "
                                         "ZDURATION, ZDATECREATED");
        QString values = QStringLiteral("%1, 1, %2, %3, %4, %5, %6, %7, %8")
                             .arg(asset.id)
                             .arg(asset.thumbnailIndex)
                             .arg(literal(asset.directory), literal(asset.fileName))
                             .arg(asset.width)
                             .arg(asset.height)
                             .arg(asset.duration)
                             .arg(literal(asset.created));
        if (form == 'A') {
            columns += QStringLiteral(", ZTRASHEDSTATE, ZAVALANCHEUUID, ZKINDSUBTYPE, ZAVALANCHEPICKTYPE, "
                                      "ZTRASHEDDATE, ZFAVORITE");
            values += QStringLiteral(", %1, %2, %3, %4, %5, %6")
                          .arg(asset.trashed)
                          .arg(literal(asset.burstUuid))
                          .arg(asset.kindSubtype)
                          .arg(asset.pickType)
                          .arg(literal(asset.trashedDate))
                          .arg(asset.favorite);
        }
        if (!exec(db, QStringLiteral("INSERT INTO ZGENERICASSET (%1) VALUES (%2)").arg(columns, values)))
            return false;
        const QString attributes = form == 'C'
                                       ? QStringLiteral("INSERT INTO ZADDITIONALASSETATTRIBUTES (Z_PK, ZASSET) "
                                                        "VALUES (%1, %1)")
                                             .arg(asset.id)
                                       : QStringLiteral("INSERT INTO ZADDITIONALASSETATTRIBUTES (Z_PK, ZASSET, "
                                                        "ZEDITORBUNDLEID) VALUES (%1, %1, %2)")
                                             .arg(asset.id)
                                             .arg(asset.editor.isEmpty() ? QStringLiteral("NULL")
                                                                         : literal(asset.editor));
        if (!exec(db, attributes))
            return false;
    }
    return exec(db, QStringLiteral("COMMIT"));
}

quint16 pixelWord(int slot, int x, int y)
{
    return quint16((slot * 7919 + x * 131 + y * 17) & 0x7fff);
}

QByteArray thumbnailFile(int slotCount, int slotSize, int width, int height)
{
    QByteArray bytes(qsizetype(slotCount) * slotSize, '\0');
    for (int slot = 0; slot < slotCount; ++slot) {
        char *base = bytes.data() + qsizetype(slot) * slotSize;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const quint16 word = pixelWord(slot, x, y);
                const qsizetype at = (qsizetype(y) * width + x) * 2;
                if (at + 1 >= slotSize)
                    continue;
                base[at] = char(word & 0xff);
                base[at + 1] = char(word >> 8);
            }
        }
    }
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

Library demoLibrary()
{
    const double now = double(QDateTime::currentSecsSinceEpoch() - 978307200);
    auto photo = [](qint64 id, const QString &name, int day) {
        Asset a;
        a.id = id;
        a.fileName = name;
        a.thumbnailIndex = int(id - 1);
        a.created = storedDate(2020, 6, day, 9, 30);
        return a;
    };
    Library library;
    library.assets << photo(1, QStringLiteral("IMG_0001.JPG"), 1);
    Asset edited = photo(2, QStringLiteral("IMG_0002.HEIC"), 2);
    edited.editor = QStringLiteral("com.apple.mobileslideshow");
    library.assets << edited;
    Asset video = photo(3, QStringLiteral("IMG_0003.MOV"), 3);
    video.width = 1920;
    video.height = 1080;
    video.duration = 5.2;
    library.assets << video;
    for (int i = 0; i < 5; ++i) {
        Asset frame = photo(4 + i, QStringLiteral("IMG_010%1.JPG").arg(i), 4);
        frame.burstUuid = QStringLiteral("BURST-1");
        frame.pickType = i == 2 ? 16 : 2;
        library.assets << frame;
    }
    Asset recent = photo(9, QStringLiteral("IMG_0009.JPG"), 9);
    recent.trashed = 1;
    recent.trashedDate = now - 86400;
    library.assets << recent;
    Asset phantom = photo(10, QStringLiteral("IMG_0010.JPG"), 10);
    phantom.trashed = 1;
    phantom.trashedDate = now - 40 * 86400.0;
    library.assets << phantom;
    Asset square = photo(11, QStringLiteral("IMG_0011.PNG"), 11);
    square.width = square.height = 120;
    library.assets << square;
    library.albums << Album{100, QStringLiteral("Album"), QStringLiteral("Trip"), 2, {1, 2, 3}}
                   << Album{101, QStringLiteral("FaceAlbum"), QStringLiteral("Anna"), 2, {2}}
                   << Album{102, QStringLiteral("Album"), QStringLiteral("Roll"), 1000, {1, 2, 3}};
    return library;
}

bool writeLibrary(const QString &media, const Library &library)
{
    if (!writeDatabase(media + QStringLiteral("/PhotoData/Photos.sqlite"), 'A', library.albums, library.assets))
        return false;
    int slotCount = 0;
    for (const Asset &asset : library.assets) {
        slotCount = std::max(slotCount, asset.thumbnailIndex + 1);
        const QString dir = asset.directory.toString();
        const QString name = asset.fileName.toString();
        if (!writeFile(media + QLatin1Char('/') + dir + QLatin1Char('/') + name, name.toUtf8() + QByteArray(64, 'x')))
            return false;
        if (!asset.editor.isEmpty()) {
            const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
            if (!writeFile(media + QStringLiteral("/PhotoData/Mutations/") + dir + QLatin1Char('/') + base +
                               QStringLiteral("/Adjustments/FullSizeRender.jpg"),
                           QByteArray("rendered ") + name.toUtf8()))
                return false;
        }
    }
    const QString thumbs = media + QStringLiteral("/PhotoData/Thumbnails/");
    return writeFile(thumbs + QStringLiteral("4031.ithmb"), thumbnailFile(slotCount - 1, kSlot4031, 120, 120)) &&
           writeFile(thumbs + QStringLiteral("120x120.ithmb"), thumbnailFile(slotCount, kSlot120, 120, 120));
}

} // namespace PhotoFixtures
