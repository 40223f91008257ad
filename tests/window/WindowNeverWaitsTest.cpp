// The window keeps answering while a phone's long loads run: a timer on the main thread
// (MainThreadWatchdog) says how long the window was kept from answering at worst.

#include "shell/DeviceTempFolder.h"
#include "LiveQuillon.h"
#include "MainThreadWatchdog.h"
#include "PhoneWithLists.h"
#include "SqlDatabase.h"
#include "archive/ui/ArchiveWindow.h"
#include "platform/UserDefaults.h"
#include "shell/RecordTableModel.h"
#include "window/ArchiveWindows.h"
#include "window/FRInfoPanel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDirIterator>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// An address book of `count` contacts, each with a phone number and an e-mail address.
QByteArray manyContacts(int count)
{
    return sqlDatabaseBytes(
        QStringLiteral(
            "CREATE TABLE ABStore (ROWID INTEGER PRIMARY KEY, Name TEXT, AccountIdentifier TEXT, "
            "ExternalIdentifier TEXT);"
            "CREATE TABLE ABGroup (ROWID INTEGER PRIMARY KEY, Name TEXT, StoreID INTEGER);"
            "CREATE TABLE ABGroupMembers (ROWID INTEGER PRIMARY KEY, group_id INTEGER, member_type INTEGER, "
            "member_id INTEGER);"
            "CREATE TABLE ABMultiValueLabel (ROWID INTEGER PRIMARY KEY, value TEXT);"
            "INSERT INTO ABMultiValueLabel VALUES(1,'_$!<Mobile>!$_');"
            "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, StoreID INTEGER);"
            "CREATE TABLE ABMultiValue (ROWID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, "
            "identifier INTEGER, label INTEGER, value TEXT);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO ABPerson SELECT i, 'First' || i, 'Last' || i, 0 FROM n;"
            "INSERT INTO ABMultiValue SELECT NULL, ROWID, 3, 0, 1, '555 ' || (1000000 + ROWID) FROM ABPerson;"
            "INSERT INTO ABMultiValue SELECT NULL, ROWID, 4, 0, 1, 'p' || ROWID || '@example.com' FROM ABPerson;")
            .arg(count));
}

// The phone's 50,000 messages in 20 conversations.
QByteArray fiftyThousandMessages()
{
    return sqlDatabaseBytes(fixtureText(QStringLiteral("devicedata/messages-40.sql"))
                            + fixtureText(QStringLiteral("devicedata/messages-50000-rows.sql")));
}

// Whether the connection's session has put the contacts file into the temporary folder:
// from then on the contacts run reads it.
bool contactsFileTaken()
{
    QDirIterator it(DeviceTempFolder::path(), {QStringLiteral("*AddressBook.sqlitedb")}, QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext();
}

QAbstractButton *buttonTitled(QWidget *question, const QString &title)
{
    if (auto *box = qobject_cast<QMessageBox *>(question))
        for (QAbstractButton *button : box->buttons())
            if (button->text() == title)
                return button;
    return nullptr;
}

} // namespace

// Phone A's 20,000 contacts are still being read when the person switches to phone B and
// answers B's archive question: the answer, the switch and B's lists never wait for A's run.
TEST(WindowNeverWaits, AnotherPhonesQuestionIsAnsweredWhileTheFirstPhonesContactsLoad)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(PhoneWithLists::attach(
        sim, "a", {{"HomeDomain/Library/AddressBook/AddressBook.sqlitedb", manyContacts(20000)}}));
    ASSERT_TRUE(q.shown());
    // Archived: the run also keeps every contact's name in the archive.
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive"));
    ASSERT_TRUE(window.selectSourceListMode("CONTACTS"));
    ASSERT_TRUE(waitUntil(contactsFileTaken, kLiveDeviceWaitMs));

    ASSERT_TRUE(sim.attach("usb-phone", "b", [](QByteArray &plist) {
        plist.replace("00008020-usb-phone", "00008020-other-phone");
        plist.replace("Test iPhone", "Other iPhone");
    }));
    ASSERT_TRUE(waitUntil([&] { return window.devicesSubmenu()->actions().size() == 2; }, kLiveDeviceWaitMs));
    MainThreadWatchdog watchdog;
    QAction *other = nullptr;
    for (QAction *action : window.devicesSubmenu()->actions())
        if (action->text().contains("Other iPhone"))
            other = action;
    ASSERT_TRUE(other);
    other->trigger(); // the menu is built again under it
    ASSERT_TRUE(waitUntil([&] { return window.archiveQuestion() && window.archiveQuestion()->isVisible(); },
                          kLiveDeviceWaitMs));
    EXPECT_EQ(q.controller->connectedDeviceID(), "00008020-other-phone");
    QAbstractButton *archive = buttonTitled(window.archiveQuestion(), "Archive");
    ASSERT_TRUE(archive);
    archive->click();
    // B's archive is made and B's lists load, A's run ended at the switch.
    EXPECT_TRUE(waitUntil([&] { return q.controller->shouldArchive("00008020-other-phone"); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(window.selectSourceListMode("CONTACTS"));
    EXPECT_TRUE(waitUntil([&] { return !window.spinnerShown("CONTACTS"); }, kLiveDeviceWaitMs));
    EXPECT_LT(watchdog.worstLateMs(), scaledTimeoutMs(1000)) << "the window did not answer for this long";
}

// The first load of a phone with 50,000 messages, archived, with the messages archive window
// open: the extraction writes them all into the archive while the archive window refreshes
// after each list's load, and the window answers throughout.
TEST(WindowNeverWaits, AFirstLoadOfFiftyThousandMessagesWithTheArchiveWindowOpen)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ArchiveWindows archives(q.controller.get(), window, q.delegate);
    ASSERT_TRUE(PhoneWithLists::attach(sim, "a", {{"HomeDomain/Library/SMS/sms.db", fiftyThousandMessages()}}));
    ASSERT_TRUE(q.shown());
    window.showMessageArchives();
    ArchiveWindow *messagesArchive = archives.window(ArchiveWindow::Kind::Messages, false);
    ASSERT_TRUE(messagesArchive);
    ASSERT_TRUE(window.selectSourceListMode("SMS"));

    MainThreadWatchdog watchdog;
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive"));
    // Done when the archive window lists the phone's archive with its messages, and the
    // messages list is loaded.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto devices = q.controller->devices;
            return messagesArchive->numDevices() == 1 && !devices.isEmpty() && devices.first()->numMessages() == 50000
                   && !window.spinnerShown("SMS");
        },
        6 * kLiveDeviceWaitMs));
    // The window never waited on the archive lock the run holds: the lock itself tells,
    // however quick the machine (a wait of 1 s failed this only one run in three by the clock).
    expectNoMainThreadLockWaits();
    // The run lasts seconds, and a window kept waiting for it would be late by most of them;
    // the window's own work for 50,000 messages (the lists and the archive window refreshed)
    // takes hundreds of ms on a busy machine.
    EXPECT_LT(watchdog.worstLateMs(), scaledTimeoutMs(2000)) << "the window did not answer for this long";
    q.delegate.applicationWillTerminate();
    archives.terminate();
}

namespace {

// Phone B's six messages, two in each of three conversations: "B says 1" .. "B says 6".
QByteArray phoneBMessages()
{
    return sqlDatabaseBytes(
        fixtureText(QStringLiteral("devicedata/messages-40.sql"))
        + QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) "
                         "INSERT INTO handle SELECT i, '+1555999000' || i FROM n;"
                         "INSERT INTO chat_handle_join SELECT ROWID, ROWID FROM handle;"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6) "
                         "INSERT INTO message SELECT i, 'B says ' || i, 'SMS', 1 + i % 3, 500000000 + i * 60, i % 2, "
                         "NULL, 0, 1 FROM n;"
                         "INSERT INTO chat_message_join SELECT handle_id, ROWID FROM message;"));
}

// Selects row `row` of `view` as a click does; false when the view has no such row.
bool choose(QAbstractItemView *view, int row)
{
    QItemSelectionModel *selection = view->selectionModel();
    const QModelIndex index = selection && selection->model() ? selection->model()->index(row, 0) : QModelIndex();
    if (!index.isValid())
        return false;
    selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

} // namespace

// The person reads archives while a new phone's first load writes its 50,000 messages into
// its archive, in the one-row view that shows the chosen message whole: in the messages
// archive window (listing phone B's archive, archived before) conversations and messages are
// chosen, the window is brought up again from the menu, and the phone's own list is clicked,
// one of these every 10 ms. The archive lock is one for every archive, and the run holds it a
// batch at a time: nothing the window does waits for it, the locks tell, however the clicks
// fall. Then each window shows the chosen conversation's messages and the chosen message,
// phone A's where A is chosen and never B's.
TEST(WindowNeverWaits, ArchivesReadWhileAFirstLoadOfFiftyThousandMessagesRuns)
{
    TestHome home;
    UserDefaults::standard().setBool(true, QStringLiteral("useLegacySMSView2"));
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ArchiveWindows archives(q.controller.get(), window, q.delegate);
    QMap<QString, QByteArray> phoneB = PhoneWithLists::personalData();
    phoneB.insert("HomeDomain/Library/SMS/sms.db", phoneBMessages());
    ASSERT_TRUE(sim.attach("usb-phone", "b", [](QByteArray &plist) {
        plist.replace("00008020-usb-phone", "00008020-other-phone");
        plist.replace("Test iPhone", "Other iPhone");
    }, phoneB));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive"));
    ASSERT_TRUE(waitUntil([&] { return q.controller->shouldArchive("00008020-other-phone"); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    ASSERT_TRUE(waitUntil([&] { return window.findChild<QAbstractItemView *>("smsTable")->model()->rowCount() == 6; },
                          kLiveDeviceWaitMs));
    ASSERT_TRUE(sim.detach("b"));
    ASSERT_TRUE(waitUntil([&] { return !q.controller->connectedStatus(); }, kLiveDeviceWaitMs));

    ASSERT_TRUE(PhoneWithLists::attach(sim, "a", {{"HomeDomain/Library/SMS/sms.db", fiftyThousandMessages()}}));
    ASSERT_TRUE(q.shown());
    window.showMessageArchives();
    ArchiveWindow *messagesArchive = archives.window(ArchiveWindow::Kind::Messages, false);
    ASSERT_TRUE(messagesArchive);
    auto *archiveThreads = messagesArchive->findChild<QAbstractItemView *>("threads");
    auto *archiveList = messagesArchive->findChild<QAbstractItemView *>("list");
    auto *archivePage = messagesArchive->findChild<QTextBrowser *>("text");
    ASSERT_TRUE(archiveThreads && archiveList && archivePage);
    // B's archive, its three conversations after "All".
    ASSERT_TRUE(waitUntil([&] { return messagesArchive->numDevices() == 1 && archiveThreads->model()->rowCount() > 1; },
                          kLiveDeviceWaitMs))
        << messagesArchive->numDevices() << " archives, " << archiveThreads->model()->rowCount() << " conversations";
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *phoneThreads = window.findChild<QAbstractItemView *>("threadList");
    auto *phoneList = window.findChild<QAbstractItemView *>("smsTable");
    auto *phonePage = window.findChild<QTextBrowser *>("conversationView");
    ASSERT_TRUE(phoneThreads && phoneList && phonePage);

    int step = 0;
    int archiveClicks = 0, messagesChosen = 0, menuShows = 0;
    QTimer person;
    person.setInterval(10);
    QObject::connect(&person, &QTimer::timeout, [&] {
        if (!window.spinnerShown("SMS"))
            return;
        switch (step++ % 6) {
        case 0:
            archiveClicks += choose(archiveThreads, 1 + step % 3);
            break;
        case 1:
        case 2:
            messagesChosen += choose(archiveList, step % 2);
            break;
        case 3: // the phone's list fills when its load is in
            choose(phoneThreads, 1);
            break;
        case 4:
            choose(phoneList, 0);
            break;
        default:
            if (step % 4 == 0) {
                window.showMessageArchives();
                ++menuShows;
            }
        }
    });
    MainThreadWatchdog watchdog;
    MainThreadLockWaits::clear();
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive"));
    person.start();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto devices = q.controller->devices;
            return messagesArchive->numDevices() == 2 && !window.spinnerShown("SMS");
        },
        6 * kLiveDeviceWaitMs));
    person.stop();
    EXPECT_GT(messagesChosen, 10);
    EXPECT_GT(menuShows, 0);
    expectNoMainThreadLockWaits();
    EXPECT_LT(watchdog.worstLateMs(), scaledTimeoutMs(2000)) << "the window did not answer for this long";
    // The last message chosen in B's archive shows whole.
    EXPECT_TRUE(waitUntil([&] { return archivePage->toPlainText().contains("B says"); }, kLiveDeviceWaitMs))
        << qPrintable(archivePage->toPlainText());

    // Phone A's archive chosen in the archive window, and the phone's own list: a conversation
    // shows its 2,500 messages, the message chosen in it shows whole, A's and never B's.
    QComboBox *popup = messagesArchive->devicePopup();
    ASSERT_TRUE(popup);
    ASSERT_GE(popup->findText("Test iPhone", Qt::MatchStartsWith), 0);
    const int phoneA = popup->findText("Test iPhone", Qt::MatchStartsWith);
    popup->setCurrentIndex(phoneA);
    emit popup->activated(phoneA); // as the person's pick in the popup
    const struct
    {
        const char *where;
        QAbstractItemView *threads, *list;
        QTextBrowser *page;
    } views[] = {{"archive window", archiveThreads, archiveList, archivePage},
                 {"phone's list", phoneThreads, phoneList, phonePage}};
    for (const auto &v : views) {
        SCOPED_TRACE(v.where);
        ASSERT_TRUE(waitUntil([&] { return v.threads->model()->rowCount() > 20; }, kLiveDeviceWaitMs))
            << v.threads->model()->rowCount();
        ASSERT_TRUE(choose(v.threads, 1));
        ASSERT_TRUE(waitUntil([&] { return v.list->model()->rowCount() == 2500; }, kLiveDeviceWaitMs))
            << v.list->model()->rowCount();
        ASSERT_TRUE(choose(v.list, 0));
        const FRSMSInfoPtr chosen = v.list->model()->index(0, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>();
        ASSERT_TRUE(chosen);
        EXPECT_TRUE(chosen->SMSRawText().startsWith(QLatin1String("Message number "))) << qPrintable(chosen->SMSRawText());
        EXPECT_TRUE(waitUntil([&] { return v.page->toPlainText().contains(chosen->SMSRawText()); }, kLiveDeviceWaitMs))
            << qPrintable(v.page->toPlainText());
        QTest::qWait(100); // a page of an earlier choice would come over it by now
        EXPECT_FALSE(v.page->toPlainText().contains("B says")) << qPrintable(v.page->toPlainText());
    }
    expectNoMainThreadLockWaits();
    q.delegate.applicationWillTerminate();
    archives.terminate();
}

// A worker changes a preference again and again, each change rewriting a preferences file
// that takes a while to write, while a new phone's question is answered "Archive" and its
// first load brings the "Now Loading" panel (which sets a preference of its own): the window
// reads and sets preferences throughout and never waits for a write of the file, its own or
// the worker's; every change still reaches the file.
TEST(WindowNeverWaits, APreferencesFileBeingWrittenDuringTheFirstLoad)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    UserDefaults &defaults = UserDefaults::standard();
    // As years of use leave it: many values, a file of megabytes.
    QVariantList kept;
    for (int i = 0; i < 100000; ++i)
        kept << QStringLiteral("a kept value %1").arg(i);
    defaults.setObject(kept, QStringLiteral("TestKeptValues"));
    ASSERT_TRUE(PhoneWithLists::attach(sim, "a", {{"HomeDomain/Library/SMS/sms.db", PhoneWithLists::messagesDatabase()}}));
    ASSERT_TRUE(q.shown());

    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    // A change a millisecond, as a busy worker makes them (one spinning on the lock would be
    // caught holding it whenever the loaded machine takes its processor away).
    std::thread worker([&] {
        while (!stop.load()) {
            defaults.setInteger(changes.fetch_add(1) + 1, QStringLiteral("TestChanges"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    MainThreadLockWaits::clear();
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive"));
    FRInfoPanel *nowLoading = nullptr;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
                if (panel->isVisible() && panel->title().startsWith(QLatin1String("Now Loading")))
                    nowLoading = panel;
            return nowLoading && !window.spinnerShown("SMS");
        },
        6 * kLiveDeviceWaitMs));
    stop.store(true);
    worker.join();
    expectNoMainThreadLockWaits();

    // Read back from the file: the window's change and the worker's last are both in it.
    defaults.synchronize();
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("FIRST_BACKUP_DONE4")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("TestChanges")), changes.load());
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("TestKeptValues")).toList().size(), kept.size());
    q.delegate.applicationWillTerminate();
}
