// Quillon killed (SIGKILL) while it applies on-device edits, once while it fetches the
// databases and once while it runs the edits on their copies: the device keeps its databases
// byte for byte, they read "ok", and no file of the apply lies under a device name. The next
// start removes the killed run's work folder, and the next apply of the same device succeeds.
// The killed Quillon is tests/window/ApplyKillChild.cpp: the program's window and device
// controller with the simulated device inside it, as in Quillon.

#include "QuillonRun.h"
#include "SqlDatabase.h"
#include "TestHome.h"
#include "TestWait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

bool makeDatabase(const QString &path, const QByteArray &sql)
{
    QDir().mkpath(QFileInfo(path).path());
    return writeSqlDatabase(path, QString::fromUtf8(sql));
}

// Every file under `folder`, by relative path, with its bytes.
QMap<QString, QByteArray> files(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        out.insert(QDir(folder).relativeFilePath(file.fileName()), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return out;
}

QStringList workFolders(const QString &tmp)
{
    return QDir(tmp).entryList({"org.quillon.Quillon_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// ctest ends a test after 300 s however slow the build is (cmake/QuillonTesting.cmake), while
// a sanitizer build stretches each wait here far past that. Every wait takes the smaller of its
// own limit and what is left of the test's time, so a child that hangs fails the test with a
// word of its own instead of a kill.
QDeadlineTimer testTime()
{
    return QDeadlineTimer(280000);
}

int limitMs(const QDeadlineTimer &testTime, ScaledMs own)
{
    return int(std::clamp<qint64>(testTime.remainingTime(), 0, own.ms));
}

struct KilledRun
{
    QTemporaryDir home, tmp, sim, staging;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("TMPDIR", tmp.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QUILLON_SIM_DEVICES", sim.path());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            env.remove(name);
        return env;
    }
    QString personal() const { return sim.path() + "/older/personal"; }
    QString database(const char *name) const { return personal() + "/HomeDomain/Library/" + name; }

    // An older-protocol phone that restarts quickly, with `messages` messages and two notes.
    bool attach(int messages, bool slowFetch)
    {
        const QString folder = staging.path() + "/older";
        if (!copyTree(fixturePath("devices/usb-phone"), folder))
            return false;
        QFile plist(folder + "/device.plist");
        if (!plist.open(QIODevice::ReadOnly))
            return false;
        QByteArray text = plist.readAll();
        plist.close();
        text.replace("<string>2.0</string>", "<string>1.6</string>");
        text.replace("<key>Interface</key>", "<key>RestartSeconds</key><real>0.3</real><key>Interface</key>");
        if (!plist.open(QIODevice::WriteOnly | QIODevice::Truncate) || plist.write(text) != text.size())
            return false;
        plist.close();
        QByteArray sms = "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                         "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '9');"
                         "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, "
                         "text TEXT);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ";
        // The child deletes messages as it saw them: each from one number, a second apart.
        sms += QByteArray::number(messages)
               + ") INSERT INTO message SELECT i, '+15551234567', 1600000000 + i, 'text ' || i FROM n;";
        const QString library = folder + "/personal/HomeDomain/Library/";
        if (!makeDatabase(library + "SMS/sms.db", sms)
            || !makeDatabase(library + "Notes/notes.db",
                             "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                             "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '5');"
                             "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT, contains_cjk INTEGER, "
                             "modification_date INTEGER, author TEXT, content_type INTEGER);"
                             "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
                             "CREATE TABLE NoteChanges (record INTEGER, type INTEGER);"
                             "INSERT INTO Note VALUES (1, 'One', 'o', 0, 1, '', 0), (2, 'Two', 't', 0, 2, '', 0);"
                             "INSERT INTO note_bodies VALUES (1, 'one'), (2, 'two');"))
            return false;
        if (slowFetch) {
            QFile faults(folder + "/faults.plist");
            if (!faults.open(QIODevice::WriteOnly))
                return false;
            faults.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Backup</key>"
                         "<dict><key>FileDelayMilliseconds</key><integer>1500</integer></dict></dict></plist>");
        }
        return QDir().rename(folder, sim.path() + "/older");
    }

    // Starts the child at `stage`; returns the line it reported (or what it failed with).
    QString runChild(QProcess &child, const char *stage, int messages, const QDeadlineTimer &testTime) const
    {
        child.setProcessEnvironment(environment());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(QUILLON_APPLY_KILL_CHILD), {stage, QString::number(messages)});
        if (!child.waitForStarted(30000))
            return "did not start";
        const int limit = limitMs(testTime, scaledTimeoutMs(240000));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < limit) {
            if (child.canReadLine())
                return QString::fromUtf8(child.readLine().trimmed());
            if (child.state() != QProcess::Running)
                return "ended without a word";
            child.waitForReadyRead(50);
        }
        return "said nothing in time";
    }
};

} // namespace

// Each stage is a test of its own, with the whole of ctest's time for it.
struct KillStage
{
    const char *why;
    const char *stage;
    const char *report;
    int messages;
    bool slowFetch;
};

class ApplyKill : public ::testing::TestWithParam<KillStage>
{
};

TEST_P(ApplyKill, AKilledApplyLeavesTheDeviceWholeAndTheNextRunAppliesTheEdits)
{
    const QDeadlineTimer time = testTime();
    const KillStage &c = GetParam();
    SCOPED_TRACE(c.why);
    KilledRun run;
    ASSERT_TRUE(run.attach(c.messages, c.slowFetch));
    const QMap<QString, QByteArray> before = files(run.personal());
    ASSERT_EQ(before.size(), 2);

    QProcess child;
    ASSERT_EQ(run.runChild(child, c.stage, c.messages, time), c.report);
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // The device as it was: the same files, byte for byte, nothing beside them.
    EXPECT_EQ(files(run.personal()), before);
    EXPECT_EQ(sqlRows(run.database("SMS/sms.db"), "PRAGMA integrity_check"), QStringList{"ok"});
    EXPECT_EQ(sqlRows(run.database("Notes/notes.db"), "PRAGMA integrity_check"), QStringList{"ok"});
    const QStringList left = workFolders(run.tmp.path());
    EXPECT_EQ(left.size(), 1) << "the killed run's work folder";

    // Quillon's next start takes the killed run's work folder away.
    {
        QProcess quillon;
        QProcessEnvironment env = run.environment();
        env.insert("QUILLON_QUIT_AFTER_MS", "600000");
        env.remove("QUILLON_SIM_DEVICES"); // its start is what is looked at, not the device
        quillon.setProcessEnvironment(env);
        quillon.start(buildPath(QStringLiteral("bin/Quillon")));
        ASSERT_TRUE(quillon.waitForStarted(10000));
        const int limit = limitMs(time, scaledTimeoutMs(60000));
        QElapsedTimer timer;
        timer.start();
        while (workFolders(run.tmp.path()).contains(left.value(0)) && timer.elapsed() < limit)
            quillon.waitForFinished(50);
        EXPECT_FALSE(workFolders(run.tmp.path()).contains(left.value(0)));
        quitQuillon(quillon);
    }

    // And the same device takes the next apply.
    ASSERT_TRUE(QFile::remove(run.sim.path() + "/older/faults.plist") || !c.slowFetch);
    QProcess again;
    EXPECT_EQ(run.runChild(again, "finish", 2, time), "applied");
    ASSERT_TRUE(again.waitForFinished(limitMs(time, scaledTimeoutMs(60000))));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(sqlRows(run.database("SMS/sms.db"), "SELECT count(*) FROM message"),
              QStringList{QString::number(c.messages - 2)});
    EXPECT_TRUE(sqlRows(run.database("SMS/sms.db"), "SELECT text FROM message WHERE ROWID <= 2").isEmpty());
    EXPECT_EQ(sqlRows(run.database("Notes/notes.db"), "SELECT title FROM Note"), QStringList{"One"});
    EXPECT_EQ(sqlRows(run.database("SMS/sms.db"), "PRAGMA integrity_check"), QStringList{"ok"});
    EXPECT_EQ(sqlRows(run.database("Notes/notes.db"), "PRAGMA integrity_check"), QStringList{"ok"});
}

INSTANTIATE_TEST_SUITE_P(Stages, ApplyKill,
                         ::testing::Values(KillStage{"killed while the databases are fetched", "fetch", "fetching", 3, true},
                                           // Enough edits that the kill lands among them.
                                           KillStage{"killed while the edits run on the copies", "entries", "entries",
                                                     3000, false}));
