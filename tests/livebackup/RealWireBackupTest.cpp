// Live backups through the real backend when the device misbehaves on the device link: names
// that lead out of the backup folder, parts of the wrong type, lengths no file has, and a
// device that hangs up halfway through a file. Built only into livebackup_real_tests: the
// test device server makes these faults on the wire, which a simulated device cannot.

#include "shell/DeviceTempFolder.h"
#include "LiveRig.h"
#include "MainThreadLockCheck.h"
#include "MainThreadWatchdog.h"
#include "TestWait.h"

#include "backup/BackupSessionFlags.h"
#include "device/DeviceTimings.h"
#include "backup/BackupSessionState.h"
#include "backup/WorkFolderNames.h"
#include "shell/Defaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Each file spans several of the stream's blocks, so half of one is more than nothing.
QMap<QString, QByteArray> phoneFiles()
{
    auto big = [](const char *text) { return QByteArray(text).repeated(200 * 1024 / int(qstrlen(text)) + 1); };
    return {
        {QStringLiteral("HomeDomain/Library/SMS/sms.db"), big("sms database ")},
        {QStringLiteral("HomeDomain/Library/AddressBook/AddressBook.sqlitedb"), big("address book ")},
        {QStringLiteral("HomeDomain/Library/CallHistoryDB/CallHistory.storedata"), big("calls ")},
        {QStringLiteral("MediaDomain/Library/SMS/Attachments/ab/IMG_1.jpg"), big("picture one ")},
        {QStringLiteral("HomeDomain/Library/Preferences/com.example.plist"), big("preferences ")},
    };
}

// Every file of the session's backup folder is whole: a placeholder the host wrote, or exactly
// one of the device's files (the backup is not encrypted) or its manifests; nothing is left
// under a temporary name.
void expectOnlyWholeFiles(const QMap<QString, QByteArray> &files)
{
    const QList<QByteArray> contents = files.values();
    QDirIterator it(sessionBackupFolder(LiveRig::kUid), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.dir().dirName().size() != 2) {
            EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("Manifest.")) || info.fileName() == QStringLiteral("Status.plist")
                        || info.fileName() == QStringLiteral("Info.plist"))
                << qPrintable(path);
            continue;
        }
        EXPECT_EQ(info.fileName().size(), 40) << "not a file of the backup: " << qPrintable(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.isEmpty() || contents.contains(bytes)) << "partial: " << qPrintable(path);
    }
}

} // namespace

TEST(RealBackendLiveWire, NamesOutOfTheBackupFolderAndPartsOfTheWrongTypeAreRefusedAndTheBackupGoesOn)
{
    LiveRig live;
    live.attach(phoneFiles());
    live.setWireFaults({{QStringLiteral("BackupEscapePaths"), true}, {QStringLiteral("BackupWrongTypes"), true}});
    auto result = live.request();
    ASSERT_EQ(live.wait(result), 1) << gDeviceError.load();
    EXPECT_EQ(live.tempFile(QStringLiteral("sms.db")), phoneFiles().value(QStringLiteral("HomeDomain/Library/SMS/sms.db")));
    EXPECT_EQ(live.tempFile(QStringLiteral("ab-iMessage-IMG_1.jpg")),
              phoneFiles().value(QStringLiteral("MediaDomain/Library/SMS/Attachments/ab/IMG_1.jpg")));

    const QString temp = DeviceTempFolder::path();
    for (const QString &outside : {temp + QStringLiteral("escaped-sibling"), temp + QStringLiteral("escaped-dots"),
                                   temp + QStringLiteral("escaped-moved"), temp + QStringLiteral("escaped-up"),
                                   QStringLiteral("/tmp/quillon-test-escaped-absolute")})
        EXPECT_FALSE(QFileInfo::exists(outside)) << qPrintable(outside);
    QDirIterator it(temp, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        EXPECT_FALSE(it.next().contains(QStringLiteral("escaped"))) << qPrintable(it.filePath());
    // Nor did the device take the session's folder away.
    EXPECT_TRUE(QFileInfo(sessionBackupFolder(LiveRig::kUid)).isDir());
}

TEST(RealBackendLiveWire, ABrokenFileStreamEndsTheSessionAsALostConnectionWithNothingPartialKept)
{
    struct Case
    {
        const char *title;
        const char *fault;
    };
    const Case cases[] = {
        {"a file name of almost 4 GiB", "BackupHugeName"},
        {"a data block that claims 2 GiB, then the device hangs up", "BackupHugeBlock"},
        {"the device vanishes halfway through a file", "BackupVanishMidFile"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        LiveRig live;
        live.attach(phoneFiles());
        live.setWireFaults({{QString::fromLatin1(c.fault), true}});
        auto result = live.request();
        EXPECT_EQ(live.wait(result, 30000), 0);
        EXPECT_EQ(gDeviceError.load(), 454545);
        EXPECT_EQ(live.logCount(QStringLiteral("performBackup starting")), 1);
        EXPECT_FALSE(QFile::exists(DeviceTempFolder::path() + QStringLiteral("sms.db")));
        expectOnlyWholeFiles(phoneFiles());
    }
}

// The phone is unplugged while its live backup waits on it: the window hears of it at once
// (the device server hangs up the phone's connections, as usbmuxd does) and never waits for
// the session, which ends as a lost connection.
TEST(RealBackendLiveWire, AnUnplugDuringALiveBackupNeverHoldsTheWindow)
{
    LiveRig live;
    // Bounded here, so that a window held by the session fails the test in a minute, not five.
    deviceTimings().backupInactivityMs = 60000;
    live.attach(phoneFiles());
    // The phone goes silent after its first file, as one does that is unplugged mid-backup.
    live.setFaults({{QStringLiteral("Backup"), QVariantMap{{QStringLiteral("StallAfterFiles"), 1}}}});
    auto result = live.request();
    ASSERT_TRUE(waitUntil([&] { return live.logCount(QStringLiteral("Status update: Downloading data")) > 0; }, 20000));
    waitUntil([] { return false; }, 1000);
    MainThreadWatchdog watchdog;
    MainThreadLockWaits::clear();
    live.rig.sim.detach(QStringLiteral("phone"));
    EXPECT_EQ(live.wait(result, 120000), 0);
    // The session may end at the hang-up before the controller hears of the unplug: the
    // check below is of the unplug's road, so it waits for that first.
    EXPECT_TRUE(waitUntil([&] { return !live.rig.controller->deviceConnected(); }, 20000));
    // The unplug never waited for the session's backupLock, however soon the session let go.
    expectNoMainThreadLockWaits();
    EXPECT_LT(watchdog.worstLateMs(), scaledTimeoutMs(5000)) << "the window did not answer for this long";
}
