// The archive databases: where each lies, the one shared handle per key, creation and
// upgrade on first open, closing, and the archive list that the window shows.

#include "device/AppController.h"
#include "device/KnownDeviceAnswers.h"
#include "platform/DamagedFiles.h"
#include "platform/PrivateFiles.h"

#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveSql.h"
#include "archive/ArchiveThisSetting.h"
#include "archive/OrphanPieces.h"
#include "archive/PieceNames.h"
#include "archive/RolledBackCopy.h"
#include "archive/QNArchive.h"
#include "shell/DataLocks.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>

#include <unistd.h>

std::atomic<bool> gArchiveThisSetting{true};

namespace {

// A database file that an open created and that must not survive the failed open: an
// empty .db left behind would later be listed as an archive.
void removeCreatedFile(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}

} // namespace

QString AppController::getBackupFilePath(const QString &key) const
{
    const QString resolved = key.isEmpty() ? connectedDeviceID() : key;
    // The key names a file in the archive folder; a device could report anything as its
    // identifier, so nothing that leads out of the folder is accepted.
    if (!PieceNames::isPlainName(resolved))
        return {};
    return QStringLiteral("%1/%2.db").arg(archiveFolderPath(), resolved);
}

bool AppController::hasBackupTable(const QString &key) const
{
    const QString path = getBackupFilePath(key);
    return !path.isEmpty() && QFileInfo::exists(path);
}

ArchiveDBPtr AppController::getBackupDB(const QString &key, int *error)
{
    const QString resolved = key.isEmpty() ? connectedDeviceID() : key;
    if (resolved.isEmpty())
        return nullptr;
    int ignored = 0;
    return mBackupDBs.get(
        resolved, [&](int *openError) { return openBackupTable(resolved, openError); },
        error ? error : &ignored);
}

ArchiveDBPtr AppController::openBackupTable(const QString &key, int *error)
{
    const QString path = getBackupFilePath(key);
    if (path.isEmpty()) {
        VarnekLog("Error creating backup db (no id %s)", qUtf8Printable(key));
        *error = ArchiveSchema::kNoKey;
        return nullptr;
    }
    const QFileInfo info(path);
    bool existed = info.exists() || info.isSymLink();
    bool setAside = false;
    if (existed && !info.isFile()) {
        // A pipe, a device node or a folder in the archive's place: SQLite would wait on it
        // or fail half-way; nothing is opened.
        VarnekLog("Error processing backup db: (%d) %s", SQLITE_CANTOPEN, "not a regular file");
        *error = ArchiveSchema::kCannotOpen;
        return nullptr;
    }

    sqlite3 *handle = nullptr;
    const QByteArray encoded = QFile::encodeName(path);
    if (existed) {
        // An archive whose file, or whose folder (where the journal goes), cannot be written
        // is read as it is: its messages still show, and nothing is written to it.
        const bool canWrite =
            ::access(encoded.constData(), W_OK) == 0 &&
            ::access(QFile::encodeName(archiveFolderPath()).constData(), W_OK) == 0;
        const int rc = sqlite3_open_v2(encoded.constData(), &handle,
                                       (canWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                                           SQLITE_OPEN_FULLMUTEX,
                                       nullptr);
        if (rc != SQLITE_OK || !handle) {
            VarnekLog("Error processing backup db: (%d) %s", rc, ArchiveSql::message(handle));
            sqlite3_close(handle);
            *error = ArchiveSchema::kCannotOpen;
            return nullptr;
        }
        sqlite3_busy_timeout(handle, kArchiveBusyTimeoutMs);
        if (!canWrite && RolledBackCopy::needed(handle)) {
            // Left mid-write by a killed writer: read as it stood before that write.
            sqlite3_close(handle);
            handle = nullptr;
            const QString copy = RolledBackCopy::make(path);
            if (copy.isEmpty() ||
                sqlite3_open_v2(QFile::encodeName(copy).constData(), &handle,
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
                VarnekLog("Error processing backup db: (%d) %s", SQLITE_READONLY_ROLLBACK, ArchiveSql::message(handle));
                sqlite3_close(handle);
                *error = ArchiveSchema::kCannotOpen;
                return nullptr;
            }
        }
        if (ArchiveSql::isDamaged(handle)) {
            // Used as it is, every write to it would fail and hide the device's data; it is
            // kept for a look, and a new archive takes its place.
            sqlite3_close(handle);
            handle = nullptr;
            const QString aside = canWrite ? setDamagedFileAside(path) : QString();
            if (aside.isEmpty()) {
                VarnekLog("Archive %s is damaged and could not be set aside", qUtf8Printable(path));
                reportArchiveTrouble(key, ArchiveTrouble::Damaged, path);
                *error = ArchiveSchema::kCannotOpen;
                return nullptr;
            }
            VarnekLog("Archive %s is damaged; kept as %s, and a new archive is started",
                      qUtf8Printable(path), qUtf8Printable(aside));
            reportArchiveTrouble(key, ArchiveTrouble::SetAside, aside);
            existed = false;
            setAside = true;
        }
    }
    if (!existed) {
        makePrivateFolder(archiveFolderPath());
        createPrivateFile(path);
        const int rc = sqlite3_open_v2(
            encoded.constData(), &handle,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK || !handle) {
            VarnekLog("Error processing backup db: (%d) %s", rc, ArchiveSql::message(handle));
            sqlite3_close(handle);
            removeCreatedFile(path);
            *error = ArchiveSchema::kCannotOpen;
            return nullptr;
        }
        sqlite3_busy_timeout(handle, kArchiveBusyTimeoutMs);
    }
    auto db = std::make_shared<ArchiveDB>(handle, key);
    if (db->readOnly()) {
        // Nothing may be created or upgraded in it; readers take it as they find it.
        VarnekLog("Archive %s cannot be written; it is read only", qUtf8Printable(path));
        reportArchiveTrouble(key, ArchiveTrouble::ReadOnly, path);
        return db;
    }

    const QString connected = connectedDeviceID();
    std::optional<QString> phoneName;
    // The archive answer it is made with: the setting of a device never asked (an iPod), or
    // the answer of the archive it replaces.
    std::optional<bool> answer;
    if (setAside) {
        // The new archive of a known phone gets its settings whoever opened it first (the
        // archive list at start, a computer backup's import): without them it would not be
        // listed, and its phone would be asked about as a new one. Its answer is the listed
        // archive's, else the one kept beside the known devices (the list is not read yet at
        // start). With neither, the damaged file took the only answer there was, or there
        // never was one: the new file gets no props, so nothing is archived and the phone is
        // asked again.
        bool listed = false;
        for (const auto &archive : devicesCopy())
            if (archive->uuid() == key) {
                listed = true;
                phoneName = archive->displayname();
                if (archive->answered())
                    answer = archive->archiveThis();
            }
        if (!answer)
            answer = KnownDeviceAnswers::answerFor(key);
        if (answer && !phoneName)
            phoneName = QString(); // named after its phone when the phone next connects
        if (!listed && !answer)
            VarnekLog("No archive answer is known for %s: its phone is asked again", qUtf8Printable(key));
    } else if (!connected.isEmpty() && key == connected && !archiveQuestionPending(key)) {
        phoneName = deviceName();
        answer = gArchiveThisSetting.load();
    }
    // While its owner is asked, the device's file holds the caches of its notes and
    // bookmarks only: no props, so no archive, until the answer makes it one.
    ArchiveSchema::Outcome outcome;
    if (const int code = ArchiveSchema::createOrUpgrade(handle, phoneName, &outcome, answer)) {
        db.reset(); // closes
        if (!existed)
            removeCreatedFile(path);
        *error = code;
        return nullptr;
    }
    // A writer killed between putting attachment files in place and committing their rows
    // left files that nothing names; they go while no other handle of this archive is open
    // in this process (one still held may belong to a writer at work).
    if (existed && ArchiveDB::openCount(key) == 1)
        OrphanPieces::removeUnnamed(handle, QStringLiteral("%1/%2.qnxmdb").arg(archiveFolderPath(), key));
    if (outcome.seeded) {
        std::lock_guard lock(saveLock);
        mCreatedAMRDB.insert(key);
    }
    if (outcome.created) {
        // Listed once the caller is done with it (it may yet add the archive's settings), read
        // by a worker: the main thread would wait while a writer holds the file. There it
        // replaces the entry of a damaged file set aside. A cache database has no props and
        // yields no archive.
        onMain([this, key, setAside] { listArchiveReadOffMain(key, setAside); });
    }
    return db;
}

std::shared_ptr<QNArchive> AppController::readArchiveForList(const QString &key, bool replacing) const
{
    QList<std::shared_ptr<QNArchive>> others = devicesCopy();
    if (replacing)
        others.removeIf([&](const auto &a) { return a->uuid() == key; });
    return QNArchive::initWithUuid(key, others, archiveFolderPath());
}

void AppController::listArchiveOnMain(const std::shared_ptr<QNArchive> &archive, bool replacing)
{
    QList<std::shared_ptr<QNArchive>> list = devices;
    if (replacing)
        list.removeIf([&](const auto &a) { return a->uuid() == archive->uuid(); });
    list.append(archive);
    setDevicesOnMain(list);
}

void AppController::listArchiveReadOffMain(const QString &key, bool replacing)
{
    const auto read = [this, key, replacing] {
        if (const auto archive = readArchiveForList(key, replacing))
            onMain([this, archive, replacing] { listArchiveOnMain(archive, replacing); });
    };
    if (!runArchiveWork(read))
        read();
}

void AppController::writeArchiveAnswer(const QString &uid, int instance, bool archiveThis,
                                       std::function<void(bool)> done)
{
    auto answered = std::make_shared<std::function<void(bool)>>(std::move(done));
    const bool started = runArchiveWork([this, uid, instance, archiveThis, answered] {
        const auto &done = *answered;
        bool written = false;
        {
            std::lock_guard local(localLock);
            int error = 0;
            if (deviceInstance() != instance) {
                VarnekLog("The device changed before its archive answer was written");
            } else {
                // Kept first where the archive's damage cannot take it (a full disk failing
                // this very write among them): a damaged archive is replaced by one that
                // keeps the answer.
                KnownDeviceAnswers::keep(uid, archiveThis);
                if (const ArchiveDBPtr db = getBackupDB(uid, &error)) {
                    // The answer itself is stored, for this archive alone (the process-wide
                    // setting, which workers creating other archives read meanwhile, stays
                    // on): it is what tells an answered archive from the file its caches made.
                    addProps(db, uid, QString(), archiveThis);
                    written = ArchiveSql::exec(db->handle(),
                                               archiveThis
                                                   ? "INSERT OR REPLACE INTO props (key, value) VALUES ('archive', 'YES');"
                                                   : "INSERT OR REPLACE INTO props (key, value) VALUES ('archive', 'NO');")
                              == SQLITE_OK;
                    if (written)
                        setArchiveQuestionPending(uid, false);
                } else {
                    VarnekLog("The archive could not be opened (%d)", error);
                }
            }
        }
        // The new archive may have been listed before the answer was in its file: it is read
        // again here, where waiting for a writer holds no window.
        const std::shared_ptr<QNArchive> reread = written ? readArchiveForList(uid, true) : nullptr;
        onMain([this, reread, written, done] {
            if (reread)
                listArchiveOnMain(reread, true);
            done(written);
        });
    });
    // No worker to be had: the answer is not written, and the caller hears so, as it waits
    // for it (the window's lists load only once it is in).
    if (!started) {
        VarnekLog("The archive answer could not be written: no thread");
        onMain([answered] { (*answered)(false); });
    }
}

void AppController::readArchiveCounts(const QList<std::shared_ptr<QNArchive>> &archives, QObject *context,
                                      std::function<void()> changed)
{
    if (archives.isEmpty())
        return;
    runArchiveWork([this, archives, guard = QPointer<QObject>(context), changed = std::move(changed)] {
        // Every caller hears, not only one whose read changed a count: the archives are
        // shared, so another window's read may have taken the change after this caller
        // built its popup from the counts before it, and this caller would never list the
        // archive.
        for (const auto &archive : archives)
            archive->updateCounts();
        onMain([guard, changed] {
            if (guard)
                changed();
        });
    });
}

void AppController::editArchive(std::function<bool()> edit, QObject *context, std::function<void(bool)> done)
{
    mArchiveEdits.post(
        [this, edit = std::move(edit), guard = QPointer<QObject>(context), done = std::move(done)] {
            const bool ok = edit();
            onMain([guard, done, ok] {
                if (guard)
                    done(ok);
            });
        },
        [this](std::function<void()> drain) { return runArchiveWork(std::move(drain)); });
}

void AppController::closeBackupDBs()
{
    // A worker may hold the archive lock for a whole merge, or a batch of a load at the
    // quit: the main thread does not wait for it. The cache is emptied under the lock, so a
    // worker between two statements never finds its archive reopened beside the handle it
    // holds; a worker does it once the lock is free, and the controller's end waits for that
    // worker as for any other, so a write under way commits before the process ends. Each
    // handle finalises its statements and closes once no thread holds it any more.
    std::unique_lock local(localLock, std::try_to_lock);
    if (local.owns_lock()) {
        mBackupDBs.takeAll();
        return;
    }
    if (!runArchiveWork([this] {
            std::lock_guard held(localLock);
            mBackupDBs.takeAll();
        }))
        mBackupDBs.takeAll(); // no worker to be had: the holders keep their counted handles
}

bool AppController::closeBackupDB(const QString &key)
{
    std::lock_guard local(localLock);
    mBackupDBs.take(key);
    // Every archive user holds localLock while it works, so a handle left now is held by a
    // reader that does not (drawing) or was dropped from the cache while still in use; the
    // caller gives up rather than move a file under it.
    return ArchiveDB::openCount(key) == 0;
}

void AppController::setDevicesOnMain(const QList<std::shared_ptr<QNArchive>> &archives)
{
    // One entry per archive: a new archive is listed both by its creation and by the props a
    // chosen backup writes into it. The entry listed first stands, so whoever holds it (a
    // merge marking it updated) keeps the one the lists show.
    QList<std::shared_ptr<QNArchive>> sorted;
    QSet<QString> seen;
    for (const auto &archive : archives) {
        if (archive && !seen.contains(archive->uuid())) {
            seen.insert(archive->uuid());
            sorted.append(archive);
        }
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a->comparePhoneNames(*b); });
    devices = sorted;
    std::lock_guard lock(mDevicesCopyLock);
    mDevicesCopy = sorted;
}

QList<std::shared_ptr<QNArchive>> AppController::devicesCopy() const
{
    std::lock_guard lock(mDevicesCopyLock);
    return mDevicesCopy;
}

bool AppController::currentDeviceArchiveExists() const
{
    const QString uid = connectedDeviceID();
    if (uid.isEmpty())
        return false;
    const auto list = devicesCopy();
    return std::any_of(list.begin(), list.end(), [&](const auto &a) { return a->uuid() == uid; });
}

bool AppController::archiveAnswered(const QString &deviceId) const
{
    if (deviceId.isEmpty())
        return false;
    const auto list = devicesCopy();
    return std::any_of(list.begin(), list.end(), [&](const auto &a) { return a->uuid() == deviceId && a->answered(); });
}

bool AppController::shouldArchive(const QString &deviceId) const
{
    // Only its owner's answer archives a device: a file its caches made meanwhile does not.
    for (const auto &archive : devicesCopy()) {
        if (archive->uuid() == deviceId)
            return archive->answered() && archive->archiveThis();
    }
    return false;
}

void AppController::setArchiveQuestionPending(const QString &deviceId, bool pending)
{
    std::lock_guard lock(mArchiveQuestionsLock);
    if (pending)
        mArchiveQuestionsPending.insert(deviceId);
    else
        mArchiveQuestionsPending.remove(deviceId);
}

bool AppController::archiveQuestionPending(const QString &deviceId) const
{
    std::lock_guard lock(mArchiveQuestionsLock);
    return mArchiveQuestionsPending.contains(deviceId);
}

bool AppController::createdAMRDB(const QString &key) const
{
    std::lock_guard lock(saveLock);
    return mCreatedAMRDB.contains(key);
}

void AppController::removeCreatedAMRDB(const QString &key)
{
    std::lock_guard lock(saveLock);
    mCreatedAMRDB.remove(key);
}
