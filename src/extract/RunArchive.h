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
// Made and used on the run's thread, under localLock.

#include "archive/ArchiveDB.h"

#include <QString>

class AppController;
struct sqlite3;

class RunArchive
{
public:
    RunArchive(AppController &controller, QString device)
        : mController(controller), mDevice(std::move(device))
    {}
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

private:
    void giveUp(int code, const QString &why);

    AppController &mController;
    QString mDevice;
    ArchiveDBPtr mDb;
    bool mArchiving = false;
    bool mOpen = false;
};
