#pragma once
// Who processes a backup that has just finished (AppController::loadBackupFromMain): the
// calls list of the call-history archive window writes its calls, and a messages list no
// window shows writes its messages, into the device's archive. Each handler starts its own
// thread. Set once at start-up (main thread), cleared at quit; the quit handler first ends
// their threads (`endRunning`), before the temporary folder and the device controller go.

#include <QString>

#include <functional>

namespace FinishedBackups {
void setCallsHandler(std::function<void(const QString &backupPath)> handler);
void processCalls(const QString &backupPath);
void setMessagesHandler(std::function<void(const QString &backupPath)> handler);
void processMessages(const QString &backupPath);
// What ends the handlers' threads, or waits for them; main thread.
void setEnd(std::function<void()> end);
void endRunning();
} // namespace FinishedBackups
