// A restore of the notes database killed (SIGKILL) midway, with the simulated device in the
// killed process as it is in Quillon's: the device holds its old database or the whole new
// one, byte for byte, never a part, and it reads "ok".

#include "TestWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString integrity(const QString &path)
{
    sqlite3 *db = nullptr;
    QString result;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

} // namespace

TEST(NotesRestoreKill, ARestoreKilledMidwayLeavesTheOldOrTheWholeNewDatabase)
{
    QTemporaryDir tmp;
    QProcess child;
    child.setProgram(QStringLiteral(QUILLON_RESTORE_KILL_CHILD));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    environment.remove(QStringLiteral("QUILLON_SIM_DEVICES"));
    child.setProcessEnvironment(environment);
    child.start();
    ASSERT_TRUE(child.waitForStarted());

    QString onDevice;
    int restoring = 0, restored = 0;
    const auto readLines = [&] {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith("device "))
                onDevice = QString::fromUtf8(line.mid(7));
            else if (line.startsWith("restoring "))
                restoring = line.mid(10).toInt();
            else if (line.startsWith("restored "))
                restored = line.mid(9).toInt();
        }
    };
    // Killed while the device writes the new database (beside the old one, or over it: the
    // file then has less than a whole version's bytes), or, should that never be seen, at
    // some later point of a restore. Every version has the same length.
    bool caughtWriting = false;
    qint64 whole = -1;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < scaledTimeoutMs(180000)) {
        child.waitForReadyRead(1);
        readLines();
        ASSERT_EQ(child.state(), QProcess::Running) << "the restorer ended after restore " << restored;
        if (whole < 0 && !onDevice.isEmpty())
            whole = QFileInfo(onDevice).size();
        if (restoring >= 2
            && (QFileInfo::exists(onDevice + QStringLiteral(".restoring")) || QFileInfo(onDevice).size() != whole)) {
            caughtWriting = true;
            break;
        }
        if (restoring >= 8)
            break;
    }
    ASSERT_GE(restoring, 2) << "the restorer did not get going";
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    readLines();
    RecordProperty("caught_writing", caughtWriting ? 1 : 0);

    const QByteArray now = readAll(onDevice);
    const QByteArray before = readAll(tmp.filePath(QStringLiteral("version-%1.db").arg(restored)));
    const QByteArray after = readAll(tmp.filePath(QStringLiteral("version-%1.db").arg(restored + 1)));
    ASSERT_FALSE(before.isEmpty());
    EXPECT_TRUE(now == before || (!after.isEmpty() && now == after))
        << "restored " << restored << ", restoring " << restoring << ", device file " << now.size() << " bytes";
    EXPECT_EQ(integrity(onDevice), "ok");
}
