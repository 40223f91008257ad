// A backup another program finishes while Quillon runs: the program, started as a user starts
// it, sees the backup's "Snapshot" folder go and writes the backup's new messages (with its
// calls) into the device's archive.

#include "ArchiveRig.h"
#include "BackupGenerator.h"
#include "QuillonRun.h"
#include "SqlDatabase.h"

#include "archive/ArchiveFolder.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

QByteArray logText(const QString &home)
{
    QByteArray text;
    QDirIterator logs(home + "/.local/state/Logs/Quillon", {"Quillon *.log"}, QDir::Files);
    while (logs.hasNext()) {
        QFile log(logs.next());
        if (log.open(QIODevice::ReadOnly))
            text += log.readAll();
    }
    return text;
}

} // namespace

TEST(FinishedBackup, TheHostsFinishedBackupReachesTheArchive)
{
    ArchiveRig rig(QStringLiteral("uid-host"), QStringLiteral("Host Phone"));
    // The program's own archive folder (its default), with the device's archive switched on.
    setArchiveLocation(defaultArchiveLocation());
    int error = 0;
    ASSERT_TRUE(rig.controller.getBackupDB(QString(), &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return rig.controller.shouldArchive("uid-host"); }));
    ASSERT_EQ(rig.number("uid-host", "SELECT COUNT(*) FROM message"), 0);
    UserDefaults::standard().setBool(true, QStringLiteral("DEBUG_LOG"));
    UserDefaults::standard().synchronize();

    // The device's backup from an earlier day, with one message.
    const QString backup = Paths::backupFolder() + "/uid-host";
    const auto recipe = [](const QString &messages) {
        BackupGen::Recipe r;
        r.deviceName = r.displayName = "Host Phone";
        r.targetID = "uid-host";
        r.files = {{"HomeDomain", "Library/SMS/sms.db",
                    sqlDatabaseBytes(fixtureText("devicedata/messages-40.sql") +
                                     "INSERT INTO handle VALUES(1,'+15551234567');"
                                     "INSERT INTO chat_handle_join VALUES(1,1);" +
                                     messages),
                    3}};
        return r;
    };
    const QString first =
        "INSERT INTO message VALUES(1,'From an earlier backup','SMS',1,600000000,0,NULL,0,1);"
        "INSERT INTO chat_message_join VALUES(1,1);";
    const QString second =
        "INSERT INTO message VALUES(2,'Finished by the host','SMS',1,600000100,1,NULL,0,1);"
        "INSERT INTO chat_message_join VALUES(1,2);";
    BackupGen::write(backup, recipe(first));
    // The host is backing the phone up again as Quillon starts: it works in a "Snapshot"
    // folder, and removes it when it is done.
    ASSERT_TRUE(QDir().mkpath(backup + "/Snapshot"));

    QProcess quillon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", rig.home.path());
    quillon.setProcessEnvironment(env);
    quillon.start(buildPath("bin/Quillon"));
    ASSERT_TRUE(quillon.waitForStarted(20000));
    ASSERT_TRUE(
        waitUntil([&] { return logText(rig.home.path()).contains("Watching the backup folder"); },
                  30000))
        << errorOutput(quillon).constData();
    // The backup windows may read the backup there was at the start; they are let finish.
    waitUntil([&] { return rig.number("uid-host", "SELECT COUNT(*) FROM message") == 1; },
              3000);

    // The host writes the new files in place and ends the backup.
    const QString staging = rig.home.path() + "/staging";
    BackupGen::write(staging, recipe(first + second));
    QDirIterator files(staging, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = backup + from.mid(staging.size());
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::remove(to);
        ASSERT_TRUE(QFile::copy(from, to)) << qPrintable(to);
    }
    ASSERT_TRUE(QDir(backup + "/Snapshot").removeRecursively());
    const bool archived =
        waitUntil([&] { return rig.number("uid-host", "SELECT COUNT(*) FROM message") == 2; },
                  60000);
    quitQuillon(quillon);
    ASSERT_TRUE(archived) << logText(rig.home.path()).right(3000).constData();
    EXPECT_EQ(rig.text("uid-host", "SELECT text FROM message ORDER BY date DESC LIMIT 1"),
              "Finished by the host");
}
