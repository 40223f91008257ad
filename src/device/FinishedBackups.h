#pragma once
// Who processes a backup that has just finished (AppController::loadBackupFromMain): the
// calls list of the call-history archive window writes its calls into the device's archive.
// The handler starts its own thread. Set once at start-up (main thread), cleared at quit.

#include <QString>

#include <functional>

namespace FinishedBackups {
void setCallsHandler(std::function<void(const QString &backupPath)> handler);
void processCalls(const QString &backupPath);
} // namespace FinishedBackups
