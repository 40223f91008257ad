// The call-history and voicemail archive windows over a real archive (list, delete with undo,
// copy, save), and all three backup windows loading a generated backup on disk through
// their own road: a device that is archived gets the backup's new items in its archive, and
// a backup chosen with Option held starts that archive.

#include "ArchiveFileMenu.h"
#include "ArchiveRig.h"
#include "SqlDatabase.h"
#include "AudioFixtures.h"
#include "BackupGenerator.h"
#include "RecordingTransferWindow.h"
#include "../window/LiveQuillon.h"
#include "../window/Screenshot.h"

#include "archive/ArchiveDB.h"
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveSql.h"
#include "archive/QNArchive.h"
#include "archive/ui/ArchiveWindow.h"
#include "archive/ui/CallsArchiveRole.h"
#include "archive/ui/MessagesArchiveRole.h"
#include "archive/ui/VoicemailArchiveRole.h"
#include "device/DownloadEngine.h"
#include "media/iTunesDataController.h"
#include "personal/CallDataController.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "window/FRTableView.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintDialog>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using Kind = ArchiveWindowLogic::Kind;

namespace {

const char *tableOf(Kind kind)
{
    return kind == Kind::Messages ? "message" : kind == Kind::Calls ? "call" : "voicemail";
}

std::unique_ptr<ArchiveListRole> roleFor(Kind kind, AppController *app)
{
    if (kind == Kind::Messages)
        return std::make_unique<MessagesArchiveRole>(app);
    if (kind == Kind::Calls)
        return std::make_unique<CallsArchiveRole>(app);
    return std::make_unique<VoicemailArchiveRole>(app, nullptr);
}

// Waits until the window's list has finished loading and shows `rows` rows.
bool shows(ArchiveWindow &window, int rows)
{
    return waitUntil([&] {
        return !window.role()->isLoading() && window.loadingCount() == 0 && window.role()->listRows() == rows;
    }, 10000);
}

// A backup of device "uid-gen" with three messages, two calls and two voicemails with
// their recordings, in a folder not named by the device (as a second backup of it would be).
// `strayRecordings` more recordings no voicemail names make its voicemail take longer to read,
// and `moreCalls` more calls its calls.
void writeBackup(int strayRecordings = 0, int moreCalls = 0)
{
    QDir().mkpath(Paths::backupFolder());
    BackupGen::Recipe recipe;
    recipe.deviceName = recipe.displayName = "Generated Phone";
    recipe.targetID = "uid-gen";
    const QString home = "HomeDomain";
    recipe.files = {
        {home, "Library/SMS/sms.db",
         sqlDatabaseBytes(fixtureText("devicedata/messages-40.sql")
                  + "INSERT INTO handle VALUES(1,'+15551234567');"
                    "INSERT INTO chat_handle_join VALUES(1,1);"
                    "INSERT INTO message VALUES(1,'Hello Ann','SMS',1,600000000,0,NULL,0,1);"
                    "INSERT INTO chat_message_join VALUES(1,1);"
                    "INSERT INTO message VALUES(2,'See you','SMS',1,600000100,1,NULL,0,1);"
                    "INSERT INTO chat_message_join VALUES(1,2);"
                    "INSERT INTO message VALUES(3,'Bye','SMS',1,600000200,0,NULL,0,1);"
                    "INSERT INTO chat_message_join VALUES(1,3);"),
         3},
        {home, "Library/CallHistory/call_history.db",
         sqlDatabaseBytes("CREATE TABLE call (ROWID INTEGER PRIMARY KEY, address TEXT, date INTEGER, duration INTEGER, "
                  "flags INTEGER);"
                  "INSERT INTO call VALUES(1,'+15551234567',1600000000,60,1);"
                  "INSERT INTO call VALUES(2,'+15557654321',1600000300,5,0);"
                  + (moreCalls > 0 ? QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n "
                                                    "WHERE i < %1) INSERT INTO call SELECT i, '+1555' || i, "
                                                    "1600000000 + i, 1, 0 FROM n;")
                                         .arg(moreCalls + 2)
                                   : QString())),
         3},
        {home, "Library/Voicemail/voicemail.db",
         sqlDatabaseBytes("CREATE TABLE voicemail (ROWID INTEGER PRIMARY KEY, date INTEGER, sender TEXT, duration INTEGER, "
                  "flags INTEGER);"
                  "INSERT INTO voicemail VALUES(1,1600000000,'+15551234567',20,1);"
                  "INSERT INTO voicemail VALUES(2,1600000600,'+15557654321',30,0);"),
         3},
        {home, "Library/Voicemail/1.amr", "#!AMR one", 3},
        {home, "Library/Voicemail/2.amr", "#!AMR two", 3},
    };
    for (int i = 0; i < strayRecordings; ++i)
        recipe.files.append({home, QStringLiteral("Library/Voicemail/%1.amr").arg(100 + i), "#!AMR stray", 3});
    BackupGen::write(Paths::backupFolder() + "/uid-gen-20260301", recipe);
}

bool listed(AppController &app, const QString &uid)
{
    for (const QNArchivePtr &archive : app.devices)
        if (archive->uuid() == uid)
            return true;
    return false;
}

} // namespace

// Calls and voicemail of an archive: listed, deleted (as tombstones, or for good with Shift)
// and brought back by undo under their own row ids, voicemail with its recording.
TEST(CallAndVoicemailWindows, AnArchiveListsDeletesAndUndoes)
{
    for (const Kind kind : {Kind::Calls, Kind::Voicemail}) {
        SCOPED_TRACE(tableOf(kind));
        ArchiveRig rig;
        int error = 0;
        const ArchiveDBPtr db = rig.controller.getBackupDB("uid-calls", &error);
        ASSERT_TRUE(db) << error;
        ASSERT_EQ(ArchiveSchema::addPropsTable(db->handle(), "Caller"), 0);
        for (int i = 1; i <= 5; ++i) {
            rig.exec("uid-calls", QStringLiteral("INSERT INTO call (id, date, address, duration, flags, wa, provider, "
                                                 "name) VALUES (%1, %2, '+1555010%1', %1, 0, 0, '', 'Name %1')")
                                      .arg(i)
                                      .arg(1600000000 + i * 60));
            rig.exec("uid-calls", QStringLiteral("INSERT INTO voicemail (id, date, address, duration, flags, amr) "
                                                 "VALUES (%1, %2, '+1555020%1', %1, 0, X'2321414D52%1%1')")
                                      .arg(i)
                                      .arg(1600000000 + i * 60));
        }
        const QNArchivePtr archive = QNArchive::initWithUuid("uid-calls", {}, rig.folder());
        ASSERT_TRUE(archive);
        rig.controller.setDevicesOnMain({archive});

        ArchiveWindow window(&rig.controller, kind, false, roleFor(kind, &rig.controller));
        window.show();
        window.setupWindow();
        EXPECT_EQ(window.windowTitle(), kind == Kind::Calls ? "Call History Archive" : "Voicemail Archive");
        EXPECT_EQ(window.numDevices(), 1);
        ASSERT_TRUE(shows(window, 5));
        screenshot(&window, kind == Kind::Calls ? "archive-calls" : "archive-voicemail");
        EXPECT_FALSE(window.validateSelector("trash:"));
        EXPECT_TRUE(window.validateSelector("download:"));
        // Print reaches the print dialog, over the list's rows.
        window.printAction();
        auto *print = window.findChild<QPrintDialog *>(QStringLiteral("printDialog"));
        ASSERT_TRUE(print);
        print->reject();
        EXPECT_TRUE(waitUntil([&] { return !window.findChild<QPrintDialog *>(QStringLiteral("printDialog")); }));
        // File > Save as PDF... writes the archive's rows, its name at the foot of the page.
        const QString pdf = rig.home.path() + "/" + tableOf(kind) + ".pdf";
        ASSERT_TRUE(saveAsPDFFromFileMenu(window, pdf));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(pdf).size() > 0; }, 30000));
        const QString words = pdfWords(pdf);
        for (int i = 1; i <= 5; ++i)
            EXPECT_TRUE(words.contains(QStringLiteral("Name %1").arg(i)) || words.contains(QStringLiteral("+1555020%1").arg(i)))
                << i << qPrintable(words);
        EXPECT_TRUE(words.contains("Caller")) << qPrintable(words);

        const QString live = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE address != '---DELETED---'").arg(tableOf(kind));
        const QString all = QStringLiteral("SELECT COUNT(*) FROM %1").arg(tableOf(kind));
        window.role()->selectRows({0, 1});
        EXPECT_TRUE(window.validateSelector("trash:"));
        window.copy();
        EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 1) << qPrintable(QApplication::clipboard()->text());
        window.trash(Qt::NoModifier);
        EXPECT_EQ(window.findChild<QMessageBox *>(QStringLiteral("deleteQuestion")), nullptr);
        ASSERT_TRUE(waitUntil([&] { return window.undoStack()->count() == 1; }));
        EXPECT_EQ(rig.number("uid-calls", live), 3);
        EXPECT_EQ(rig.number("uid-calls", all), 5); // tombstones
        ASSERT_TRUE(shows(window, 3));

        window.role()->selectRows({0});
        window.trash(Qt::ShiftModifier);
        ASSERT_TRUE(waitUntil([&] { return window.undoStack()->count() == 2; }));
        EXPECT_EQ(rig.number("uid-calls", all), 4); // for good
        ASSERT_TRUE(shows(window, 2));

        window.undoStack()->undo();
        window.undoStack()->undo();
        EXPECT_TRUE(waitUntil([&] { return rig.number("uid-calls", live) == 5; }));
        EXPECT_EQ(rig.number("uid-calls", all), 5);
        EXPECT_EQ(rig.number("uid-calls", QStringLiteral("SELECT MAX(rowid) FROM %1").arg(tableOf(kind))), 5);
        if (kind == Kind::Voicemail) {
            // Each recording ("#!AMR" and one byte) came back with its voicemail.
            EXPECT_EQ(rig.number("uid-calls", "SELECT COUNT(*) FROM voicemail WHERE length(amr) = 6 AND "
                                              "hex(amr) = '2321414D52' || id || id"), 5);
        }
        ASSERT_TRUE(shows(window, 5));
        // Put back selected.
        EXPECT_EQ(window.role()->listSelected(), 2);

        if (kind == Kind::Calls) {
            window.role()->selectRows({0, 1, 2});
            const QString folder = rig.home.path() + "/saved";
            QDir().mkpath(folder);
            QString failure;
            const QStringList written = window.triggerSaveFile(folder, &failure);
            ASSERT_EQ(written.size(), 1) << qPrintable(failure);
            EXPECT_EQ(QFileInfo(written.first()).fileName(), "Call History.txt");
            EXPECT_EQ(readFile(written.first()).count('\n'), 2);
        }
    }
}

// A generated backup on disk, loaded by each backup window through its own road.
// Archived device: the load writes the backup's items into its archive. Not archived: only
// with Option held, which starts the archive under the backup's name.
TEST(CallAndVoicemailWindows, ABackupWindowLoadArchivesWhatTheDeviceKeeps)
{
    struct Case
    {
        Kind kind;
        bool archived;   // the device has an archive (switched on) before the load
        int expected;    // rows the archive holds afterwards
    };
    const Case cases[] = {
        {Kind::Messages, true, 3},  {Kind::Calls, true, 2},  {Kind::Voicemail, true, 2},
        {Kind::Messages, false, 3}, {Kind::Calls, false, 2}, {Kind::Voicemail, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 archived %2").arg(tableOf(c.kind)).arg(c.archived).toStdString());
        ArchiveRig rig;
        for (const char *key : {"SHOW_SMS", "SHOW_WA", "SHOW_FB1"})
            UserDefaults::standard().setBool(true, QString::fromLatin1(key));
        writeBackup();
        rig.controller.backups = DeviceBackup::allBackups(false);
        ASSERT_EQ(rig.controller.backups.size(), 1);
        if (c.archived) {
            int error = 0;
            const ArchiveDBPtr db = rig.controller.getBackupDB("uid-gen", &error);
            ASSERT_TRUE(db) << error;
            ASSERT_EQ(ArchiveSchema::addPropsTable(db->handle(), "Kept Phone"), 0);
            // Its owner answered "Archive".
            ASSERT_EQ(ArchiveSql::exec(db->handle(), "INSERT OR REPLACE INTO props (key, value) VALUES ('archive', 'YES')"), SQLITE_OK);
            const QNArchivePtr archive = QNArchive::initWithUuid("uid-gen", {}, rig.folder());
            ASSERT_TRUE(archive);
            rig.controller.setDevicesOnMain({archive});
        }

        ArchiveWindow window(&rig.controller, c.kind, true, roleFor(c.kind, &rig.controller));
        window.show();
        window.refreshIfNeeded(QString()); // the first call sets the window up and loads
        ASSERT_TRUE(window.listShown());
        ASSERT_TRUE(waitUntil([&] {
            return !window.role()->isLoading() && window.loadingCount() == 0 && window.role()->listRows() > 0;
        }, 10000));
        const QString count = QStringLiteral("SELECT COUNT(*) FROM %1").arg(tableOf(c.kind));
        screenshot(&window, QStringLiteral("backup-%1").arg(tableOf(c.kind)));
        if (c.archived) {
            EXPECT_EQ(rig.number("uid-gen", count), c.expected);
            EXPECT_EQ(rig.text("uid-gen", "SELECT value FROM props WHERE key='phonename'"), "Kept Phone");
        } else {
            EXPECT_FALSE(QFileInfo::exists(rig.dbPath("uid-gen"))) << "archived without Option";
            window.deviceSelectedWithModifiers(Qt::AltModifier);
            // Made and listed on a worker; the load, started from its answer, writes into it
            // only if it was listed first (the counts below).
            EXPECT_TRUE(waitUntil([&] { return listed(rig.controller, "uid-gen"); }));
            ASSERT_TRUE(waitUntil([&] {
                return !window.role()->isLoading() && window.loadingCount() == 0 && window.role()->listRows() > 0;
            }, 10000));
            EXPECT_EQ(rig.number("uid-gen", count), c.expected);
            EXPECT_EQ(rig.text("uid-gen", "SELECT value FROM props WHERE key='phonename'"), "Generated Phone");
        }
        // Loading it again adds nothing twice.
        window.deviceSelectedWithModifiers(Qt::AltModifier);
        ASSERT_TRUE(waitUntil([&] {
            return !window.role()->isLoading() && window.loadingCount() == 0 && window.role()->listRows() > 0;
        }, 10000));
        EXPECT_EQ(rig.number("uid-gen", count), c.expected);
    }
}

// A quit while a backup window's voicemail or calls load still reads the backup: the program
// destroys the archive windows and then the device controller right after the quit handler,
// so the load must be over when the handler returns. The backup's many recordings or calls
// keep the load busy well after the quit has begun.
TEST(CallAndVoicemailWindows, AQuitWaitsForABackupWindowsLoad)
{
    const struct
    {
        const char *name;
        Kind kind;
        int strayRecordings, moreCalls;
    } cases[] = {
        {"voicemail", Kind::Voicemail, 300, 0},
        {"calls", Kind::Calls, 0, 20000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SimDevices sim;
        writeBackup(c.strayRecordings, c.moreCalls);
        LiveQuillon q;
        q.controller->backups = DeviceBackup::allBackups(false);
        ASSERT_EQ(q.controller->backups.size(), 1);

        ArchiveWindow window(q.controller.get(), c.kind, true, roleFor(c.kind, q.controller.get()));
        const auto show = [&](ArchiveWindow *shown) {
            q.window->setBackupWindows(nullptr, c.kind == Kind::Calls ? shown : nullptr,
                                       c.kind == Kind::Voicemail ? shown : nullptr);
        };
        show(&window);
        window.show();
        window.refreshIfNeeded(QString()); // the first call sets the window up and loads
        // The calls list's listings do not use the controller: only its load counts here.
        const auto loading = [&] {
            const auto *calls = dynamic_cast<CallsArchiveRole *>(window.role());
            return calls ? calls->calls()->isLoading() : window.role()->isLoading();
        };
        ASSERT_TRUE(loading());
        q.window->appWillTerminate();
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(loading());

        // Without the wait, the load is let finish before its window goes.
        waitUntil([&] { return !loading(); }, 10000);
        show(nullptr);
    }
}

// Save in a voicemail archive window: the selected recordings go to the main window's export
// engine, which writes each as MPEG-4 audio into the chosen folder.
TEST(CallAndVoicemailWindows, VoicemailIsSavedByTheExportEngine)
{
    ArchiveRig rig;
    int error = 0;
    const ArchiveDBPtr db = rig.controller.getBackupDB("uid-vm", &error);
    ASSERT_TRUE(db) << error;
    ASSERT_EQ(ArchiveSchema::addPropsTable(db->handle(), "Caller"), 0);
    sqlite3 *raw = rig.openRaw("uid-vm");
    sqlite3_stmt *insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO voicemail (id, date, address, duration, flags, amr) VALUES "
                                      "(?, ?, ?, 1, 0, ?)", -1, &insert, nullptr), SQLITE_OK);
    const QByteArray speech = AudioFixtures::amrSpeech(50);
    for (int i = 1; i <= 3; ++i) {
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_int64(insert, 2, 1600000000 + i * 60);
        const QByteArray number = QByteArray("+155503000") + QByteArray::number(i);
        sqlite3_bind_text(insert, 3, number.constData(), int(number.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 4, speech.constData(), int(speech.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(raw);
    const QNArchivePtr archive = QNArchive::initWithUuid("uid-vm", {}, rig.folder());
    ASSERT_TRUE(archive);
    rig.controller.setDevicesOnMain({archive});

    RecordingTransferWindow transfers;
    DownloadEngine engine(rig.controller, transfers);
    ArchiveWindow window(&rig.controller, Kind::Voicemail, false, roleFor(Kind::Voicemail, &rig.controller));
    window.setFolderSave([&engine](const QList<DownloadItem> &items, const QString &folder) {
        return engine.downloadAndWait(items, folder, true);
    });
    window.setupWindow();
    ASSERT_TRUE(shows(window, 3));
    window.role()->selectRows({0, 2});
    const QString folder = rig.home.path() + "/voicemail";
    QDir().mkpath(folder);
    QString failure;
    const QStringList written = window.triggerSaveFile(folder, &failure);
    EXPECT_TRUE(failure.isEmpty()) << qPrintable(failure);
    ASSERT_EQ(written.size(), 2) << qPrintable(written.join(", "));
    for (const QString &path : written) {
        EXPECT_TRUE(path.endsWith(".m4a")) << qPrintable(path);
        EXPECT_GT(QFileInfo(path).size(), 0);
    }
    EXPECT_TRUE(transfers.errors().isEmpty());
}

// Another archive chosen in a call-history window: its list starts at the top, not where
// the last one was scrolled to.
TEST(CallAndVoicemailWindows, ACallsWindowShowsANewSourceFromItsTop)
{
    ArchiveRig rig;
    QList<QNArchivePtr> archives;
    for (const QString key : {"uid-one", "uid-two"}) {
        int error = 0;
        const ArchiveDBPtr db = rig.controller.getBackupDB(key, &error);
        ASSERT_TRUE(db) << error;
        ASSERT_EQ(ArchiveSchema::addPropsTable(db->handle(), key), 0);
        rig.exec(key, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
                      "INSERT INTO call (id, date, address, duration, flags, wa, provider, name) "
                      "SELECT i, 1600000000 + i * 60, '+1555010' || i, i, 0, 0, '', 'Name ' || i FROM n");
        archives << QNArchive::initWithUuid(key, {}, rig.folder());
        ASSERT_TRUE(archives.last());
    }
    rig.controller.setDevicesOnMain(archives);
    ArchiveWindow window(&rig.controller, Kind::Calls, false, roleFor(Kind::Calls, &rig.controller));
    window.resize(640, 320);
    window.show();
    window.setupWindow();
    ASSERT_TRUE(shows(window, 120));
    auto *list = static_cast<CallsArchiveRole *>(window.role())->list();
    list->scrollToBottom();
    ASSERT_GT(list->verticalScrollBar()->value(), 0);

    const int other = window.devicePopup()->currentIndex() == 0 ? 1 : 0;
    window.devicePopup()->setCurrentIndex(other);
    window.deviceSelected();
    ASSERT_TRUE(shows(window, 120));
    EXPECT_EQ(window.selectedArchive(), archives.at(other)->uuid());
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
}
