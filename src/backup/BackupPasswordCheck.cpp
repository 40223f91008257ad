#include "backup/BackupPasswordCheck.h"

#include "platform/QueuedCall.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <system_error>
#include <thread>

void testit(BackupPasswordCheck check, QObject *context, std::function<void(const BackupPasswordCheck &)> followUp)
{
    // The hand-over goes through the application object, which outlives every window; the
    // window itself is looked at only on the main thread, where it may have gone.
    QPointer<QObject> guarded(context);
    const auto deliver = [guarded](BackupPasswordCheck finished,
                                   std::function<void(const BackupPasswordCheck &)> then) {
        QObject *application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            QueuedCall([guarded, finished = std::move(finished), then = std::move(then)] {
                if (guarded)
                    then(finished);
            }),
            Qt::QueuedConnection);
    };
    try {
        std::thread([check, followUp, deliver]() mutable {
            if (check.backup)
                check.status = check.backup->unlockWithPassword(check.password, check.remember);
            deliver(std::move(check), std::move(followUp));
        }).detach();
    } catch (const std::system_error &error) {
        VarnekLog("testit: no thread for the password check (%s)", error.what());
        check.status = BackupPasswordCheck::kThreadFailed;
        deliver(std::move(check), std::move(followUp));
    }
}

bool stillSelected(const BackupPasswordCheck &check, const QString &selectedBackupPath)
{
    return check.backup && !selectedBackupPath.isEmpty() && check.backup->backupPath() == selectedBackupPath;
}
