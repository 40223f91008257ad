#include "media/MediaLibraryParser.h"

#include "extract/DeviceDatabase.h"
#include "media/CatalogueCopy.h"
#include "media/MediaCounts.h"
#include "media/MediaKinds.h"
#include "media/MediaPaths.h"
#include "media/SharedTexts.h"
#include "media/SqliteRows.h"
#include "media/TextBlocks.h"
#include "media/TrackBatch.h"
#include "messages/RecordMemory.h"
#include "shell/VarnekLogger.h"

namespace {

// The clauses are joined as the stored statement joins them: a blank, eight tabs, a blank.
const char kItemsQuery[] = "SELECT item_artist, album, title, path, location, media_kind "
                           "\t\t\t\t\t\t\t\t FROM item LEFT JOIN item_extra ON item_extra.item_pid = item.item_pid "
                           "\t\t\t\t\t\t\t\t LEFT JOIN base_location ON item.base_location_id = base_location.base_location_id "
                           "\t\t\t\t\t\t\t\t LEFT JOIN item_artist ON item_artist.item_artist_pid = item.item_artist_pid "
                           "\t\t\t\t\t\t\t\t LEFT JOIN album ON item.album_pid = album.album_pid "
                           "\t\t\t\t\t\t\t\t WHERE item_extra.location != ''";

} // namespace

std::optional<QList<FRMediaTrackInfoPtr>> MediaLibraryParser::getTracks(AppController &controller)
{
    MediaCounts::reset();
    CatalogueCopy copy;
    const QString name = QStringLiteral("MediaLibrary.sqlitedb");
    copy.download(controller, QStringLiteral("/iTunes_Control/iTunes/MediaLibrary.sqlitedb-wal"),
                  name + QStringLiteral("-wal")); // a database without a log is read as it is
    if (copy.download(controller, QStringLiteral("/iTunes_Control/iTunes/MediaLibrary.sqlitedb"), name) != 0)
        return std::nullopt;
    return readTracks(copy.path(name));
}

QList<FRMediaTrackInfoPtr> MediaLibraryParser::readTracks(const QString &databasePath)
{
    MediaCounts::reset();
    MediaCounts::Tally counts;
    DeviceDatabase db;
    if (const int code = db.open(databasePath); code != SQLITE_OK) {
        VarnekLog("Error opening iOS 5 music lib db file: (%d) %s", code, qUtf8Printable(db.message()));
        return {};
    }
    SqliteStatement select(db.handle(), kItemsQuery);
    if (!select.ok()) {
        VarnekLog("sqlite3 select error: selecting music items (%d) %s", select.prepareCode(),
                  sqlite3_errmsg(db.handle()));
        return {};
    }
    // The heap's free top stays backed for the next read, as for the photo and message loads:
    // a read of 50,000 tracks frees the last one's texts and records and makes as many again.
    const RecordMemory::Scope recordMemory;
    SharedTexts artists(SharedTexts::Utf8), albums(SharedTexts::Utf8), bases(SharedTexts::Utf8);
    TextBlocks texts;
    TrackBatch batch;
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
        TrackFields fields;
        fields.setAlbum(albums.text(select.utf8(1)));
        fields.setArtist(artists.text(select.utf8(0)));
        fields.setCategory(category.category);
        fields.setLocation(MediaPaths::joined(texts, bases.text(select.utf8(3)), select.utf8(4)));
        if (category.pdf)
            fields.setPDF();
        fields.setTitle(texts.fromUtf8(select.utf8(2)));
        batch.add(std::move(fields));
    }
    return batch.take();
}
