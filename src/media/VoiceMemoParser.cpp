#include "media/VoiceMemoParser.h"

#include "device/AppController.h"
#include "device/DeviceReplace.h"
#include "device/DeviceTemporaries.h"
#include "device/FileAccessSupport.h"
#include "device/NotedTemporary.h"
#include "extract/DeviceDatabase.h"
#include "extract/WritableCopy.h"
#include "media/CatalogueCopy.h"
#include "media/MetaDates.h"
#include "media/SqliteRows.h"
#include "shell/VarnekLogger.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::recursive_mutex gRecordingsLock;
std::atomic<int> gCount{0};

const QString kLocalName = QStringLiteral("iPhoneRecordings.db");
const QString kRecordingsMarker = QStringLiteral("/Recordings/");
const QString kMediaPrefix = QStringLiteral("/var/mobile/Media/");
constexpr double kSecondsFrom1970To2001 = 978307200.0;

QString locationOf(const QString &path)
{
    const qsizetype at = path.indexOf(kRecordingsMarker);
    if (at >= 0)
        return kRecordingsMarker + path.mid(at + kRecordingsMarker.size());
    if (path.startsWith(kMediaPrefix))
        return path.mid(kMediaPrefix.size());
    return {};
}

QDateTime dateOf(double seconds)
{
    // Far outside any recording's time the value is not a date (and would overflow).
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + kSecondsFrom1970To2001) * 1000.0)), Qt::UTC);
}

int integerSeconds(double value)
{
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(value, -2147483648.0, 2147483647.0));
}

std::optional<QList<FRMediaTrackInfoPtr>> listFromDevice(AppController &controller, const QString &database,
                                                         VoiceMemoParser::Generation generation)
{
    std::lock_guard lock(gRecordingsLock);
    gCount.store(0);
    CatalogueCopy copy;
    copy.download(controller, database + QStringLiteral("-wal"), kLocalName + QStringLiteral("-wal"));
    if (copy.download(controller, database, kLocalName) != 0)
        return QList<FRMediaTrackInfoPtr>();
    return VoiceMemoParser::readTracks(copy.path(kLocalName), generation);
}

} // namespace

std::optional<QList<FRMediaTrackInfoPtr>> VoiceMemoParser::getTracks2(AppController &controller)
{
    return listFromDevice(controller, QStringLiteral("/Recordings/CloudRecordings.db"), Generation::Newer);
}

std::optional<QList<FRMediaTrackInfoPtr>> VoiceMemoParser::getTracks(AppController &controller)
{
    return listFromDevice(controller, QStringLiteral("/Recordings/Recordings.db"), Generation::Older);
}

int VoiceMemoParser::numTracks()
{
    return gCount.load();
}

std::optional<QList<FRMediaTrackInfoPtr>> VoiceMemoParser::readTracks(const QString &databasePath,
                                                                      Generation generation)
{
    std::lock_guard lock(gRecordingsLock);
    gCount.store(0);
    const bool newer = generation == Generation::Newer;
    DeviceDatabase db;
    if (const int code = db.open(databasePath); code != SQLITE_OK) {
        VarnekLog(newer ? "Error opening recordings 2 db file: (%d) %s" : "Error opening recordings db file: (%d) %s",
                  code, qUtf8Printable(db.message()));
        return std::nullopt;
    }
    SqliteStatement select(db.handle(),
                           newer ? "SELECT ZDURATION, ZDATE, ZPATH, ZCUSTOMLABEL FROM ZCLOUDRECORDING ORDER BY ZDATE DESC"
                                 : "SELECT ZLABELPRESET, ZDURATION, ZDATE, ZPATH, ZCUSTOMLABEL FROM ZRECORDING "
                                   "ORDER BY ZDATE DESC");
    if (!select.ok()) {
        VarnekLog("sqlite3_exec: prepare recording error (%d) %s", select.prepareCode(), sqlite3_errmsg(db.handle()));
        return std::nullopt;
    }
    const int first = newer ? 0 : 1; // the columns after the label preset
    QList<FRMediaTrackInfoPtr> memos;
    while (select.step() == SQLITE_ROW) {
        gCount.fetch_add(1);
        const QString path = select.text(first + 2);
        const QString location = locationOf(path);
        const QDateTime date = dateOf(select.real(first + 1));
        QVariantMap info{{TrackKey::Category, QStringLiteral("RECORDINGS")},
                         {TrackKey::FullLocation, path},
                         {TrackKey::Date, date},
                         {TrackKey::Duration, integerSeconds(select.real(first))},
                         {TrackKey::LabelPreset, newer ? 8 : int(select.integer(0))},
                         {TrackKey::CustomLabel, select.text(first + 3)}};
        if (location.isEmpty())
            continue;
        info.insert(TrackKey::Location, location);
        if (date.isValid())
            MetaDates::set(location, date);
        const FRMediaTrackInfoPtr memo = FRMediaTrackInfo::infoWithInfo(info);
        const QString label = memo->label();
        memo->setUniqueFileName(FRMediaTrackInfo::fixFileName(
            QStringLiteral("%1 %2").arg(memo->filenamerecorddate(),
                                        label.isEmpty() ? QStringLiteral("Voice Memo") : label),
            location));
        memos.append(memo);
    }
    return memos;
}

QString VoiceMemoParser::audioPathOf(const QString &fullLocation)
{
    const qsizetype at = fullLocation.indexOf(kRecordingsMarker);
    if (at < 0)
        return {};
    const QString path = fullLocation.mid(at);
    const QStringList parts = path.mid(1).split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0)))
            return {};
    return parts.size() >= 2 ? path : QString();
}

namespace {

// The edited database (`upload`, noted as ours) takes the old one's place with its journals,
// as one item: the old log and shared memory step aside first (noted, with the upload they
// wait on, each step recorded once made), so no old journal ever stands beside the new
// database, whose rename replaces the old one in one step; then they and the memos' audio go.
// Made on the connection it began on: another phone chosen meanwhile waits for it. An unplug
// or a kill in the middle leaves the notes: the phone's next connection puts the journals back
// (the old log holds rows the old database does not) while the database was not replaced, and
// removes them and the upload once it has.
int replaceDatabase(AppController &controller, const QString &upload, NotedTemporary &uploadNote,
                    const QString &database, const QStringList &audio)
{
    const FileAccess::OnItsConnection steps(controller);
    if (!steps.began())
        return AppController::kFileNoConnection;
    struct Aside
    {
        QString journal;
        QString hidden;
        std::unique_ptr<NotedTemporary> note;
    };
    std::vector<Aside> asides;
    const auto putBack = [&] {
        for (Aside &aside : asides)
            if (controller._moveFile(aside.hidden, aside.journal) == 0)
                aside.note->settled();
    };
    for (const QString &journal : {database + QStringLiteral("-wal"), database + QStringLiteral("-shm")}) {
        const QString hidden = DeviceReplace::_hiddenNameBeside(controller, journal, "replaced");
        auto note = std::make_unique<NotedTemporary>(controller, hidden, journal, upload);
        if (!note->noted()) {
            putBack();
            return note->refusal();
        }
        const int code = controller._moveFile(journal, hidden);
        // No such journal (the device checkpointed it away): nothing stepped aside.
        if (code == kAFCObjectNotFoundError) {
            note->settled();
            continue;
        }
        if (code == 0)
            note->reached(DeviceTemporaries::kSteppedAside);
        asides.push_back({journal, hidden, std::move(note)});
        if (code) {
            putBack();
            return code;
        }
    }
    // The rename replaces the database in one step: there is never a device without one.
    if (const int code = controller._moveFile(upload, database)) {
        putBack();
        if (controller._trashFile(upload) == 0)
            uploadNote.settled();
        return code;
    }
    // From here on the old journals never come back.
    for (Aside &aside : asides)
        aside.note->reached(DeviceTemporaries::kReplaced);
    uploadNote.settled();
    int result = 0;
    for (Aside &aside : asides) {
        if (const int code = controller._trashFile(aside.hidden); code && !result)
            result = code;
        else if (!code)
            aside.note->settled();
    }
    for (const QString &file : audio)
        if (const int code = controller._trashFile(file); code && !result)
            result = code;
    return result;
}

} // namespace

int VoiceMemoParser::deleteTracks(AppController &controller, const QList<FRMediaTrackInfoPtr> &memos)
{
    std::lock_guard lock(gRecordingsLock);
    if (FileAccess::stopRequested())
        return AppController::kFileStopped;
    const QString database = QStringLiteral("/Recordings/Recordings.db");
    // Where earlier versions put the edited database up.
    const QString earlierUpload = QStringLiteral("/Recordings/RecordingsTemp.db");
    CatalogueCopy copy;
    // The log holds the newest memos until the device checkpoints it: it comes along, and the
    // copy is checkpointed into the one file that goes back.
    copy.download(controller, database + QStringLiteral("-wal"), kLocalName + QStringLiteral("-wal"));
    if (const int code = copy.download(controller, database, kLocalName))
        return code;

    QStringList audio;
    {
        WritableCopy db;
        if (const int code = db.open(copy.path(kLocalName)); code != SQLITE_OK) {
            VarnekLog("Error opening recordings db file for delete: (%d) %s", code, qUtf8Printable(db.message()));
            return kCannotOpenCopy;
        }
        if (db.begin() != SQLITE_OK) {
            VarnekLog("sqlite3_exec: Delete recording error %d %s", sqlite3_errcode(db.handle()),
                      sqlite3_errmsg(db.handle()));
            return kDeleteFailed;
        }
        for (const FRMediaTrackInfoPtr &memo : memos) {
            SqliteStatement remove(db.handle(), "DELETE FROM ZRECORDING WHERE ZPATH=?1");
            const QByteArray path = memo->fullFileLocation().toUtf8();
            int code = remove.prepareCode();
            if (remove.ok()) {
                sqlite3_bind_text(remove.get(), 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
                code = remove.step();
            }
            if (code != SQLITE_DONE) {
                VarnekLog("sqlite3_exec: Delete recording error %d %s", code, sqlite3_errmsg(db.handle()));
                return kDeleteFailed; // rolled back by the copy
            }
            // Only a memo whose row went loses its audio.
            if (sqlite3_changes(db.handle()) > 0) {
                const QString file = audioPathOf(memo->fullFileLocation());
                if (!file.isEmpty())
                    audio.append(file);
            }
        }
        if (db.commit() != SQLITE_OK) {
            VarnekLog("sqlite3_exec: Delete recording error %d %s", sqlite3_errcode(db.handle()),
                      sqlite3_errmsg(db.handle()));
            return kDeleteFailed;
        }
        db.close();
    }

    // The last point where a Cancel leaves the phone as it was: once the edited database goes
    // up, the delete is the item under way, and ends with the old journals and audio removed
    // (the old log replayed onto the new database would bring the rows back).
    if (FileAccess::stopRequested())
        return AppController::kFileStopped;
    // A stale upload of an earlier version's interrupted delete is of no use; but while a
    // journal that delete left aside waits on it to tell whether its database was replaced,
    // that is settled first.
    const QString phone = FileAccess::phoneOfWork(controller);
    if (DeviceTemporaries::awaits(phone, earlierUpload) && !FileAccess::askedOfAnother(controller)) {
        controller.removeLeftoverUploads();
        if (DeviceTemporaries::awaits(phone, earlierUpload))
            return kDeleteFailed;
    }
    if (controller._fileExistsOniPhone(earlierUpload)) {
        if (const int code = controller._trashFile(earlierUpload))
            return code;
    }
    // The edited database goes up under a name of ours, noted before it exists: cut anywhere,
    // it never stays in the phone's folder.
    const QString upload = DeviceReplace::_hiddenNameBeside(controller, database, "replacing");
    NotedTemporary uploadNote(controller, upload);
    if (!uploadNote.noted())
        return uploadNote.refusal();
    if (const int code = controller._uploadFile(copy.path(kLocalName), upload)) {
        if (!controller._fileExistsOniPhone(upload) || controller._trashFile(upload) == 0)
            uploadNote.settled();
        return code;
    }
    return replaceDatabase(controller, upload, uploadNote, database, audio);
}
