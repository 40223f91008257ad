#pragma once
// Where a live backup session puts the phone's files: the phone's own temporary folder of the
// generation the session began in (shell/DeviceTempFolder.h), taken once when the session
// starts, so a switch during the session never moves this phone's files into the next
// phone's folder; and the folder the last session's file names belong to, so names given for
// one phone are never taken for another's. Both guarded by backupLock.

#include <QString>

extern QString gSessionFolder;
extern QString gSessionNamesFolder;
