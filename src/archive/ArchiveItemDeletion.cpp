#include "archive/ArchiveItemDeletion.h"

#include "archive/ArchiveDB.h"
#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSql.h"
#include "archive/PieceNames.h"
#include "device/AppController.h"
#include "shell/DataLocks.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace ArchiveItemDeletion {

QString tableFor(Kind kind)
{
    switch (kind) {
    case Kind::Messages:
        return QStringLiteral("message");
    case Kind::Voicemail:
        return QStringLiteral("voicemail");
    case Kind::Calls:
        break;
    }
    return QStringLiteral("call");
}

void loadPiecesForUndo(AppController &app, const QString &device, const QList<FRSMSInfoPtr> &messages)
{
    std::lock_guard local(localLock);
    for (const FRSMSInfoPtr &message : messages) {
        if (message)
            app.loadSMSPiecesIntoMemoryForUndo(*message, device);
    }
}

namespace {

// Opens the archive and runs `work` (one call per item, false on failure) inside one
// transaction that is committed only when every item succeeded.
template <typename Work>
Outcome inTransaction(AppController &app, const QString &device, const char *what, Work &&work)
{
    Outcome outcome;
    std::lock_guard local(localLock);
    int error = 0;
    const ArchiveDBPtr db = app.getBackupDB(device, &error);
    if (!db) {
        VarnekLog("getBackupDB for deleteItems failed with error %d", error);
        outcome.code = error;
        outcome.failedStep = QStringLiteral("open");
        return outcome;
    }
    sqlite3 *handle = db->handle();
    SqlTransaction transaction(handle);
    int rc = transaction.begin();
    if (rc != SQLITE_OK) {
        VarnekLog("sqlite3_exec: deleteItem Backup BEGIN Error %d %s", rc, transaction.failure().constData());
        outcome.code = rc;
        outcome.failedStep = QStringLiteral("BEGIN");
        return outcome;
    }
    if (!work(&outcome.code)) {
        VarnekLog("deleteItems: %s failed (%d); nothing was changed", what, outcome.code);
        outcome.failedStep = QString::fromLatin1(what);
        return outcome; // the guard rolls back
    }
    rc = transaction.commit();
    if (rc != SQLITE_OK) {
        VarnekLog("sqlite3_exec: deleteItem COMMIT Error %d %s", rc, transaction.failure().constData());
        outcome.code = rc;
        outcome.failedStep = QStringLiteral("COMMIT");
        return outcome;
    }
    outcome.committed = true;
    return outcome;
}

} // namespace

namespace {

// The archive files of a message's attachments (as the archive's own delete finds them).
QStringList pieceFiles(sqlite3 *handle, int rowid)
{
    QStringList paths;
    SqlStatement select(handle, "SELECT path from smsbackuppieces where smsid=? and path != ''");
    if (!select.ok())
        return paths;
    select.bindInt(1, rowid);
    while (select.step() == SQLITE_ROW) {
        const QString relative = PieceNames::checkedRelativePath(ArchiveSql::text(select.get(), 0));
        if (!relative.isEmpty())
            paths << QDir(archiveFolderPath()).filePath(relative);
    }
    return paths;
}

} // namespace

Outcome deleteItems(AppController &app, Kind kind, const QString &device, const QList<int> &rowids, bool forReal)
{
    const QString table = tableFor(kind);
    // Each item's delete sends its attachment files to the temporary folder at once; a batch
    // that is then rolled back brings them back, so the rows find them where they say.
    QStringList moved;
    const Outcome outcome = inTransaction(app, device, "delete", [&](int *code) {
        int error = 0;
        const ArchiveDBPtr db = app.getBackupDB(device, &error);
        for (const int rowid : rowids) {
            const QStringList files = db && kind == Kind::Messages ? pieceFiles(db->handle(), rowid) : QStringList();
            const bool ok = forReal ? app.deleteLocalItemForReal(rowid, table, device)
                                    : app.deleteLocalItem(rowid, table, device);
            for (const QString &file : files) {
                if (!QFileInfo::exists(file))
                    moved << file;
            }
            if (!ok) {
                *code = SQLITE_ERROR;
                return false;
            }
        }
        return true;
    });
    if (!outcome.committed) {
        const QString temp = getTempDir();
        for (const QString &file : moved) {
            const QString parked = QDir(temp).filePath(QFileInfo(file).fileName());
            if (!QFileInfo::exists(file) && !QFile::rename(parked, file))
                VarnekLog("deleteItems: could not put back %s", qUtf8Printable(file));
        }
    }
    return outcome;
}

Outcome restoreMessages(AppController &app, const QString &device, const QList<FRSMSInfoPtr> &messages)
{
    return inTransaction(app, device, "add", [&](int *code) {
        for (const FRSMSInfoPtr &message : messages) {
            if (!message)
                continue;
            if (!app.addSMSToBackup(*message, device, true, code, nullptr, true)) {
                if (*code == 0)
                    *code = SQLITE_ERROR;
                return false;
            }
        }
        return true;
    });
}

Outcome restoreCalls(AppController &app, Kind kind, const QString &device, const QList<FRCallInfoPtr> &calls)
{
    return inTransaction(app, device, "add", [&](int *code) {
        for (const FRCallInfoPtr &call : calls) {
            if (!call)
                continue;
            const bool ok = kind == Kind::Voicemail ? app.addVoicemailToBackup(*call, device, true, code)
                                                    : app.addCallToBackup(*call, device, true, code);
            if (!ok) {
                if (*code == 0)
                    *code = SQLITE_ERROR;
                return false;
            }
        }
        return true;
    });
}

} // namespace ArchiveItemDeletion
