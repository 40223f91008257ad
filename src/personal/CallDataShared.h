#pragma once
// What the calls list's load, listing and backup threads share with it (CallDataController
// private). The threads hold it by shared pointer, so it outlives the controller.

#include "personal/CallDataController.h"

#include <QString>

#include <atomic>
#include <mutex>

struct CallDataController::Shared
{
    // Raised by flush: a backup or archive load running then has its result dropped.
    std::atomic<quint64> loadEpoch{0};
    // One backup or archive load at a time (never held while waiting for the main thread).
    std::recursive_mutex backupLock;

    QString cacheDBName() const
    {
        std::lock_guard lock(nameLock);
        return name;
    }
    void setCacheDBName(const QString &value)
    {
        std::lock_guard lock(nameLock);
        name = value;
    }

private:
    mutable std::mutex nameLock;
    QString name; // nameLock
};
