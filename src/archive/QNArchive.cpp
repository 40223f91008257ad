#include "archive/QNArchive.h"

#include "archive/ArchiveDB.h"
#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSql.h"
#include "archive/RolledBackCopy.h"
#include "device/AppController.h"
#include "device/KnownDeviceAnswers.h"
#include "platform/NotificationCenter.h"
#include "shell/DataLocks.h"

#include "platform/Paths.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <sys/stat.h>

namespace {

struct Database
{
    sqlite3 *handle = nullptr;
    ~Database() { sqlite3_close(handle); }
};

// The first column of the first row, or nothing; *rc is SQLite's word on the read (SQLITE_ROW
// or SQLITE_DONE when it went through).
std::optional<QString> singleText(sqlite3 *db, const char *sql, int *rc = nullptr)
{
    sqlite3_stmt *statement = nullptr;
    int result = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::optional<QString> text;
    if (result == SQLITE_OK) {
        result = sqlite3_step(statement);
        if (result == SQLITE_ROW) {
            const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
            text = value ? QString::fromUtf8(value) : QString();
        }
    }
    sqlite3_finalize(statement);
    if (rc)
        *rc = result;
    return text;
}

bool isBusy(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

QString tr(const char *text) { return QCoreApplication::translate("QNArchive", text); }

// The shared handle of an archive that exists; never creates a database (a key whose file
// went, say by a detach, must not come back as an empty archive).
ArchiveDBPtr existingHandle(const QString &key, int *error)
{
    AppController *controller = gSharedAppController.load();
    if (!controller || key.isEmpty() || !controller->hasBackupTable(key)) {
        *error = SQLITE_CANTOPEN;
        return nullptr;
    }
    return controller->getBackupDB(key, error);
}

} // namespace

QString QNArchive::uuid() const
{
    std::lock_guard lock(mFieldsLock);
    return mUuid;
}

void QNArchive::setUuid(const QString &uuid)
{
    std::lock_guard lock(mFieldsLock);
    mUuid = uuid;
}

QString QNArchive::displayname() const
{
    std::lock_guard lock(mFieldsLock);
    return mDisplayname;
}

void QNArchive::setDisplaynameField(const QString &name)
{
    std::lock_guard lock(mFieldsLock);
    mDisplayname = name;
}

bool QNArchive::setArchiveThis(bool archiveThis)
{
    std::lock_guard local(localLock);
    int error = 0;
    const ArchiveDBPtr db = existingHandle(uuid(), &error);
    if (!db) {
        VarnekLog("Error opening backup to get name: (%d) %s", error, "");
        return false;
    }
    sqlite3 *handle = db->handle();
    int rc = ArchiveSql::exec(handle, "DELETE FROM props WHERE key='archive';");
    if (rc != SQLITE_OK) {
        VarnekLog("Error removing archive prop to backup table: (%d) %s", rc, sqlite3_errmsg(handle));
        return false;
    }
    rc = ArchiveSql::exec(handle, archiveThis ? "INSERT INTO props (key, value) VALUES('archive', 'YES')"
                                              : "INSERT INTO props (key, value) VALUES('archive', 'NO')");
    if (rc != SQLITE_OK) {
        VarnekLog("Error adding archive prop to backup table: (%d) %s", rc, sqlite3_errmsg(handle));
        return false;
    }
    // The switch is the person's answer from now on, and outlives this file as the first did
    // (kept before the field shows it, so whoever reads the field finds it kept).
    KnownDeviceAnswers::keep(uuid(), archiveThis);
    mArchiveThis.store(archiveThis);
    mAnswered.store(true);
    return true;
}

bool QNArchive::setDisplayname(const QString &name)
{
    if (name.isNull() || name.trimmed().isEmpty())
        return false;
    {
        std::lock_guard local(localLock);
        int error = 0;
        const ArchiveDBPtr db = existingHandle(uuid(), &error);
        if (!db) {
            VarnekLog("Error opening backup to get name: (%d) %s", error, "");
            return false;
        }
        SqlStatement update(db->handle(), "UPDATE props SET value=? WHERE key='phonename'");
        update.bind(1, name);
        const int rc = update.ok() ? update.step() : update.rc();
        if (rc != SQLITE_DONE) {
            VarnekLog("Error updating props in backup table: (%d) %s", rc, sqlite3_errmsg(db->handle()));
            return false;
        }
    }
    mUpdated.store(kUpdatedRenamed);
    setDisplaynameField(name);
    NotificationCenter::defaultCenter().postNotificationName(NotificationNames::QNArchiveEdited, this);
    return true;
}

bool QNArchive::nameIfUnnamed(const QString &name)
{
    if (name.trimmed().isEmpty())
        return false;
    {
        std::lock_guard local(localLock);
        int error = 0;
        const ArchiveDBPtr db = existingHandle(uuid(), &error);
        if (!db || db->readOnly())
            return false;
        SqlStatement update(db->handle(), "INSERT INTO props (key, value) VALUES ('phonename', ?) ON CONFLICT(key) "
                                          "DO UPDATE SET value = excluded.value WHERE ifnull(props.value, '') = ''");
        update.bind(1, name);
        if (!update.ok() || update.step() != SQLITE_DONE || sqlite3_changes(db->handle()) == 0)
            return false;
    }
    VarnekLog("Archive %s takes its phone's name, %s", qUtf8Printable(uuid()), qUtf8Printable(name));
    mUpdated.store(kUpdatedRenamed);
    setDisplaynameField(name);
    return true;
}

bool QNArchive::updateCounts()
{
    std::lock_guard local(localLock);
    int error = 0;
    const ArchiveDBPtr db = existingHandle(uuid(), &error);
    if (!db) {
        VarnekLog("Error opening backup to get counts: (%d) %s", error, "");
        return false;
    }
    bool changed = false;
    const std::pair<const char *, std::atomic<int> *> counts[] = {
        {"SELECT COUNT(*) FROM message", &mNumMessages},
        {"SELECT COUNT(*) FROM voicemail", &mNumVoicemails},
        {"SELECT COUNT(*) FROM call", &mNumCalls},
    };
    for (const auto &[sql, count] : counts)
        if (const auto n = singleText(db->handle(), sql))
            changed = count->exchange(n->toInt()) != n->toInt() || changed;
    return changed;
}

QString QNArchive::archiveLocation()
{
    return archiveFolderPath();
}

std::shared_ptr<QNArchive>
QNArchive::initWithUuid(const QString &uuid, const QList<std::shared_ptr<QNArchive>> &otherDevices,
                        const QString &folder)
{
    return read(uuid, otherDevices, folder, nullptr);
}

std::shared_ptr<QNArchive> QNArchive::read(const QString &uuid, const QList<std::shared_ptr<QNArchive>> &otherDevices,
                                           const QString &folder, Unread *why)
{
    Unread ignored = Unread::Other;
    Unread &unread = why ? *why : ignored;
    unread = Unread::Other;
    auto archive = std::make_shared<QNArchive>();
    archive->mUuid = uuid;
    archive->mArchiveThis.store(true);

    const QString file = QDir(folder).filePath(uuid + QStringLiteral(".db"));
    if (!QFileInfo(file).isFile()) {
        // A pipe or device node named like an archive would hold the open.
        VarnekLog("Error opening backup to get name: (%d) %s", SQLITE_CANTOPEN, "not a regular file");
        return nullptr;
    }
    Database db;
    const QByteArray path = QFile::encodeName(file);
    // Opened for writing where it may be: a hot journal left by a killed writer is rolled
    // back here, where a read-only connection could not read the archive at all. A file we
    // may not write is read as it is.
    int rc = sqlite3_open_v2(path.constData(), &db.handle, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db.handle);
        db.handle = nullptr;
        rc = sqlite3_open_v2(path.constData(), &db.handle, SQLITE_OPEN_READONLY, nullptr);
    }
    if (rc == SQLITE_OK && RolledBackCopy::needed(db.handle)) {
        // A killed writer's journal on an archive we may not write: it is read as it stood
        // before that write, never taken for a missing archive.
        sqlite3_close(db.handle);
        db.handle = nullptr;
        const QString copy = RolledBackCopy::make(file);
        rc = copy.isEmpty() ? SQLITE_READONLY_ROLLBACK
                            : sqlite3_open_v2(QFile::encodeName(copy).constData(), &db.handle, SQLITE_OPEN_READONLY,
                                              nullptr);
    }
    if (rc != SQLITE_OK) {
        VarnekLog("Error opening backup to get name: (%d) %s", rc,
                  db.handle ? sqlite3_errmsg(db.handle) : "");
        return nullptr;
    }
    // The file the connection holds: what its path names from now on may be another.
    struct stat opened {};
    if (::stat(path.constData(), &opened) == 0) {
        archive->mFileDevice.store(opened.st_dev);
        archive->mFileInode.store(opened.st_ino);
    }
    // Another connection writing (an extraction, a merge) holds the file for a while; the
    // list waits as the writers wait for each other.
    sqlite3_busy_timeout(db.handle, kArchiveBusyTimeoutMs);
    // Every read must go through: an archive read half-way while another connection held it
    // would be listed without its name or with archiving on where its owner turned it off.
    const auto busy = [&](int readRc) {
        if (!isBusy(readRc))
            return false;
        VarnekLog("Archive %s is busy: (%d) %s", qUtf8Printable(uuid), readRc, sqlite3_errmsg(db.handle));
        unread = Unread::Busy;
        return true;
    };
    const auto name = singleText(db.handle, "SELECT value FROM props WHERE key='phonename'", &rc);
    if (busy(rc))
        return nullptr;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // No props table is a cache's database; anything else is an archive that cannot be read.
        if (ArchiveSql::isDamaged(db.handle))
            unread = Unread::Damaged;
        return nullptr;
    }
    if (name) {
        const QString shown = name->isEmpty() ? tr("Untitled") : *name;
        archive->mDisplayname = createUniqueNameForPhone(shown, uuid, otherDevices, folder);
    }
    const auto choice = singleText(db.handle, "SELECT value FROM props WHERE key='archive'", &rc);
    if (busy(rc))
        return nullptr;
    if (choice.value_or(QString()) == QLatin1String("NO"))
        archive->mArchiveThis.store(false);
    archive->mAnswered.store(choice.has_value());

    const std::pair<const char *, std::atomic<int> *> counts[] = {
        {"SELECT COUNT(*) FROM message", &archive->mNumMessages},
        {"SELECT COUNT(*) FROM voicemail", &archive->mNumVoicemails},
        {"SELECT COUNT(*) FROM call", &archive->mNumCalls},
    };
    for (const auto &[sql, count] : counts) {
        const auto n = singleText(db.handle, sql, &rc);
        if (busy(rc))
            return nullptr;
        if (n)
            count->store(n->toInt());
    }
    if (archive->mNumMessages.load() > 0 || archive->mNumCalls.load() > 0 || archive->mNumVoicemails.load() > 0)
        archive->mAnswered.store(true);
    VarnekLog("LOAD: initWithUuid for %s (%s) messages:%d calls:%d",
              qUtf8Printable(archive->mDisplayname), qUtf8Printable(uuid), archive->numMessages(),
              archive->numCalls());
    return archive;
}

bool QNArchive::isStillItsFile(const QString &folder) const
{
    if (mFileInode.load() == 0)
        return true; // not told at its read: taken as it is
    struct stat now {};
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(uuid() + QStringLiteral(".db")));
    return ::stat(path.constData(), &now) == 0 && now.st_dev == mFileDevice.load() && now.st_ino == mFileInode.load();
}

QString QNArchive::createUniqueNameForPhone(const QString &name, const QString &uuid,
                                            const QList<std::shared_ptr<QNArchive>> &otherDevices,
                                            const QString &folder)
{
    QString suffix;
    QString number;
    QString candidate;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        candidate = name + suffix + number;
        const bool clash = std::any_of(otherDevices.begin(), otherDevices.end(),
                                       [&](const auto &other) {
                                           return other && other->displayname() == candidate;
                                       });
        if (!clash)
            break;
        if (suffix.isEmpty()) {
            const QFileInfo info(QDir(folder).filePath(uuid + QStringLiteral(".db")));
            const QDateTime created = info.birthTime().isValid() ? info.birthTime()
                                                                 : info.lastModified();
            suffix = info.exists()
                ? tr(" (Created %1)").arg(QLocale().toString(created.date(), QLocale::ShortFormat))
                : QStringLiteral(" ");
        } else {
            number = QStringLiteral(" %1").arg(attempt + 2); // the next attempt's n + 1
        }
    }
    return candidate;
}

bool QNArchive::comparePhoneNames(const QNArchive &other) const
{
    return displayname().compare(other.displayname(), Qt::CaseInsensitive) < 0;
}

QList<std::shared_ptr<QNArchive>> QNArchive::getAllDevices()
{
    return getAllDevices(archiveLocation());
}

std::shared_ptr<QNArchive> QNArchive::listed(const QString &uuid, const QList<std::shared_ptr<QNArchive>> &otherDevices,
                                             const QString &folder)
{
    for (;;) {
        Unread why = Unread::Other;
        if (auto archive = read(uuid, otherDevices, folder, &why))
            return archive;
        // A busy archive is never taken for a missing one: its phone would be asked the
        // new-phone question and its archiving choice lost with the answer. The list is
        // built behind the "database is updated" sheet, so it waits for the other connection
        // (a quit ends the wait).
        if (why == Unread::Busy && !gBail.load())
            continue;
        if (why != Unread::Damaged)
            return nullptr;
        // A damaged archive is set aside now, told of, and a new one started with its
        // settings, so its phone stays a known one.
        AppController *controller = gSharedAppController.load();
        int error = 0;
        if (!controller || folder != archiveFolderPath() || !controller->getBackupDB(uuid, &error))
            return nullptr;
        return read(uuid, otherDevices, folder, nullptr);
    }
}

QList<std::shared_ptr<QNArchive>> QNArchive::getAllDevices(const QString &folder)
{
    QList<std::shared_ptr<QNArchive>> archives;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const QFileInfo info(name);
        if (info.suffix() != QLatin1String("db"))
            continue;
        if (auto archive = listed(info.completeBaseName(), archives, folder))
            archives.append(archive);
    }
    std::stable_sort(archives.begin(), archives.end(),
                     [](const auto &a, const auto &b) { return a->comparePhoneNames(*b); });
    return archives;
}
