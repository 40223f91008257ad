// The main window's on-device edits: each shows at once, queues, undoes and redoes through
// the window's commands; Apply on a simulated device of the older protocol fetches, edits and
// restores its databases and waits for its restart; a failed apply keeps every edit; a quit
// with queued edits asks first.

#include "LiveQuillon.h"
#include "SqlDatabase.h"
#include "window/CommandRules.h"
#include "Screenshot.h"
#include "backup/BackupSessionFlags.h"
#include "messages/FRSMSInfo.h"
#include "personal/FRNoteInfo.h"
#include "personal/NotesDataController.h"
#include "window/FRInfoPanel.h"
#include "window/TransferStatusSheet.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QScopeGuard>
#include <QUndoStack>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

FRNoteInfoPtr note(qint64 id, const QString &title)
{
    return FRNoteInfo::infoWithInfo({{NoteKey::NoteID, QString::number(id)},
                                     {NoteKey::Title, title},
                                     {NoteKey::Summary, title},
                                     {NoteKey::Body, title.toLower()},
                                     // As a device note of modification date `id` reads.
                                     {NoteKey::Date, QDateTime::fromSecsSinceEpoch(978307200 + id)},
                                     {NoteKey::UniqueFileName, title}});
}

// A message as the messages list makes it of the row `id` of kMessages below.
FRSMSInfoPtr message(const QString &id)
{
    return FRSMSInfo::infoWithInfo({{SMSKey::SMSID, id},
                                    {SMSKey::OnPhone, true},
                                    {SMSKey::Flags, "0"},
                                    {SMSKey::Address, "+15551234567"},
                                    {SMSKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + id.toLongLong())},
                                    {SMSKey::Text, id == "1" ? "keep" : "gone"}},
                                   nullptr);
}

const char *const kMessages = "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                              "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '9');"
                              "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, "
                              "date INTEGER, text TEXT);"
                              "INSERT INTO message VALUES (1, '+15551234567', 1600000001, 'keep'),"
                              " (2, '+15551234567', 1600000002, 'gone');";

QStringList queue(const FRWindow &window)
{
    QStringList out;
    for (const SyncEntry &entry : window.syncList().entries())
        out << QStringLiteral("%1 %2").arg(entry.itemKey()).arg(entry.rowid);
    return out;
}

QStringList titles(NotesDataController &notes)
{
    // Without a device the list is shown again only when asked.
    notes.beginSearch(QString());
    QStringList out;
    for (const FRNoteInfoPtr &n : notes.displayedNotes())
        out << n->noteTitle();
    out.sort();
    return out;
}

QMessageBox *sheetTitled(FRWindow &window, const QString &title)
{
    for (QWidget *sheet : window.attachedSheets())
        if (auto *box = qobject_cast<QMessageBox *>(sheet); box && box->text() == title)
            return box;
    return nullptr;
}

QAbstractButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

FRInfoPanel *panel(const QWidget &window)
{
    for (FRInfoPanel *p : window.findChildren<FRInfoPanel *>())
        if (p->isVisible())
            return p;
    return nullptr;
}

bool makeDatabase(const QString &path, const char *sql)
{
    QDir().mkpath(QFileInfo(path).path());
    return writeSqlDatabase(path, QString::fromUtf8(sql));
}

} // namespace

TEST(EditQueue, EditsShowAtOnceQueueAndUndoThroughTheWindowsCommands)
{
    TestHome home;
    FRWindow::load();
    AppController controller;
    AppDelegate delegate;
    NotesDataController notes(&controller); // outlives the window that points at it
    FRWindow window(&controller, &delegate);
    delegate.mainWindow = &window;
    controller.awakeFromNib();
    window.awakeFromNib();
    notes.setWindow(&window);
    window.setNotesController(&notes);
    for (const FRNoteInfoPtr &n : {note(1, "One"), note(2, "Two")})
        notes.addNote(n);
    notes.beginSearch(QString());
    ASSERT_EQ(titles(notes), (QStringList{"One", "Two"}));
    EXPECT_TRUE(window.applyButton()->isHidden());

    // Delete shows at once and queues; the command's undo puts both back; redo again.
    notes.setSelectedRows({0});
    const QString selected = notes.getSelectedNotes().first()->noteTitle();
    window.deleteNotes(notes.getSelectedNotes());
    EXPECT_EQ(titles(notes).size(), 1);
    EXPECT_EQ(window.syncList().size(), 1);
    EXPECT_FALSE(window.applyButton()->isHidden());
    EXPECT_EQ(window.undoStack()->undoText(), "Delete Note");
    EXPECT_TRUE(window.commandState().canUndo);
    window.performCommand("undo:");
    EXPECT_EQ(titles(notes), (QStringList{"One", "Two"}));
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_TRUE(window.applyButton()->isHidden());
    window.performCommand("redo:");
    EXPECT_FALSE(titles(notes).contains(selected));
    EXPECT_EQ(window.syncList().size(), 1);
    window.performCommand("undo:");

    // A note made in the editor, then changed: one addition carrying the change; undoing the
    // change puts the first version back into it, undoing the addition takes it out.
    window.performCommand("newNoteButton:");
    QWidget *editor = window.noteEditor();
    ASSERT_TRUE(editor && editor->isVisible());
    editor->findChild<QLineEdit *>("editSheetTitle")->setText("Fresh");
    editor->findChild<QTextEdit *>("editSheetWeb")->setPlainText("fresh <body>");
    editor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(queue(window).size(), 1);
    const FRNoteInfoPtr made = window.syncList().entries().first().note;
    EXPECT_LT(made->noteId(), 0);
    EXPECT_TRUE(made->rawNoteBody().contains("fresh &lt;body&gt;"));
    EXPECT_TRUE(titles(notes).contains("Fresh"));
    const FRNoteInfoPtr changed = FRNoteInfo::copyNote(*made);
    changed->saveNoteChanges("<div>changed</div>", "Changed");
    window.updateNote(changed, made);
    ASSERT_EQ(queue(window), QStringList{QStringLiteral("NoteToAdd %1").arg(made->noteId())});
    EXPECT_EQ(window.syncList().entries().first().note, changed);
    window.undo();
    EXPECT_EQ(window.syncList().entries().first().note, made);
    window.undo();
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_FALSE(titles(notes).contains("Fresh"));

    // Quitting with edits queued asks first; Cancel keeps the program and the edits.
    window.deleteSMS({message("5")});
    ASSERT_TRUE(window.askAboutQuitting());
    QMessageBox *ask = sheetTitled(window, "Apply Changes Before Quitting?");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->informativeText(),
              "You have unsaved changes. Saving changes requires rebooting your iPhone. Would you like to apply "
              "changes now?");
    screenshot(ask, "edit-queue-quit-question");
    buttonTitled(ask, "Cancel")->click();
    EXPECT_EQ(window.syncList().size(), 1);
    // A device that cannot take edits is not asked about: the quit goes on (and says so in the log).
    gOldestProtocolOnly.store(true);
    EXPECT_FALSE(window.askAboutQuitting());
    gOldestProtocolOnly.store(false);
    // A backup session still agreeing on its protocol with the phone (a list's load, say) is
    // no word on what the phone takes: the quit asks, and the edits are not dropped.
    gUsingOldStuff.store(true);
    EXPECT_TRUE(window.askAboutQuitting()) << "the queued edits were dropped while a session began";
    gUsingOldStuff.store(false);
    if (QMessageBox *again = sheetTitled(window, "Apply Changes Before Quitting?"))
        buttonTitled(again, "Cancel")->click();
    EXPECT_EQ(window.syncList().size(), 1);

    // Quit quits: the quit it starts closes the window, which does not ask again.
    window.show();
    ASSERT_TRUE(window.askAboutQuitting());
    ask = sheetTitled(window, "Apply Changes Before Quitting?");
    ASSERT_TRUE(ask);
    QTimer::singleShot(0, ask, [&] { buttonTitled(ask, "Quit")->click(); });
    QTimer stuck; // a question asked again and again never ends the program's loop
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stuck.start(scaledTimeoutMs(20000));
    EXPECT_EQ(QCoreApplication::exec(), 0);
    stuck.stop();
    EXPECT_EQ(sheetTitled(window, "Apply Changes Before Quitting?"), nullptr);
}

TEST(EditQueue, ApplyRestoresTheDatabasesWaitsForTheRestartAndKeepsEditsWhenItFails)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    NotesOnWindow onWindow(q);
    NotesDataController &notes = onWindow.notes;
    ASSERT_TRUE(sim.attach("usb-phone", "older", [](QByteArray &plist) {
        plist.replace("<string>2.0</string>", "<string>1.6</string>");
        plist.replace("<key>Interface</key>", "<key>RestartSeconds</key><real>0.3</real><key>Interface</key>");
    }));
    const QString personal = sim.device("older") + "/personal/HomeDomain/Library/";
    ASSERT_TRUE(makeDatabase(personal + "SMS/sms.db", kMessages));
    ASSERT_TRUE(makeDatabase(personal + "Notes/notes.db",
                             "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                             "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '5');"
                             "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT, contains_cjk INTEGER, "
                             "modification_date INTEGER, author TEXT, content_type INTEGER);"
                             "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
                             "CREATE TABLE NoteChanges (record INTEGER, type INTEGER);"
                             "INSERT INTO Note VALUES (1, 'One', 'o', 0, 1, '', 0), (2, 'Two', 't', 0, 2, '', 0);"
                             "INSERT INTO note_bodies VALUES (1, 'one'), (2, 'two');"));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive"));
    ASSERT_TRUE(waitUntil([&] { return notes.hasData() && window.attachedSheets().isEmpty(); }, kLiveDeviceWaitMs));

    // A message the device does not have: Apply refuses it before writing anything, the
    // device keeps its files, the queue keeps every edit and Apply shows again.
    const QByteArray before = [&] {
        QFile f(personal + "SMS/sms.db");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    window.deleteSMS({message("99")});
    window.deleteNotes({note(2, "Two")});
    // The fetch is slowed so the apply cannot start and fail between two looks at the window.
    const QString faults = sim.device("older") + "/faults.plist";
    const auto writeFaults = [&](const char *backupFaults) {
        QFile file(faults);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Backup</key>")
                       .append(backupFaults)
                       .append("</dict></plist>"));
        return true;
    };
    ASSERT_TRUE(writeFaults("<dict><key>FileDelayMilliseconds</key><integer>300</integer></dict>"));
    window.apply();
    QMessageBox *confirm = sheetTitled(window, "Apply Changes?");
    ASSERT_TRUE(confirm);
    buttonTitled(confirm, "Apply Changes")->click();
    ASSERT_TRUE(waitUntil([&] { return window.applying(); }, kLiveDeviceWaitMs));
    EXPECT_TRUE(window.statusSheet()->isVisible());
    EXPECT_FALSE(window.validateSelector("undo:"));
    ASSERT_TRUE(waitUntil([&] { return panel(window) != nullptr; }, kLiveDeviceWaitMs));
    EXPECT_EQ(panel(window)->title(), "Can't Apply Changes");
    EXPECT_TRUE(panel(window)->message().startsWith("The message with +15551234567 on "))
        << qPrintable(panel(window)->message());
    EXPECT_TRUE(panel(window)->message().contains("is no longer on this iPhone")) << qPrintable(panel(window)->message());
    panel(window)->button(1)->click();
    ASSERT_TRUE(QFile::remove(faults));
    EXPECT_EQ(queue(window), (QStringList{"SMSToDelete 99", "NoteToDelete 2"}));
    EXPECT_FALSE(window.applyButton()->isHidden());
    QFile smsFile(personal + "SMS/sms.db");
    ASSERT_TRUE(smsFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(smsFile.readAll(), before);
    smsFile.close();

    // The failing edit undone, a real one queued: the device takes them and restarts; the
    // sheet waits for it and closes once the notes have loaded again.
    window.undo(); // the note
    window.undo(); // the message 99
    ASSERT_TRUE(window.syncList().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return notes.hasData() && window.attachedSheets().isEmpty(); }, kLiveDeviceWaitMs));
    window.deleteSMS({message("2")});
    window.deleteNotes({note(2, "Two")});

    // A device that refuses the restored files: the entries ran on the copies, but nothing
    // was confirmed, so every edit stays queued.
    ASSERT_TRUE(writeFaults("<dict><key>RefuseRestore</key><true/></dict>"));
    window.apply();
    buttonTitled(sheetTitled(window, "Apply Changes?"), "Apply Changes")->click();
    ASSERT_TRUE(waitUntil([&] { return panel(window) != nullptr; }, kLiveDeviceWaitMs));
    EXPECT_EQ(panel(window)->title(), "Operation Failed");
    panel(window)->button(1)->click();
    EXPECT_EQ(queue(window), (QStringList{"SMSToDelete 2", "NoteToDelete 2"}));
    EXPECT_FALSE(window.applyButton()->isHidden());
    ASSERT_TRUE(smsFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(smsFile.readAll(), before);
    smsFile.close();
    ASSERT_TRUE(QFile::remove(faults));

    window.apply();
    buttonTitled(sheetTitled(window, "Apply Changes?"), "Apply Changes")->click();
    ASSERT_TRUE(waitUntil([&] { return window.waitingForRestart(); }, kLiveDeviceWaitMs));
    screenshot(window.statusSheet(), "edit-queue-status-sheet");
    ASSERT_TRUE(waitUntil([&] { return !window.waitingForRestart() && !window.statusSheet()->isVisible(); },
                          kLiveDeviceWaitMs));
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_TRUE(window.applyButton()->isHidden());
    EXPECT_EQ(sqlRows(personal + "SMS/sms.db", "SELECT text FROM message"), QStringList{"keep"});
    EXPECT_EQ(sqlRows(personal + "Notes/notes.db", "SELECT title FROM Note"), QStringList{"One"});
    EXPECT_EQ(sqlRows(personal + "Notes/notes.db", "PRAGMA integrity_check"), QStringList{"ok"});
    EXPECT_EQ(sqlRows(personal + "SMS/sms.db", "PRAGMA integrity_check"), QStringList{"ok"});
}

TEST(EditQueue, AFailedOrCancelledApplyShowsItsPanelAndKeepsTheQueue)
{
    struct Case
    {
        const char *name;
        const char *notesVersion;
        bool slowFetchAndCancel;
        bool passcodeLocked; // locked after the lists loaded
        const char *panelTitle; // null: no panel
        const char *panelText;
    };
    const Case cases[] = {
        {"a notes database of a newer kind", "6", false, false, "Firmware Not Supported",
         "Quillon was unable to perform the requested operation because this iPhone's firmware is too new. Please "
         "check the Quillon website for an update."},
        {"Cancel while the databases are fetched", "5", true, false, nullptr, nullptr},
        {"a device locked with a passcode", "5", false, true, "Passcode Lock Enabled",
         "Quillon was unable to perform the requested operation because the iPhone has a Passcode Lock enabled. "
         "Please try again after turning off the iPhone's passcode feature."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SimDevices sim;
        LiveQuillon q;
        FRWindow &window = *q.window;
        NotesOnWindow onWindow(q);
        NotesDataController &notes = onWindow.notes;
        ASSERT_TRUE(sim.attach("usb-phone", "older", [](QByteArray &plist) {
            plist.replace("<string>2.0</string>", "<string>1.6</string>");
        }));
        const QString notesDB = sim.device("older") + "/personal/HomeDomain/Library/Notes/notes.db";
        ASSERT_TRUE(makeDatabase(notesDB, "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                                          "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '5');"
                                          "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT, "
                                          "contains_cjk INTEGER, modification_date INTEGER, author TEXT, "
                                          "content_type INTEGER);"
                                          "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
                                          "CREATE TABLE NoteChanges (record INTEGER, type INTEGER);"
                                          "INSERT INTO Note VALUES (1, 'One', 'o', 0, 1, '', 0), "
                                          "(2, 'Two', 't', 0, 2, '', 0);"
                                          "INSERT INTO note_bodies VALUES (1, 'one'), (2, 'two');"));
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive"));
        ASSERT_TRUE(waitUntil([&] { return notes.hasData() && window.attachedSheets().isEmpty(); }, kLiveDeviceWaitMs));
        // The device's notes database changes kind after the list loaded.
        if (c.notesVersion != QLatin1String("5")) {
            ASSERT_TRUE(makeDatabase(notesDB, QByteArray("UPDATE _SqliteDatabaseProperties SET value='")
                                                  .append(c.notesVersion)
                                                  .append("' WHERE key='_ClientVersion'")
                                                  .constData()));
        }
        const QByteArray before = [&] {
            QFile f(notesDB);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        if (c.slowFetchAndCancel) {
            QFile faults(sim.device("older") + "/faults.plist");
            ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
            faults.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Backup</key>"
                         "<dict><key>FileDelayMilliseconds</key><integer>3000</integer></dict></dict></plist>");
        }
        if (c.passcodeLocked) {
            QFile plist(sim.device("older") + "/device.plist");
            ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
            QByteArray text = plist.readAll();
            plist.close();
            text.replace("<key>Interface</key>", "<key>PasscodeLocked</key><true/><key>Interface</key>");
            ASSERT_TRUE(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
            plist.write(text);
        }
        ASSERT_TRUE(window.selectSourceListMode("NOTES"));
        window.deleteNotes({note(1, "One")});
        EXPECT_TRUE(q.statusBecomes("Test iPhone Connected via USB (1 Note)")) << qPrintable(window.statusText());
        window.apply(); // notes only: no question, no restart
        ASSERT_TRUE(window.applying());
        if (c.slowFetchAndCancel) {
            window.statusSheet()->statusCancelButton->click();
            // The stopped backup's counts go at once.
            EXPECT_EQ(window.statusText(), "Test iPhone Connected via USB") << qPrintable(window.statusText());
            ASSERT_TRUE(waitUntil([&] { return !window.applying(); }, kLiveDeviceWaitMs));
            EXPECT_FALSE(window.statusSheet()->isVisible());
            EXPECT_EQ(panel(window), nullptr);
            EXPECT_TRUE(q.statusBecomes("Test iPhone Connected via USB")) << qPrintable(window.statusText());
        } else {
            ASSERT_TRUE(waitUntil([&] { return panel(window) != nullptr; }, kLiveDeviceWaitMs));
            EXPECT_EQ(panel(window)->title(), c.panelTitle);
            EXPECT_EQ(panel(window)->message(), c.panelText);
            if (c.passcodeLocked)
                screenshot(panel(window), "edit-queue-passcode-panel");
            panel(window)->button(1)->click();
        }
        EXPECT_EQ(queue(window), QStringList{"NoteToDelete 1"});
        EXPECT_FALSE(window.applyButton()->isHidden());
        QFile after(notesDB);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), before);
        after.close();
        if (c.slowFetchAndCancel) {
            // The next Apply, without the slow link, writes the kept edit.
            ASSERT_TRUE(QFile::remove(sim.device("older") + "/faults.plist"));
            window.apply();
            ASSERT_TRUE(waitUntil([&] { return panel(window) != nullptr; }, kLiveDeviceWaitMs));
            EXPECT_EQ(panel(window)->title(), "Changes applied") << qPrintable(panel(window)->message());
            panel(window)->button(1)->click();
            EXPECT_TRUE(window.syncList().isEmpty());
            EXPECT_EQ(sqlRows(notesDB, "SELECT title FROM Note"), QStringList{"Two"});
        }
    }
}

TEST(EditQueue, AnApplyCutByTheDeviceLeavingWorksOnceTheDeviceIsBack)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    NotesOnWindow onWindow(q);
    NotesDataController &notes = onWindow.notes;
    const QString sms = QStringLiteral("HomeDomain/Library/SMS/sms.db");
    const auto attach = [&] {
        const QMap<QString, QByteArray> personal{
            {sms, sqlDatabaseBytes(kMessages)},
            {QStringLiteral("HomeDomain/Library/Notes/notes.db"),
             sqlDatabaseBytes(
                 "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                 "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '5');"
                 "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT, contains_cjk "
                 "INTEGER, modification_date INTEGER, author TEXT, content_type INTEGER);"
                 "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
                 "CREATE TABLE NoteChanges (record INTEGER, type INTEGER);"
                 "INSERT INTO Note VALUES (1, 'One', 'o', 0, 1, '', 0);"
                 "INSERT INTO note_bodies VALUES (1, 'one');")}};
        return sim.attach(
            "usb-phone", "older",
            [&](QByteArray &plist) {
                plist.replace("<string>2.0</string>", "<string>1.6</string>");
                plist.replace("<key>Interface</key>",
                              "<key>RestartSeconds</key><real>0.3</real><key>Interface</key>");
            },
            personal);
    };
    ASSERT_TRUE(attach());
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive"));
    ASSERT_TRUE(waitUntil([&] { return notes.hasData() && window.attachedSheets().isEmpty(); },
                          kLiveDeviceWaitMs));

    // The device leaves while the Apply fetches its databases, and comes back as the window
    // advises; the edit is kept.
    window.deleteSMS({message("2")});
    ASSERT_TRUE(q.controller->connectedStatus());
    {
        QFile faults(sim.device("older") + "/faults.plist");
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist "
            "version=\"1.0\"><dict><key>Backup</key>"
            "<dict><key>FileDelayMilliseconds</key><integer>2000</integer></dict></dict></plist>");
    }
    window.apply();
    buttonTitled(sheetTitled(window, "Apply Changes?"), "Apply Changes")->click();
    ASSERT_TRUE(waitUntil([&] { return window.applying(); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(sim.detach("older"));
    ASSERT_TRUE(waitUntil([&] { return !window.applying(); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(
        waitUntil([&] { return sheetTitled(window, "Discard Unsaved Changes?") != nullptr; },
                  kLiveDeviceWaitMs));
    ASSERT_TRUE(attach());
    ASSERT_TRUE(waitUntil(
        [&] {
            return q.controller->connectedStatus() &&
                   !sheetTitled(window, "Discard Unsaved Changes?");
        },
        kLiveDeviceWaitMs));
    EXPECT_EQ(queue(window), QStringList{"SMSToDelete 2"});
    // What the cut Apply told is read and put away.
    for (FRInfoPanel *told : window.findChildren<FRInfoPanel *>())
        if (told->isVisible())
            told->button(1)->click();
    // A quit now asks about the queued edit rather than dropping it; Cancel keeps it.
    ASSERT_TRUE(window.askAboutQuitting());
    QMessageBox *quitQuestion = sheetTitled(window, "Apply Changes Before Quitting?");
    ASSERT_TRUE(quitQuestion);
    buttonTitled(quitQuestion, "Cancel")->click();
    EXPECT_EQ(queue(window), QStringList{"SMSToDelete 2"});

    // Apply again: the device takes the edit and restarts.
    window.apply();
    QMessageBox *confirm = sheetTitled(window, "Apply Changes?");
    ASSERT_TRUE(confirm) << (window.attachedSheets().isEmpty()
                                 ? std::string("no sheet")
                                 : qobject_cast<QMessageBox *>(window.attachedSheets().first())
                                       ->informativeText()
                                       .toStdString());
    buttonTitled(confirm, "Apply Changes")->click();
    ASSERT_TRUE(waitUntil([&] { return window.waitingForRestart() || panel(window) != nullptr; },
                          kLiveDeviceWaitMs));
    ASSERT_EQ(panel(window), nullptr)
        << panel(window)->title().toStdString() << ": " << panel(window)->message().toStdString();
    // Without a messages list on show nothing loads again after the restart: the sheet's own
    // time limit ends the wait.
    ASSERT_TRUE(
        waitUntil([&] { return !window.waitingForRestart() && !window.statusSheet()->isVisible(); },
                  2 * kLiveDeviceWaitMs));
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_EQ(sqlRows(sim.device("older") + "/personal/" + sms, "SELECT text FROM message"),
              QStringList{"keep"});
}

// Refresh drops the queued edits: it asks first, and Cancel keeps every one of them.
TEST(EditQueue, RefreshWithQueuedEditsAsksBeforeRevertingThem)
{
    TestHome home;
    FRWindow::load();
    AppController controller;
    AppDelegate delegate;
    NotesDataController notes(&controller);
    FRWindow window(&controller, &delegate);
    delegate.mainWindow = &window;
    controller.awakeFromNib();
    window.awakeFromNib();
    notes.setWindow(&window);
    window.setNotesController(&notes);
    for (const FRNoteInfoPtr &n : {note(1, "One"), note(2, "Two")})
        notes.addNote(n);
    notes.beginSearch(QString());
    window.setCurrentMode("NOTES");
    window.show();
    notes.setSelectedRows({0});
    window.deleteNotes(notes.getSelectedNotes());
    ASSERT_EQ(window.syncList().size(), 1);

    // As the menu's Refresh (Ctrl+R) asks for it.
    window.performCommand("refresh:");
    QMessageBox *ask = sheetTitled(window, "Refresh and Revert Changes?");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->informativeText(),
              "Refreshing Quillon's data will revert all unsaved changes. Are you sure that you want to refresh?");
    buttonTitled(ask, "Cancel")->click();
    EXPECT_EQ(window.syncList().size(), 1);
    EXPECT_TRUE(window.undoStack()->canUndo());

    window.performCommand("refresh:");
    ask = sheetTitled(window, "Refresh and Revert Changes?");
    ASSERT_TRUE(ask);
    buttonTitled(ask, "Refresh")->click();
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_TRUE(window.applyButton()->isHidden());
}

// After an Apply nothing stays selected in the list the edits were made in: the rows chosen
// are done with, and a Delete pressed next finds nothing to take.
TEST(EditQueue, AfterAnApplyNoRowStaysSelected)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "older", [](QByteArray &plist) {
        plist.replace("<string>2.0</string>", "<string>1.6</string>");
        plist.replace("<key>Interface</key>", "<key>RestartSeconds</key><real>0.3</real><key>Interface</key>");
    }));
    const QString personal = sim.device("older") + "/personal/HomeDomain/Library/";
    ASSERT_TRUE(makeDatabase(personal + "Notes/notes.db",
                             "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                             "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '5');"
                             "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT, contains_cjk INTEGER, "
                             "modification_date INTEGER, author TEXT, content_type INTEGER);"
                             "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
                             "CREATE TABLE NoteChanges (record INTEGER, type INTEGER);"
                             "INSERT INTO Note VALUES (1, 'One', 'o', 0, 1, '', 0), (2, 'Two', 't', 0, 2, '', 0), "
                             "(3, 'Three', 'h', 0, 3, '', 0);"
                             "INSERT INTO note_bodies VALUES (1, 'one'), (2, 'two'), (3, 'three');"));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive"));
    NotesDataController *notes = window.notesDataController();
    ASSERT_TRUE(notes);
    ASSERT_TRUE(window.selectSourceListMode(QStringLiteral("NOTES")));
    auto *table = window.findChild<QAbstractItemView *>(QStringLiteral("noteList"));
    ASSERT_TRUE(table);
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 3 && window.attachedSheets().isEmpty(); },
                          kLiveDeviceWaitMs));

    // A note deleted, and the others chosen while the edit waits.
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(notes->getSelectedNotes().size(), 1);
    window.deleteNotes(notes->getSelectedNotes());
    ASSERT_EQ(table->model()->rowCount(), 2);
    table->selectAll();
    ASSERT_EQ(notes->getSelectedNotes().size(), 2);

    // The other lists' loads have ended.
    ASSERT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty(); }, kLiveDeviceWaitMs));
    // Notes alone need no restart: the apply starts at once.
    window.apply();
    ASSERT_TRUE(waitUntil([&] { return window.syncList().isEmpty() && !window.statusSheet()->isVisible(); },
                          kLiveDeviceWaitMs));
    EXPECT_EQ(sqlRows(personal + "Notes/notes.db", "SELECT COUNT(*) FROM Note"), QStringList{"2"});
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(notes->getSelectedItemsCount(), 0);
}
