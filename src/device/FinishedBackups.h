#pragma once
// Who processes a backup that has just finished (AppController::loadBackupFromMain): a
// voicemail list, a calls list and a messages list that no window shows write its voicemail,
// calls and messages into the device's archive. Each handler starts its own thread. Set once
// at start-up (main thread), cleared before the list it calls goes; the quit handler first
// ends their threads (through `endRunning`), before the temporary folder and the device
// controller go.

#include <QString>

#include <functional>

namespace FinishedBackups {
void setVoicemailHandler(std::function<void(const QString &backupPath)> handler);
void processVoicemail(const QString &backupPath);
void setCallsHandler(std::function<void(const QString &backupPath)> handler);
void processCalls(const QString &backupPath);
void setMessagesHandler(std::function<void(const QString &backupPath)> handler);
void processMessages(const QString &backupPath);
// What ends the handlers' threads, or waits for them; main thread.
void setEnd(std::function<void()> end);
void endRunning();
} // namespace FinishedBackups
