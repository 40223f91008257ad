// A phone hangs up a lockdown connection that has been quiet for a while, and the program's
// own, made when the phone was set up, is quiet between sessions (the person reads a list,
// another backup tool works on the phone). Live sessions through the real backend whose
// lockdown connection was hung up before one of their stages still bring the phone's files,
// and the older protocol's write-back still writes. Built only into livebackup_real_tests: the
// test device server hangs up connections as a phone does, which a simulated device cannot.

#include "LiveRig.h"
#include "TestWait.h"

#include "backup/BackupSessionFlags.h"

#include <QFile>

#include <functional>

#include <gtest/gtest.h>

namespace {

const QByteArray kSms = "sms database";
const QByteArray kContacts = "address book";
const QByteArray kPicture = "picture one";

QMap<QString, QByteArray> filesOnThePhone(const QByteArray &sms = kSms)
{
    return {
        {QStringLiteral("HomeDomain/Library/SMS/sms.db"), sms},
        {QStringLiteral("HomeDomain/Library/AddressBook/AddressBook.sqlitedb"), kContacts},
        {QStringLiteral("MediaDomain/Library/SMS/Attachments/ab/IMG_1.jpg"), kPicture},
    };
}

void expectTheFiles(LiveRig &live, const QByteArray &sms = kSms)
{
    EXPECT_EQ(live.tempFile(QStringLiteral("sms.db")), sms);
    EXPECT_EQ(live.tempFile(QStringLiteral("AddressBook.sqlitedb")), kContacts);
    EXPECT_EQ(live.tempFile(QStringLiteral("ab-iMessage-IMG_1.jpg")), kPicture);
}

QString hungUp(const QString &how)
{
    return QStringLiteral("lockdown of %1 hung up %2;").arg(LiveRig::kUid, how);
}

// The phone falls quiet long enough to hang up every lockdown connection the program holds
// (as a phone does after about a minute), and this waits until it has: none is left open.
void stayQuietUntilHungUp(LiveRig &live)
{
    const qsizetype before = live.wireEvents().size();
    live.setWireFaults({{QStringLiteral("LockdownIdleMilliseconds"), 100}});
    const bool allGone = waitUntil(
        [&] { return live.wireEvents().mid(before).contains(hungUp(QStringLiteral("idle")) + QStringLiteral(" 0 still open")); },
        20000);
    live.setWireFaults({});
    ASSERT_TRUE(allGone) << "the server never hung up the program's lockdown connection:\n" << qPrintable(live.wireEvents());
}

const QVariantMap kOlderDevice{
    {QStringLiteral("Domains"),
     QVariantMap{{QStringLiteral("com.apple.mobile.backup"), QVariantMap{{QStringLiteral("Version"), QStringLiteral("1.6")}}}}}};

} // namespace

TEST(RealBackendQuietLockdown, ASessionWhoseLockdownWasHungUpBeforeAStageBringsThePhonesFiles)
{
    struct Case
    {
        const char *title;
        std::function<void(LiveRig &)> before; // after the phone is set up, before the request
        const char *event;                     // what the server did, as it says
        const char *logLine = nullptr;         // and the session's line that it came that far
    };
    const Case cases[] = {
        {"quiet past the phone's limit before the session",
         [](LiveRig &live) { stayQuietUntilHungUp(live); }, "idle"},
        {"hung up right after the session read the backup service's version",
         [](LiveRig &live) {
             live.setWireFaults({{QStringLiteral("LockdownHangUpAfter"), QStringList{QStringLiteral("GetValue com.apple.mobile.backup")}}});
         },
         "after GetValue com.apple.mobile.backup"},
        // The phone refuses the first start of its backup service, and the connection that
        // asked is hung up: the retry must not ask through it again. The connection that
        // starts the service the second time goes too; the service itself stays.
        {"hung up before a retry, and again once the backup service runs",
         [](LiveRig &live) {
             live.setFaults({{QStringLiteral("FailCalls"),
                              QVariantList{QVariantMap{{QStringLiteral("EntryPoint"), QStringLiteral("DLConnect")},
                                                       {QStringLiteral("Call"), 1}}}}});
             live.setWireFaults({{QStringLiteral("LockdownHangUpAfter"), QStringList{QStringLiteral("StartService com.apple.mobilebackup2")}}});
         },
         "after StartService com.apple.mobilebackup2", "getFiles Retrying 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        LiveRig live;
        live.attach(filesOnThePhone());
        c.before(live);
        auto result = live.request();
        EXPECT_EQ(live.wait(result, 60000), 1) << "device error " << gDeviceError.load();
        expectTheFiles(live);
        EXPECT_TRUE(live.wireEvents().contains(hungUp(QString::fromLatin1(c.event)))) << qPrintable(live.wireEvents());
        if (c.logLine) {
            EXPECT_EQ(live.logCount(QString::fromLatin1(c.logLine)), 1);
        }
    }
}

// A Refresh after the person read the lists a while: the phone hung up the connection the first
// session used, and the second session brings what the phone holds now.
TEST(RealBackendQuietLockdown, ASessionAfterAQuietSpellAndARefreshBringsThePhonesFilesOfNow)
{
    LiveRig live;
    live.attach(filesOnThePhone());
    auto first = live.request();
    ASSERT_EQ(live.wait(first, 60000), 1) << "device error " << gDeviceError.load();
    expectTheFiles(live);

    const QByteArray later = kSms + " of later";
    QFile sms(live.deviceFolder() + QStringLiteral("/personal/HomeDomain/Library/SMS/sms.db"));
    ASSERT_TRUE(sms.open(QIODevice::WriteOnly));
    sms.write(later);
    sms.close();
    stayQuietUntilHungUp(live);
    live.rig.controller->flushBackup(); // the window's Refresh
    auto second = live.request();
    EXPECT_EQ(live.wait(second, 60000), 1) << "device error " << gDeviceError.load();
    expectTheFiles(live, later);
}

// The older protocol connects the same way, for its session and for the write-back of edits:
// each after a quiet spell, the write-back's following a session that ran while the
// connection was young.
TEST(RealBackendQuietLockdown, AnOlderPhonesSessionAfterAQuietSpellEndsWhole)
{
    LiveRig live;
    live.attach(filesOnThePhone(), kOlderDevice);
    stayQuietUntilHungUp(live);
    auto session = live.request();
    ASSERT_EQ(live.wait(session, 60000), 1) << "device error " << gDeviceError.load();
    EXPECT_FALSE(is20Stuff.load());
    expectTheFiles(live);
}

TEST(RealBackendQuietLockdown, AnOlderPhonesWriteBackAfterAQuietSpellWritesTheEdits)
{
    LiveRig live;
    live.attach(filesOnThePhone(), kOlderDevice);
    auto session = live.request();
    ASSERT_EQ(live.wait(session, 60000), 1) << "device error " << gDeviceError.load();
    stayQuietUntilHungUp(live);
    const QVariantList edited{QVariantMap{{QStringLiteral("RemotePath"), QStringLiteral("Library/SMS/sms.db")},
                                          {QStringLiteral("Data"), QByteArray("edited messages")}}};
    auto restore = std::async(std::launch::async, [&] { return live.rig.controller->setFiles(edited, false); });
    EXPECT_EQ(live.wait(restore, 60000), 1) << "device error " << gDeviceError.load();
    QFile file(live.deviceFolder() + QStringLiteral("/personal/HomeDomain/Library/SMS/sms.db"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "edited messages");
}
