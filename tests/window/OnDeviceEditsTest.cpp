// On-device edits through the window against simulated devices: a device of the current
// backup protocol refuses every edit before anything is queued; on an older phone a note made
// with New Note is written in the phone's own markup (hostile, NUL-holding and long texts read
// back as typed), Apply says how it went and leaves no progress bar; notes a drop makes while
// Apply runs queue behind it; a phone that leaves, or another in its place, before the restore
// gets nothing; a quit waits for Apply.

#include "ToolbarItems.h"
#include "shell/DeviceTempFolder.h"
#include "LiveQuillon.h"
#include "NoteStoreEncoder.h"
#include "SqlDatabase.h"
#include "TypedNote.h"

#include "device/MobileDeviceFramework.h"
#include "personal/NotesDataController.h"
#include "shell/Defaults.h"
#include "personal/ui/NotesListView.h"
#include "window/ErrorSheet.h"
#include "window/FRDragTableView.h"
#include "window/FRInfoPanel.h"
#include "window/FRWebView.h"
#include "window/NoteEditSheet.h"
#include "window/NoteMarkup.h"
#include "window/TransferStatusSheet.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>
#include <QUrl>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

const QString kNotesOnDevice = QStringLiteral("/personal/HomeDomain/Library/Notes/notes.db");

QByteArray database(const QString &sql, const std::function<void(sqlite3 *)> &more = {})
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db"));
    if (!writeSqlDatabase(path, sql))
        return {};
    if (more) {
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        more(db);
        sqlite3_close(db);
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A newer phone's note store with one note.
QByteArray noteStore()
{
    return database(
        QStringLiteral(
            "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZFOLDERTYPE INTEGER,"
            " ZFOLDER INTEGER, ZMODIFICATIONDATE1 REAL, ZTITLE1 TEXT, ZNOTEDATA INTEGER,"
            " ZIDENTIFIER TEXT, ZTITLE TEXT, ZURLSTRING TEXT, ZFILENAME TEXT, ZMEDIA INTEGER,"
            " ZWIDTH INTEGER);"
            "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZDATA BLOB);"
            "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZFOLDERTYPE) VALUES (1, 0);"
            "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZFOLDER, ZMODIFICATIONDATE1, ZTITLE1,"
            " ZNOTEDATA) VALUES (10, 1, 700000000, 'Packing list', 110);"),
        [](sqlite3 *db) {
            const QByteArray body =
                NoteStoreEncoder::body(QStringLiteral("Packing list\nsocks, tent"));
            sqlite3_stmt *insert = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO ZICNOTEDATA VALUES (110, ?)", -1, &insert, nullptr);
            sqlite3_bind_blob(insert, 1, body.constData(), int(body.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_finalize(insert);
        });
}

FRInfoPanel *panel(const QWidget &window, const QString &title)
{
    for (FRInfoPanel *p : window.findChildren<FRInfoPanel *>())
        if (p->isVisible() && p->title() == title)
            return p;
    return nullptr;
}

QStringList queue(const FRWindow &window)
{
    QStringList out;
    for (const SyncEntry &entry : window.syncList().entries())
        out << QStringLiteral("%1 %2").arg(entry.itemKey(),
                                           entry.note ? entry.note->noteTitle() : QString());
    return out;
}

// The program's window with its notes list, as the main interface builds it, and the device
// chosen in it: no archive, Notes mode, the notes shown.
struct NotesOnDevice {
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    NotesDataController notes{q.controller.get()};
    FRDragTableView *table = window.findChild<FRDragTableView *>(QStringLiteral("noteList"));
    const QScopeGuard<std::function<void()>> unset{[this] { window.setNotesController(nullptr); }};

    NotesOnDevice()
    {
        notes.setWindow(&window);
        window.setNotesController(&notes);
        new NotesListView(&notes, table);
    }

    // What the window shows: its notes, and the titles of sheets still up.
    QString state() const
    {
        QStringList sheets;
        for (QWidget *sheet : window.attachedSheets())
            sheets << (qobject_cast<QMessageBox *>(sheet)
                           ? qobject_cast<QMessageBox *>(sheet)->text()
                           : QString::fromLatin1(sheet->metaObject()->className()));
        QStringList panels;
        for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
            if (panel->isVisible())
                panels << panel->title();
        return shown().join(", ") + " / sheets: " + sheets.join(", ") + " / panels: " + panels.join(", ");
    }
    QStringList shown() const
    {
        QStringList titles;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            titles << table->model()->index(row, 1).data().toString();
        return titles;
    }
    bool connectAndShow(int notesCount)
    {
        if (!answerArchiveQuestion(window, QStringLiteral("Don't Archive")))
            return false;
        return window.selectSourceListMode(QStringLiteral("NOTES")) &&
               waitUntil(
                   [&] {
                       return shown().size() == notesCount && window.attachedSheets().isEmpty();
                   },
                   kLiveDeviceWaitMs);
    }
    // A drag of `data` entering the notes table: whether the table would take it.
    bool dragTaken(QMimeData *data)
    {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &enter);
        return enter.isAccepted();
    }
};

// An older phone (older backup protocol, notes database of client version 5) with the
// fixture's notes.
bool attachOlderPhone(SimDevices &sim, const QString &name, const QByteArray &faults = {})
{
    const QByteArray notes = database(fixtureText(QStringLiteral("devicedata/notes-5.sql")));
    QMap<QString, QByteArray> personal{
        {QStringLiteral("HomeDomain/Library/Notes/notes.db"), notes}};
    const bool attached = sim.attach(
        QStringLiteral("usb-phone"), name,
        [&](QByteArray &plist) {
            plist.replace("<string>2.0</string>", "<string>1.6</string>");
            plist.replace("00008020-usb-phone", "00008020-" + name.toUtf8());
        },
        personal);
    if (attached && !faults.isEmpty()) {
        QFile file(sim.device(name) + QStringLiteral("/faults.plist"));
        return file.open(QIODevice::WriteOnly) && file.write(faults) == faults.size();
    }
    return attached;
}

NoteEditSheet *openEditor(FRWindow &window, const QString &identifier)
{
    // The toolbar is brought up to date after the list shows, as a person sees the button
    // come and turn on a moment later: on a loaded machine that moment can follow the rows.
    QAction *item = nullptr;
    if (!waitUntil([&] { return (item = toolbarItem(window, identifier)) && item->isEnabled(); }, kLiveDeviceWaitMs))
        return nullptr;
    item->trigger();
    return qobject_cast<NoteEditSheet *>(window.noteEditor());
}

QString textOf(const QString &markup)
{
    QTextDocument document;
    NoteMarkup::setMarkup(document, markup);
    return document.toPlainText();
}

// The body the phone's notes database holds for the note titled `title`, every byte of it
// (a NUL included).
QString storedBody(const QString &path, const QString &title)
{
    sqlite3 *db = nullptr;
    QString body;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *select = nullptr;
        const QByteArray utf8 = title.toUtf8();
        if (sqlite3_prepare_v2(db, "SELECT data FROM note_bodies, Note WHERE note_id = Note.ROWID AND title = ?", -1,
                               &select, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(select, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(select) == SQLITE_ROW) {
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(select, 0));
            body = QString::fromUtf8(bytes, sqlite3_column_bytes(select, 0));
        }
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return body;
}

} // namespace

TEST(OnDeviceEdits, ACurrentProtocolDeviceRefusesEditsBeforeAnythingIsQueued)
{
    NotesOnDevice d;
    FRWindow &window = d.window;
    ASSERT_TRUE(d.sim.attach(
        QStringLiteral("usb-phone"), QStringLiteral("newer"), {},
        {{QStringLiteral("AppDomainGroup-group.com.apple.notes/NoteStore.sqlite"), noteStore()}}));
    ASSERT_TRUE(d.connectAndShow(1)) << d.state().toStdString();
    d.table->selectRow(0);
    ASSERT_EQ(d.notes.getSelectedItemsCount(), 1);

    // Known at connection, before any apply: every edit command is off, New Note and Edit
    // are in the toolbar but disabled.
    EXPECT_TRUE(window.editsRefused());
    for (const char *command : {"trash:", "editButton:", "newNoteButton:", "upload:"})
        EXPECT_FALSE(window.validateSelector(QString::fromLatin1(command))) << command;
    ASSERT_TRUE(toolbarItem(window, "New Note Item Identifier"));
    EXPECT_FALSE(toolbarItem(window, "New Note Item Identifier")->isEnabled());
    EXPECT_FALSE(toolbarItem(window, "Edit Item Identifier")->isEnabled());

    // Delete, a drop on the list, a file on the program's icon: nothing is queued, no Apply.
    window.performCommand(QStringLiteral("trash:"));
    auto *text = new QMimeData;
    text->setText(QStringLiteral("a new note"));
    EXPECT_FALSE(d.dragTaken(text));
    delete text;
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("todo.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("milk\n");
    file.close();
    EXPECT_FALSE(window.filesDroppedOnDock({file.fileName()}));
    ASSERT_TRUE(waitUntil([&] { return window.errorSheet()->attachedSheet() != nullptr; }));
    EXPECT_EQ(window.errorSheet()->attachedSheet()->text(), "Can't Apply Changes");
    window.errorSheet()->endAttachedSheet();
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_TRUE(window.applyButton()->isHidden());

    // A double-click says why the note is not opened for editing.
    d.notes.notesDoubleClick();
    EXPECT_EQ(window.noteEditor(), nullptr);
    ASSERT_TRUE(waitUntil([&] {
        QMessageBox *sheet = window.errorSheet()->attachedSheet();
        return sheet && sheet->text() == "Can't Edit Note";
    }));
    window.errorSheet()->endAttachedSheet();
    ASSERT_TRUE(waitUntil([&] { return !window.running() && window.attachedSheets().isEmpty(); },
                          kLiveDeviceWaitMs));

    // Another device, of the older protocol: the refusal goes with the device it was for.
    ASSERT_TRUE(d.sim.detach(QStringLiteral("newer")));
    ASSERT_TRUE(attachOlderPhone(d.sim, QStringLiteral("older")));
    ASSERT_TRUE(d.connectAndShow(3)) << d.state().toStdString();
    EXPECT_FALSE(window.editsRefused());
    d.table->selectRow(0);
    EXPECT_TRUE(window.validateSelector(QStringLiteral("trash:")));
    EXPECT_TRUE(toolbarItem(window, "New Note Item Identifier")->isEnabled());
    window.performCommand(QStringLiteral("trash:"));
    EXPECT_EQ(window.syncList().size(), 1);
    EXPECT_FALSE(window.applyButton()->isHidden());
    // Here a file on the program's icon becomes a note, as on the list.
    QSignalSpy imported(&window, &FRWindow::notesImported);
    EXPECT_TRUE(window.filesDroppedOnDock({file.fileName()}));
    ASSERT_TRUE(waitUntil([&] { return !imported.isEmpty(); }, kLiveDeviceWaitMs));
    EXPECT_EQ(window.syncList().size(), 2);
    EXPECT_TRUE(d.shown().contains(QStringLiteral("todo")));
}

TEST(OnDeviceEdits, ANewNoteIsWrittenInThePhonesMarkupAndApplySaysHowItWent)
{
    NotesOnDevice d;
    FRWindow &window = d.window;
    ASSERT_TRUE(attachOlderPhone(d.sim, QStringLiteral("older")));
    ASSERT_TRUE(d.connectAndShow(3)) << d.state().toStdString();
    const QString onDevice = d.sim.device(QStringLiteral("older")) + kNotesOnDevice;
    const QString phonesBread =
        sqlRows(onDevice, QStringLiteral("SELECT data FROM note_bodies WHERE note_id=1")).value(0);

    // New Note, typed as a person types it: bold, a list, a link.
    NoteEditSheet *sheet = openEditor(window, QStringLiteral("New Note Item Identifier"));
    ASSERT_TRUE(sheet);
    sheet->editSheetTitle->setText(QStringLiteral("Bread again"));
    typeBreadNote(sheet->editSheetWeb->document());
    sheet->okButton->click();

    // More, with text that tries every escape, a NUL, and a hundred kilobytes.
    QString big;
    while (big.size() < 100 * 1024)
        big += QStringLiteral("line %1 <tag> & more\n").arg(big.size());
    const QList<QPair<QString, QString>> hostile{
        {QStringLiteral("Hostile"),
         QStringLiteral("1 < 2 & \"3\" > 0  spaced\tand \u05E9\u05DC\u05D5\u05DD \U0001F370 </div>")},
        {QStringLiteral("Nul"), QStringLiteral("before") + QChar(0) + QStringLiteral("after")},
        {QStringLiteral("Long"), big},
    };
    for (const auto &[title, text] : hostile) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sheet = openEditor(window, QStringLiteral("New Note Item Identifier"));
        ASSERT_TRUE(sheet);
        sheet->editSheetTitle->setText(title);
        QTextCursor(sheet->editSheetWeb->document()).insertText(text);
        sheet->okButton->click();
    }
    ASSERT_EQ(queue(window), (QStringList{"NoteToAdd Bread again", "NoteToAdd Hostile", "NoteToAdd Nul",
                                          "NoteToAdd Long"}));

    window.applyButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return panel(window, "Changes applied") != nullptr; }, kLiveDeviceWaitMs));
    EXPECT_FALSE(window.statusSheet()->isVisible());
    EXPECT_TRUE(window.backupProgress()->isHidden());
    EXPECT_FALSE(window.backupProgressTimerRunning());
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_TRUE(window.applyButton()->isHidden());
    panel(window, "Changes applied")->button(1)->click();

    EXPECT_EQ(sqlRows(onDevice, "PRAGMA integrity_check"), QStringList{"ok"});
    EXPECT_EQ(sqlRows(onDevice,
                      "SELECT data FROM note_bodies, Note WHERE note_id = Note.ROWID AND title = "
                      "'Bread again'"),
              QStringList{phonesBread});
    // Listed on the phone by its text after the first line, never by markup.
    EXPECT_EQ(sqlRows(onDevice, "SELECT summary FROM Note WHERE title = 'Bread again'"),
              QStringList{"Buy flour and yeast\n500 g flour\n7 g yeast\nMethod o"});
    for (const auto &[title, text] : hostile) {
        const QString body = storedBody(onDevice, title);
        EXPECT_EQ(textOf(body), text) << qPrintable(title);
        EXPECT_FALSE(body.contains(QLatin1String("<html"))) << qPrintable(title);
    }

    // Read back from the phone: the same notes with the same text.
    window.performCommand(QStringLiteral("refresh:"));
    ASSERT_TRUE(
        waitUntil([&] { return d.shown().size() == 7 && d.notes.hasData(); }, kLiveDeviceWaitMs));
    int readBack = 0;
    for (const FRNoteInfoPtr &note : d.notes.displayedNotes())
        for (const auto &[title, text] : hostile)
            if (note->noteTitle() == title) {
                EXPECT_EQ(textOf(note->rawNoteBody()), text) << qPrintable(title);
                ++readBack;
            }
    EXPECT_EQ(readBack, hostile.size());
}

namespace {

// The device waits before each file it sends, so a fetch lasts long enough to act in.
const QByteArray kSlowFetch =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Backup</key>"
    "<dict><key>FileDelayMilliseconds</key><integer>150</integer></dict></dict></plist>";

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The older phone shown, then slow to send its files, so an apply lasts long enough to act in.
bool olderPhoneWithSlowFetch(NotesOnDevice &d)
{
    return attachOlderPhone(d.sim, QStringLiteral("older")) && d.connectAndShow(3) &&
           writeFile(d.sim.device(QStringLiteral("older")) + QStringLiteral("/faults.plist"),
                     kSlowFetch);
}

bool selectNote(NotesOnDevice &d, const QString &title)
{
    const int row = int(d.shown().indexOf(title));
    if (row < 0)
        return false;
    d.table->selectionModel()->select(d.table->model()->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect |
                                          QItemSelectionModel::Rows);
    return d.notes.getSelectedItemsCount() == 1;
}

} // namespace

TEST(OnDeviceEdits, NotesADropMakesWhileApplyRunsQueueBehindItAndUndoWaits)
{
    NotesOnDevice d;
    FRWindow &window = d.window;
    const QString device = d.sim.device(QStringLiteral("older"));
    ASSERT_TRUE(olderPhoneWithSlowFetch(d)) << d.state().toStdString();

    // While the notes load, a drag over the list shows no highlight: the drop would be refused.
    const auto textDrag = [] {
        auto *data = new QMimeData;
        data->setText(QStringLiteral("a note"));
        return std::unique_ptr<QMimeData>(data);
    };
    window.performCommand(QStringLiteral("refresh:"));
    ASSERT_TRUE(d.notes.loadRunning());
    EXPECT_FALSE(d.dragTaken(textDrag().get()));
    ASSERT_TRUE(waitUntil([&] { return !d.notes.loadRunning() && d.shown().size() == 3; },
                          kLiveDeviceWaitMs));
    EXPECT_TRUE(d.dragTaken(textDrag().get()));
    QDragLeaveEvent leave;
    QApplication::sendEvent(d.table->viewport(), &leave);

    // A word-processor file whose reader holds on until the test lets it go.
    QTemporaryDir dir;
    const QString release = dir.filePath(QStringLiteral("release"));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("catdoc")),
                          "#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(release) +
                              "' ]; do sleep 0.02; done\necho 'Dear reader,'\n"));
    QFile::setPermissions(dir.filePath(QStringLiteral("catdoc")),
                          QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ':' + path);
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("Letter.doc")), "a letter"));
    auto *files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("Letter.doc")))});
    ASSERT_TRUE(d.dragTaken(files));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(d.table->viewport(), &drop);
    delete files;
    ASSERT_TRUE(drop.isAccepted());

    // A deletion queued, then applied while the drop's reader still works.
    ASSERT_TRUE(selectNote(d, QStringLiteral("Sums")));
    window.performCommand(QStringLiteral("trash:"));
    ASSERT_EQ(queue(window), QStringList{"NoteToDelete Sums"});
    window.applyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window.applying(); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(writeFile(release, ""));
    ASSERT_TRUE(waitUntil([&] { return window.syncList().size() == 2; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(window.applying()) << "the drop's note came after the apply: nothing was tried";
    EXPECT_EQ(queue(window), (QStringList{"NoteToDelete Sums", "NoteToAdd Letter"}));

    // Undo while the apply runs: neither the menu nor its key takes anything out.
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    for (QAction *action : window.findChildren<QAction *>())
        if (action->text().remove(QLatin1Char('&')) == QLatin1String("Undo"))
            action->trigger();
    EXPECT_EQ(queue(window), (QStringList{"NoteToDelete Sums", "NoteToAdd Letter"}));

    // The apply takes out what it applied; the drop's note stays queued for the next one.
    ASSERT_TRUE(
        waitUntil([&] { return panel(window, "Changes applied") != nullptr; }, kLiveDeviceWaitMs));
    panel(window, "Changes applied")->button(1)->click();
    EXPECT_EQ(queue(window), QStringList{"NoteToAdd Letter"});
    EXPECT_FALSE(window.applyButton()->isHidden());
    EXPECT_TRUE(d.shown().contains(QStringLiteral("Letter")));
    const QString onDevice = device + kNotesOnDevice;
    EXPECT_EQ(sqlRows(onDevice, "SELECT title FROM Note ORDER BY title"),
              (QStringList{"Bread", "Packing"}));
}

// The phone leaves once the entries have run, at the first database the restore offers it:
// its databases stay as they were, the window says the Apply failed and keeps the edit, and
// the same Apply works once the phone is back.
TEST(OnDeviceEdits, APhoneThatLeavesAfterTheEntriesRanKeepsItsDatabasesAndTheEdit)
{
    NotesOnDevice d;
    FRWindow &window = d.window;
    const QString device = d.sim.device(QStringLiteral("older"));
    ASSERT_TRUE(attachOlderPhone(
        d.sim, QStringLiteral("older"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Backup</key>"
        "<dict><key>UnplugAfterRestoredFiles</key><integer>0</integer></dict></dict></plist>"));
    ASSERT_TRUE(d.connectAndShow(3)) << d.state().toStdString();
    const QString onDevice = device + kNotesOnDevice;
    QFile before(onDevice);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray original = before.readAll();
    before.close();

    ASSERT_TRUE(selectNote(d, QStringLiteral("Sums")));
    window.performCommand(QStringLiteral("trash:"));
    ASSERT_EQ(queue(window), QStringList{"NoteToDelete Sums"});
    window.applyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window.applying(); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return !window.applying() && !d.q.controller->connectedStatus(); },
                          kLiveDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return panel(window, "Operation Failed") != nullptr; }, kLiveDeviceWaitMs))
        << d.state().toStdString();
    EXPECT_EQ(panel(window, "Changes applied"), nullptr);
    panel(window, "Operation Failed")->button(1)->click();
    EXPECT_EQ(queue(window), QStringList{"NoteToDelete Sums"});
    QFile after(onDevice);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), original);
    after.close();
    EXPECT_FALSE(QFileInfo::exists(onDevice + ".restoring"));

    // Back again (the fault gone): the edit still queued goes over.
    ASSERT_TRUE(QFile::remove(device + QStringLiteral("/faults.plist")));
    ASSERT_TRUE(waitUntil([&] { return d.q.controller->connectedStatus() && window.attachedSheets().isEmpty(); },
                          kLiveDeviceWaitMs))
        << d.state().toStdString();
    ASSERT_EQ(queue(window), QStringList{"NoteToDelete Sums"});
    window.applyButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return panel(window, "Changes applied") != nullptr; }, kLiveDeviceWaitMs))
        << d.state().toStdString();
    panel(window, "Changes applied")->button(1)->click();
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_EQ(sqlRows(onDevice, "PRAGMA integrity_check"), QStringList{"ok"});
    EXPECT_EQ(sqlRows(onDevice, "SELECT title FROM Note ORDER BY title"),
              (QStringList{"Bread", "Packing"}));
}

namespace {

// Waits for `condition` on the main thread without letting the program hear of anything:
// no event is handled, no device callback runs.
bool holdingTheWindowUntil(const std::function<bool()> &condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > kLiveDeviceWaitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The phone leaves once its databases have come, and before the restore either another phone
// takes its place or the same phone comes back on a new connection. The window hears of it
// before the end of the entries reaches it (the test holds the main thread meanwhile and runs
// the device callbacks and the controller's hand-overs itself), so a phone is connected when
// the restore would begin: it gets nothing. The queued edit stays for the same phone, whose
// next Apply takes it; another phone gets neither the databases nor the edit.
TEST(OnDeviceEdits, APhoneInThePlaceOfTheOneFetchedFromBeforeTheRestoreGetsNothing)
{
    for (const bool samePhone : {false, true}) {
        SCOPED_TRACE(samePhone ? "the same phone back" : "another phone");
        NotesOnDevice d;
        FRWindow &window = d.window;
        AppController &app = *d.q.controller;
        const QString first = d.sim.device(QStringLiteral("older"));
        ASSERT_TRUE(olderPhoneWithSlowFetch(d)) << d.state().toStdString();
        ASSERT_TRUE(selectNote(d, QStringLiteral("Sums")));
        window.performCommand(QStringLiteral("trash:"));
        ASSERT_EQ(queue(window), QStringList{"NoteToDelete Sums"});
        const QByteArray firstNotes = fileBytes(first + kNotesOnDevice);
        // The Apply's own copy of what its fetch brought: a list's load puts copies of the
        // phone's databases beside the fetch's too, which do not say that the fetch has ended.
        const QString copy = DeviceTempFolder::path() + QStringLiteral("apply/notes.db");
        QFile::remove(copy);

        window.applyButton()->click();
        ASSERT_TRUE(window.applying());
        const int instance = app.deviceInstance();
        // The fetch ends on its own thread; the Apply copies what it brought once it has seen
        // the phone still the one it fetched from.
        ASSERT_TRUE(holdingTheWindowUntil([&] { return QFileInfo::exists(copy); }));
        const auto runDeviceEvents = [&] {
            AMDRunLoopSourcePerform();
            QCoreApplication::sendPostedEvents(app.mainContext(), QEvent::MetaCall);
        };
        ASSERT_TRUE(writeFile(first + QStringLiteral("/away"), ""));
        ASSERT_TRUE(holdingTheWindowUntil([&] {
            runDeviceEvents();
            return app.deviceInstance() != instance && !app.connectedStatus();
        }));
        QString next = first;
        if (samePhone) {
            ASSERT_TRUE(QFile::remove(first + QStringLiteral("/away")));
        } else {
            ASSERT_TRUE(attachOlderPhone(d.sim, QStringLiteral("second")));
            next = d.sim.device(QStringLiteral("second"));
        }
        const QByteArray nextNotes = fileBytes(next + kNotesOnDevice);
        ASSERT_FALSE(nextNotes.isEmpty());
        const QString nextID = samePhone ? QStringLiteral("00008020-older") : QStringLiteral("00008020-second");
        ASSERT_TRUE(holdingTheWindowUntil([&] {
            runDeviceEvents();
            return app.deviceConnected() && app.connectedDeviceID() == nextID;
        })) << app.connectedDeviceID().toStdString();

        ASSERT_TRUE(waitUntil([&] { return !window.applying(); }, kLiveDeviceWaitMs));
        // Another phone is new here: its archive question may come before the Apply's report,
        // which then waits behind it.
        ASSERT_TRUE(waitUntil([&] {
            if (auto *asked = qobject_cast<QMessageBox *>(window.archiveQuestion()); asked && asked->isVisible())
                for (QAbstractButton *button : asked->buttons())
                    if (button->text() == QLatin1String("Don't Archive"))
                        button->click();
            return panel(window, "Operation Failed") != nullptr;
        }, kLiveDeviceWaitMs))
            << d.state().toStdString();
        EXPECT_EQ(panel(window, "Changes applied"), nullptr);
        panel(window, "Operation Failed")->button(1)->click();
        EXPECT_EQ(fileBytes(next + kNotesOnDevice), nextNotes);
        EXPECT_EQ(fileBytes(first + kNotesOnDevice), firstNotes);

        if (!samePhone) {
            // The edit named a note of the first phone: it is not kept for the second, which
            // the window now shows as the new device it is.
            ASSERT_TRUE(d.connectAndShow(3)) << d.state().toStdString();
            EXPECT_TRUE(window.syncList().isEmpty());
            EXPECT_TRUE(window.applyButton()->isHidden());
            EXPECT_EQ(fileBytes(next + kNotesOnDevice), nextNotes);
            continue;
        }
        // Back on its new connection, the phone takes the edit still queued.
        ASSERT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty() && !window.applyButton()->isHidden(); },
                              kLiveDeviceWaitMs))
            << d.state().toStdString();
        ASSERT_EQ(queue(window), QStringList{"NoteToDelete Sums"});
        window.applyButton()->click();
        ASSERT_TRUE(waitUntil([&] { return panel(window, "Changes applied") != nullptr; }, kLiveDeviceWaitMs))
            << d.state().toStdString();
        panel(window, "Changes applied")->button(1)->click();
        EXPECT_TRUE(window.syncList().isEmpty());
        EXPECT_EQ(sqlRows(first + kNotesOnDevice, "PRAGMA integrity_check"), QStringList{"ok"});
        EXPECT_EQ(sqlRows(first + kNotesOnDevice, "SELECT title FROM Note ORDER BY title"),
                  (QStringList{"Bread", "Packing"}));
    }
}

TEST(OnDeviceEdits, AQuitWaitsForTheApplyThatRuns)
{
    NotesOnDevice d;
    FRWindow &window = d.window;
    const QString device = d.sim.device(QStringLiteral("older"));
    ASSERT_TRUE(olderPhoneWithSlowFetch(d)) << d.state().toStdString();
    ASSERT_TRUE(selectNote(d, QStringLiteral("Packing"))) << d.state().toStdString();
    window.performCommand(QStringLiteral("trash:"));
    window.applyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window.applying(); }, kLiveDeviceWaitMs));

    // Quit while it runs: nothing is asked, the window stays until the device has the edit.
    window.performCommand(QStringLiteral("performClose:"));
    EXPECT_TRUE(window.isVisible());
    for (QWidget *sheet : window.attachedSheets())
        EXPECT_EQ(qobject_cast<QMessageBox *>(sheet), nullptr)
            << qobject_cast<QMessageBox *>(sheet)->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }, kLiveDeviceWaitMs));
    EXPECT_FALSE(window.applying());
    const QString onDevice = device + kNotesOnDevice;
    EXPECT_EQ(sqlRows(onDevice, "SELECT title FROM Note ORDER BY title"),
              (QStringList{"Bread", "Sums"}));
    EXPECT_EQ(sqlRows(onDevice, "PRAGMA integrity_check"), QStringList{"ok"});
}
