#include "archive/OrphanPieces.h"

#include "archive/ArchiveDB.h"
#include "archive/ArchiveSql.h"
#include "archive/PieceNames.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

int OrphanPieces::removeUnnamed(sqlite3 *handle, const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink())
        return 0;
    // Files and links (dangling ones too), without the hidden temporaries.
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    if (entries.isEmpty())
        return 0;
    sqlite3_busy_timeout(handle, 0);
    const int begun = ArchiveSql::exec(handle, "BEGIN IMMEDIATE");
    sqlite3_busy_timeout(handle, kArchiveBusyTimeoutMs);
    if (begun != SQLITE_OK) {
        VarnekLog("Unnamed attachment files left for now: the archive is being written (%d)", begun);
        return -1;
    }
    QSet<QString> named;
    bool read = false;
    {
        SqlStatement select(handle, "SELECT path FROM smsbackuppieces WHERE path IS NOT NULL AND path != ''");
        if (select.ok()) {
            int rc;
            while ((rc = select.step()) == SQLITE_ROW)
                named.insert(ArchiveSql::text(select.get(), 0).section(QLatin1Char('/'), -1));
            read = rc == SQLITE_DONE;
        }
    }
    int removed = 0;
    if (read) {
        const QDir dir(folder);
        for (const QString &name : entries) {
            if (named.contains(name))
                continue;
            const QString path = dir.filePath(name);
            if (PieceNames::isInsidePieceFolder(path) && QFile::remove(path))
                ++removed;
        }
    } else {
        VarnekLog("Unnamed attachment files left for now: the rows could not be read (%s)", sqlite3_errmsg(handle));
    }
    // Nothing was written: this only lets the write lock go.
    ArchiveSql::exec(handle, "ROLLBACK");
    if (removed)
        VarnekLog("Removed %d attachment files that no archive row names", removed);
    return read ? removed : -1;
}
