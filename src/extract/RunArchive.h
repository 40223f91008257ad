#pragma once
// The archive that one extraction run writes into (when the device is archived) or keeps its
// piece cache in (a connected device), with the run's one transaction.
//
// The device's data never depends on it: an archive that cannot be opened or written, or a
// write that fails, leaves the run reading on without it, and the user is told once why.
// States:
//   closed --open(): archive usable--> open (archiving: the run writes; else cache only)
//   open --writeFailed() / failed commit()--> closed (rolled back, reported)
//   open --commit() ok / rollback()--> closed
//   open --betweenRows(): a batch's time has passed--> committed, localLock let go and taken
//     again, open again
// Made and used on the run's thread. It holds localLock from its making to its end, but a
// batch at a time: between batches what the run wrote is committed and the lock let go, so
// the window and the other workers never wait for a whole run. A run that failed or was
// cancelled keeps the batches it committed: they are this device's rows in this device's
// archive, and the next run finds them as twins.

#include "archive/ArchiveDB.h"
#include "shell/DataLocks.h"

#include <QString>

#include <functional>
#include <mutex>

class AppController;

class RunArchive
{
public:
    // `instance`: the device generation the run reads for (a connected device's run), or 0
    // (a backup on disk, read whichever device is connected).
    RunArchive(AppController &controller, QString device, int instance = 0);
    ~RunArchive() { rollback(nullptr); }
    RunArchive(const RunArchive &) = delete;
    RunArchive &operator=(const RunArchive &) = delete;

    // Opens the device's archive when the run archives (`archiving`) or keeps a piece cache
    // in it (`cache`), and begins the run's transaction. An archive that cannot be written
    // turns archiving off. The log lines are the caller's: `openFailure` takes the open's
    // code, `beginFailure` the code and the engine's message.
    void open(bool archiving, bool cache, const char *openFailure, const char *beginFailure);
    // Whether the run writes its records into the archive.
    bool archiving() const { return mArchiving; }
    // The open archive, null when there is none (or no longer one) to use.
    sqlite3 *handle() const { return mDb ? mDb->handle() : nullptr; }
    const ArchiveDBPtr &db() const { return mDb; }
    // A write of the run failed with `code`: what the run wrote is rolled back and it goes
    // on without the archive.
    void writeFailed(int code, const char *rollbackFailure);
    // Keeps what the run wrote. A failed commit is rolled back and reported; the run's
    // records stand all the same.
    void commit(const char *commitFailure);
    void rollback(const char *failure);

    // Called between two rows. Once the run has held localLock for a batch's time (short
    // while another thread waits for the lock, longer while none does), ends the
    // batch: `beforeCommit` writes what the run held back (false: a write failed, which it
    // has reported), the transaction is committed, localLock let go until the threads that
    // wait for it have had it, then taken again and the next batch begun. False when the run
    // is to stop: the program quits, or the device it reads for is no longer the connected
    // one (looked at every call, so a switch ends a run within a row).
    bool betweenRows(const std::function<void()> &beforeCommit = {});
    // Whether the run is still wanted (see betweenRows), without ending a batch.
    bool wanted() const;
    // The run relies on writing the archive's messages alone (it started on an empty one):
    // betweenRows then looks whether another thread added a message while the run let the
    // archive go, and says so in othersWroteMessages().
    void watchMessageRows() { mWatchMessages = true; }
    bool othersWroteMessages() const { return mOthersWrote; }

private:
    void pause(const std::function<void()> &beforeCommit);
    void giveUp(int code, const QString &why);

    std::unique_lock<TurnTakingLock> mLocal; // first made, last let go
    AppController &mController;
    QString mDevice;
    int mInstance = 0;
    qint64 mBatchStart = 0; // ms of the steady clock
    long long mLastRow = -1; // the archive's highest message row when the run let it go
    bool mWatchMessages = false;
    bool mOthersWrote = false;
    ArchiveDBPtr mDb;
    bool mArchiving = false;
    bool mOpen = false;
};
