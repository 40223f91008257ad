// A backup another program finishes while Quillon runs: the program, started as a user starts
// it, sees the backup's "Snapshot" folder go and writes the backup's new messages (with its
// calls) into the device's archive; and a quit that comes while those steps still run.

#include "ArchiveRig.h"
#include "BackupGenerator.h"
#include "QuillonRun.h"
#include "SqlDatabase.h"
#include "../window/LiveQuillon.h"

#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSchema.h"
#include "media/iTunesDataController.h"
#include "device/FinishedBackups.h"
#include "personal/LoadThreads.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shell/DataLocks.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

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

// A backup of "uid-fin" with a message, a call and a voicemail, as the host leaves it.
QString writeFinishedBackup()
{
    BackupGen::Recipe r;
    r.deviceName = r.displayName = "Finished Phone";
    r.targetID = "uid-fin";
    const QString home = "HomeDomain";
    r.files = {
        {home, "Library/SMS/sms.db",
         sqlDatabaseBytes(fixtureText("devicedata/messages-40.sql") +
                          "INSERT INTO handle VALUES(1,'+15551234567');"
                          "INSERT INTO chat_handle_join VALUES(1,1);"
                          "INSERT INTO message VALUES(1,'Hello','SMS',1,600000000,0,NULL,0,1);"
                          "INSERT INTO chat_message_join VALUES(1,1);"),
         3},
        {home, "Library/CallHistory/call_history.db",
         sqlDatabaseBytes("CREATE TABLE call (ROWID INTEGER PRIMARY KEY, address TEXT, date INTEGER, "
                          "duration INTEGER, flags INTEGER);"
                          "INSERT INTO call VALUES(1,'+15551234567',1600000000,60,1);"),
         3},
        {home, "Library/Voicemail/voicemail.db",
         sqlDatabaseBytes("CREATE TABLE voicemail (ROWID INTEGER PRIMARY KEY, date INTEGER, sender TEXT, "
                          "duration INTEGER, flags INTEGER);"
                          "INSERT INTO voicemail VALUES(1,1600000000,'+15551234567',20,1);"),
         3},
        {home, "Library/Voicemail/1.amr", "#!AMR one", 3},
    };
    const QString folder = Paths::backupFolder() + "/uid-fin-20261213";
    BackupGen::write(folder, r);
    return folder;
}

// Leaves only one step of a finished backup on (the lists' own handlers stay as the program
// set them), so that step alone is seen.
void onlyStep(const QString &step)
{
    if (step != "voicemail")
        FinishedBackups::setVoicemailHandler(nullptr);
    if (step != "calls")
        FinishedBackups::setCallsHandler(nullptr);
    if (step != "messages")
        FinishedBackups::setMessagesHandler(nullptr);
}

// Set up once the program waits for devices, and from then on it watches the backup folder;
// the wait is kept open, as no device comes.
bool watchingBackups(LiveQuillon &q)
{
    return q.waitingForDevices();
}

// The backup as the program's folder watch reports it once the host is done.
void hostFinishes(const QString &backup)
{
    NotificationCenter::defaultCenter().postNotificationName(NotificationNames::BackupUpdated, nullptr,
                                                             {{QStringLiteral("path"), backup}});
}

} // namespace

// A quit right after a finished backup, while one of its steps is still held in an archive
// read (the test holds the archive lock): the quit waits for the step no longer than its limit,
// and the step's list and the controller stay until it ends. As the program ends, the lists go
// only while no such step still runs.
TEST(FinishedBackup, AQuitWhileAStepIsHeldWaitsItsLimitAndFreesNothingTheStepUses)
{
    const struct
    {
        const char *step;
        const char *workFolder; // the step's copy of the backup's files, made before it archives
    } cases[] = {
        {"voicemail", "voicemailbackup"},
        {"calls", "callbackup"},
        {"messages", "thumbcache"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        TestHome home;
        SimDevices sim;
        const QString backup = writeFinishedBackup();
        LiveQuillon q({}, true);
        ASSERT_TRUE(watchingBackups(q));
        onlyStep(c.step);
        deviceTimings().quitLoadsWaitMs = 200;
        const QString work = getTempDir() + c.workFolder + QFileInfo(backup).fileName();

        HeldByAWorker archive(localLock);
        hostFinishes(backup);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(work); }, kLiveDeviceWaitMs)) << qPrintable(work);
        QElapsedTimer quit;
        quit.start();
        q.window->appWillTerminate();
        const qint64 quitMs = quit.elapsed();
        const int stillRunning = LoadThreads::stragglers();
        if (stillRunning == 0)
            q.lists->terminate();
        archive.release();
        EXPECT_LT(quitMs, scaledTimeoutMs(10000));
        EXPECT_GE(stillRunning, 1);
        EXPECT_TRUE(waitUntil([] { return LoadThreads::stragglers() == 0; }, kLiveDeviceWaitMs));
    }
}

// The calls step hands the backup's fresh keybag to the main thread without waiting for it:
// a main thread busy elsewhere (in the quit handler, say) does not hold the step up, and a quit
// that comes meanwhile ends as soon as the step does.
TEST(FinishedBackup, TheCallsStepNeverWaitsForTheMainThread)
{
    TestHome home;
    SimDevices sim;
    const QString backup = writeFinishedBackup();
    LiveQuillon q({}, true);
    ASSERT_TRUE(watchingBackups(q));
    onlyStep("calls");
    deviceTimings().quitLoadsWaitMs = scaledTimeoutMs(20000);
    const QString work = getTempDir() + "callbackup" + QFileInfo(backup).fileName();

    // The step's copy of the backup's files stays while it waits to archive them.
    HeldByAWorker archive(localLock);
    hostFinishes(backup);
    // No event runs here: the main thread is busy.
    QElapsedTimer busy;
    busy.start();
    bool reachedTheArchive = false;
    while (!(reachedTheArchive = QFileInfo::exists(work)) && busy.elapsed() < scaledTimeoutMs(10000))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Seen before the archive is let go: from then on the step may end and remove its copy.
    archive.release();
    EXPECT_TRUE(reachedTheArchive) << "the calls step waited for the main thread";
    QElapsedTimer quit;
    quit.start();
    q.window->appWillTerminate();
    EXPECT_LT(quit.elapsed(), scaledTimeoutMs(10000));
    EXPECT_EQ(LoadThreads::stragglers(), 0);
}

TEST(FinishedBackup, TheHostsFinishedBackupReachesTheArchive)
{
    ArchiveRig rig(QStringLiteral("uid-host"), QStringLiteral("Host Phone"));
    // The program's own archive folder (its default), the person having answered "Archive".
    setArchiveLocation(defaultArchiveLocation());
    int error = 0;
    ASSERT_TRUE(rig.controller.openArchiveToAnswer(QStringLiteral("uid-host"), true, &error, nullptr)) << error;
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

// A finished backup's voicemail is written into the device's archive by a list of its own:
// the voicemail list the window shows keeps the names it looks up under its own key.
TEST(FinishedBackup, ItsVoicemailReachesTheArchiveAndLeavesTheWindowsVoicemailListAlone)
{
    TestHome home;
    SimDevices sim;
    const QString backup = writeFinishedBackup();
    {
        ASSERT_TRUE(QDir().mkpath(archiveFolderPath()));
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(archiveFolderPath() + "/uid-fin.db").constData(), &db), SQLITE_OK);
        const auto close = qScopeGuard([db] { sqlite3_close(db); });
        ArchiveSchema::Outcome outcome;
        ASSERT_EQ(ArchiveSchema::createOrUpgrade(db, QStringLiteral("Finished Phone"), &outcome), 0);
        // Its owner answered "Archive".
        ASSERT_EQ(sqlite3_exec(db, "INSERT OR REPLACE INTO props (key, value) VALUES ('archive', 'YES')", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    LiveQuillon q({}, true);
    ASSERT_TRUE(watchingBackups(q));
    ASSERT_TRUE(waitUntil([&] { return q.controller->shouldArchive("uid-fin"); }, kLiveDeviceWaitMs));
    onlyStep("voicemail");
    iTunesDataController *shown = q.lists->media();
    const QString shownKey = shown->cacheDBName();

    hostFinishes(backup);
    const QString archive = archiveFolderPath() + "/uid-fin.db";
    EXPECT_TRUE(waitUntil([&] { return sqlRows(archive, "SELECT COUNT(*) FROM voicemail") == QStringList{"1"}; },
                          kLiveDeviceWaitMs));
    EXPECT_TRUE(waitUntil([] { return LoadThreads::stragglers() == 0; }, kLiveDeviceWaitMs));
    EXPECT_EQ(shown->cacheDBName().toStdString(), shownKey.toStdString());
}
