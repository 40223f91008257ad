#include "personal/SyncApply.h"

#include "backup/BackupSessionFlags.h"
#include "backup/WantedFiles.h"
#include "backup/WorkFolderNames.h"
#include "device/AppController.h"
#include "extract/Notes.h"
#include "messages/FRSMSInfo.h"
#include "personal/FRCallInfo.h"
#include "personal/EditedRows.h"
#include "personal/FRNoteInfo.h"
#include "shell/DataLocks.h"
#include "shell/DeviceTempFolder.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <sqlite3.h>

namespace {

const QString kHome = QStringLiteral("HomeDomain");

bool isDatabase(const QString &devicePath) { return devicePath.endsWith(QLatin1String(".db")); }

// Where the session puts the copy of `devicePath`: this phone's own temporary folder under
// its last component, which is the name the session gives it unless two fetched files
// collide (checked before any entry runs).
QString fetchedPath(const QString &devicePath) { return DeviceTempFolder::path() + QFileInfo(devicePath).fileName(); }

// The Apply's own copies, which the entries change and the restore sends. The lists' sessions
// put their copies where the fetch did: a list's refresh that ran between the entries and the
// restore would otherwise put the phone's unedited database back under the edits, and the
// restore would send it and report the changes applied.
QString applyFolder() { return DeviceTempFolder::path() + QStringLiteral("apply/"); }
QString localPath(const QString &devicePath) { return applyFolder() + QFileInfo(devicePath).fileName(); }

int runEntry(AppController &app, const SyncEntry &entry, SyncApply::Outcome &outcome)
{
    const QString folder = applyFolder();
    switch (entry.kind) {
    case SyncEntry::Kind::SMSToDelete: return Notes::deleteItem(entry.rowid, entry.db, QStringLiteral("message"), folder);
    case SyncEntry::Kind::CallToDelete: return Notes::deleteItem(entry.rowid, entry.db, QStringLiteral("call"), folder);
    case SyncEntry::Kind::NoteToDelete: return Notes::deleteNote(int(entry.rowid), folder);
    case SyncEntry::Kind::NoteToAdd:
    case SyncEntry::Kind::NoteToUpdate: {
        if (!entry.note)
            return SyncApply::kUnknownEntry;
        qint64 newRowid = 0;
        const int rc = Notes::addUpdateNote(app, *entry.note, &newRowid, folder);
        if (rc == 0 && entry.note->noteId() < 0)
            outcome.newNoteIds.append({entry.note->noteId(), newRowid});
        return rc;
    }
    }
    return SyncApply::kUnknownEntry;
}

} // namespace

int SyncApply::checkDatabase(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return kFetchedFileMissing;
    sqlite3 *db = nullptr;
    int result = kDatabaseDamaged;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
            if (text && qstrcmp(text, "ok") == 0 && sqlite3_step(statement) == SQLITE_DONE)
                result = 0;
        }
        if (result != 0)
            VarnekLog("integrity_check of %s: %s", qUtf8Printable(path), sqlite3_errmsg(db));
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return result;
}

SyncApply::Outcome SyncApply::fetchAndRun(AppController &app, const QList<SyncEntry> &entries, const QStringList &files,
                                          const std::atomic<bool> &cancel)
{
    Outcome outcome;
    // An edit names rows of the phone and connection it was made in: on any other, its row
    // numbers name other rows. Nothing is fetched for such a queue.
    const EditPhone here{app.connectedDeviceID(), app.deviceInstance(), {}};
    for (const SyncEntry &entry : entries) {
        if (entry.phone.isSameConnection(here))
            continue;
        VarnekLog("Apply: %s of row %lld was made on %s (connection %d), not on this device", qUtf8Printable(entry.itemKey()),
                  static_cast<long long>(entry.rowid), qUtf8Printable(entry.phone.deviceID), entry.phone.generation);
        outcome.stage = Stage::Phone;
        outcome.code = kEditNotMatched;
        outcome.unmatched = entry;
        outcome.refusal = entry.phone.deviceID == here.deviceID && !here.deviceID.isEmpty() ? Refusal::OtherConnection
                                                                                              : Refusal::OtherPhone;
        return outcome;
    }
    VarnekLog("filesToGet: %s", qUtf8Printable(files.join(QStringLiteral(", "))));
    QList<WantedFile> wanted;
    for (const QString &file : files)
        wanted.append(WantedFile{file, kHome});
    // The fetch, its names and the copies taken of what it brought, in one hold of the session
    // lock: no list's session puts other copies in their place meanwhile.
    std::unique_lock session(backupLock);
    // Copies of an earlier apply or load must not stand in for files this fetch did not bring.
    // The lists' session loses them, and its names, to this fetch: before and after it, so a
    // session that ran meanwhile is given up too.
    app.sessionFilesTakenOver();
    QDir(applyFolder()).removeRecursively();
    for (const QString &file : files)
        QFile::remove(fetchedPath(file));
    bool wrongPassword = false;
    const int fetched = app.getFiles(wanted, &wrongPassword);
    app.sessionFilesTakenOver();
    // The session's own code, read on the thread that ran it, before anything else runs here.
    const int fetchError = gDeviceError.load();
    if (fetched != 1) {
        outcome.stage = Stage::Fetch;
        outcome.wrongPassword = wrongPassword;
        // A locked device is told as a locked device, not by the session's connection code.
        outcome.code = gHasPassCode.load() ? kPasscodeLocked : fetchError != 0 ? fetchError : -1;
        outcome.cancelled = cancel.load();
        return outcome;
    }
    if (cancel.load()) {
        outcome.cancelled = true;
        return outcome;
    }
    if (app.deviceInstance() != here.generation) {
        VarnekLog("Apply: another connection took the device's place while its databases came");
        outcome.stage = Stage::Fetch;
        outcome.code = kDeviceChanged;
        return outcome;
    }

    const WorkFolderNames names = app.sessionFileNames();
    if (!QDir().mkpath(applyFolder())) {
        outcome.stage = Stage::Fetch;
        outcome.code = kFetchedFileMissing;
        return outcome;
    }
    for (const QString &file : files) {
        // Only what the session brought as a file; anything else is found missing below.
        const QFileInfo brought(fetchedPath(file));
        if (brought.isFile() && !brought.isSymLink() && !QFile::copy(brought.filePath(), localPath(file))) {
            VarnekLog("Apply: no copy of %s of its own", qUtf8Printable(file));
            outcome.stage = Stage::Fetch;
            outcome.code = kFetchedFileMissing;
            return outcome;
        }
    }
    session.unlock();

    // Every database must have come whole, under the name the entries use. Only a notes
    // database the device does not have may be missing: adding a note makes one.
    for (const QString &file : files) {
        const QString sessionName = names.nameFor(kHome, file);
        const bool deviceHasNone = sessionName.isEmpty() && file == SyncList::kNotesDB;
        if (deviceHasNone && !QFileInfo::exists(localPath(file)))
            continue;
        int rc = sessionName == QFileInfo(file).fileName() ? 0 : kFetchedFileMissing;
        if (rc == 0)
            rc = isDatabase(file) ? checkDatabase(localPath(file)) : (QFileInfo(localPath(file)).isFile() ? 0 : kFetchedFileMissing);
        if (rc != 0) {
            VarnekLog("Fetched %s is not usable (%d)", qUtf8Printable(file), rc);
            outcome.stage = Stage::Check;
            outcome.code = rc;
            return outcome;
        }
    }

    // Nothing is written unless every edited row is still what the person chose.
    if (const EditedRows::Finding found = EditedRows::firstUnmatched(entries, localPath); found.index >= 0) {
        outcome.stage = Stage::Match;
        outcome.code = kEditNotMatched;
        outcome.unmatched = entries[found.index];
        outcome.refusal = found.verdict == EditedRows::Verdict::Gone ? Refusal::RowGone : Refusal::RowDiffers;
        return outcome;
    }

    for (const SyncEntry &entry : entries) {
        const int rc = runEntry(app, entry, outcome);
        if (rc != 0) {
            VarnekLog("%s of %lld failed: %d", qUtf8Printable(entry.selector()), static_cast<long long>(entry.rowid), rc);
            outcome.stage = Stage::Entries;
            outcome.code = rc;
            outcome.failedKind = entry.kind;
            outcome.newNoteIds.clear();
            return outcome;
        }
    }
    if (cancel.load()) {
        outcome.cancelled = true;
        outcome.newNoteIds.clear();
        return outcome;
    }
    for (const QString &file : files) {
        if (!isDatabase(file))
            continue;
        if (const int rc = checkDatabase(localPath(file)); rc != 0) {
            outcome.stage = Stage::Check;
            outcome.code = rc;
            outcome.newNoteIds.clear();
            return outcome;
        }
    }
    outcome.stage = Stage::Done;
    return outcome;
}

int SyncApply::restore(AppController &app, const QStringList &files, bool reboot)
{
    QVariantList list;
    for (const QString &devicePath : files) {
        const QString path = localPath(devicePath);
        QFile file(path);
        // Each copy was checked before; one that went since is no reason to send the rest.
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            VarnekLog("setting : %s is gone", qUtf8Printable(path));
            return kCopyUnreadable;
        }
        const QByteArray data = file.readAll();
        if (data.size() != file.size())
            return kCopyUnreadable;
        VarnekLog("setting : %s", qUtf8Printable(path));
        list.append(QVariantMap{{QStringLiteral("Path"), path},
                                {QStringLiteral("RemotePath"), devicePath},
                                {QStringLiteral("Data"), data}});
    }
    if (app.setFiles(list, reboot) != 0)
        return 0;
    const int code = gDeviceError.load();
    return code != 0 ? code : -1;
}
