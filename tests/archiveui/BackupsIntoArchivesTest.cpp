// A plain and an encrypted backup of two devices on disk, walked as a user would: the three
// backup windows list both, the encrypted one opens with its password, each is chosen with
// Option held and goes into its device's archive; the archive windows then show the items,
// delete with undo and save a conversation; the manager renames, merges by a drag and removes.

#include "ArchiveRig.h"
#include "SqlDatabase.h"
#include "BackupGenerator.h"
#include "RecordingSheets.h"
#include "MainThreadLockCheck.h"
#include "../device/RecordingWindow.h"
#include "../window/Screenshot.h"

#include "archive/ArchiveSchema.h"
#include "archive/QNArchive.h"
#include "archive/ui/ArchiveManagerWindow.h"
#include "archive/ui/ArchiveWindow.h"
#include "archive/ui/CallsArchiveRole.h"
#include "archive/ui/MessagesArchiveRole.h"
#include "archive/ui/QNDevicesArrayController.h"
#include "archive/ui/VoicemailArchiveRole.h"
#include "backup/BackupCredentials.h"
#include "backup/ui/BackupPasswordSheet.h"
#include "device/KnownDeviceAnswers.h"
#include "messages/MessageExport.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shell/SystemFlags.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>

#include <memory>

using Kind = ArchiveWindowLogic::Kind;

namespace {

// A backup of `target` with three messages in two conversations (the first saying
// `greeting`), two calls and a voicemail with its recording; encrypted with `password` when
// one is given.
void writeDeviceBackup(const QString &folder, const QString &name, const QString &target, const QString &greeting,
                       const QString &password)
{
    BackupGen::Recipe recipe;
    recipe.deviceName = recipe.displayName = name;
    recipe.targetID = target;
    recipe.encrypted = !password.isEmpty();
    recipe.keybag.password = password;
    const QString home = QStringLiteral("HomeDomain");
    recipe.files = {
        {home, "Library/SMS/sms.db",
         sqlDatabaseBytes(fixtureText("devicedata/messages-40.sql")
                         + "INSERT INTO handle VALUES(1,'+15551234567');"
                           "INSERT INTO handle VALUES(2,'+15557654321');"
                           "INSERT INTO chat_handle_join VALUES(1,1);"
                           "INSERT INTO chat_handle_join VALUES(2,2);"
                           "INSERT INTO message VALUES(1,'" + greeting + "','SMS',1,600000000,0,NULL,0,1);"
                           "INSERT INTO chat_message_join VALUES(1,1);"
                           "INSERT INTO message VALUES(2,'See you','SMS',1,600000100,1,NULL,0,1);"
                           "INSERT INTO chat_message_join VALUES(1,2);"
                           "INSERT INTO message VALUES(3,'Hi Bob','iMessage',2,600000200,0,NULL,0,1);"
                           "INSERT INTO chat_message_join VALUES(2,3);"),
         3},
        {home, "Library/CallHistory/call_history.db",
         sqlDatabaseBytes("CREATE TABLE call (ROWID INTEGER PRIMARY KEY, address TEXT, date INTEGER, duration INTEGER, "
                         "flags INTEGER);"
                         "INSERT INTO call VALUES(1,'+15551234567',1600000000,60,1);"
                         "INSERT INTO call VALUES(2,'+15557654321',1600000300,5,0);"),
         3},
        {home, "Library/Voicemail/voicemail.db",
         sqlDatabaseBytes("CREATE TABLE voicemail (ROWID INTEGER PRIMARY KEY, date INTEGER, sender TEXT, duration INTEGER, "
                         "flags INTEGER);"
                         "INSERT INTO voicemail VALUES(1,1600000000,'+15551234567',20,1);"),
         3},
        {home, "Library/Voicemail/1.amr", "#!AMR one", 3},
    };
    BackupGen::write(Paths::backupFolder() + QLatin1Char('/') + folder, recipe);
}

// The main window as the device controller reaches it: the backup list changed, so the
// backup windows rebuild their popups.
struct BackupWindowsHub : RecordingWindow
{
    QList<ArchiveWindow *> backupWindows;
    void refreshBackupWindows() override
    {
        RecordingWindow::refreshBackupWindows();
        for (ArchiveWindow *window : backupWindows)
            window->refreshIfNeeded(QString());
    }
};

std::unique_ptr<ArchiveListRole> walkRoleFor(Kind kind, AppController *app)
{
    if (kind == Kind::Messages)
        return std::make_unique<MessagesArchiveRole>(app);
    if (kind == Kind::Calls)
        return std::make_unique<CallsArchiveRole>(app);
    return std::make_unique<VoicemailArchiveRole>(app, nullptr);
}

// A failure says what the window was still at: loading, or settled on other rows.
testing::AssertionResult walkSettled(ArchiveWindow &window, int rows)
{
    if (waitUntil([&] {
            return !window.role()->isLoading() && window.loadingCount() == 0 && window.role()->listRows() == rows;
        }, 15000))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "loading " << window.role()->isLoading() << ", loading count "
                                       << window.loadingCount() << ", rows " << window.role()->listRows()
                                       << " of " << rows << ", source " << qPrintable(window.selectedSourceKey());
}

const char *nameOf(Kind kind)
{
    return kind == Kind::Messages ? "messages" : kind == Kind::Calls ? "calls" : "voicemail";
}

} // namespace

TEST(BackupsIntoArchives, TwoBackupsOnDiskGoIntoArchivesThatTheArchiveWindowsAndTheManagerServe)
{
    ArchiveRig rig;
    for (const char *key : {"SHOW_SMS", "SHOW_WA", "SHOW_FB1"})
        UserDefaults::standard().setBool(true, QString::fromLatin1(key));
    HASDECRYPT = true;
    BackupCredentials::clear();
    QDir().mkpath(Paths::backupFolder());
    writeDeviceBackup("plain", "Plain Phone", "uid-plain", "Hello Ann", QString());
    writeDeviceBackup("locked", "Locked Phone", "uid-locked", "Hello again Ann", "hunter2");

    BackupWindowsHub hub;
    rig.controller.setWindow(&hub);
    rig.controller.observeBackupFolder();
    rig.controller.backups = DeviceBackup::allBackups(false);
    ASSERT_EQ(rig.controller.backups.size(), 2);

    QWidget mainWindow;
    BackupPasswordSheet sheet(&mainWindow, &rig.controller);
    std::vector<std::unique_ptr<ArchiveWindow>> backupWindows;
    for (const Kind kind : {Kind::Messages, Kind::Calls, Kind::Voicemail}) {
        backupWindows.push_back(std::make_unique<ArchiveWindow>(&rig.controller, kind, true, walkRoleFor(kind, &rig.controller)));
        backupWindows.back()->setPasswordSheet(&sheet);
        hub.backupWindows << backupWindows.back().get();
    }
    const auto entryOf = [](ArchiveWindow &window, const QString &name) {
        for (int i = 0; i < window.devicePopup()->count(); ++i)
            if (window.devicePopup()->itemText(i).startsWith(name))
                return i;
        return -1;
    };

    // Backups: each window lists both; the encrypted one shows its notice until its password.
    for (const auto &window : backupWindows) {
        SCOPED_TRACE(nameOf(window->kind()));
        window->show();
        window->refreshIfNeeded(QString());
        EXPECT_EQ(window->numDevices(), 2);
        ASSERT_GE(entryOf(*window, "Plain Phone"), 0);
        ASSERT_GE(entryOf(*window, "Locked Phone"), 0);
        EXPECT_TRUE(window->devicePopup()->itemText(entryOf(*window, "Locked Phone")).endsWith(QStringLiteral("\U0001F512")));
    }
    ArchiveWindow &messages = *backupWindows.front();
    messages.devicePopup()->setCurrentIndex(entryOf(messages, "Locked Phone"));
    messages.deviceSelected();
    ASSERT_FALSE(messages.listShown());
    screenshot(&messages, "walk-backup-encrypted");
    messages.setBackupPassword("hunter2", true);
    ASSERT_TRUE(waitUntil([&] { return messages.listShown(); }, 15000));
    ASSERT_TRUE(walkSettled(messages, 3));
    screenshot(&messages, "walk-backup-unlocked");

    // Each backup chosen with Option held goes into its device's archive.
    for (const auto &window : backupWindows) {
        SCOPED_TRACE(nameOf(window->kind()));
        const int rows = window->kind() == Kind::Messages ? 3 : window->kind() == Kind::Calls ? 2 : 1;
        for (const QString name : {"Plain Phone", "Locked Phone"}) {
            SCOPED_TRACE(name.toStdString());
            const int entry = entryOf(*window, name);
            ASSERT_GE(entry, 0);
            window->devicePopup()->setCurrentIndex(entry);
            window->deviceSelectedWithModifiers(Qt::AltModifier);
            ASSERT_TRUE(window->listShown());
            ASSERT_TRUE(walkSettled(*window, rows));
        }
        screenshot(window.get(), QStringLiteral("walk-backup-%1").arg(nameOf(window->kind())));
    }
    for (const QString key : {"uid-plain", "uid-locked"}) {
        EXPECT_EQ(rig.number(key, "SELECT COUNT(*) FROM message"), 3) << qPrintable(key);
        EXPECT_EQ(rig.number(key, "SELECT COUNT(*) FROM call"), 2) << qPrintable(key);
        EXPECT_EQ(rig.number(key, "SELECT COUNT(*) FROM voicemail"), 1) << qPrintable(key);
    }
    const auto archived = [&] {
        QStringList keys;
        for (const QNArchivePtr &archive : rig.controller.devices)
            keys << archive->uuid();
        keys.sort();
        return keys;
    };
    ASSERT_TRUE(waitUntil([&] { return archived() == QStringList({"uid-locked", "uid-plain"}); }))
        << qPrintable(archived().join(", "));

    // Archives: both devices, their items; a delete undone; a conversation saved.
    ArchiveManagerWindow manager(&rig.controller);
    std::vector<std::unique_ptr<ArchiveWindow>> archiveWindows;
    for (const Kind kind : {Kind::Messages, Kind::Calls, Kind::Voicemail}) {
        SCOPED_TRACE(nameOf(kind));
        archiveWindows.push_back(std::make_unique<ArchiveWindow>(&rig.controller, kind, false, walkRoleFor(kind, &rig.controller)));
        ArchiveWindow &window = *archiveWindows.back();
        window.setArchiveManager(&manager);
        window.show();
        window.setupWindow();
        // The popup lists an archive once its counts, read on a worker, show items of the kind.
        EXPECT_TRUE(waitUntil([&] { return window.numDevices() == 2; }));
        EXPECT_EQ(window.devicePopup()->itemText(0), "Locked Phone");
        EXPECT_EQ(window.devicePopup()->itemText(1), "Plain Phone");
        const int rows = kind == Kind::Messages ? 3 : kind == Kind::Calls ? 2 : 1;
        ASSERT_TRUE(walkSettled(window, rows));
        screenshot(&window, QStringLiteral("walk-archive-%1").arg(nameOf(kind)));
        if (kind == Kind::Voicemail)
            continue;
        const QString key = window.selectedArchive();
        const QString table = kind == Kind::Messages ? "message" : "call";
        const QString live = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE address != '---DELETED---'").arg(table);
        window.role()->selectRows({0});
        window.trash(Qt::NoModifier);
        EXPECT_TRUE(waitUntil([&] { return rig.number(key, live) == rows - 1; }));
        ASSERT_TRUE(walkSettled(window, rows - 1));
        window.undoStack()->undo();
        EXPECT_TRUE(waitUntil([&] { return rig.number(key, live) == rows; }));
        ASSERT_TRUE(walkSettled(window, rows));
    }
    ArchiveWindow &archivedMessages = *archiveWindows.front();
    archivedMessages.role()->selectRows({0, 1, 2});
    for (const int format : {MessageExport::Text, MessageExport::Tabbed, MessageExport::XML, MessageExport::PDF,
                             MessageExport::CSV}) {
        if (format == MessageExport::PDF)
            continue; // the PDF writer is the window library's (tested with it)
        UserDefaults::standard().setInteger(format, QStringLiteral("SMS_SAVE_FORMAT"));
        const QString folder = rig.home.path() + QStringLiteral("/saved-%1").arg(format);
        QDir().mkpath(folder);
        QString error;
        const QStringList written = archivedMessages.triggerSaveFile(folder, &error);
        EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
        ASSERT_EQ(written.size(), 1);
        EXPECT_TRUE(readFile(written.first()).contains("See you")) << format;
    }

    // Manage Archives: rename, merge one into the other by a drag, remove.
    RecordingSheets sheets;
    QNDevicesArrayController *model = manager.devices();
    const auto rowOf = [&](const QString &uuid) {
        const auto archives = model->arrangedObjects();
        for (int i = 0; i < archives.size(); ++i)
            if (archives[i]->uuid() == uuid)
                return i;
        return -1;
    };
    manager.resize(620, 380);
    manager.show();
    screenshot(&manager, "walk-manager");
    ASSERT_TRUE(model->setData(model->index(rowOf("uid-plain"), QNDevicesArrayController::NameColumn), "Old phone"));
    EXPECT_TRUE(
        waitUntil([&] { return rig.text("uid-plain", "SELECT value FROM props WHERE key='phonename'") == "Old phone"; }));
    std::unique_ptr<QMimeData> drag(model->mimeData({model->index(rowOf("uid-plain"), QNDevicesArrayController::NameColumn)}));
    ASSERT_TRUE(drag);
    ASSERT_TRUE(model->dropMimeData(drag.get(), Qt::CopyAction, -1, -1, model->index(rowOf("uid-locked"), 0)));
    ASSERT_TRUE(waitUntil([&] { return sheets.shown.size() == 2; }, 15000));
    EXPECT_EQ(sheets.shown[1].title, "Archive Data Copied");
    // Only the greeting differs: the merge adds it and nothing twice.
    EXPECT_EQ(rig.number("uid-locked", "SELECT COUNT(*) FROM message"), 4);
    EXPECT_EQ(rig.number("uid-locked", "SELECT COUNT(*) FROM call"), 2);
    manager.tableView()->selectRow(rowOf("uid-plain"));
    manager.deleteArchive(Qt::NoModifier);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(rig.dbPath("uid-plain")); }, 15000));
    ASSERT_TRUE(waitUntil([&] { return archived() == QStringList{"uid-locked"}; })) << qPrintable(archived().join(", "));
    for (const auto &window : archiveWindows)
        window->refreshIfNeeded(QString());
    EXPECT_EQ(archivedMessages.numDevices(), 1);
    rig.controller.setWindow(nullptr);
    BackupCredentials::clear();
}

// A merge of a large archive copies for seconds under the archive lock; meanwhile the person
// chooses a backup on disk with Option held. The backup window answers throughout, and the
// backup's items are in its new archive once the merge is done.
TEST(BackupsIntoArchives, ABackupChosenWithOptionDuringALongMergeNeverFreezesTheWindow)
{
    ArchiveRig rig;
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));
    BackupCredentials::clear();
    QDir().mkpath(Paths::backupFolder());
    writeDeviceBackup("plain", "Plain Phone", "uid-plain", "Hello Ann", QString());
    rig.controller.backups = DeviceBackup::allBackups(false);
    ASSERT_EQ(rig.controller.backups.size(), 1);

    QList<QNArchivePtr> archives;
    for (const auto &[key, name] : {std::pair{"uid-old", "Old phone"}, std::pair{"uid-new", "New phone"}}) {
        int error = 0;
        const ArchiveDBPtr db = rig.controller.getBackupDB(key, &error);
        ASSERT_TRUE(db) << error;
        ASSERT_EQ(ArchiveSchema::addPropsTable(db->handle(), name), 0);
        archives << QNArchive::initWithUuid(key, archives, rig.folder());
    }
    rig.controller.setDevicesOnMain(archives);
    rig.exec("uid-old", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) "
                        "INSERT INTO message (id, date, address, text, flags, html) "
                        "SELECT i, 1600000000 + i, '+1555' || (i % 50), 'message ' || i, 0, '<p>' || i || '</p>' FROM n");

    ArchiveWindow window(&rig.controller, Kind::Messages, true, walkRoleFor(Kind::Messages, &rig.controller));
    window.show();
    window.refreshIfNeeded(QString());
    ASSERT_EQ(window.numDevices(), 1);
    ASSERT_TRUE(walkSettled(window, 3));

    ArchiveManagerWindow manager(&rig.controller);
    RecordingSheets sheets; // after the manager's own: answers at once
    QNDevicesArrayController *model = manager.devices();
    const auto rowOf = [&](const QString &uuid) {
        const auto listed = model->arrangedObjects();
        for (int i = 0; i < listed.size(); ++i)
            if (listed[i]->uuid() == uuid)
                return i;
        return -1;
    };
    std::unique_ptr<QMimeData> drag(model->mimeData({model->index(rowOf("uid-old"), QNDevicesArrayController::NameColumn)}));
    ASSERT_TRUE(drag);
    ASSERT_TRUE(model->dropMimeData(drag.get(), Qt::CopyAction, -1, -1, model->index(rowOf("uid-new"), 0)));
    ASSERT_TRUE(waitUntil([&] { return sheets.progressCalls.load() > 0; }, 10000)) << "the merge is copying";

    // The window never waits for the archive lock the merge holds: the locks themselves tell,
    // so a loaded machine's late timers neither hide nor fake a wait.
    MainThreadLockWaits::clear();
    window.devicePopup()->setCurrentIndex(0);
    window.deviceSelectedWithModifiers(Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_TRUE(window.listShown());
    waitUntil([] { return false; }, 300); // the window goes on answering meanwhile
    EXPECT_EQ(sheets.ended.load(), 0) << "the merge ended before the choice: make the archive larger";
    expectNoMainThreadLockWaits();

    ASSERT_TRUE(waitUntil([&] { return sheets.ended.load() == 1; }, 120000));
    EXPECT_TRUE(sheets.titles().contains("Archive Data Copied")) << sheets.titles().join(", ").toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.number("uid-plain", "SELECT COUNT(*) FROM message") == 3; }, 30000));
    ASSERT_TRUE(walkSettled(window, 3));
    EXPECT_TRUE(std::any_of(rig.controller.devices.begin(), rig.controller.devices.end(),
                            [](const QNArchivePtr &archive) { return archive->uuid() == "uid-plain"; }));
    EXPECT_EQ(rig.text("uid-plain", "SELECT value FROM props WHERE key='phonename'"), "Plain Phone");
    EXPECT_EQ(rig.number("uid-new", "SELECT COUNT(*) FROM message"), 500000);
    expectNoMainThreadLockWaits();
}

// A backup chosen with Option goes into its phone's archive by the phone's own answer: a
// "Don't Archive" phone whose archive went gets it back marked so, with nothing in it; an
// "Archive" phone's takes the backup's items; a phone never asked is archived, as holding
// Option asked, and that answer is kept for it.
TEST(BackupsIntoArchives, ABackupChosenWithOptionFollowsItsPhonesAnswer)
{
    const struct
    {
        const char *name;
        QVariant kept; // the phone's answer kept in the defaults; invalid: never asked
        const char *flag;
        int messages;
    } cases[] = {
        {"Don't Archive", false, "NO", 0},
        {"Archive", true, "YES", 3},
        {"never asked", QVariant(), "YES", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveRig rig;
        UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));
        BackupCredentials::clear();
        QDir().mkpath(Paths::backupFolder());
        writeDeviceBackup("plain", "Plain Phone", "uid-plain", "Hello Ann", QString());
        if (c.kept.isValid())
            UserDefaults::standard().setObject(QVariantMap{{"uid-plain", c.kept}}, "KnownDeviceArchiveAnswers");
        rig.controller.backups = DeviceBackup::allBackups(false);
        ASSERT_EQ(rig.controller.backups.size(), 1);

        ArchiveWindow window(&rig.controller, Kind::Messages, true, walkRoleFor(Kind::Messages, &rig.controller));
        window.show();
        window.refreshIfNeeded(QString());
        ASSERT_EQ(window.numDevices(), 1);
        window.devicePopup()->setCurrentIndex(0);
        window.deviceSelectedWithModifiers(Qt::AltModifier);
        ASSERT_TRUE(walkSettled(window, 3));
        EXPECT_TRUE(waitUntil([&] { return rig.text("uid-plain", "SELECT value FROM props WHERE key='archive'") == c.flag; }))
            << qPrintable(rig.text("uid-plain", "SELECT value FROM props WHERE key='archive'"));
        EXPECT_EQ(rig.number("uid-plain", "SELECT COUNT(*) FROM message"), c.messages);
        EXPECT_EQ(KnownDeviceAnswers::answerFor("uid-plain"), std::optional<bool>(QLatin1String(c.flag) == QLatin1String("YES")));
    }
}
