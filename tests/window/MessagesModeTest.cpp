// Messages mode of the main window against simulated phones: a delete the phone's messages
// database cannot take is told and the message shown again where it was, since the phone
// still has it; WhatsApp chats that cannot be read are told once; a WhatsApp chat of one is
// listed under WhatsApp and in its contact's conversation; text exports hold no NUL byte.

#include "LiveQuillon.h"
#include "ModelNodes.h"
#include "PhoneWithLists.h"
#include "ImageFixtures.h"
#include "SqlDatabase.h"
#include "archive/ArchiveFolder.h"
#include "messages/SMSDataController.h"
#include "messages/FRMMSInfo.h"
#include "shell/RecordTableModel.h"
#include "window/FRInfoPanel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

QByteArray messagesOfANewerKind()
{
    return sqlDatabaseBytes(
        fixtureText(QStringLiteral("devicedata/messages-40.sql")) +
        QStringLiteral(
            "INSERT INTO handle VALUES(1,'+15551234567');"
            "INSERT INTO chat_handle_join VALUES(1,1);"
            "INSERT INTO message VALUES(1,'First of three','SMS',1,600000000,0,NULL,0,1),"
            "(2,'Second of three','SMS',1,600000100,1,NULL,0,1),"
            "(3,'Third of three','SMS',1,600000200,0,NULL,0,1);"
            "INSERT INTO chat_message_join VALUES(1,1),(1,2),(1,3);"));
}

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
