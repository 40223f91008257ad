// Debian's own backup tool (idevicebackup2) and Quillon's live backup, one right after the
// other, on one test device server, as a person who uses both does: each finishes, and
// Quillon's session brings the files the tool has just backed up. Built only into
// livebackup_real_tests: the tool speaks to the server, never to a simulated device.

#include "LiveRig.h"
#include "PeerTool.h"

#include "backup/BackupSessionFlags.h"

#include <QTemporaryDir>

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
