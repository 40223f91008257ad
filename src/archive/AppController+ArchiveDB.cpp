// The archive databases: where each lies, the one shared handle per key, creation and
// upgrade on first open, closing, and the archive list that the window shows.

#include "device/AppController.h"
#include "device/KnownDeviceAnswers.h"
#include "platform/DamagedFiles.h"
#include "platform/PrivateFiles.h"

#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveSql.h"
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
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// A database file that an open created and that must not survive the failed open: an
// empty .db left behind would later be listed as an archive.
void removeCreatedFile(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}

// Why an open failed, as the person reads it: the system's word when it gave one (a folder
// that cannot be written, a full disk), else the engine's.
QString openFailureReason(sqlite3 *handle, int rc)
{
    const int systemError = handle ? sqlite3_system_errno(handle) : 0;
    if (systemError)
        return QString::fromLocal8Bit(::strerror(systemError));
    return QString::fromUtf8(sqlite3_errstr(rc));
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
    // A handle whose file went (removed by hand, or its whole folder) would go on writing into
    // a file nobody sees: it is dropped, and the archive's absence met as damage.
    if (const ArchiveDBPtr cached = mBackupDBs.find(resolved)) {
        const QString path = getBackupFilePath(resolved);
        if (!path.isEmpty() && !cached->readOnly() && !QFileInfo::exists(path)) {
            VarnekLog("The archive %s went while open", qUtf8Printable(resolved));
            mBackupDBs.take(resolved);
        } else if (!path.isEmpty() && cached->readOnly() && ::access(QFile::encodeName(path).constData(), W_OK) == 0
                   && ::access(QFile::encodeName(archiveFolderPath()).constData(), W_OK) == 0) {
            // Read only no more (its folder, or the disk, writable again): opened for writing.
            mBackupDBs.take(resolved);
        }
    }
    const ArchiveDBPtr db = mBackupDBs.get(
        resolved, [&](int *openError) { return openBackupTable(resolved, openError); },
        error ? error : &ignored);
    if (db) {
        std::lock_guard lock(mArchiveQuestionsLock);
        mArchiveOpenFailure.remove(resolved);
    }
    return db;
}

ArchiveDBPtr AppController::openBackupTable(const QString &key, int *error)
{
    const QString path = getBackupFilePath(key);
    if (path.isEmpty()) {
        VarnekLog("Error creating backup db (no id %s)", qUtf8Printable(key));
        *error = ArchiveSchema::kNoKey;
        return nullptr;
    }
    const auto failed = [&](int code, const QString &why) {
        std::lock_guard lock(mArchiveQuestionsLock);
        mArchiveOpenFailure.insert(key, why);
        *error = code;
        return nullptr;
    };
    // The answer a phone gave outlives its archive file: kept in the defaults, it makes the
    // archive that replaces a damaged, emptied, unreadable or missing one (a key naming no
    // phone has none).
    const std::optional<bool> kept = KnownDeviceAnswers::answerFor(key);
    const QFileInfo info(path);
    bool existed = info.exists() || info.isSymLink();
    bool setAside = false;
    bool unreadable = false;
    if (existed && (!info.isFile() || ::access(QFile::encodeName(path).constData(), R_OK) != 0)) {
        // A pipe, a device node or a folder in the archive's place, or a file that cannot be
        // read: SQLite would wait on it or fail half-way. It is moved out of the way for a
        // look, as a damaged one is, and a new archive takes its place.
        VarnekLog("Error processing backup db: (%d) %s", SQLITE_CANTOPEN, "not a readable regular file");
        const QString aside = setDamagedFileAside(path);
        if (aside.isEmpty()) {
            reportArchiveTrouble(key, ArchiveTrouble::Damaged, path);
            return failed(ArchiveSchema::kCannotOpen, QString::fromLocal8Bit(::strerror(EACCES)));
        }
        reportArchiveTrouble(key, ArchiveTrouble::Unreadable, aside);
        existed = false;
        setAside = true;
        unreadable = true;
    } else if (existed && info.size() == 0 && kept) {
        // A known phone's archive cut to nothing holds nothing to keep: it is missing.
        VarnekLog("Archive %s is empty", qUtf8Printable(path));
        QFile::remove(path);
        existed = false;
    }
    const bool missing = !existed && !setAside && kept;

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
            const QString why = openFailureReason(handle, rc);
            sqlite3_close(handle);
            return failed(ArchiveSchema::kCannotOpen, why);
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
        errno = 0;
        const int rc = sqlite3_open_v2(
            encoded.constData(), &handle,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK || !handle) {
            VarnekLog("Error processing backup db: (%d) %s", rc, ArchiveSql::message(handle));
            QString why = openFailureReason(handle, rc);
            if (::access(QFile::encodeName(archiveFolderPath()).constData(), W_OK) != 0)
                why = QString::fromLocal8Bit(::strerror(errno ? errno : EACCES));
            sqlite3_close(handle);
            removeCreatedFile(path);
            return failed(ArchiveSchema::kCannotOpen, why);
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
    const bool hadProps = existed && ArchiveSql::probe(handle, "SELECT * FROM props WHERE key='phonename'");
    std::optional<QString> phoneName;
    // The archive answer it is made with: the answer of the archive it replaces, else the one
    // its phone gave, kept in the defaults. Nothing else: a phone without one gets a file
    // without props (its caches' file, no archive) and is asked.
    std::optional<bool> answer;
    if (setAside && !unreadable) {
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
    } else if (kept && (!existed || !hadProps)) {
        // Missing, emptied, unreadable, or a file its caches made before the answer was in it.
        answer = kept;
        phoneName = QString();
        for (const auto &archive : devicesCopy())
            if (archive->uuid() == key)
                phoneName = archive->displayname();
    }
    if (answer && phoneName && phoneName->isEmpty() && !connected.isEmpty() && key == connected)
        phoneName = deviceName();
    if (answer && phoneName && phoneName->isEmpty())
        phoneName = KnownDeviceAnswers::nameFor(key);
    const bool askAgain = !answer && !existed && !connected.isEmpty() && key == connected && !archiveQuestionPending(key);
    // While its owner is asked, the device's file holds the caches of its notes and
    // bookmarks only: no props, so no archive, until the answer makes it one.
    ArchiveSchema::Outcome outcome;
    if (const int code = ArchiveSchema::createOrUpgrade(handle, phoneName, &outcome, answer)) {
        const QString why = openFailureReason(handle, code);
        db.reset(); // closes
        if (!existed)
            removeCreatedFile(path);
        return failed(code, why);
    }
    if (missing) {
        bool beingAnswered = false;
        {
            std::lock_guard lock(mArchiveQuestionsLock);
            beingAnswered = mArchivesMadeByAnswer.contains(key) || mArchiveOpenFailure.contains(key);
        }
        // Not when the answer itself makes it, nor where the archive could not be made before.
        if (!beingAnswered)
            reportArchiveTrouble(key, ArchiveTrouble::Missing, path);
    }
    // Made by a road that found no answer for the phone shown (its archive removed while it
    // was): nothing of it is archived, and the window asks.
    if (askAgain)
        onMain([this, key] {
            if (mWindow)
                window()->archiveAnswerNeeded(key);
        });
    // A writer killed between putting attachment files in place and committing their rows
    // left files that nothing names; they go while no other handle of this archive is open
    // in this process (one still held may belong to a writer at work).
    if (existed && ArchiveDB::openCount(key) == 1)
        OrphanPieces::removeUnnamed(handle, QStringLiteral("%1/%2.qnxmdb").arg(archiveFolderPath(), key));
    if (outcome.seeded) {
        std::lock_guard lock(saveLock);
        mCreatedAMRDB.insert(key);
    }
    // A file its caches made, which the answer kept for its phone now makes an archive.
    const bool propsAdded = existed && !hadProps && answer && phoneName;
    if (outcome.created || propsAdded) {
        // Listed once the caller is done with it (it may yet add the archive's settings), read
        // by a worker: the main thread would wait while a writer holds the file. There it
        // replaces the entry of a damaged file set aside. A cache database has no props and
        // yields no archive.
        onMain([this, key, replacing = setAside || propsAdded] { listArchiveReadOffMain(key, replacing); });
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
    // Read on a worker before its archive was removed or detached in Manage Archives (an
    // answer's own read among them): listed, it would make the phone an answered one again.
    if (!archive->isStillItsFile(archiveFolderPath())) {
        VarnekLog("The archive %s went after it was read: it is not listed", qUtf8Printable(archive->uuid()));
        return;
    }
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
            onMain([this, archive, replacing, key] {
                listArchiveOnMain(archive, replacing);
                // Read before the list it joins was set (a damaged archive replaced at the
                // start): a name another archive took meanwhile is made unique again, read
                // against the list as it stands now.
                const bool clash = std::any_of(devices.begin(), devices.end(), [&](const auto &other) {
                    return other->uuid() != key && other->displayname() == archive->displayname();
                });
                if (clash)
                    runArchiveWork([this, key] {
                        if (const auto again = readArchiveForList(key, true))
                            onMain([this, again] { listArchiveOnMain(again, true); });
                    });
            });
    };
    if (!runArchiveWork(read))
        read();
}

ArchiveDBPtr AppController::openArchiveToAnswer(const QString &uid, bool archiveThis, int *error, QString *why)
{
    KnownDeviceAnswers::keep(uid, archiveThis);
    if (uid == connectedDeviceID() && !deviceName().isEmpty())
        KnownDeviceAnswers::keepNames({{uid, deviceName()}});
    {
        std::lock_guard lock(mArchiveQuestionsLock);
        mArchivesMadeByAnswer.insert(uid);
    }
    const ArchiveDBPtr db = getBackupDB(uid, error);
    std::lock_guard lock(mArchiveQuestionsLock);
    mArchivesMadeByAnswer.remove(uid);
    if (why)
        *why = mArchiveOpenFailure.value(uid);
    return db;
}

void AppController::writeArchiveAnswer(const QString &uid, int instance, bool archiveThis,
                                       std::function<void(bool)> done)
{
    // Kept at the press, on the caller's thread: the archive's own write waits for the archive
    // lock, which a load may hold for long, and the answer must not wait with it.
    if (deviceInstance() == instance)
        KnownDeviceAnswers::keep(uid, archiveThis);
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
                // keeps the answer, and the phone is not asked again for it.
                QString why;
                const ArchiveDBPtr db = openArchiveToAnswer(uid, archiveThis, &error, &why);
                if (db && db->readOnly()) {
                    // Said as read only already; the answer is kept all the same.
                    setArchiveQuestionPending(uid, false);
                } else if (db) {
                    // The answer itself is stored: it is what tells an answered archive from
                    // the file its caches made.
                    addProps(db, uid, QString(), archiveThis);
                    const int rc = ArchiveSql::exec(db->handle(),
                                                    archiveThis
                                                        ? "INSERT OR REPLACE INTO props (key, value) VALUES ('archive', 'YES');"
                                                        : "INSERT OR REPLACE INTO props (key, value) VALUES ('archive', 'NO');");
                    written = rc == SQLITE_OK;
                    setArchiveQuestionPending(uid, false);
                    if (!written) {
                        reportArchiveTrouble(uid, ArchiveTrouble::NotMade, openFailureReason(db->handle(), rc));
                        // Opened again by the next load, which makes it an archive by the
                        // answer kept, once it can.
                        mBackupDBs.take(uid);
                    }
                } else {
                    VarnekLog("The archive could not be opened (%d)", error);
                    setArchiveQuestionPending(uid, false);
                    reportArchiveTrouble(uid, ArchiveTrouble::NotMade,
                                         why.isEmpty() ? QString::number(error) : why);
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

std::optional<bool> AppController::archiveAnswerFor(const QString &deviceId) const
{
    if (deviceId.isEmpty())
        return std::nullopt;
    // Only its owner's answer archives a device: a file its caches made meanwhile is none.
    for (const auto &archive : devicesCopy()) {
        if (archive->uuid() == deviceId && archive->answered())
            return archive->archiveThis();
    }
    return KnownDeviceAnswers::answerFor(deviceId);
}

bool AppController::archiveAnswered(const QString &deviceId) const
{
    return archiveAnswerFor(deviceId).has_value();
}

bool AppController::shouldArchive(const QString &deviceId) const
{
    return archiveAnswerFor(deviceId).value_or(false);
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
