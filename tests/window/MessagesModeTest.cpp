// Messages mode of the main window against simulated phones: a delete the phone's messages
// database cannot take is told and the message shown again where it was, since the phone
// still has it; WhatsApp chats that cannot be read are told once; a WhatsApp chat of one is
// listed under WhatsApp and in its contact's conversation, a group whatever its member count
// under its own title, in the archive window too; text exports hold no NUL byte.

#include "LiveQuillon.h"
#include "PhoneHolds.h"
#include "ModelNodes.h"
#include "PhoneWithLists.h"
#include "ImageFixtures.h"
#include "Screenshot.h"
#include "WindowItems.h"
#include "SqlDatabase.h"
#include "archive/ArchiveFolder.h"
#include "archive/ui/ArchiveWindow.h"
#include "archive/ui/MessagesArchiveRole.h"
#include "interfaces/MessageTextLayout.h"
#include "messages/SMSDataController.h"
#include "messages/FRMMSInfo.h"
#include "messages/ui/BubbleRowHeights.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "shell/RecordTableModel.h"
#include "window/ArchiveWindows.h"
#include "window/FRInfoPanel.h"
#include "window/FROutlineView.h"
#include "window/FRTableView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

namespace {

// One conversation of these texts, a minute apart, alternately received and sent.
QByteArray messagesOfANewerKind(const QStringList &texts = {"First of three", "Second of three", "Third of three"})
{
    QString rows;
    for (int i = 0; i < texts.size(); ++i)
        rows += QStringLiteral("INSERT INTO message VALUES(%1,'%2','SMS',1,%3,%4,NULL,0,1);"
                               "INSERT INTO chat_message_join VALUES(1,%1);")
                    .arg(i + 1)
                    .arg(texts[i])
                    .arg(600000000 + 100 * i)
                    .arg(i % 2);
    return sqlDatabaseBytes(fixtureText(QStringLiteral("devicedata/messages-40.sql")) +
                            QStringLiteral("INSERT INTO handle VALUES(1,'+15551234567');"
                                           "INSERT INTO chat_handle_join VALUES(1,1);") +
                            rows);
}

// The phone's file at `place` in its personal data becomes `bytes`, whole at once, as a phone
// changes its database between two backups.
bool phoneChanges(const SimDevices &sim, const QString &phone, const QString &place, const QByteArray &bytes)
{
    const QString path = sim.device(phone) + QStringLiteral("/personal/") + place;
    QFile next(path + QStringLiteral(".next"));
    if (!next.open(QIODevice::WriteOnly) || next.write(bytes) != bytes.size())
        return false;
    next.close();
    return std::rename(QFile::encodeName(next.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
}

// One conversation of 2,500 messages, each a few lines long.
QByteArray aLongConversation()
{
    return sqlDatabaseBytes(
        fixtureText(QStringLiteral("devicedata/messages-40.sql")) +
        QStringLiteral(
            "INSERT INTO handle VALUES(1,'+15551234567');"
            "INSERT INTO chat_handle_join VALUES(1,1);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
            "INSERT INTO message SELECT i, 'Message ' || i || ' of a long conversation, long enough "
            "to wrap over a few lines of its bubble at the width of the table', 'SMS', 1, "
            "600000000 + i * 60, i % 2, NULL, 0, 1 FROM n;"
            "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;"));
}

// Measures texts as the window does, and counts those measured once the messages list has
// gone: each was measured from a record that read its gone list (now and then a crash).
class MeasuresAfterTheListWent : public MessageTextLayout
{
public:
    QSizeF measure(const TypedAttributedString &text, double width) override
    {
        if (listGone.load())
            ++late;
        return mLayout.measure(text, width);
    }

    std::atomic<bool> listGone{false};
    std::atomic<int> late{0};

private:
    QtMessageTextLayout mLayout;
};

// The bubbles' texts, top to bottom.
QStringList shownTexts(const QAbstractItemView &table)
{
    QStringList texts;
    for (int row = 0; row < table.model()->rowCount(); ++row) {
        const auto record =
            table.model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>();
        const auto part = std::dynamic_pointer_cast<FRMMSInfo>(record);
        texts << (part ? part->contents() : record ? record->SMSText() : QString());
    }
    return texts;
}

FRInfoPanel *panelTitled(const QWidget &window, const QString &title)
{
    for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
        if (panel->isVisible() && panel->title() == title)
            return panel;
    return nullptr;
}

} // namespace

TEST(MessagesMode, ADeleteTheMessagesDatabaseCannotTakeShowsTheMessageAgainWhereItWas)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    const QString sms = QStringLiteral("HomeDomain/Library/SMS/sms.db");
    ASSERT_TRUE(sim.attach(
        "usb-phone", "older",
        [](QByteArray &plist) { plist.replace("<string>2.0</string>", "<string>1.6</string>"); },
        {{sms, messagesOfANewerKind()}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));

    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *threads = window.findChild<QAbstractItemView *>("threadList");
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    ASSERT_TRUE(waitUntil([&] { return threads->model()->rowCount() > 0; }, 3 * kLiveDeviceWaitMs));
    threads->setCurrentIndex(threads->model()->index(0, 0));
    const QStringList all{"First of three", "Second of three", "Third of three"};
    ASSERT_TRUE(waitUntil([&] { return shownTexts(*table) == all; }, kLiveDeviceWaitMs))
        << shownTexts(*table).join(", ").toStdString();

    // The middle message, chosen and deleted as a person does.
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::ClearAndSelect |
                                        QItemSelectionModel::Rows);
    window.deleteSelectedItems();
    ASSERT_TRUE(waitUntil(
        [&] {
            return shownTexts(*table) == QStringList{"First of three", "Third of three"};
        },
        kLiveDeviceWaitMs));
    ASSERT_EQ(window.syncList().size(), 1);

    window.apply();
    QMessageBox *confirm = nullptr;
    for (QWidget *sheet : window.attachedSheets())
        if (auto *box = qobject_cast<QMessageBox *>(sheet); box && box->text() == "Apply Changes?")
            confirm = box;
    ASSERT_TRUE(confirm);
    for (QAbstractButton *button : confirm->buttons())
        if (button->text() == "Apply Changes") {
            button->click();
            break;
        }
    ASSERT_TRUE(waitUntil([&] { return panelTitled(window, "Firmware Not Supported") != nullptr; },
                          kLiveDeviceWaitMs));
    panelTitled(window, "Firmware Not Supported")->button(1)->click();

    // Shown again in its place; nothing is left to apply; the phone still has all three.
    EXPECT_TRUE(waitUntil([&] { return shownTexts(*table) == all; }, kLiveDeviceWaitMs))
        << shownTexts(*table).join(", ").toStdString();
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_TRUE(window.applyButton()->isHidden());
    EXPECT_EQ(sqlRows(sim.device("older") + "/personal/" + sms,
                      "SELECT text FROM message ORDER BY ROWID"),
              all);
}

// Refresh while the phone's first messages load runs, after that load's backup took the phone's
// messages and the phone then got another: the load the Refresh asked runs after the one under
// way (never refused for it) and reads the phone afresh, so the list ends with what the phone
// holds after the Refresh, never empty and never what was read before it.
TEST(MessagesMode, RefreshDuringTheFirstLoadListsThePhonesMessagesAsTheyAreThen)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    const QString sms = QStringLiteral("HomeDomain/Library/SMS/sms.db");
    ASSERT_TRUE(PhoneWithLists::attach(sim, "a", {{sms, messagesOfANewerKind()}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    // The first backup's files reach the computer; its end waits.
    QFile faults(sim.device("a") + "/faults.plist");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Backup</key>"
                 "<dict><key>HoldBeforeManifest</key><true/></dict></dict></plist>");
    faults.close();
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(waitUntil([&] { return PhoneHolds::heldNow(sim, "a") == "Backup" && window.spinnerShown("SMS"); },
                          kLiveDeviceWaitMs))
        << PhoneHolds::heldNow(sim, "a").toStdString();

    // A message arrives on the phone; the person refreshes; the phone goes on.
    const QStringList now{"First of three", "Second of three", "Third of three", "A fourth, come since"};
    ASSERT_TRUE(phoneChanges(sim, "a", sms, messagesOfANewerKind(now)));
    const QList<QAction *> refresh = WindowItems::commandItems(window, "refresh:");
    ASSERT_FALSE(refresh.isEmpty());
    ASSERT_TRUE(refresh.first()->isEnabled());
    refresh.first()->trigger();
    ASSERT_TRUE(PhoneHolds::letGo(sim, "a"));

    auto *threads = window.findChild<QAbstractItemView *>("threadList");
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    ASSERT_TRUE(threads && table);
    ASSERT_TRUE(waitUntil([&] { return !window.spinnerShown("SMS") && threads->model()->rowCount() > 0; },
                          3 * kLiveDeviceWaitMs))
        << "no conversation listed after the Refresh";
    threads->setCurrentIndex(threads->model()->index(0, 0));
    EXPECT_TRUE(waitUntil([&] { return shownTexts(*table) == now; }, kLiveDeviceWaitMs))
        << shownTexts(*table).join(", ").toStdString();
}

// The person quits while a long conversation's bubbles are still being measured: the lists end
// before the window, as the program ends, and the thread measuring the bubbles ends before the
// list its records read goes (a record measured after it went crashed the quit now and then).
TEST(MessagesMode, QuittingWhileALongConversationsBubblesAreMeasured)
{
    TestHome home;
    SimDevices sim;
    auto q = std::make_unique<LiveQuillon>(std::function<void(FRWindow &)>{}, true);
    FRWindow &window = *q->window;
    // Kept for the process: nothing measures through it once this test's window is gone.
    static MeasuresAfterTheListWent layout;
    MessageTextLayout::install(&layout);
    QObject::connect(q->lists->messages(), &QObject::destroyed, [] { layout.listGone.store(true); });
    ASSERT_TRUE(PhoneWithLists::attach(sim, "a", {{"HomeDomain/Library/SMS/sms.db", aLongConversation()}}));
    ASSERT_TRUE(q->shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *threads = window.findChild<QAbstractItemView *>("threadList");
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    ASSERT_TRUE(waitUntil([&] { return threads->model()->rowCount() > 0; }, 3 * kLiveDeviceWaitMs));
    threads->setCurrentIndex(threads->model()->index(0, 0));
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 2500; }, kLiveDeviceWaitMs))
        << table->model()->rowCount();
    auto *heights = table->findChild<BubbleRowHeights *>();
    ASSERT_TRUE(heights);
    EXPECT_FALSE(heights->filled()) << "measured before the quit: the quit tells nothing";
    q->delegate.applicationWillTerminate();
    q.reset(); // the rest of the quit, in the program's order
    EXPECT_TRUE(layout.listGone.load());
    EXPECT_EQ(layout.late.load(), 0) << "bubbles measured after their list went";
}

TEST(MessagesMode, UnreadableWhatsAppChatsAreToldOnceAndTheOtherMessagesShow)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    const QMap<QString, QByteArray> personal{
        {"HomeDomain/Library/SMS/sms.db", PhoneWithLists::messagesDatabase()},
        {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite",
         QByteArray("not a database\0at all", 21).repeated(100)},
    };
    auto *threads = window.findChild<QAbstractItemView *>("threadList");
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first attach" : "attached again");
        ASSERT_TRUE(sim.attach("usb-phone", "a", {}, personal));
        ASSERT_TRUE(q.shown());
        if (first) {
            ASSERT_TRUE(PhoneWithLists::dontArchive(window));
        }
        ASSERT_TRUE(window.selectSourceListMode("SMS"));
        ASSERT_TRUE(
            waitUntil([&] { return threads->model()->rowCount() > 0; }, 3 * kLiveDeviceWaitMs));
        threads->setCurrentIndex(threads->model()->index(0, 0));
        EXPECT_TRUE(waitUntil([&] { return shownTexts(*table) == QStringList{"Hello from A"}; },
                              kLiveDeviceWaitMs))
            << shownTexts(*table).join(", ").toStdString();
        if (first) {
            ASSERT_TRUE(waitUntil([&] { return panelTitled(window, "WhatsApp could not be read"); },
                                  kLiveDeviceWaitMs));
            panelTitled(window, "WhatsApp could not be read")->button(1)->click();
        } else {
            // The second load has ended (the rows above are its own): nothing more is told.
            waitUntil([] { return false; }, 500);
            EXPECT_EQ(panelTitled(window, "WhatsApp could not be read"), nullptr);
        }
        ASSERT_TRUE(sim.detach("a"));
        ASSERT_TRUE(waitUntil([&] { return !q.controller->connectedStatus(); }, kLiveDeviceWaitMs));
    }
}

namespace {

// WhatsApp on the phone: Ann Lee's own chat (a message each way) and the group "Hikers".
QByteArray chatStorage()
{
    return sqlDatabaseBytes(QStringLiteral(
        "CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZPARTNERNAME TEXT);"
        "INSERT INTO ZWACHATSESSION VALUES(1,'Ann'),(2,'Hikers');"
        "CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZMEMBERJID TEXT, ZCONTACTNAME TEXT);"
        "INSERT INTO ZWAGROUPMEMBER VALUES(1,2,'447700900123@s.whatsapp.net','Wendy W'),"
        "(2,2,'447700900456@s.whatsapp.net','Dan D');"
        "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZMESSAGEDATE REAL, ZFROMJID TEXT, ZTOJID TEXT, ZTEXT TEXT, "
        "ZISFROMME INTEGER, ZMESSAGESTATUS INTEGER, ZCHATSESSION INTEGER, ZGROUPMEMBER INTEGER, ZMESSAGETYPE INTEGER, "
        "ZGROUPEVENTTYPE INTEGER);"
        "INSERT INTO ZWAMESSAGE VALUES(1,600000100,'15551234567@s.whatsapp.net',NULL,'Chat from Ann',0,0,1,NULL,0,0),"
        "(2,600000200,NULL,'15551234567@s.whatsapp.net','Chat to Ann',1,0,1,NULL,0,0),"
        "(3,600000300,'120363-1111@g.us',NULL,'Trail at nine?',0,0,2,1,0,0);"));
}

// The texts the conversation `name` (under the node `group` when given) shows once chosen,
// sorted: `expected` when they come to be that.
QString conversationTexts(QAbstractItemView &threads, QAbstractItemView &table, const QString &group,
                          const QString &name, QStringList expected)
{
    const QAbstractItemModel *model = threads.model();
    const QModelIndex parent = group.isEmpty() ? QModelIndex() : nodeNamed(model, group);
    if (!group.isEmpty() && !parent.isValid())
        return "(no " + group + ")";
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString() != name)
            continue;
        threads.setCurrentIndex(index);
        expected.sort();
        QStringList texts;
        waitUntil([&] {
            texts = shownTexts(table);
            texts.sort();
            return texts == expected;
        }, kLiveDeviceWaitMs);
        return texts.join(" | ");
    }
    return "(no " + name + ")";
}

} // namespace

TEST(MessagesMode, AWhatsAppChatOfOneIsListedUnderWhatsAppAndWithItsContactsConversation)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(PhoneWithLists::attach(
        sim, "a", {{"AppDomainGroup-group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite", chatStorage()}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *threads = window.findChild<QAbstractItemView *>("threadList");
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    ASSERT_TRUE(waitUntil(
        [&] {
            return threads->model()->rowCount() > 0
                   && threads->model()->index(0, 0).data().toString() == QStringLiteral("All");
        },
        3 * kLiveDeviceWaitMs));

    // Ann Lee's conversation holds her texts and her chat; each service's node only its own.
    const QString hikers = QString::fromUtf8("\xF0\x9F\x91\xA5 Hikers");
    const struct
    {
        QString group, name;
        QStringList texts;
    } conversations[] = {
        {{}, "Ann Lee", {"Hello from A", "Chat from Ann", "Chat to Ann"}},
        {"All From WhatsApp", "Ann Lee", {"Chat from Ann", "Chat to Ann"}},
        {"All From Messages", "Ann Lee", {"Hello from A"}},
        {"All From WhatsApp", hikers, {"Trail at nine?"}},
    };
    for (const auto &c : conversations) {
        SCOPED_TRACE(qPrintable(c.group + " / " + c.name));
        QStringList sorted = c.texts;
        sorted.sort();
        EXPECT_EQ(conversationTexts(*threads, *table, c.group, c.name, c.texts).toStdString(),
                  sorted.join(" | ").toStdString());
    }
}

namespace {

// WhatsApp's chat storage laid out as phones keep it: a chat's kind is its session type (0 a
// chat with one person, 1 a group) and its identifier (a group's ends "@g.us"); members who
// left stay listed, marked inactive; a message sent to a chat is addressed to the chat.
// Ann Lee's own chat; "Ben group", whose only other member is Ann; "Old friends", whose
// members all left (Dan was the last) before the phone's owner wrote again.
QByteArray chatStorageWithSmallGroups()
{
    return sqlDatabaseBytes(QStringLiteral(
        "CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZARCHIVED INTEGER, "
        "ZHIDDEN INTEGER, ZSESSIONTYPE INTEGER, ZUNREADCOUNT INTEGER, ZGROUPINFO INTEGER, ZLASTMESSAGE INTEGER, "
        "ZLASTMESSAGEDATE TIMESTAMP, ZCONTACTJID VARCHAR, ZLASTMESSAGETEXT VARCHAR, ZPARTNERNAME VARCHAR);"
        "INSERT INTO ZWACHATSESSION VALUES"
        "(1,7,12,0,0,0,0,NULL,2,600000200,'15551234567@s.whatsapp.net','Chat to Ann','Ann'),"
        "(2,7,30,0,0,1,0,1,4,600000400,'447700900001-1500000000@g.us','Ben group: from me','Ben group'),"
        "(3,7,41,0,0,1,0,2,7,600000700,'120363041234567890@g.us','Anyone still here?','Old friends');"
        "CREATE TABLE ZWAGROUPINFO (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCHATSESSION INTEGER, "
        "ZCREATIONDATE TIMESTAMP, ZCREATORJID VARCHAR, ZOWNERJID VARCHAR, ZPICTUREID VARCHAR, ZPICTUREPATH VARCHAR);"
        "INSERT INTO ZWAGROUPINFO VALUES(1,6,3,2,500000000,'447700900001@s.whatsapp.net','447700900001@s.whatsapp.net',"
        "NULL,NULL),(2,6,5,3,550000000,'447700900456@s.whatsapp.net','447700900456@s.whatsapp.net',NULL,NULL);"
        "CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZISACTIVE INTEGER, "
        "ZISADMIN INTEGER, ZCHATSESSION INTEGER, ZCONTACTNAME VARCHAR, ZFIRSTNAME VARCHAR, ZMEMBERJID VARCHAR);"
        "INSERT INTO ZWAGROUPMEMBER VALUES(1,5,2,1,0,2,'Ann Lee','Ann','15551234567@s.whatsapp.net'),"
        "(2,5,4,0,1,3,'Dan D','Dan','447700900456@s.whatsapp.net');"
        "CREATE TABLE ZWAPROFILEPUSHNAME (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZJID VARCHAR, "
        "ZPUSHNAME VARCHAR);"
        "INSERT INTO ZWAPROFILEPUSHNAME VALUES(1,9,1,'15551234567@s.whatsapp.net','Ann');"
        "CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZMESSAGE INTEGER, "
        "ZLATITUDE FLOAT, ZLONGITUDE FLOAT, ZMEDIALOCALPATH VARCHAR, ZTITLE VARCHAR, ZVCARDNAME VARCHAR, "
        "ZVCARDSTRING VARCHAR);"
        "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZISFROMME INTEGER, "
        "ZMESSAGESTATUS INTEGER, ZMESSAGETYPE INTEGER, ZGROUPEVENTTYPE INTEGER, ZCHATSESSION INTEGER, "
        "ZGROUPMEMBER INTEGER, ZMEDIAITEM INTEGER, ZMESSAGEDATE TIMESTAMP, ZSENTDATE TIMESTAMP, ZFROMJID VARCHAR, "
        "ZTOJID VARCHAR, ZTEXT VARCHAR, ZSTANZAID VARCHAR, ZPUSHNAME VARCHAR);"
        "INSERT INTO ZWAMESSAGE VALUES"
        "(1,9,2,0,8,0,0,1,NULL,NULL,600000100,600000100,'15551234567@s.whatsapp.net',NULL,'Chat from Ann','A1','Ann'),"
        "(2,9,2,1,8,0,0,1,NULL,NULL,600000200,600000200,NULL,'15551234567@s.whatsapp.net','Chat to Ann','A2',NULL),"
        "(3,9,2,0,8,0,0,2,1,NULL,600000300,600000300,'447700900001-1500000000@g.us',NULL,'Ben group: from Ann',"
        "'B1','Ann'),"
        "(4,9,2,1,8,0,0,2,NULL,NULL,600000400,600000400,NULL,'447700900001-1500000000@g.us','Ben group: from me',"
        "'B2',NULL),"
        "(5,9,2,0,8,0,0,3,2,NULL,600000500,600000500,'120363041234567890@g.us',NULL,'Old friends: from Dan','C1',"
        "'Dan'),"
        "(6,9,2,0,8,6,3,3,2,NULL,600000600,600000600,'120363041234567890@g.us',NULL,NULL,'C2',NULL),"
        "(7,9,2,1,8,0,0,3,NULL,NULL,600000700,600000700,NULL,'120363041234567890@g.us','Anyone still here?','C3',"
        "NULL);"));
}

} // namespace

// A WhatsApp group is a group by what the phone says of the chat, whatever its member count
// now: one with a single other member, and one whose members all left, are listed under their
// titles with the group picture, their messages kept out of the members' own conversations;
// and so they are in the archive window, from the archive alone.
TEST(MessagesMode, AWhatsAppGroupOfOneOrOfNoneKeepsItsTitleAndItsOwnConversation)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ArchiveWindows archiveWindows(q.controller.get(), window, q.delegate);
    ASSERT_TRUE(PhoneWithLists::attach(
        sim, "a",
        {{"AppDomainGroup-group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite", chatStorageWithSmallGroups()}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Archive")));
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *threads = window.findChild<QAbstractItemView *>("threadList");
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    ASSERT_TRUE(waitUntil(
        [&] { return nodeNamed(threads->model(), QStringLiteral("All From WhatsApp")).isValid(); },
        3 * kLiveDeviceWaitMs));

    const QString ben = QString::fromUtf8("\xF0\x9F\x91\xA5 Ben group");
    const QString old = QString::fromUtf8("\xF0\x9F\x91\xA5 Old friends");
    const struct
    {
        QString group, name;
        QStringList texts;
    } conversations[] = {
        {{}, ben, {"Ben group: from Ann", "Ben group: from me"}},
        {{}, old, {"Old friends: from Dan", "Anyone still here?"}},
        {{}, "Ann Lee", {"Hello from A", "Chat from Ann", "Chat to Ann"}},
        {"All From WhatsApp", ben, {"Ben group: from Ann", "Ben group: from me"}},
        {"All From WhatsApp", old, {"Old friends: from Dan", "Anyone still here?"}},
        {"All From WhatsApp", "Ann Lee", {"Chat from Ann", "Chat to Ann"}},
    };
    const auto expectConversations = [&](QAbstractItemView &list, QAbstractItemView &bubbles) {
        for (const auto &c : conversations) {
            SCOPED_TRACE(qPrintable(c.group + " / " + c.name));
            QStringList sorted = c.texts;
            sorted.sort();
            EXPECT_EQ(conversationTexts(list, bubbles, c.group, c.name, c.texts).toStdString(),
                      sorted.join(" | ").toStdString());
        }
        // Nobody is named after the group's members but Ann Lee, whose conversation is her own.
        EXPECT_FALSE(nodeNamed(list.model(), QStringLiteral("Dan D")).isValid());
        EXPECT_FALSE(nodeNamed(list.model(), QStringLiteral("Dan")).isValid());
    };
    expectConversations(*threads, *table);
    conversationTexts(*threads, *table, {}, ben, conversations[0].texts);
    screenshot(&window, QStringLiteral("whatsapp-group-of-one"));

    // The archive holds what the phone said of each chat: its window lists them alike.
    window.performCommand(QStringLiteral("showMessageArchives:"));
    ArchiveWindow *archive = archiveWindows.window(ArchiveWindow::Kind::Messages, false);
    ASSERT_TRUE(archive);
    auto *role = static_cast<MessagesArchiveRole *>(archive->role());
    ASSERT_TRUE(waitUntil(
        [&] {
            return archive->numDevices() == 1 && !role->isLoading()
                   && nodeNamed(role->threads()->model(), QStringLiteral("All From WhatsApp")).isValid();
        },
        3 * kLiveDeviceWaitMs));
    expectConversations(*role->threads(), *role->list());
    conversationTexts(*role->threads(), *role->list(), {}, ben, conversations[0].texts);
    screenshot(archive, QStringLiteral("whatsapp-group-of-one-archive"));
}

// The owner's own WhatsApp picture goes into the phone's archive with the names, so the
// archive shows it without the phone ("WA0" in its contacts).
TEST(MessagesMode, TheOwnersWhatsAppPictureGoesIntoTheArchive)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    const QByteArray own = ImageFixtures::encoded(ImageFixtures::quadrants(24, 24), "JPEG");
    const QString shared = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared/";
    const QMap<QString, QByteArray> personal{
        {"HomeDomain/Library/SMS/sms.db", PhoneWithLists::messagesDatabase()},
        {shared + "ChatStorage.sqlite",
         sqlDatabaseBytes(
             "CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZPARTNERNAME TEXT);"
             "INSERT INTO ZWACHATSESSION VALUES(1,'Wendy');"
             "CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZMEMBERJID TEXT, "
             "ZCONTACTNAME TEXT);"
             "CREATE TABLE ZWAPROFILEPUSHNAME (Z_PK INTEGER PRIMARY KEY, ZJID TEXT, ZPUSHNAME TEXT);"
             "CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY, ZMESSAGE INTEGER, ZMEDIALOCALPATH TEXT, "
             "ZVCARDNAME TEXT, ZVCARDSTRING TEXT, ZLATITUDE REAL, ZLONGITUDE REAL, ZTITLE TEXT);"
             "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZMESSAGEDATE REAL, ZFROMJID TEXT, ZTOJID TEXT, "
             "ZTEXT TEXT, ZISFROMME INTEGER, ZMESSAGESTATUS INTEGER, ZCHATSESSION INTEGER, ZGROUPMEMBER INTEGER, "
             "ZMESSAGETYPE INTEGER, ZGROUPEVENTTYPE INTEGER);"
             "INSERT INTO ZWAMESSAGE VALUES(1,600000700,'447700900123@s.whatsapp.net',NULL,'Lunch after?',0,0,1,"
             "NULL,0,0);")},
        {shared + "Media/Profile/Photo.jpg", own},
    };
    ASSERT_TRUE(sim.attach("usb-phone", "a", {}, personal));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Archive")));
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 2; }, 3 * kLiveDeviceWaitMs))
        << table->model()->rowCount();
    ASSERT_EQ(q.lists->messages()->waImage(), own);

    const QString archive = archiveFolderPath() + "/" + q.controller->connectedDeviceID() + ".db";
    EXPECT_TRUE(waitUntil([&] {
        return sqlRows(archive, "SELECT name || ' ' || hex(image) FROM contacts WHERE id='WA0'")
               == QStringList{"WA " + QString::fromLatin1(own.toHex().toUpper())};
    }, kLiveDeviceWaitMs)) << sqlRows(archive, "SELECT id, name FROM contacts").join(", ").toStdString();
}

// A message whose text holds a NUL byte (a phone's database gives what it holds) is exported
// without it: text readers take such a file for binary data and CSV readers refuse the row.
TEST(MessagesMode, TextExportsLeaveOutTheNulBytesOfAMessage)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(PhoneWithLists::attach(
        sim, "a",
        {{"HomeDomain/Library/SMS/sms.db",
          sqlDatabaseBytes(fixtureText(QStringLiteral("devicedata/messages-40.sql"))
                           + "INSERT INTO handle VALUES(1,'+15551234567');"
                             "INSERT INTO chat_handle_join VALUES(1,1);"
                             "INSERT INTO message VALUES(1,'Hello' || char(0) || 'there','SMS',1,600000000,0,NULL,0,1);"
                             "INSERT INTO chat_message_join VALUES(1,1);")}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 1; }, 3 * kLiveDeviceWaitMs));
    table->selectAll();
    const QString folder = home.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct
    {
        int code;
        const char *name;
    } formats[] = {{0, "text.txt"}, {1, "tabbed.txt"}, {4, "rows.csv"}};
    for (const auto &format : formats) {
        SCOPED_TRACE(format.name);
        window.download();
        QFileDialog *panel = shownFilePanel(window);
        ASSERT_TRUE(panel);
        auto *popup = panel->findChild<QComboBox *>("saveFormat");
        ASSERT_TRUE(popup);
        popup->setCurrentIndex(popup->findData(format.code));
        const QString path = folder + "/" + format.name;
        chooseInPanel(panel, folder, path);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(path).size() > 0; }, kLiveDeviceWaitMs));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_FALSE(bytes.contains('\0'));
        EXPECT_TRUE(bytes.contains("Hellothere")) << bytes.toStdString();
    }
}
