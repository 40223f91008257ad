#include "media/ITDBParser.h"

#include "extract/DeviceDatabase.h"
#include "media/CatalogueCopy.h"
#include "media/MediaCounts.h"
#include "media/MediaKinds.h"
#include "media/SqliteRows.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QHash>

std::optional<QList<FRMediaTrackInfoPtr>> ITDBParser::getTracks(AppController &controller)
{
    MediaCounts::reset();
    CatalogueCopy copy;
    const QString library = QStringLiteral("Library.itdb");
    const QString locations = QStringLiteral("Locations.itdb");
    if (copy.download(controller, QStringLiteral("/iTunes_Control/iTunes/iTunes Library.itlp/Library.itdb"), library) != 0)
        return std::nullopt;
    if (copy.download(controller, QStringLiteral("/iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb"), locations) != 0)
        return std::nullopt;
    return readTracks(copy.path(library), copy.path(locations));
}

QList<FRMediaTrackInfoPtr> ITDBParser::readTracks(const QString &libraryPath, const QString &locationsPath)
{
    MediaCounts::reset();
    QList<FRMediaTrackInfoPtr> tracks;
    DeviceDatabase db;
    if (const int code = db.open(libraryPath); code != SQLITE_OK) {
        VarnekLog("Error opening music lib db file: (%d) %s", code, qUtf8Printable(db.message()));
        return tracks;
    }
    sqlite3 *handle = db.handle();

    // The path is bound, never spliced into the statement.
    bool attached = false;
    {
        SqliteStatement attach(handle, "ATTACH DATABASE ?1 AS locations");
        const QByteArray path = QFile::encodeName(locationsPath);
        int code = attach.prepareCode();
        if (attach.ok()) {
            sqlite3_bind_text(attach.get(), 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
            code = attach.step();
            attached = code == SQLITE_DONE;
        }
        if (!attached)
            VarnekLog("attach error %d %s", code, sqlite3_errmsg(handle));
    }
    if (!attached)
        return tracks;

    QHash<QString, QString> bases;
    {
        SqliteStatement select(handle, "select id,path from locations.base_location");
        if (!select.ok())
            VarnekLog("sqlite3 select error: selecting base items (%d) %s", select.prepareCode(), sqlite3_errmsg(handle));
        else
            while (select.step() == SQLITE_ROW)
                bases.insert(QString::number(select.integer(0)), select.text(1));
    }
    {
        SqliteStatement select(handle,
                               "SELECT artist, album, title, location.base_location_id, location.location, media_kind "
                               "FROM item, locations.location WHERE item.pid = location.item_pid");
        if (!select.ok())
            VarnekLog("sqlite3 select error: selecting music items (%d) %s", select.prepareCode(), sqlite3_errmsg(handle));
        else
            while (select.step() == SQLITE_ROW) {
                const qint64 kind = select.integer(5);
                const MediaKindCategory category = categoryForMediaKind(kind, true);
                const bool hasTitle = !select.isNull(2);
                if (category.other) {
                    VarnekLog("Other category ID: %lld", static_cast<long long>(kind));
                    if (hasTitle)
                        VarnekLog("other: %s", qUtf8Printable(select.text(2)));
                }
                if (category.category.isEmpty())
                    continue;
                MediaCounts::add(category.category);
                QVariantMap info{{TrackKey::Category, category.category},
                                 {TrackKey::Artist, select.text(0)},
                                 {TrackKey::AlbumName, select.text(1)}};
                if (category.pdf)
                    info.insert(TrackKey::PDF, category.category);
                if (hasTitle)
                    info.insert(TrackKey::TrackName, select.text(2));
                if (!select.isNull(3) && !select.isNull(4)) {
                    const qint64 base = select.integer(3);
                    const QString location = select.text(4);
                    const auto known = bases.constFind(QString::number(base));
                    info.insert(TrackKey::Location, base != 0 && known != bases.constEnd()
                                                        ? QDir::cleanPath(*known + QLatin1Char('/') + location)
                                                        : location);
                }
                if (!hasTitle || !info.contains(TrackKey::Location))
                    continue;
                info.insert(TrackKey::UniqueFileName,
                            FRMediaTrackInfo::fixFileName(info.value(TrackKey::TrackName).toString(),
                                                          info.value(TrackKey::Location).toString()));
                tracks.append(FRMediaTrackInfo::infoWithInfo(info));
            }
    }
    if (sqlite3_exec(handle, "DETACH DATABASE locations", nullptr, nullptr, nullptr) != SQLITE_OK)
        VarnekLog("detach error %d %s", sqlite3_errcode(handle), sqlite3_errmsg(handle));
    return tracks;
}
