#include "media/ITDBParser.h"

#include "extract/DeviceDatabase.h"
#include "media/CatalogueCopy.h"
#include "media/MediaCounts.h"
#include "media/MediaKinds.h"
#include "media/MediaPaths.h"
#include "media/SharedTexts.h"
#include "media/SqliteRows.h"
#include "media/TextBlocks.h"
#include "media/TrackBatch.h"
#include "shell/VarnekLogger.h"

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
    MediaCounts::Tally counts;
    TrackBatch batch;
    DeviceDatabase db;
    if (const int code = db.open(libraryPath); code != SQLITE_OK) {
        VarnekLog("Error opening music lib db file: (%d) %s", code, qUtf8Printable(db.message()));
        return {};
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
        return {};

    QHash<qint64, QString> bases;
    {
        SqliteStatement select(handle, "select id,path from locations.base_location");
        if (!select.ok())
            VarnekLog("sqlite3 select error: selecting base items (%d) %s", select.prepareCode(), sqlite3_errmsg(handle));
        else
            while (select.step() == SQLITE_ROW)
                bases.insert(select.integer(0), select.text(1));
    }
    {
        SharedTexts artists(SharedTexts::Utf8), albums(SharedTexts::Utf8);
        TextBlocks texts;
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
                counts.add(category.category);
                if (!hasTitle || select.isNull(3) || select.isNull(4))
                    continue;
                const qint64 base = select.integer(3);
                const auto known = base != 0 ? bases.constFind(base) : bases.constEnd();
                TrackFields fields;
                fields.setAlbum(albums.text(select.utf8(1)));
                fields.setArtist(artists.text(select.utf8(0)));
                fields.setCategory(category.category);
                fields.setLocation(known != bases.constEnd() ? MediaPaths::joined(texts, *known, select.utf8(4))
                                                             : texts.fromUtf8(select.utf8(4)));
                if (category.pdf)
                    fields.setPDF();
                fields.setTitle(texts.fromUtf8(select.utf8(2)));
                batch.add(std::move(fields));
            }
    }
    if (sqlite3_exec(handle, "DETACH DATABASE locations", nullptr, nullptr, nullptr) != SQLITE_OK)
        VarnekLog("detach error %d %s", sqlite3_errcode(handle), sqlite3_errmsg(handle));
    return batch.take();
}
