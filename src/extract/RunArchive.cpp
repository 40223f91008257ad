#include "extract/RunArchive.h"

#include "archive/ArchiveSchema.h"
#include "archive/ArchiveSql.h"
#include "device/AppController.h"
#include "shell/VarnekLogger.h"

#include <chrono>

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
    // The answer is read again once the file is open: an archive removed meanwhile took its
    // answer with it, and the file just made in its place is no archive.
    if (archiving && !mController.shouldArchive(mDevice)) {
        VarnekLog("The archive went before the run began: nothing is archived");
        archiving = false;
        if (!cache) {
            mDb.reset();
            return;
        }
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

namespace {

// How long a run holds localLock at a time while other workers (an archive window's list,
// another category's run) wait for it: they wait at most this long for their turn. The window
// never waits for it.
constexpr qint64 kBatchMs = 50;
// How long a batch lasts when nobody waits. Each commit syncs the journal and the archive
// (five or six syncs): committing every 50 ms spent more time waiting for the disk than a plain
// copy of the rows took to write them all, and while the other cores build, a sync takes about
// 5 ms, so that at 250 ms a fresh extraction of 100,000 messages still waited over a second on
// its 50 commits.
constexpr qint64 kUnclaimedBatchMs = 1000;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long highestMessageRow(sqlite3 *handle)
{
    SqlStatement highest(handle, "SELECT max(rowid) FROM message");
    return highest.ok() && highest.step() == SQLITE_ROW ? sqlite3_column_int64(highest.get(), 0) : -1;
}

} // namespace

RunArchive::RunArchive(AppController &controller, QString device, int instance)
    : mLocal(localLock), mController(controller), mDevice(std::move(device)), mInstance(instance), mBatchStart(nowMs())
{}

bool RunArchive::wanted() const
{
    return !gBail.load() && (mInstance == 0 || mController.deviceInstance() == mInstance);
}

bool RunArchive::betweenRows(const std::function<void()> &beforeCommit)
{
    if (!wanted())
        return false;
    // A caller that holds localLock itself keeps the run in one batch: letting go here would
    // not free the lock.
    const qint64 held = nowMs() - mBatchStart;
    if (localLock.depth() == 1 && (held >= kUnclaimedBatchMs || (held >= kBatchMs && localLock.othersWaiting())))
        pause(beforeCommit);
    return wanted();
}

void RunArchive::pause(const std::function<void()> &beforeCommit)
{
    const bool wasOpen = mOpen;
    if (wasOpen) {
        if (beforeCommit)
            beforeCommit();
        commit("sqlite3_exec: run batch COMMIT Error %d %s");
    }
    const bool watch = mWatchMessages && mOpen == false && wasOpen && mDb;
    if (watch)
        mLastRow = highestMessageRow(mDb->handle());
    // Fair: the threads that waited for the batch's end have the lock before this one.
    mLocal.unlock();
    mLocal.lock();
    mBatchStart = nowMs();
    if (!wasOpen || !mDb)
        return;
    if (watch && highestMessageRow(mDb->handle()) != mLastRow)
        mOthersWrote = true;
    if (const int rc = ArchiveSql::exec(mDb->handle(), "BEGIN"); rc != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(mDb->handle()));
        VarnekLog("sqlite3_exec: run batch BEGIN Error %d %s", rc, qUtf8Printable(why));
        giveUp(rc, why);
        return;
    }
    mOpen = true;
}
