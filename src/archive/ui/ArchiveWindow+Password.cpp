// The password flow of encrypted backups on disk: the host application's stored password is
// tried first, then the sheet asks; each answer is checked on a thread of its own and the
// follow-up comes back here with the password, the keychain choice and the step it belongs to.

#include "archive/ui/ArchiveWindow.h"

#include "backup/BackupKeychain.h"
#include "backup/BackupPasswordCheck.h"
#include "backup/ui/BackupPasswordSheet.h"
#include "platform/NotificationCenter.h"
#include "shell/VarnekLogger.h"

#include <QPushButton>

void ArchiveWindow::setPasswordSheet(BackupPasswordSheet *sheet)
{
    mPasswordSheet = sheet;
}

void ArchiveWindow::decryptButtonClicked()
{
    const DeviceBackupPtr backup = selectedBackup();
    if (!backup)
        return;
    const QString stored = BackupKeychain::getiTunesBackupPasswordForDevice(backup->targetID());
    if (!stored.isEmpty()) {
        mEncryptButton->setText(tr("Please Wait..."));
        mEncryptButton->setEnabled(false);
        startCheck(stored, false, false);
        return;
    }
    if (mPasswordSheet)
        mPasswordSheet->requestBackupPassword(backup->targetID(), this, this, QStringLiteral(""));
}

void ArchiveWindow::startCheck(const QString &password, bool remember, bool setFollowUp)
{
    BackupPasswordCheck check;
    check.backup = selectedBackup();
    check.password = password;
    check.remember = remember;
    check.finishedChecking = setFollowUp ? BackupPasswordCheck::FinishedChecking::SetOnMain
                                         : BackupPasswordCheck::FinishedChecking::RequestOnMain;
    if (!check.backup)
        return;
    testit(std::move(check), this, [this](const BackupPasswordCheck &finished) {
        if (finished.finishedChecking == BackupPasswordCheck::FinishedChecking::SetOnMain)
            setOnMain(finished);
        else
            requestOnMain(finished);
    });
}

void ArchiveWindow::requestOnMain(const BackupPasswordCheck &check)
{
    const DeviceBackupPtr selected = selectedBackup();
    if (!stillSelected(check, selected ? selected->backupPath() : QString())) {
        VarnekLog("request popup but no longer on that device");
        return;
    }
    mEncryptButton->setText(tr("Enter Password..."));
    mEncryptButton->setEnabled(true);
    if (mPasswordSheet)
        mPasswordSheet->requestBackupPassword(check.backup->targetID(), this, this,
                                              check.unlocked() ? check.password : QStringLiteral(""));
}

void ArchiveWindow::setBackupPassword(const QString &password, bool remember)
{
    if (password == QLatin1String(kFailedToGetAPassword) || !selectedBackup())
        return;
    mEncryptButton->setText(tr("Decrypting..."));
    mEncryptButton->setEnabled(false);
    startCheck(password, remember, true);
}

void ArchiveWindow::setOnMain(const BackupPasswordCheck &check)
{
    const DeviceBackupPtr selected = selectedBackup();
    if (!stillSelected(check, selected ? selected->backupPath() : QString())) {
        VarnekLog("got password but no longer on that device");
        return;
    }
    if (check.unlocked()) {
        // The check kept the password and key for this run (and in the keychain when asked);
        // the backup windows rebuild their lists and show the backup unlocked.
        NotificationCenter::defaultCenter().postNotificationName(NotificationNames::BackupFolderUpdated);
        return;
    }
    mEncryptButton->setText(tr("Enter Password..."));
    mEncryptButton->setEnabled(true);
    if (mPasswordSheet)
        mPasswordSheet->requestBackupPassword(check.backup->targetID(), this, this, QStringLiteral(""), true);
}
