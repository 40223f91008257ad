// The main window following simulated devices: the archive question for a new iPhone-class
// device and what each answer stores, the data loads that follow, the questions about queued
// edits when the device goes or another is chosen, the sheets a gone device ends, the
// device menu, and the load-error alert.

#include "LiveQuillon.h"
#include "RecordingListController.h"
#include "Screenshot.h"
#include "archive/ArchiveFolder.h"
#include "personal/FRNoteInfo.h"
#include "window/ErrorSheet.h"
#include "window/FRInfoPanel.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QMenu>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

QMessageBox *question(FRWindow &window)
{
    return qobject_cast<QMessageBox *>(window.archiveQuestion());
}

QAbstractButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

// The archive flag the archive file holds: "NO" when it was created with archiving off.
QString storedArchiveFlag(const QString &uid)
{
    sqlite3 *db = nullptr;
    const QString path = archiveFolderPath() + QLatin1Char('/') + uid + QStringLiteral(".db");
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("no archive");
    }
    sqlite3_stmt *st = nullptr;
    QString flag = QStringLiteral("absent");
    if (sqlite3_prepare_v2(db, "SELECT value FROM props WHERE key='archive'", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        flag = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return flag;
}

QStringList refreshes(RecordingControllers &lists)
{
    QStringList found;
    for (RecordingListController *list : lists.all())
        for (const auto &call : list->calls)
            if (call.first.startsWith("refresh"))
                found << call.first + (call.second.isEmpty() ? QString() : " " + call.second);
    return found;
}

// A second phone: its own identifier and name.
std::function<void(QByteArray &)> renamed(const char *uid, const char *name)
{
    return [uid, name](QByteArray &plist) {
        plist.replace("00008020-usb-phone", uid);
        plist.replace("Test iPhone", name);
    };
}

// The text a menu shows for its item `index`, as read out to the user.
std::string shownText(QMenu *menu, int index)
{
    QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(menu);
    return shown && shown->child(index) ? shown->child(index)->text(QAccessible::Name).toStdString() : std::string();
}

} // namespace

// On a slow machine the window's start-up retry finds the device connected while the device
// layer still sets it up, and the finished set-up tells the window again: one question, and
// once it is answered nothing is left greying out the window's commands.
TEST(MainWindowDevice, AConnectionToldTwiceAsksAboutArchivingOnce)
{
    TestHome home;
    SimDevices sim;
    RecordingControllers lists;
    LiveQuillon q([&](FRWindow &w) { lists.setOn(w); });
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(waitUntil([&] { return question(window) && question(window)->isVisible(); }, kLiveDeviceWaitMs));
    QMessageBox *asked = question(window);

    window.setupDevice();
    QCoreApplication::processEvents();
    EXPECT_EQ(question(window), asked);
    EXPECT_EQ(window.attachedSheets().size(), 1);
    buttonTitled(asked, "Don't Archive")->click();
    EXPECT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty(); }));
}

// The phone holds its file service, so the device layer is still setting it up when the
// window's start-up retry fires; once the hold ends, the finished set-up tells the window too.
TEST(MainWindowDevice, AConnectionStillBeingSetUpAtTheStartUpRetryIsShownOnceItIsReady)
{
    TestHome home;
    SimDevices sim;
    RecordingControllers lists;
    const auto holdFiles = [](const QString &folder) {
        QFile file(folder + "/faults.plist");
        return file.open(QIODevice::WriteOnly)
               && file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                             "<key>HeldServices</key><array><string>com.apple.afc</string></array></dict></plist>")
                      > 0;
    };
    LiveQuillon q([&](FRWindow &w) { lists.setOn(w); });
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {}, {}, holdFiles));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(sim.device("phone") + "/held"); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(q.controller->connectedStatus());
    lists.clear();
    // Past the retry: nothing is asked of, or loaded from, a device that is not set up yet.
    QElapsedTimer past;
    past.start();
    ASSERT_TRUE(waitUntil([&] { return past.elapsed() > 3 * FRWindow::kSetupRetryMs; }, kLiveDeviceWaitMs));
    EXPECT_EQ(question(window), nullptr);
    EXPECT_TRUE(window.attachedSheets().isEmpty());
    for (RecordingListController *list : lists.all())
        EXPECT_TRUE(list->calls.isEmpty()) << list->calls.first().first.toStdString();

    ASSERT_TRUE(QFile::remove(sim.device("phone") + "/faults.plist"));
    ASSERT_TRUE(waitUntil([&] { return question(window) && question(window)->isVisible(); }, kLiveDeviceWaitMs));
    QMessageBox *asked = question(window);
    // Whatever else was queued for this connection runs before the answer.
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() > 500; }, 1000);
    EXPECT_EQ(window.attachedSheets().size(), 1);
    EXPECT_EQ(question(window), asked);

    buttonTitled(asked, "Don't Archive")->click();
    EXPECT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty(); }));
    settle.restart();
    waitUntil([&] { return settle.elapsed() > 500; }, 1000);
    EXPECT_TRUE(window.attachedSheets().isEmpty());
    EXPECT_TRUE(window.validateSelector("settings:"));
}

TEST(MainWindowDevice, ANewIPhoneIsAskedAboutArchivingAndEachAnswerIsStoredWithItsArchive)
{
    struct Case
    {
        const char *answer;
        QString flag;
    };
    const Case cases[] = {{"Don't Archive", "NO"}, {"Archive", "absent"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        TestHome home;
        SimDevices sim;
        RecordingControllers lists;
        LiveQuillon q([&](FRWindow &w) { lists.setOn(w); });
        FRWindow &window = *q.window;
        ASSERT_TRUE(sim.attach("usb-phone", "phone"));
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(waitUntil([&] { return question(window) && question(window)->isVisible(); }, kLiveDeviceWaitMs));
        QMessageBox *box = question(window);
        EXPECT_EQ(box->text(), "Archive Data From This iPhone?");
        EXPECT_EQ(box->informativeText(), "Quillon has detected a new iPhone. Would you like Quillon to automatically "
                                          "maintain an archive of all Messages, Call Logs and Voicemails from this iPhone?");
        screenshot(box, "archive-question");
        screenshot(&window, "window-with-device");
        lists.clear();

        buttonTitled(box, c.answer)->click();
        // Written by a worker, as the window never waits for the archive lock.
        EXPECT_TRUE(waitUntil([&] { return storedArchiveFlag("00008020-usb-phone") == c.flag; }))
            << qPrintable(storedArchiveFlag("00008020-usb-phone"));

        // Then every list without data loads, in the window's order.
        ASSERT_TRUE(waitUntil([&] { return refreshes(lists).size() >= 6; }));
        QStringList loaded = refreshes(lists);
        loaded.sort();
        EXPECT_EQ(loaded, (QStringList{"refreshAddresses", "refreshBookmarks", "refreshCalls YES", "refreshNotes",
                                       "refreshSMS YES", "refreshTracks VOICEMAIL NO"}));
    }
}

TEST(MainWindowDevice, NoQuestionForAnOldIPodAndAnAnswerForAGoneDeviceChangesNothing)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "pod", [](QByteArray &plist) {
        plist.replace("<string>iPhone</string>", "<string>iPod</string>");
        plist.replace("<string>10.2</string>", "<string>4.3</string>");
    }));
    ASSERT_TRUE(q.shown());
    QCoreApplication::processEvents();
    EXPECT_EQ(question(window), nullptr);
    ASSERT_TRUE(sim.detach("pod"));
    ASSERT_TRUE(waitUntil([&] { return !window.opened(); }, kLiveDeviceWaitMs));

    // A phone that goes while asked: its question ends unanswered and no archive is made.
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(waitUntil([&] { return question(window) && question(window)->isVisible(); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(sim.detach("phone"));
    ASSERT_TRUE(waitUntil([&] { return !window.opened(); }, kLiveDeviceWaitMs));
    EXPECT_TRUE(!question(window) || !question(window)->isVisible());
    EXPECT_EQ(storedArchiveFlag("00008020-usb-phone"), "no archive");
}

TEST(MainWindowDevice, ADeviceGoingAwayEndsSheetsWithTheirCancellingAnswer)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(q.shown());
    if (QMessageBox *box = question(window))
        buttonTitled(box, "Don't Archive")->click();

    // A replace question of a transfer: Skip would carry on with a device that has gone.
    int answer = 99;
    window.beginSheet("Replace?", "A file of that name exists.", "Skip", "Cancel", "Replace", [&](int code) { answer = code; });
    auto *quit = new QMessageBox(QMessageBox::Warning, "Quit?", "Quit?", QMessageBox::NoButton, &window);
    quit->setDefaultButton(quit->addButton("Quit", QMessageBox::AcceptRole));
    quit->setWindowModality(Qt::WindowModal);
    quit->open();
    ASSERT_TRUE(sim.detach("phone"));
    ASSERT_TRUE(waitUntil([&] { return !window.opened(); }, kLiveDeviceWaitMs));
    EXPECT_EQ(answer, 0); // Cancel
    EXPECT_TRUE(quit->isVisible()); // a question that offers Quit stays
    quit->done(0);
}

TEST(MainWindowDevice, QueuedEditsAskBeforeTheDeviceGoesOrAnotherIsChosen)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    AppController &c = *q.controller;
    ASSERT_TRUE(sim.attach("usb-phone", "alpha", renamed("uid-alpha", "Alpha")));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(waitUntil([&] { return question(window) != nullptr; }, kLiveDeviceWaitMs));
    buttonTitled(question(window), "Don't Archive")->click();

    // The device going with edits queued: asked, the window stays; back again, the edits stay.
    SyncList edits;
    edits.queueNoteDeletion(FRNoteInfo::infoWithInfo({{NoteKey::NoteID, "1"}}));
    window.setSyncList(edits);
    ASSERT_TRUE(sim.detach("alpha"));
    ASSERT_TRUE(waitUntil([&] { return window.attachedSheets().size() == 1; }, kLiveDeviceWaitMs));
    auto *ask = qobject_cast<QMessageBox *>(window.attachedSheets().first());
    EXPECT_EQ(ask->text(), "Discard Unsaved Changes?");
    EXPECT_EQ(ask->informativeText(), "You have made changes which have not yet been applied to the iPhone. If you "
                                      "would like to apply these changes, reattach the iPhone now and then click the "
                                      "Apply Changes button.");
    EXPECT_TRUE(window.opened());
    ASSERT_TRUE(sim.attach("usb-phone", "alpha", renamed("uid-alpha", "Alpha")));
    ASSERT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty(); }, kLiveDeviceWaitMs));
    EXPECT_EQ(window.syncList().size(), 1);

    // Named with an "&" (escaped in the property list's XML), shown as written.
    ASSERT_TRUE(sim.attach("usb-phone", "beta", renamed("uid-beta", "beta &amp; co")));
    ASSERT_TRUE(waitUntil([&] { return window.devicesMenu().items().size() == 2; }, kLiveDeviceWaitMs));

    // The menu: sorted by name, shortcuts by place, the current device alone marked, in the
    // submenu and the popup alike; names as written, never a shortcut mark.
    QMenu *menu = window.devicesSubmenu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(shownText(menu, 0), "Alpha");
    EXPECT_EQ(shownText(menu, 1), "beta & co");
    EXPECT_TRUE(QKeySequence::mnemonic(menu->actions().at(1)->text()).isEmpty());
    EXPECT_EQ(shownText(window.devicePopup()->menu(), 1), "beta & co");
    EXPECT_EQ(menu->actions().at(0)->shortcut(), QKeySequence("Ctrl+1"));
    EXPECT_EQ(menu->actions().at(1)->shortcut(), QKeySequence("Ctrl+2"));
    EXPECT_TRUE(menu->actions().at(0)->isChecked());
    EXPECT_FALSE(menu->actions().at(1)->isChecked());
    EXPECT_TRUE(window.devicePopup()->isVisible());
    EXPECT_EQ(window.devicePopup()->text(), "Alpha");

    // Choosing the other device with edits queued: asked first; Cancel keeps the current one.
    const ConnectedDeviceEntry beta = window.devicesMenu().items().at(1).entry;
    menu->actions().at(1)->trigger();
    ASSERT_EQ(window.attachedSheets().size(), 1);
    ask = qobject_cast<QMessageBox *>(window.attachedSheets().first());
    EXPECT_EQ(ask->informativeText(), "You have made changes which have not yet been applied to the iPhone \"Alpha\". "
                                      "Do you want to discard the changes and switch devices?");
    buttonTitled(ask, "Cancel")->click();
    EXPECT_EQ(c.connectedDeviceID(), "uid-alpha");
    EXPECT_TRUE(menu->actions().at(0)->isChecked());
    EXPECT_EQ(window.syncList().size(), 1);

    // With the discard answer the edits go and the other device becomes current.
    window.doSwitchToDevice(beta);
    ASSERT_EQ(window.attachedSheets().size(), 1);
    buttonTitled(qobject_cast<QMessageBox *>(window.attachedSheets().first()), "Discard Changes")->click();
    EXPECT_TRUE(window.syncList().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return c.connectedDeviceID() == "uid-beta"; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return menu->actions().size() == 2 && menu->actions().at(1)->isChecked(); }));
    EXPECT_FALSE(menu->actions().at(0)->isChecked());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window.devicePopup())->text(QAccessible::Name).toStdString(),
              "beta & co");
    // Back to the earlier device: the mark moves up and the later item loses its own.
    for (QWidget *sheet : window.attachedSheets())
        static_cast<QDialog *>(sheet)->reject();
    menu->actions().at(0)->trigger();
    ASSERT_TRUE(waitUntil([&] { return c.connectedDeviceID() == "uid-alpha"; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return menu->actions().size() == 2 && menu->actions().at(0)->isChecked(); }));
    EXPECT_FALSE(menu->actions().at(1)->isChecked());
    EXPECT_EQ(window.devicePopup()->text(), "Alpha");
}

TEST(MainWindowDevice, LoadErrorsSayWhatFailedPerCode)
{
    const QString k = FRWindow::downloadKinds("iPhone", true, true);
    EXPECT_EQ(k, "Contacts, Notes, Call Log, Messages, Bookmarks and Voicemails");
    EXPECT_EQ(FRWindow::downloadKinds("iPad", true, false), "Contacts, Notes, Call Log, Messages and Bookmarks");
    EXPECT_EQ(FRWindow::downloadKinds("iPod", false, false), "Contacts, Notes and Bookmarks");
    struct Case
    {
        int code;
        bool reachable, space;
        const char *begins;
        bool tryAgain;
    };
    const Case cases[] = {
        {121213, true, false, "The iPhone is locked with a passcode. It needs to be unlocked before Contacts,", true},
        {121214, true, false, "Quillon was unable to download Contacts, Notes, Call Log, Messages, Bookmarks and "
                              "Voicemails from the iPhone because of an error connecting", true},
        {120104, true, true, "Quillon was unable to download Contacts, Notes, Call Log, Messages, Bookmarks and "
                             "Voicemails from the iPhone because there was not enough", false},
        {120105, true, false, "Quillon was unable to download Contacts, Notes, Call Log, Messages, Bookmarks and "
                              "Voicemails from the iPhone, possibly because", false},
        {120207, true, false, "Quillon was unable to download data because the iPhone's device management", false},
        {454546, true, false, "Quillon lost contact with the iPhone. Ensure that iPhone is connected", false},
        {-5107, true, false, "", false},
        {-51072, false, false, "Quillon was unable to download Contacts, Notes, Call Log, Messages, Bookmarks and "
                               "Voicemails because the phone disconnected.", false},
        {-5101, true, false, "Quillon was unable to communicate with your iPhone because certain", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const FRWindow::DownloadErrorText text = FRWindow::downloadErrorText(c.code, "iPhone", k, c.reachable, c.space);
        if (*c.begins) {
            EXPECT_TRUE(text.message.startsWith(c.begins)) << qPrintable(text.message);
        }
        EXPECT_EQ(text.message.isEmpty(), QString(c.begins).isEmpty());
        EXPECT_EQ(text.tryAgain, c.tryAgain);
    }
    EXPECT_TRUE(FRWindow::downloadErrorText(-5101, "iPhone", k, true, false).message.endsWith("(Error -5101)"));
    EXPECT_TRUE(FRWindow::downloadErrorText(777, "iPhone", k, true, false)
                    .message.endsWith("or there could be an unknown error.\n(Error 777)"));
}

TEST(MainWindowDevice, OnlyAShownLoadErrorHoldsBackLaterLoadsAndTryAgainLoads)
{
    TestHome home;
    SimDevices sim;
    RecordingControllers lists;
    LiveQuillon q([&](FRWindow &w) { lists.setOn(w); });
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(q.shown());
    // The new phone's question comes once its data is looked at, which may be after it shows:
    // left open, it would hold the error panels below in its modal loop.
    ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive"));
    // The lists load once the answer is in its archive.
    ASSERT_TRUE(waitUntil([&] { return refreshes(lists).contains("refreshNotes"); }));
    gShowingError.store(false);

    // A lost connection while the device is still there shows nothing and holds back nothing.
    window.displayDownloadError(-5107);
    EXPECT_FALSE(q.controller->displayedDataError());
    EXPECT_TRUE(window.findChildren<FRInfoPanel *>().isEmpty());

    window.displayDownloadError(121213);
    EXPECT_TRUE(q.controller->displayedDataError());
    const QList<FRInfoPanel *> panels = window.findChildren<FRInfoPanel *>();
    ASSERT_EQ(panels.size(), 1);
    EXPECT_EQ(panels.first()->title(), "Unable to Download");
    lists.clear();
    window.loadDataIfNoError(q.controller->deviceInstance());
    EXPECT_TRUE(refreshes(lists).isEmpty());
    panels.first()->button(2)->click(); // Try Again
    EXPECT_TRUE(refreshes(lists).contains("refreshNotes"));
    EXPECT_FALSE(gShowingError.load());

    // With "DONT_LOAD_DATA" stored nothing loads by itself.
    lists.clear();
    UserDefaults::standard().setBool(false, "DONT_LOAD_DATA");
    window.loadData(q.controller->deviceInstance());
    EXPECT_TRUE(refreshes(lists).isEmpty());
    // A stale device generation loads nothing either.
    UserDefaults::standard().removeObject("DONT_LOAD_DATA");
    window.loadData(q.controller->deviceInstance() - 1);
    EXPECT_TRUE(refreshes(lists).isEmpty());
}
