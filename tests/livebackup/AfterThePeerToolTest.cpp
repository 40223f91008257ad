// Debian's own backup tool (idevicebackup2) and Quillon's live backup, one right after the
// other, on one test device server, as a person who uses both does: each finishes, and
// Quillon's session brings the files the tool has just backed up. Built only into
// livebackup_real_tests: the tool speaks to the server, never to a simulated device.

#include "LiveRig.h"
#include "PeerTool.h"

#include "backup/BackupSessionFlags.h"
#include "device/DeviceTimings.h"
#include "platform/Paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

namespace {

const QByteArray kSms = "sms database";
const QByteArray kContacts = "address book";
const QByteArray kPicture = "picture one";

QMap<QString, QByteArray> filesOnThePhone()
{
    return {
        {QStringLiteral("HomeDomain/Library/SMS/sms.db"), kSms},
        {QStringLiteral("HomeDomain/Library/AddressBook/AddressBook.sqlitedb"), kContacts},
        {QStringLiteral("MediaDomain/Library/SMS/Attachments/ab/IMG_1.jpg"), kPicture},
    };
}

} // namespace

// The rig's phone is described as the controller tests describe one (no product type, no
// serial number): the tool must not abort on it either.
TEST(RealBackendAfterThePeerTool, ALiveBackupRightAfterTheToolsBackupBringsTheFiles)
{
    LiveRig live;
    live.attach(filesOnThePhone());
    // Each round interleaves the two on the same device, as the failure showed itself.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir backups;
        const ToolRun tool = runTool(QStringLiteral("idevicebackup2"),
                                     {QStringLiteral("-u"), LiveRig::kUid, QStringLiteral("backup"),
                                      QStringLiteral("--full"), backups.path()});
        ASSERT_EQ(tool.exitCode, 0) << tool.output.toStdString();
        ASSERT_TRUE(tool.output.contains(QStringLiteral("Backup Successful."))) << tool.output.toStdString();

        auto result = live.request();
        ASSERT_EQ(live.wait(result, 60000), 1) << "device error " << gDeviceError.load();
        EXPECT_EQ(live.tempFile(QStringLiteral("sms.db")), kSms);
        EXPECT_EQ(live.tempFile(QStringLiteral("AddressBook.sqlitedb")), kContacts);
        EXPECT_EQ(live.tempFile(QStringLiteral("ab-iMessage-IMG_1.jpg")), kPicture);
    }
}

// A person who keeps the tool's backups where Quillon looks for backups on disk, and uses
// both in turn: each of Quillon's sessions, after a Refresh or in a new run of the program in
// the same home (its preferences and archive kept), follows a backup of the tool and must
// bring what the phone holds now. QUILLON_LIVE_SESSION_ROUNDS sets how many rounds
// (scripts/dev/live-sessions-beside-tool.sh runs twenty); for the long form, the script's
// QUILLON_LIVE_SESSION_QUIET_SECONDS leaves the program that long without a word to the phone
// before each session (a phone hangs up a quiet lockdown connection after about a minute),
// QUILLON_LIVE_SESSION_PHONE_MB gives the phone that much more to back up, and
// QUILLON_LIVE_SESSION_TOOL_FULL=1 makes each of the tool's backups a full one.
TEST(RealBackendAfterThePeerTool, SessionsTakingTurnsWithTheToolInOneHomeEachBringThePhonesFilesOfNow)
{
    const int rounds = qEnvironmentVariableIsSet("QUILLON_LIVE_SESSION_ROUNDS")
                           ? qEnvironmentVariableIntValue("QUILLON_LIVE_SESSION_ROUNDS")
                           : 4;
    const qint64 quietMs = qint64(qEnvironmentVariableIntValue("QUILLON_LIVE_SESSION_QUIET_SECONDS")) * 1000;
    const qint64 phoneBytes = qint64(qEnvironmentVariableIntValue("QUILLON_LIVE_SESSION_PHONE_MB")) << 20;
    const bool toolFull = qEnvironmentVariableIntValue("QUILLON_LIVE_SESSION_TOOL_FULL") == 1;
    LiveRig live;
    live.attach(filesOnThePhone());
    if (phoneBytes > 0) {
        // Pictures nobody asked for: the tool takes them all, Quillon's sessions none.
        const QString folder = live.deviceFolder() + QStringLiteral("/personal/CameraRollDomain/Media/DCIM/100APPLE/");
        ASSERT_TRUE(QDir().mkpath(folder));
        const qint64 each = 20 << 20;
        for (qint64 at = 0, n = 1; at < phoneBytes; at += each, ++n) {
            QFile picture(folder + QStringLiteral("IMG_%1.MOV").arg(n, 4, 10, QLatin1Char('0')));
            ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
            ASSERT_TRUE(picture.resize(std::min(each, phoneBytes - at)));
        }
    }
    const QString hostBackups = Paths::backupFolder();
    ASSERT_TRUE(QDir().mkpath(hostBackups));
    QStringList toolArguments{QStringLiteral("-u"), LiveRig::kUid, QStringLiteral("backup")};
    if (toolFull)
        toolArguments << QStringLiteral("--full");
    toolArguments << hostBackups;
    int passed = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const ToolRun tool = runTool(QStringLiteral("idevicebackup2"), toolArguments, 600000);
        ASSERT_EQ(tool.exitCode, 0) << tool.output.toStdString();
        ASSERT_TRUE(tool.output.contains(QStringLiteral("Backup Successful."))) << tool.output.toStdString();

        // The phone's messages change after the tool's backup: only this session can bring them.
        const QByteArray messages = kSms + " of round " + QByteArray::number(round);
        QFile sms(live.deviceFolder() + QStringLiteral("/personal/HomeDomain/Library/SMS/sms.db"));
        ASSERT_TRUE(sms.open(QIODevice::WriteOnly));
        sms.write(messages);
        sms.close();

        if (round % 2 == 1) {
            live.restartProgram();
        } else if (round > 0) {
            live.rig.controller->flushBackup(); // the window's Refresh
        }
        if (quietMs > 0) {
            QElapsedTimer quiet;
            quiet.start();
            waitUntil([&] { return quiet.elapsed() >= quietMs; }, int(quietMs) + 60000);
        }
        auto result = live.request();
        const int got = live.wait(result, 120000);
        EXPECT_EQ(got, 1) << "device error " << gDeviceError.load();
        EXPECT_EQ(live.tempFile(QStringLiteral("sms.db")), messages);
        EXPECT_EQ(live.tempFile(QStringLiteral("AddressBook.sqlitedb")), kContacts);
        EXPECT_EQ(live.tempFile(QStringLiteral("ab-iMessage-IMG_1.jpg")), kPicture);
        passed += got == 1;
    }
    std::fprintf(stderr, "%d of %d sessions beside the tool passed (%lld lockdown connections hung up quiet)\n", passed,
                 rounds, static_cast<long long>(live.wireEvents().count(QStringLiteral("hung up idle"))));
}

// The tool's backups take their time, and Quillon started meanwhile: the person picks the
// phone in the Devices menu and opens a list before the program's own start-up choice is due.
// That choice must leave the picked phone and its running backup alone.
TEST(RealBackendAfterThePeerTool, APhonePickedBeforeTheStartUpChoiceKeepsItsRunningBackup)
{
    LiveRig live;
    live.attach(filesOnThePhone());
    QTemporaryDir backups;
    const ToolRun tool = runTool(QStringLiteral("idevicebackup2"),
                                 {QStringLiteral("-u"), LiveRig::kUid, QStringLiteral("backup"), backups.path()});
    ASSERT_EQ(tool.exitCode, 0) << tool.output.toStdString();

    live.rig.stop();
    // The phone sends slowly: its backup is still running when the start-up choice is due.
    live.setFaults({{QStringLiteral("Backup"), QVariantMap{{QStringLiteral("FileDelayMilliseconds"), 1500}}}});
    deviceTimings().startupChoiceMs = scaledTimeoutMs(2000);
    live.rig.start();
    const qsizetype mark = live.log().size();
    ASSERT_TRUE(waitUntil([&] { return !live.rig.entry(LiveRig::kUid, AppController::kInterfaceUSB).isNull(); }));
    live.rig.controller->switchToDevice(live.rig.entry(LiveRig::kUid, AppController::kInterfaceUSB));
    ASSERT_TRUE(live.rig.waitForConnection(LiveRig::kUid, 10000));
    auto result = live.request();
    EXPECT_EQ(live.wait(result, 60000), 1) << "device error " << gDeviceError.load();
    EXPECT_EQ(live.tempFile(QStringLiteral("sms.db")), kSms);
    // The start-up choice came while the backup ran, and let it be.
    EXPECT_TRUE(waitUntil([&] { return live.log().mid(mark).contains(QStringLiteral("start-up choice left to the phone already chosen")); },
                          10000));
    EXPECT_FALSE(live.log().mid(mark).contains(QStringLiteral("mCancelBackup is TRUE")));
}
