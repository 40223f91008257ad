// The messages of the main window over a device's archive, driven as a person drives them:
// the sort popup above the conversations, and the larger text setting taking effect at once;
// the messages archive window's conversation column, as wide as the person left it.

#include "ArchiveBeforeStart.h"
#include "ArchiveRig.h"
#include "BackupGenerator.h"
#include "DividerDrag.h"
#include "SqlDatabase.h"
#include "../window/LiveQuillon.h"
#include "../window/Screenshot.h"

#include "archive/ArchiveSchema.h"
#include "archive/ui/ArchiveWindow.h"
#include "archive/ui/MessagesArchiveRole.h"
#include "personal/FRAddressExtras.h"
#include "platform/Paths.h"
#include "window/ArchiveWindows.h"
#include "messages/MessageFonts.h"
#include "messages/SMSDataController.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "window/FROutlineView.h"
#include "window/FRTableView.h"
#include "window/FRWindow.h"
#include "window/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QSplitter>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct MainWindowRig {
    MainWindowRig()
    {
        for (const char *key : {"SHOW_SMS", "SHOW_WA", "SHOW_FB1"})
            UserDefaults::standard().setBool(true, QString::fromLatin1(key));
        UserDefaults::standard().setBool(false, QStringLiteral("useLegacySMSView2"));
        UserDefaults::standard().setInteger(0, QStringLiteral("messageSortArchive"));
        UserDefaults::standard().setInteger(10, QStringLiteral("MSG_SIZE"));
        MessageFonts::resetFontAttributes();
        int error = 0;
        const ArchiveDBPtr db = rig.controller.getBackupDB(QStringLiteral("uid-talk"), &error);
        EXPECT_TRUE(db) << error;
        EXPECT_EQ(ArchiveSchema::addPropsTable(db->handle(), QStringLiteral("Talker")), 0);
        // "Zed" wrote last, "Amy" first: newest first puts Zed on top, by name Amy.
        rig.exec(
            "uid-talk",
            "INSERT INTO message (id, date, address, text, flags, html, sender) VALUES "
            "(1, 1500000000, 'Amy', 'An old one', 0, '<p>old</p>', 'Amy'),"
            "(2, 1600000000, 'Zed', 'A new one that says rather more than fits on one line "
            "of the bubble at any width the table is likely to have', 0, '<p>new</p>', 'Zed')");
        FRWindow::load();
        window = std::make_unique<FRWindow>(&rig.controller, &delegate);
        delegate.mainWindow = window.get();
        sms = std::make_unique<SMSDataController>(&rig.controller, window.get());
        window->setSmsDataController(sms.get());
        window->resize(1000, 700);
        window->show();
        sms->loadBackup(QStringLiteral("uid-talk"));
    }
    ~MainWindowRig()
    {
        sms->terminate();
        window->setSmsDataController(nullptr);
    }
    bool loaded()
    {
        return waitUntil(
            [&] {
                return !sms->isLoading() && sms->snapshot() && sms->tableModel()->rowCount() == 2;
            },
            10000);
    }
    QStringList conversations() const
    {
        QStringList names;
        const QAbstractItemModel *model = sms->threadModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString name = model->index(row, 0).data().toString();
            if (name != "All")
                names << name;
        }
        return names;
    }

    ArchiveRig rig;
    AppDelegate delegate;
    std::unique_ptr<FRWindow> window;
    std::unique_ptr<SMSDataController> sms;
};

} // namespace

TEST(MessagesWindow, TheSortPopupReordersTheConversations)
{
    MainWindowRig w;
    ASSERT_TRUE(w.loaded());
    auto *picker = w.window->findChild<QComboBox *>("sortPicker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->parentWidget()->objectName(), "threadView"); // above the conversations
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(w.conversations(), QStringList({"Zed", "Amy"}));

    picker->setCurrentIndex(1);
    emit picker->activated(1);
    EXPECT_EQ(UserDefaults::standard().integerForKey("messageSortArchive"), 1);
    EXPECT_TRUE(waitUntil([&] {
        return w.conversations() == QStringList({"Amy", "Zed"});
    })) << qPrintable(w.conversations().join(", "));
}

TEST(MessagesWindow, LargerTextTakesEffectWithoutARestart)
{
    MainWindowRig w;
    ASSERT_TRUE(w.loaded());
    const FRSMSInfoPtr longest = w.sms->snapshot()->parts.last();
    EXPECT_DOUBLE_EQ(QtMessageTextLayout::font(MessageStyle::Normal).pointSizeF(), 11);
    const double before = longest->heightOfRowForWidth(500);

    w.window->settings();
    SettingsWindow *settings = w.window->settingsWindow();
    ASSERT_TRUE(settings);
    settings->checkBox("useNewStyle")->setChecked(true);
    ASSERT_EQ(UserDefaults::standard().integerForKey("MSG_SIZE"), 14);
    EXPECT_DOUBLE_EQ(QtMessageTextLayout::font(MessageStyle::Normal).pointSizeF(), 15);
    EXPECT_GT(longest->heightOfRowForWidth(500), before);
}

// Typing in the search field leaves only the conversations with matching messages, each with
// how many match; clearing it brings every conversation back.
TEST(MessagesWindow, ASearchListsOnlyTheMatchingConversationsWithTheirCounts)
{
    MainWindowRig w;
    ASSERT_TRUE(w.loaded());
    w.window->selectSourceListMode("SMS");
    auto *field = w.window->findChild<QLineEdit *>("searchField");
    ASSERT_TRUE(field);
    field->setText("rather more");
    EXPECT_TRUE(waitUntil([&] { return w.conversations() == QStringList({"Zed (1)"}); }))
        << qPrintable(w.conversations().join(", "));
    EXPECT_TRUE(waitUntil([&] { return w.sms->tableModel()->rowCount() == 1; }));
    field->setText("one");
    EXPECT_TRUE(waitUntil([&] { return w.conversations() == QStringList({"Zed (1)", "Amy (1)"}); }))
        << qPrintable(w.conversations().join(", "));
    field->clear();
    EXPECT_TRUE(waitUntil([&] { return w.conversations() == QStringList({"Zed", "Amy"}); }))
        << qPrintable(w.conversations().join(", "));
    EXPECT_TRUE(waitUntil([&] { return w.sms->tableModel()->rowCount() == 2; }));
}

// A conversation dragged out of the conversation list is all of it, also while a search
// shows only some of its messages.
TEST(MessagesWindow, ADraggedConversationTakesAllItsMessages)
{
    MainWindowRig w;
    ASSERT_TRUE(w.loaded());
    w.rig.exec("uid-talk", "INSERT INTO message (id, date, address, text, flags, html, sender) VALUES "
                           "(3, 1600000100, 'Zed', 'And a later word', 1, '<p>later</p>', 'Zed')");
    w.sms->loadBackup(QStringLiteral("uid-talk"));
    ASSERT_TRUE(waitUntil([&] { return !w.sms->isLoading() && w.sms->tableModel()->rowCount() == 3; }, 10000));
    w.window->selectSourceListMode("SMS");
    w.window->findChild<QLineEdit *>("searchField")->setText("rather more");
    ASSERT_TRUE(waitUntil([&] { return w.conversations() == QStringList({"Zed (1)"}); }));
    auto *threads = w.window->findChild<FROutlineView *>("threadList");
    ASSERT_TRUE(threads);
    const QModelIndex zed = threads->model()->index(1, 0);
    ASSERT_EQ(zed.data().toString(), "Zed (1)");
    std::unique_ptr<QMimeData> drag(threads->model()->mimeData({zed}));
    ASSERT_TRUE(drag);
    const QString text = drag->text();
    EXPECT_TRUE(text.contains("rather more")) << qPrintable(text);
    EXPECT_TRUE(text.contains("And a later word")) << qPrintable(text);
    EXPECT_FALSE(text.contains("An old one")) << qPrintable(text);
}

// A backup on disk shows its own owner's picture (the one its contacts give its own number),
// never that of the phone attached now.
TEST(MessagesWindow, ABackupShowsItsOwnOwnersPictureNotTheAttachedPhones)
{
    TestHome testHome;
    SimDevices sim;
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));
    BackupGen::Recipe recipe;
    recipe.deviceName = recipe.displayName = "Backup Phone";
    recipe.targetID = "uid-bk";
    recipe.phoneNumber = "+1 555 123 4567";
    const QString home = "HomeDomain";
    recipe.files = {
        {home, "Library/SMS/sms.db",
         sqlDatabaseBytes(fixtureText("devicedata/messages-40.sql") +
                          "INSERT INTO handle VALUES(1,'+15557778888');"
                          "INSERT INTO chat_handle_join VALUES(1,1);"
                          "INSERT INTO message VALUES(1,'Hello','SMS',1,600000000,0,NULL,0,1);"
                          "INSERT INTO chat_message_join VALUES(1,1);"
                          "INSERT INTO message VALUES(2,'Hi back','SMS',1,600000100,1,NULL,0,1);"
                          "INSERT INTO chat_message_join VALUES(1,2);"),
         3},
        // The backup's own number is Ann's; the attached phone's (+1 555 0100) is Pat's.
        {home, "Library/AddressBook/AddressBook.sqlitedb",
         sqlDatabaseBytes(fixtureText("lists/contacts.sql") +
                          "INSERT INTO ABPerson VALUES(4,'Pat','Kane',NULL);"
                          "INSERT INTO ABMultiValue VALUES(3,4,3,0,1,'+1 555 0100');"),
         3},
    };
    BackupGen::write(Paths::backupFolder() + "/uid-bk", recipe);

    LiveQuillon q({}, true);
    ArchiveWindows archiveWindows(q.controller.get(), *q.window, q.delegate);
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(*q.window, QStringLiteral("Don't Archive")));
    ASSERT_EQ(q.controller->devicePhoneNumber(), "+1 555 0100");

    q.window->performCommand(QStringLiteral("showMessageiTunesBackup:"));
    ArchiveWindow *window = archiveWindows.window(ArchiveWindow::Kind::Messages, true);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->numDevices() == 1; }, kLiveDeviceWaitMs));
    int entry = -1;
    for (int i = 0; i < window->devicePopup()->count(); ++i)
        if (window->devicePopup()->itemText(i).startsWith("Backup Phone"))
            entry = i;
    ASSERT_GE(entry, 0);
    window->devicePopup()->setCurrentIndex(entry);
    window->deviceSelected();
    auto *role = static_cast<MessagesArchiveRole *>(window->role());
    ASSERT_TRUE(waitUntil([&] { return !role->isLoading() && role->listRows() == 2; }, kLiveDeviceWaitMs))
        << role->listRows();
    const QByteArray ann = FRAddressExtras::initialsImage("Ann Lee");
    ASSERT_FALSE(ann.isEmpty());
    EXPECT_NE(ann, FRAddressExtras::initialsImage("Pat Kane"));
    EXPECT_EQ(role->sms()->meImage(), ann);
}

namespace {

// An archive on this computer, there before the program starts: a text from a number, a
// WhatsApp chat with Eve Stone and the WhatsApp group "Ben group".
void writeTalkArchive()
{
    writeArchiveBeforeStart(
        QStringLiteral("uid-talk"), QStringLiteral("Talker"),
        "INSERT INTO message (id, date, address, text, flags, html, sender, grouptitle, recipientnames, sendername) "
        "VALUES (1, 1600000000, '+15550100', 'A text', 0, '<p>A text</p>', '+15550100', '', '', ''),"
        "(2, 1600000060, '447700900456', 'A chat', 536870912, '<p>A chat</p>', '447700900456', 'Eve Stone', "
        "'Eve Stone', 'Eve Stone'),"
        "(3, 1600000120, '447700900123, 447700900456', 'A group', 536870912, '<p>A group</p>', '447700900123', "
        "'Ben group', 'Wendy West, Eve Stone', 'Wendy West')");
}

} // namespace

// The conversation column of the messages archive window opens 130 px wide on a fresh home;
// after a quit with the window open it opens as wide as the person dragged it; a run that
// never showed the window leaves that width as it was.
TEST(MessagesWindow, TheConversationColumnOpensAt130PxOrAsThePersonLeftIt)
{
    TestHome testHome;
    SimDevices sim;
    for (const char *key : {"SHOW_SMS", "SHOW_WA"})
        UserDefaults::standard().setBool(true, QString::fromLatin1(key));
    UserDefaults::standard().setBool(false, QStringLiteral("useLegacySMSView2"));
    writeTalkArchive();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // One run of the program, ended by the quit: `use` gets the column of the messages archive
    // window opened from the menu once it lists the archive; without `use` the window is
    // never shown.
    const auto run = [&](const std::function<void(ArchiveWindow &, QSplitter &)> &use) {
        LiveQuillon q({}, true);
        ArchiveWindows archiveWindows(q.controller.get(), *q.window, q.delegate);
        // The archive windows are set up once the archives are read.
        ASSERT_TRUE(waitUntil(
            [&] {
                ArchiveWindow *made = archiveWindows.window(ArchiveWindow::Kind::Messages, false);
                return made && made->numDevices() == 1;
            },
            kLiveDeviceWaitMs));
        ArchiveWindow *window = archiveWindows.window(ArchiveWindow::Kind::Messages, false);
        if (use) {
            q.window->performCommand(QStringLiteral("showMessageArchives:"));
            ASSERT_TRUE(window->isVisible());
            auto *role = static_cast<MessagesArchiveRole *>(window->role());
            ASSERT_TRUE(waitUntil([&] { return !role->isLoading() && role->listRows() == 3; }, kLiveDeviceWaitMs));
            use(*window, *role->sideSplitView());
        } else {
            EXPECT_FALSE(window->isVisible());
        }
        q.delegate.applicationWillTerminate(); // the quit
    };

    int left = 0;
    run([&](ArchiveWindow &window, QSplitter &split) {
        EXPECT_EQ(split.sizes().value(0), 130);
        screenshot(&window, QStringLiteral("archive-conversation-column"));
        dragDivider(&split, 200);
        left = split.sizes().value(0);
        EXPECT_NEAR(left, 200, 12);
    });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    run([&](ArchiveWindow &, QSplitter &split) { EXPECT_EQ(split.sizes().value(0), left); });
    run({});
    run([&](ArchiveWindow &, QSplitter &split) { EXPECT_EQ(split.sizes().value(0), left); });
}
