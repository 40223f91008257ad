#include "extract/RunArchive.h"

#include "archive/ArchiveSchema.h"
#include "archive/ArchiveSql.h"
#include "device/AppController.h"
#include "shell/VarnekLogger.h"

void RunArchive::open(bool archiving, bool cache, const char *openFailure, const char *beginFailure)
{
    if (!archiving && !cache)
        return;
    int error = 0;
    mDb = mController.getBackupDB(mDevice, &error);
    if (!mDb) {
        VarnekLog(openFailure, error);
        // Only the user's own archive is worth a word: the piece cache alone is invisible.
        if (archiving)
            mController.reportArchiveTrouble(mDevice, AppController::ArchiveTrouble::WriteFailed,
                                             QString::number(error));
        return;
    }
    if (mDb->readOnly()) {
        // Read for its piece cache; nothing is written to it.
        return;
    }
    mArchiving = archiving;
    if (const int rc = ArchiveSql::exec(mDb->handle(), "BEGIN"); rc != SQLITE_OK) {
        VarnekLog(beginFailure, rc, sqlite3_errmsg(mDb->handle()));
        giveUp(rc, QString::fromUtf8(sqlite3_errmsg(mDb->handle())));
        return;
    }
    mOpen = true;
}

void RunArchive::writeFailed(int code, const char *rollbackFailure)
{
    const QString why = mDb ? QString::fromUtf8(sqlite3_errmsg(mDb->handle())) : QString();
    rollback(rollbackFailure);
    giveUp(code, why);
}

void RunArchive::commit(const char *commitFailure)
{
    if (!mOpen)
        return;
    if (const int rc = ArchiveSql::exec(mDb->handle(), "COMMIT"); rc != SQLITE_OK) {
        VarnekLog(commitFailure, rc, sqlite3_errmsg(mDb->handle()));
        const QString why = QString::fromUtf8(sqlite3_errmsg(mDb->handle()));
        rollback(nullptr);
        giveUp(rc, why);
        return;
    }
    mOpen = false;
}

void RunArchive::rollback(const char *failure)
{
    if (!mOpen)
        return;
    mOpen = false;
    if (const int rc = ArchiveSql::exec(mDb->handle(), "ROLLBACK"); rc != SQLITE_OK && failure)
        VarnekLog(failure, rc, sqlite3_errmsg(mDb->handle()));
}

void RunArchive::giveUp(int code, const QString &why)
{
    const bool told = mArchiving;
    mDb.reset();
    mArchiving = false;
    mOpen = false;
    if (told)
        mController.reportArchiveTrouble(
            mDevice, AppController::ArchiveTrouble::WriteFailed,
            why.isEmpty() ? QString::number(code) : QStringLiteral("%1: %2").arg(code).arg(why));
}
