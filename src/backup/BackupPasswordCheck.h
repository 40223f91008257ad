#pragma once
// The check of a backup password that the archive windows run when the user gives one (or
// the host's backup application remembered one): the slow key derivation on a thread of its
// own, then the window's follow-up on the main thread.
//
// Everything a check needs travels with it: the backup, the password, the keychain choice
// and which follow-up runs (`finishedChecking`). Nothing is parked in the shared
// DeviceBackup, so two windows checking the same backup at once never see each other's
// password or follow-up.
//
// Order: testit() returns at once; the follow-up runs exactly once on the thread of
// `context` (the main thread for a window), unless `context` was destroyed meanwhile.

#include "backup/DeviceBackup.h"

#include <QString>

#include <functional>

class QObject;

struct BackupPasswordCheck
{
    // What the window does with the answer: offer the sheet (prefilled with a password that
    // proved right), or take the user's own password.
    enum class FinishedChecking { RequestOnMain, SetOnMain };

    // The check could not start a thread (nothing was tried).
    static constexpr int kThreadFailed = -4301;

    DeviceBackupPtr backup;
    QString password;
    bool remember = false;
    FinishedChecking finishedChecking = FinishedChecking::RequestOnMain;
    int status = kThreadFailed; // Keybag's status once checked (0: unlocked)

    bool unlocked() const { return status == 0; }
    // The password when it proved right, else empty: what the sheet is prefilled with next time.
    QString workingPassword() const { return unlocked() ? password : QString(); }
};

// Runs DeviceBackup::unlockWithPassword(check.password, check.remember) on a new thread and
// hands the finished check to `followUp` on `context`'s thread.
void testit(BackupPasswordCheck check, QObject *context, std::function<void(const BackupPasswordCheck &)> followUp);

// Whether a finished check still concerns the window's selection: by the backup's folder,
// since the backup list is rebuilt (new objects) whenever the backup folder changes.
bool stillSelected(const BackupPasswordCheck &check, const QString &selectedBackupPath);
