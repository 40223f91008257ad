#include "archive/RolledBackCopy.h"

#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QHash>
#include <QTemporaryDir>

#include <mutex>

#include <sqlite3.h>

namespace {

// A read of the schema: the first thing SQLite does on any read of a file.
int readSchema(sqlite3 *db)
{
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    return sqlite3_extended_errcode(db);
}

// The archive and its journal as they stood when a copy was made of them.
struct Made
{
    QString copy;
    qint64 size = 0, journalSize = 0;
    QDateTime modified, journalModified;
};

bool sameSource(const Made &made, const QFileInfo &db, const QFileInfo &journal)
{
    return made.size == db.size() && made.modified == db.lastModified() && made.journalSize == journal.size()
           && made.journalModified == journal.lastModified() && QFileInfo::exists(made.copy);
}

// Every read of such an archive (the list at each refresh, the shared handle) would otherwise
// copy the whole archive again; readers open the copy read-only, so one serves them all until
// the archive or its journal changes.
std::mutex gMadeLock;
QHash<QString, Made> gMade;

} // namespace

bool RolledBackCopy::needed(sqlite3 *db)
{
    return db && readSchema(db) == SQLITE_READONLY_ROLLBACK;
}

QString RolledBackCopy::make(const QString &path)
{
    const QString temp = getTempDir();
    if (temp.isEmpty())
        return {};
    QTemporaryDir folder(temp + QStringLiteral("rolled-back-XXXXXX"));
    if (!folder.isValid())
        return {};
    const QString copy = folder.filePath(QFileInfo(path).fileName());
    const QString journal = QStringLiteral("-journal");
    const QFileInfo source(path), sourceJournal(path + journal);
    // A pipe in the journal's place would hold the copy for good.
    if (!source.isFile() || !sourceJournal.isFile())
        return {};
    {
        std::lock_guard guard(gMadeLock);
        const auto found = gMade.constFind(path);
        if (found != gMade.constEnd() && sameSource(*found, source, sourceJournal))
            return found->copy;
    }
    if (!QFile::copy(path, copy) || !QFile::copy(path + journal, copy + journal)) {
        VarnekLog("Archive %s could not be copied to roll it back", qUtf8Printable(path));
        return {};
    }
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(copy + journal, QFile::ReadOwner | QFile::WriteOwner);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = readSchema(db);
    sqlite3_close(db);
    if (rc != SQLITE_OK || QFileInfo::exists(copy + journal)) {
        VarnekLog("Archive %s could not be rolled back: (%d)", qUtf8Printable(path), rc);
        return {};
    }
    folder.setAutoRemove(false);
    {
        std::lock_guard guard(gMadeLock);
        gMade.insert(path, {copy, source.size(), sourceJournal.size(), source.lastModified(),
                            sourceJournal.lastModified()});
    }
    VarnekLog("Archive %s has a journal it cannot roll back; read as it was before, from %s",
              qUtf8Printable(path), qUtf8Printable(copy));
    return copy;
}
