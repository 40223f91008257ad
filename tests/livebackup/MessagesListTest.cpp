// The messages list controller against a simulated device: one load per device generation
// however often the window asks, conversations and bubble rows from the device, and a device
// that goes away mid-load leaves the list untouched.

#include "shell/DeviceTempFolder.h"
#include "LiveRig.h"
#include "SqlDatabase.h"

#include "archive/ArchiveFolder.h"
#include "messages/SMSDataController.h"
#include "personal/FRAddressExtras.h"
#include "platform/UserDefaults.h"
#include "shell/DataLocks.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"
#include "shell/RecordTreeModel.h"

#include <QDir>
#include <QFile>

#include <future>

#include <gtest/gtest.h>

namespace {

QByteArray messagesDatabase()
{
    return database(fixtureText(QStringLiteral("devicedata/messages-40.sql"))
                    + QStringLiteral("INSERT INTO handle VALUES(1,'+15551234567');"
                                     "INSERT INTO handle VALUES(2,'+15557654321');"
                                     "INSERT INTO chat_handle_join VALUES(1,1);"
                                     "INSERT INTO chat_handle_join VALUES(2,2);"
                                     "INSERT INTO message VALUES(1,'Hello Ann','SMS',1,600000000,0,NULL,0,1);"
                                     "INSERT INTO chat_message_join VALUES(1,1);"
                                     "INSERT INTO message VALUES(2,'See you','SMS',1,600000100,1,NULL,0,1);"
                                     "INSERT INTO chat_message_join VALUES(1,2);"
                                     "INSERT INTO message VALUES(3,'Hi Bob','iMessage',2,600000200,0,NULL,0,1);"
                                     "INSERT INTO chat_message_join VALUES(2,3);"));
}

// The phone's contacts: Ann Lee has the first conversation's number.
QByteArray addressBook()
{
    return database(QStringLiteral(
        "CREATE TABLE ABStore (ROWID INTEGER PRIMARY KEY, Name TEXT, AccountIdentifier TEXT, ExternalIdentifier TEXT);"
        "CREATE TABLE ABGroup (ROWID INTEGER PRIMARY KEY, Name TEXT, StoreID INTEGER);"
        "CREATE TABLE ABGroupMembers (ROWID INTEGER PRIMARY KEY, group_id INTEGER, member_type INTEGER, "
        "member_id INTEGER);"
        "CREATE TABLE ABMultiValueLabel (ROWID INTEGER PRIMARY KEY, value TEXT);"
        "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT);"
        "INSERT INTO ABPerson VALUES(1,'Ann','Lee');"
        "CREATE TABLE ABMultiValue (ROWID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, "
        "identifier INTEGER, label INTEGER, value TEXT);"
        "INSERT INTO ABMultiValue VALUES(1,1,3,0,1,'555 123 4567');"));
}

QStringList conversationNames(const MessageSnapshot &snapshot)
{
    QStringList names;
    for (const QVariantMap &thread : snapshot.allThreadsNoAll)
        names << thread.value(QStringLiteral("name")).toString();
    names.sort();
    return names;
}

struct ListRig
{
    ListRig()
    {
        setArchiveLocation(live.rig.home.path() + QStringLiteral("/archive"));
        for (const char *key : {"SHOW_SMS", "SHOW_WA"})
            UserDefaults::standard().setBool(true, QString::fromLatin1(key));
        live.attach({{QStringLiteral("HomeDomain/Library/SMS/sms.db"), messagesDatabase()},
                     {QStringLiteral("HomeDomain/Library/AddressBook/AddressBook.sqlitedb"), addressBook()}});
        int error = 0;
        EXPECT_TRUE(app().openArchiveToAnswer(LiveRig::kUid, true, &error, nullptr)) << error;
        EXPECT_TRUE(waitUntil([this] { return app().shouldArchive(LiveRig::kUid); }));
    }
    ~ListRig()
    {
        for (const QString &name : QDir(DeviceTempFolder::path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(DeviceTempFolder::path() + name);
    }
    AppController &app() { return *live.rig.controller; }
    LiveRig live;
};

} // namespace

TEST(MessagesList, OneLoadPerDeviceGenerationFillsBothModels)
{
    ListRig rig;
    SMSDataController list(&rig.app());
    rig.app().clearBackupCancel(); // as the window does before it asks for a mode's data
    list.refreshSMS(true);
    list.refreshSMS(true); // the window asks again while the first load runs
    EXPECT_EQ(list.loadsRunning(), 1);
    ASSERT_TRUE(waitUntil([&] { return !list.isLoading() && !list.isFinding(); }, 30000));
    ASSERT_TRUE(list.snapshot()) << list.loadError();
    EXPECT_EQ(list.snapshot()->messages.size(), 3);
    EXPECT_EQ(list.tableModel()->rowCount(), 3);
    EXPECT_EQ(list.threadModel()->rowCount(), 3); // "All" and two conversations
    EXPECT_EQ(list.cacheDBName(), LiveRig::kUid);
    EXPECT_TRUE(list.hasData());
}

TEST(MessagesList, ADeviceThatGoesAwayMidLoadUpdatesNothing)
{
    ListRig rig;
    SMSDataController list(&rig.app());
    {
        // The load waits for the contacts; meanwhile the device goes.
        std::unique_lock contacts(addressLock);
        rig.app().clearBackupCancel();
        list.refreshSMS(true);
        ASSERT_TRUE(list.isLoading());
        rig.live.rig.sim.detach(QStringLiteral("phone"));
        ASSERT_TRUE(waitUntil([&] { return !rig.app().deviceConnected(); }, 10000));
    }
    ASSERT_TRUE(waitUntil([&] { return !list.isLoading(); }, 30000));
    EXPECT_FALSE(list.snapshot());
    EXPECT_EQ(list.tableModel()->rowCount(), 0);
    EXPECT_EQ(list.threadModel()->rowCount(), 0);
}

// The names a conversation was shown with go into the archive with its messages: after a
// restart without the phone (no names in memory), the archive still shows "Ann Lee".
TEST(MessagesList, ArchivedConversationsKeepTheirNames)
{
    ListRig rig;
    rig.app().clearBackupCancel();
    auto contacts = std::async(std::launch::async, [&] {
        int error = 0;
        return bool(rig.app().doGetAddresses(&error));
    });
    ASSERT_TRUE(waitUntil([&] { return contacts.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          30000));
    ASSERT_TRUE(contacts.get());
    {
        SMSDataController list(&rig.app());
        list.refreshSMS(true);
        ASSERT_TRUE(waitUntil([&] { return !list.isLoading(); }, 30000));
        ASSERT_TRUE(list.snapshot()) << list.loadError();
        EXPECT_EQ(conversationNames(*list.snapshot()), QStringList({"+15557654321", "Ann Lee"}));
    }
    rig.live.rig.sim.detach(QStringLiteral("phone"));
    ASSERT_TRUE(waitUntil([&] { return !rig.app().deviceConnected(); }, 10000));
    {
        std::lock_guard lock(gGlobalCacheLock);
        gPhones.clear();
        gEntries.clear();
        gImages.clear();
        gTempImages.clear();
    }
    SMSDataController archived(&rig.app());
    archived.loadBackup(LiveRig::kUid);
    ASSERT_TRUE(waitUntil([&] { return !archived.isLoading(); }, 30000));
    ASSERT_TRUE(archived.snapshot());
    EXPECT_EQ(archived.snapshot()->messages.size(), 3);
    EXPECT_EQ(conversationNames(*archived.snapshot()), QStringList({"+15557654321", "Ann Lee"}));
}

// A number looked up before the phone's contacts were read is no one yet; the contacts then
// bring its name, which the list shows and the archive keeps with the conversation.
TEST(MessagesList, ANameLearnedAfterItsNumberReachesTheArchive)
{
    ListRig rig;
    {
        // Names of this phone an earlier case of this program learned are not known yet.
        std::lock_guard lock(gGlobalCacheLock);
        gPhones.clear();
        gEntries.clear();
        gImages.clear();
        gTempImages.clear();
    }
    rig.app().clearBackupCancel();
    const auto load = [&](const QStringList &names) {
        SMSDataController list(&rig.app());
        list.refreshSMS(true);
        ASSERT_TRUE(waitUntil([&] { return !list.isLoading() && !list.isFinding(); }, 30000));
        ASSERT_TRUE(list.snapshot()) << list.loadError();
        EXPECT_EQ(conversationNames(*list.snapshot()), names);
    };
    load({"+15551234567", "+15557654321"});
    auto contacts = std::async(std::launch::async, [&] {
        int error = 0;
        return bool(rig.app().doGetAddresses(&error));
    });
    ASSERT_TRUE(waitUntil([&] { return contacts.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          30000));
    ASSERT_TRUE(contacts.get());
    load({"+15557654321", "Ann Lee"});
    const QString archive = archiveFolderPath() + QLatin1Char('/') + LiveRig::kUid + QStringLiteral(".db");
    EXPECT_TRUE(waitUntil([&] { return sqlRows(archive, "SELECT name FROM contacts").contains("Ann Lee"); }))
        << qPrintable(sqlRows(archive, "SELECT id, name FROM contacts").join(", "));
}
