// The messages archive and backup windows over real archives and generated backups: the
// popup, refreshes, delete with undo through the window (questions, Shift, a refused COMMIT),
// the password of an encrypted backup, and a conversation saved in every format.

#include "ArchiveFileMenu.h"
#include "ArchiveRig.h"
#include "ImageFixtures.h"
#include "MainThreadWatchdog.h"
#include "RecordingSheets.h"
#include "ModelNodes.h"
#include "SqlDatabase.h"
#include "VideoFixtures.h"
#include "ExportValidators.h"
#include "RecordingFileOpener.h"
#include "../window/Screenshot.h"
#include "BackupGenerator.h"
#include "../device/RecordingWindow.h"

#include "archive/ArchiveDB.h"
#include "archive/ArchiveSchema.h"
#include "archive/QNArchive.h"
#include "archive/ui/ArchiveManagerWindow.h"
#include "archive/ui/ArchiveWindow.h"
#include "archive/ui/CallsArchiveRole.h"
#include "archive/ui/QNDevicesArrayController.h"
#include "archive/ui/MessagesArchiveRole.h"
#include "backup/BackupCredentials.h"
#include "backup/ui/BackupPasswordSheet.h"
#include "messages/MessageExport.h"
#include "messages/SMSDataController.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "device/DeviceTimings.h"
#include "personal/LoadThreads.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shell/DataLocks.h"
#include "shell/Defaults.h"
#include "shell/RecordTreeModel.h"
#include "shell/SystemFlags.h"
#include "shell/RecordTableModel.h"
#include "window/FROutlineView.h"
#include "window/FRTableView.h"
#include "window/FRWebView.h"
#include "window/MessagesPDF.h"
#include "window/NotePictures.h"
#include "window/QtImageConverter.h"
#include "window/TransferStatusSheet.h"
#include "interfaces/ImageConverter.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QBuffer>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUndoStack>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>

using Kind = ArchiveWindowLogic::Kind;

// A window's load of a few rows: a fraction of a second, more than ten on a loaded machine.
constexpr int kLoadWaitMs = 60000;

namespace {

// The main window as the device controller reaches it: the backup list changed, so the
// backup windows rebuild their popups.
struct ForwardingWindow : RecordingWindow
{
    QList<ArchiveWindow *> backupWindows;
    void refreshBackupWindows() override
    {
        RecordingWindow::refreshBackupWindows();
        for (ArchiveWindow *window : backupWindows)
            window->refreshIfNeeded(QString());
    }
};

void showAll()
{
    for (const char *key : {"SHOW_SMS", "SHOW_WA", "SHOW_FB1"})
        UserDefaults::standard().setBool(true, QString::fromLatin1(key));
}

QNArchivePtr archiveWithMessages(ArchiveRig &rig, const QString &key, const QString &name, int count)
{
    int error = 0;
    const ArchiveDBPtr db = rig.controller.getBackupDB(key, &error);
    EXPECT_TRUE(db) << error;
    EXPECT_EQ(ArchiveSchema::addPropsTable(db->handle(), name), 0);
    for (int i = 0; i < count; ++i)
        rig.exec(key, QStringLiteral("INSERT INTO message (id, date, address, text, flags, html, sender) VALUES "
                                     "(%1, %2, '+15550100', 'message %1', %3, '<p>message %1</p>', '+15550100')")
                          .arg(i + 1)
                          .arg(1600000000 + i * 60)
                          .arg(i % 2));
    QNArchivePtr archive = QNArchive::initWithUuid(key, {}, rig.folder());
    EXPECT_TRUE(archive);
    return archive;
}

struct WindowRig
{
    // `legacy`: the one-row-per-message view.
    explicit WindowRig(int messages = 12, bool legacy = false)
    {
        showAll();
        // As at start-up: the pictures of a message's page are sized from their files.
        NotePictures::install();
        UserDefaults::standard().setBool(legacy, QStringLiteral("useLegacySMSView2"));
        archive = archiveWithMessages(rig, "uid-talk", "Talker", messages);
        rig.controller.setDevicesOnMain({archive});
        auto role = std::make_unique<MessagesArchiveRole>(&rig.controller);
        messagesRole = role.get();
        window = std::make_unique<ArchiveWindow>(&rig.controller, Kind::Messages, false, std::move(role));
        window->show();
    }
    bool loaded(int rows)
    {
        return waitUntil([&] { return !messagesRole->isLoading() && messagesRole->listRows() == rows; },
                         kLoadWaitMs);
    }
    void selectFirst(int count)
    {
        QList<int> rows;
        for (int i = 0; i < count; ++i)
            rows << i;
        messagesRole->selectRows(rows);
    }
    qint64 live() { return rig.number("uid-talk", "SELECT COUNT(*) FROM message WHERE address != '---DELETED---'"); }

    ArchiveRig rig;
    QNArchivePtr archive;
    MessagesArchiveRole *messagesRole = nullptr;
    std::unique_ptr<ArchiveWindow> window;
};

// A messages database of the device with three messages in two conversations.
QByteArray messagesDatabase()
{
    return sqlDatabaseBytes(fixtureText(QStringLiteral("devicedata/messages-40.sql"))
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

// A PNG of one red colour.
QByteArray redPicture(int width, int height)
{
    QImage red(width, height, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    return png;
}

// Message 10 of the archive "uid-talk": `words` and the picture `name`, kept in the archive.
// `tag` is "img" for a picture, "video" for a video.
void addPictureMessage(ArchiveRig &rig, const QString &words, const QString &name, const QByteArray &picture,
                       const QString &tag = QStringLiteral("img"))
{
    const QString marker = tag == QLatin1String("video") ? QStringLiteral(" [VIDEO]") : QStringLiteral(" [IMAGE]");
    rig.exec("uid-talk", QStringLiteral("INSERT INTO message (rowid, id, date, address, text, flags, html, sender) VALUES "
                                        "(10, 10, 1600009000, '+15550100', '%1', 0, '<p>%2</p><%4 src=\"%3\">', "
                                        "'+15550100')")
                             .arg((words + marker).trimmed(), words, name, tag));
    sqlite3 *raw = rig.openRaw("uid-talk");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO smsbackuppieces (smsid, uuid, data) VALUES (10, ?, ?)", -1, &insert, nullptr);
    const QByteArray key = name.toUtf8();
    sqlite3_bind_text(insert, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, picture.constData(), int(picture.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_close(raw);
}

// The window's list of three messages and a fourth, message 10, with the picture `png`: two
// parts in the bubble view, one row in the one-row view. Its row in the list, or -1.
int showOneRowViewWithPicture(WindowRig &w, const QByteArray &png)
{
    addPictureMessage(w.rig, "look", "pic.png", png);
    w.window->resize(900, 600);
    w.window->setupWindow();
    if (!w.loaded(4))
        return -1;
    for (int row = 0; row < w.messagesRole->listRows(); ++row)
        if (w.messagesRole->list()->model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>()->itemId() == 10)
            return row;
    return -1;
}

QMessageBox *question(QWidget *window)
{
    return window->findChild<QMessageBox *>(QStringLiteral("deleteQuestion"));
}

} // namespace

TEST(ArchiveWindow, ThePopupListsArchivesAndManageArchivesKeepsTheSource)
{
    WindowRig w;
    ArchiveManagerWindow manager(&w.rig.controller);
    w.window->setArchiveManager(&manager);
    w.window->setupWindow();
    EXPECT_EQ(w.window->windowTitle(), "Message Archive");
    EXPECT_EQ(w.window->numDevices(), 1);
    ASSERT_EQ(w.window->devicePopup()->count(), 3);
    EXPECT_EQ(w.window->devicePopup()->itemText(2), "Manage Archives...");
    EXPECT_EQ(w.window->selectedArchive(), "uid-talk");
    ASSERT_TRUE(w.loaded(12));
    // "All" is chosen in the sidebar once the list is there: Save and Print are offered.
    QAction *save = w.window->toolbar()->findChild<QAction *>("Archive Save Item Identifier");
    ASSERT_TRUE(save);
    EXPECT_TRUE(waitUntil([&] { return w.messagesRole->sidebarSelected() == 1 && save->isEnabled(); }));
    screenshot(w.window.get(), "archive-messages");

    w.window->devicePopup()->setCurrentIndex(2);
    w.window->deviceSelected();
    EXPECT_TRUE(manager.isVisible());
    EXPECT_EQ(w.window->selectedArchive(), "uid-talk");
    EXPECT_EQ(w.messagesRole->listRows(), 12);
    // The search field follows validateSelector: a source is there.
    EXPECT_TRUE(w.window->searchLineEdit()->isEnabled());
}

// The conversation order picked in a messages window is kept for archives and orders the
// sidebar again: by date the newer conversation leads, by name the lower number.
TEST(ArchiveWindow, TheOrderPickerReordersTheConversations)
{
    UserDefaults::standard().setInteger(0, QStringLiteral("messageSortArchive"));
    WindowRig w(4);
    w.rig.exec("uid-talk", "INSERT INTO message (id, date, address, text, flags, html, sender) VALUES "
                           "(50, 1500000000, '+15550000', 'old', 0, '<p>old</p>', '+15550000')");
    ASSERT_TRUE(w.window->sortPicker());
    EXPECT_EQ(w.window->sortPicker()->currentIndex(), 0);
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(5));
    const auto order = [&] {
        QStringList names;
        const QAbstractItemModel *model = w.messagesRole->sms()->threadModel();
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                const QString name = index.data().toString();
                if (name.contains("0000") || name.contains("0100"))
                    names << name;
                walk(index);
            }
        };
        walk(QModelIndex());
        return names;
    };
    ASSERT_TRUE(waitUntil([&] { return order().size() == 2; })) << qPrintable(order().join(", "));
    EXPECT_TRUE(order().first().contains("0100")) << qPrintable(order().join(", "));

    w.window->sortPicker()->setCurrentIndex(1);
    w.window->pickSortPicker();
    EXPECT_EQ(UserDefaults::standard().objectForKey(QStringLiteral("messageSortArchive")).toInt(), 1);
    EXPECT_TRUE(waitUntil([&] {
        const QStringList names = order();
        return names.size() == 2 && names.first().contains("0000");
    })) << qPrintable(order().join(", "));
}

TEST(ArchiveWindow, AnArchiveWindowLeftWithoutItemsOrdersOut)
{
    WindowRig w;
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(12));
    // Everything of the kind went (another window deleted it): the refresh empties the popup
    // once the counts, read on a worker, are back.
    w.rig.exec("uid-talk", "DELETE FROM message");
    w.window->refreshIfNeeded(QString());
    EXPECT_TRUE(waitUntil([&] { return w.window->numDevices() == 0; }));
    EXPECT_EQ(w.window->devicePopup()->count(), 0);
    EXPECT_FALSE(w.window->isVisible());
}

// A phone's archive is listed while still empty; its loads then write messages and calls,
// and each load's end refreshes its window while the archive is busy, so both windows' count
// reads wait their turn. Whichever reads first changes the shared counts: the other window
// must list the archive all the same.
TEST(ArchiveWindow, EachWindowListsAnArchiveThatGainedItsKindWhicheverReadTheCountsFirst)
{
    showAll();
    ArchiveRig rig;
    const QNArchivePtr archive = archiveWithMessages(rig, "uid-talk", "Talker", 0);
    rig.controller.setDevicesOnMain({archive});
    ArchiveWindow messages(&rig.controller, Kind::Messages, false, std::make_unique<MessagesArchiveRole>(&rig.controller));
    ArchiveWindow calls(&rig.controller, Kind::Calls, false, std::make_unique<CallsArchiveRole>(&rig.controller));
    for (ArchiveWindow *window : {&messages, &calls})
        window->setupWindow();
    ASSERT_EQ(messages.numDevices() + calls.numDevices(), 0);

    rig.exec("uid-talk", "INSERT INTO message (id, date, address, text, flags, html) VALUES "
                         "(1, 1600000000, '+15550100', 'Hello', 0, '<p>Hello</p>')");
    rig.exec("uid-talk", "INSERT INTO call (id, date, address, duration, flags) VALUES (1, 1600000000, '+15550100', 3, 0)");
    {
        const std::lock_guard busy(localLock);
        messages.refreshIfNeeded("uid-talk");
        calls.refreshIfNeeded("uid-talk");
    }
    EXPECT_TRUE(waitUntil([&] { return messages.numDevices() == 1 && calls.numDevices() == 1; }))
        << messages.numDevices() << " " << calls.numDevices();
    // Listed, each window loads the archive: the windows stay until their loads are done, as
    // they do until the quit ends them.
    EXPECT_TRUE(waitUntil([&] { return !messages.role()->isLoading() && !calls.role()->isLoading(); }));
}

TEST(ArchiveWindow, AMergedArchiveReloadsAndAnEditKeepsTheSelection)
{
    WindowRig w;
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(12));
    w.rig.exec("uid-talk", "INSERT INTO message (id, date, address, text, flags, html) VALUES "
                           "(99, 1700000000, '+15550100', 'merged in', 0, '<p>merged in</p>')");
    w.archive->setUpdated(QNArchive::kUpdatedMerged);
    w.window->refreshIfNeeded(QString());
    ASSERT_TRUE(w.loaded(13));
    w.archive->setUpdated(QNArchive::kUpdatedNone);

    // The same archive changed by extraction: reloaded with the selected rows selected again.
    w.selectFirst(2);
    const QList<FRSMSInfoPtr> before = w.messagesRole->sms()->getSelectedItems();
    ASSERT_EQ(before.size(), 2);
    w.rig.exec("uid-talk", "INSERT INTO message (id, date, address, text, flags, html) VALUES "
                           "(98, 1700000100, '+15550100', 'one more', 0, '<p>one more</p>')");
    w.window->refreshIfNeeded("uid-talk");
    ASSERT_TRUE(w.loaded(14));
    ASSERT_TRUE(waitUntil([&] { return w.messagesRole->listSelected() == 2; }));
    const QList<FRSMSInfoPtr> after = w.messagesRole->sms()->getSelectedItems();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0]->itemId(), before[0]->itemId());
    EXPECT_EQ(after[1]->itemId(), before[1]->itemId());
}

TEST(ArchiveWindow, NineDeleteAtOnceTenAskAndUndoBringsThemBack)
{
    WindowRig w(20);
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(20));

    w.selectFirst(9);
    w.window->trash(Qt::NoModifier);
    EXPECT_EQ(question(w.window.get()), nullptr);
    EXPECT_TRUE(waitUntil([&] { return w.window->undoStack()->count() == 1; }));
    EXPECT_EQ(w.live(), 11);
    EXPECT_TRUE(w.loaded(11));
    EXPECT_EQ(w.window->undoStack()->undoText(), "Delete Archive Items");

    ASSERT_TRUE(w.loaded(11));
    w.selectFirst(10);
    w.window->trash(Qt::NoModifier);
    QMessageBox *box = question(w.window.get());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), "Delete messages?");
    EXPECT_EQ(w.live(), 11); // nothing before the answer
    box->defaultButton()->click(); // "Delete"
    EXPECT_TRUE(waitUntil([&] { return w.window->undoStack()->count() == 2; }));
    EXPECT_EQ(w.live(), 1);
    ASSERT_TRUE(w.loaded(1));

    w.window->undoStack()->undo();
    w.window->undoStack()->undo();
    EXPECT_TRUE(waitUntil([&] { return w.live() == 20; }));
    EXPECT_TRUE(w.loaded(20));
    // The tombstones were replaced by the messages under their own row ids.
    EXPECT_EQ(w.rig.number("uid-talk", "SELECT COUNT(*) FROM message"), 20);
    EXPECT_EQ(w.rig.number("uid-talk", "SELECT MAX(rowid) FROM message"), 20);
    w.window->undoStack()->redo();
    EXPECT_TRUE(waitUntil([&] { return w.live() == 11; }));
}

TEST(ArchiveWindow, ShiftRemovesForGoodAndUndoStillRestores)
{
    WindowRig w(5);
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(5));
    w.window->flagsChanged(Qt::ShiftModifier);
    EXPECT_EQ(w.window->deleteMenuItem()->text(), "Remove Item");
    w.window->flagsChanged(Qt::NoModifier);
    EXPECT_EQ(w.window->deleteMenuItem()->text(), "Delete Item");

    w.selectFirst(2);
    w.window->trash(Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return w.window->undoStack()->count() == 1; }));
    EXPECT_EQ(w.rig.number("uid-talk", "SELECT COUNT(*) FROM message"), 3);
    w.window->undoStack()->undo();
    EXPECT_TRUE(waitUntil([&] { return w.rig.number("uid-talk", "SELECT COUNT(*) FROM message") == 5; }));
    EXPECT_TRUE(w.loaded(5));
}

// A merge of a large archive into another copies for seconds under the archive lock; the
// person deletes two messages in the archive window meanwhile. The window answers throughout,
// and the messages are gone, with their undo, once the merge let the archive go.
TEST(ArchiveWindow, ADeleteDuringALongMergeNeverFreezesTheWindow)
{
    WindowRig w(20);
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(20));
    const QNArchivePtr big = archiveWithMessages(w.rig, "uid-zbig", "Zed big", 0);
    w.rig.exec("uid-zbig", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) "
                           "INSERT INTO message (id, date, address, text, flags, html) "
                           "SELECT i, 1600000000 + i, '+1555' || (i % 50), 'message ' || i, 0, '<p>' || i || '</p>' FROM n");
    const QNArchivePtr into = archiveWithMessages(w.rig, "uid-zinto", "Zed into", 0);
    w.rig.controller.setDevicesOnMain({w.archive, big, into});
    ArchiveManagerWindow manager(&w.rig.controller);
    RecordingSheets sheets; // answers "Copy"
    QNDevicesArrayController *model = manager.devices();
    const auto rowOf = [&](const QNArchivePtr &archive) { return int(model->arrangedObjects().indexOf(archive)); };
    std::unique_ptr<QMimeData> drag(model->mimeData({model->index(rowOf(big), QNDevicesArrayController::NameColumn)}));
    ASSERT_TRUE(drag);
    ASSERT_TRUE(model->dropMimeData(drag.get(), Qt::CopyAction, -1, -1, model->index(rowOf(into), 0)));
    ASSERT_TRUE(waitUntil([&] { return sheets.progressCalls.load() > 0; }, 10000));

    // The fault: the window waited for the whole merge (seconds on a quiet machine, tens of
    // them on a loaded one). A loaded machine's own delays reach 600 ms.
    constexpr int kAnswersWithinMs = 1500;
    MainThreadWatchdog watchdog;
    w.selectFirst(2);
    w.window->trash(Qt::NoModifier);
    waitUntil([] { return false; }, 300); // the window goes on answering meanwhile
    EXPECT_EQ(sheets.ended.load(), 0) << "the merge ended before the delete: make the archive larger";
    EXPECT_LT(watchdog.worstLateMs(), scaledTimeoutMs(kAnswersWithinMs)) << "the window did not answer for this long";

    ASSERT_TRUE(waitUntil([&] { return sheets.ended.load() == 1; }, 120000));
    EXPECT_EQ(sheets.titles().value(1), "Archive Data Copied");
    EXPECT_TRUE(waitUntil([&] { return w.window->undoStack()->count() == 1; }));
    EXPECT_EQ(w.live(), 18);
    EXPECT_TRUE(w.loaded(18));
    EXPECT_EQ(w.rig.number("uid-zinto", "SELECT COUNT(*) FROM message"), 500000);
    EXPECT_LT(watchdog.worstLateMs(), scaledTimeoutMs(kAnswersWithinMs)) << "the window did not answer for this long";
}

// Another connection holds the archive: the COMMIT fails, the list and the archive keep
// everything, no undo is registered, and the user hears of it.
TEST(ArchiveWindow, ADeleteWhoseCommitFailsChangesNothing)
{
    WindowRig w(4);
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(4));
    int error = 0;
    const ArchiveDBPtr shared = w.rig.controller.getBackupDB("uid-talk", &error);
    ASSERT_TRUE(shared);
    sqlite3_busy_timeout(shared->handle(), 0);
    sqlite3 *reader = w.rig.openRaw("uid-talk");
    sqlite3_stmt *reading = nullptr;
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT rowid FROM message", -1, &reading, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);

    QStringList failures;
    QObject::connect(w.window.get(), &ArchiveWindow::deleteFailed, [&](const QString &step) { failures << step; });
    w.selectFirst(2);
    w.window->trash(Qt::NoModifier);
    EXPECT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{"COMMIT"});
    EXPECT_EQ(w.messagesRole->listRows(), 4);
    EXPECT_EQ(w.window->undoStack()->count(), 0);
    EXPECT_TRUE(w.window->findChild<QMessageBox *>(QStringLiteral("deleteFailedSheet")));

    sqlite3_finalize(reading);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(w.live(), 4);
    sqlite3_busy_timeout(shared->handle(), kArchiveBusyTimeoutMs);
}

// Each export format written from the archive window and read back by a validator of its own.
TEST(ArchiveWindow, AConversationSavesInEveryFormat)
{
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    static MessagesPDF pdf;
    MessagePDFWriter::install(&pdf);
    WindowRig w(6);
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(6));
    w.selectFirst(6);
    struct Case
    {
        int format;
        const char *extension;
        QStringList validator; // program and arguments; the file is appended
    };
    const QString python = QStringLiteral(
        "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],encoding='utf-8')))\nassert len(rows)>=6,rows");
    const Case cases[] = {
        {MessageExport::Text, "txt", {}},
        {MessageExport::Tabbed, "txt", {}},
        {MessageExport::XML, "xml", {"xmllint", "--noout"}},
        {MessageExport::PDF, "pdf", {"pdfinfo"}},
        {MessageExport::CSV, "csv", {"python3", "-c", python}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        UserDefaults::standard().setInteger(c.format, QStringLiteral("SMS_SAVE_FORMAT"));
        const QString folder = w.rig.home.path() + QStringLiteral("/saved-%1").arg(c.format);
        QDir().mkpath(folder);
        QString error;
        const QStringList written = w.window->triggerSaveFile(folder, &error);
        ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
        ASSERT_EQ(written.size(), 1);
        EXPECT_TRUE(written.first().endsWith(QLatin1Char('.') + QLatin1String(c.extension)));
        const QByteArray contents = readFile(written.first());
        EXPECT_FALSE(contents.isEmpty());
        if (c.format == MessageExport::Text || c.format == MessageExport::Tabbed) {
            EXPECT_TRUE(contents.contains("message 3"));
        }
        if (c.validator.isEmpty())
            continue;
        if (QStandardPaths::findExecutable(c.validator.first()).isEmpty()) {
            ADD_FAILURE() << "validator missing: " << qPrintable(c.validator.first());
            continue;
        }
        QProcess check;
        check.start(c.validator.first(), c.validator.mid(1) << written.first());
        ASSERT_TRUE(check.waitForFinished(60000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().constData();
    }
}

// An encrypted backup on disk: the notice, a wrong password, then the right one remembered;
// the backup window then lists the backup unlocked and shows its messages.
TEST(ArchiveWindow, AnEncryptedBackupOpensWithItsPassword)
{
    ArchiveRig rig;
    showAll();
    HASDECRYPT = true;
    BackupCredentials::clear();
    QDir().mkpath(Paths::backupFolder());
    BackupGen::Recipe recipe;
    recipe.encrypted = true;
    recipe.keybag.password = "hunter2";
    recipe.deviceName = recipe.displayName = "Locked Phone";
    recipe.files = {{"HomeDomain", "Library/SMS/sms.db", "sqlite", 3}};
    BackupGen::write(Paths::backupFolder() + "/locked", recipe);

    ForwardingWindow hub;
    rig.controller.setWindow(&hub);
    rig.controller.observeBackupFolder();
    rig.controller.backups = DeviceBackup::allBackups(false);
    ASSERT_EQ(rig.controller.backups.size(), 1);

    QWidget mainWindow;
    BackupPasswordSheet sheet(&mainWindow, &rig.controller);
    auto role = std::make_unique<MessagesArchiveRole>(&rig.controller);
    ArchiveWindow window(&rig.controller, Kind::Messages, true, std::move(role));
    window.setPasswordSheet(&sheet);
    hub.backupWindows << &window;
    window.show();
    window.refreshIfNeeded(QString()); // the first call sets the window up
    EXPECT_EQ(window.windowTitle(), "Message iTunes Backups");
    EXPECT_TRUE(window.devicePopup()->itemText(0).endsWith(QStringLiteral("\U0001F512")));
    EXPECT_FALSE(window.listShown());
    EXPECT_EQ(window.encryptLabel()->text(), "Encrypted");
    EXPECT_EQ(window.encryptLabel2()->text(), "Quillon needs a password to view this backup.");
    EXPECT_EQ(window.encryptButton()->text(), "Enter Password...");
    EXPECT_FALSE(window.validateSelector("trash:"));
    screenshot(&window, "backup-encrypted-notice");

    window.setBackupPassword("wrong", true);
    EXPECT_EQ(window.encryptButton()->text(), "Decrypting...");
    EXPECT_FALSE(window.encryptButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return window.encryptButton()->isEnabled(); }, 10000));
    EXPECT_EQ(window.encryptButton()->text(), "Enter Password...");
    ASSERT_TRUE(sheet.passwordSheet());
    EXPECT_TRUE(sheet.passwordSheet()->isVisible());
    EXPECT_TRUE(sheet.passwordField()->text().isEmpty());
    // The sheet that comes back says why.
    auto *topText = sheet.passwordSheet()->findChild<QLabel *>("passwordTopText");
    ASSERT_TRUE(topText);
    EXPECT_TRUE(topText->text().startsWith("The password you entered is not the one")) << qPrintable(topText->text());
    sheet.passwordCancelButton();

    window.setBackupPassword("hunter2", true);
    ASSERT_TRUE(waitUntil([&] { return window.listShown(); }, 10000));
    EXPECT_TRUE(waitUntil([&] {
        window.refreshIfNeeded(QString());
        return window.devicePopup()->itemText(0).endsWith(QStringLiteral("\U0001F513"));
    }));
    EXPECT_TRUE(window.selectedBackup()->hasUnlockedKeybag());
    screenshot(&window, "backup-unlocked");
    EXPECT_NE(window.selectedBackup(), DeviceBackupPtr()); // a rebuilt list, the same folder
    rig.controller.setWindow(nullptr);
    BackupCredentials::clear();
}

// A plain backup on disk chosen with Option held: its messages go into the archive of its
// device, which the archive list then shows.
TEST(ArchiveWindow, ChoosingABackupWithOptionArchivesIt)
{
    ArchiveRig rig;
    showAll();
    QDir().mkpath(Paths::backupFolder());
    BackupGen::Recipe recipe;
    recipe.deviceName = recipe.displayName = "Plain Phone";
    recipe.targetID = "uid-plain";
    recipe.files = {{"HomeDomain", "Library/SMS/sms.db", messagesDatabase(), 3}};
    BackupGen::write(Paths::backupFolder() + "/uid-plain", recipe);
    rig.controller.backups = DeviceBackup::allBackups(false);
    ASSERT_EQ(rig.controller.backups.size(), 1);

    auto role = std::make_unique<MessagesArchiveRole>(&rig.controller);
    MessagesArchiveRole *messages = role.get();
    ArchiveWindow window(&rig.controller, Kind::Messages, true, std::move(role));
    window.setupWindow();
    ASSERT_TRUE(window.listShown());
    ASSERT_TRUE(waitUntil([&] { return !messages->isLoading() && messages->listRows() > 0; }, 10000));
    // Without Option nothing was archived.
    EXPECT_FALSE(QFileInfo::exists(rig.dbPath("uid-plain")));

    window.deviceSelectedWithModifiers(Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] {
        return QFileInfo::exists(rig.dbPath("uid-plain"))
               && rig.number("uid-plain", "SELECT COUNT(*) FROM message") == 3;
    }, 10000));
    EXPECT_EQ(rig.text("uid-plain", "SELECT value FROM props WHERE key='phonename'"), "Plain Phone");
    ASSERT_TRUE(waitUntil([&] {
        for (const QNArchivePtr &archive : rig.controller.devices)
            if (archive->uuid() == "uid-plain")
                return true;
        return false;
    }));
    // Choosing it again with Option adds nothing twice, and the archive is listed once.
    window.deviceSelectedWithModifiers(Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return !messages->isLoading() && window.loadingCount() == 0; }));
    EXPECT_EQ(rig.number("uid-plain", "SELECT COUNT(*) FROM message"), 3);
    QCoreApplication::processEvents();
    ASSERT_EQ(rig.controller.devices.size(), 1);
    EXPECT_EQ(rig.controller.devices.first()->displayname(), "Plain Phone");
}

namespace {

// As the user's double click arrives: a click, then the second press as a double click.
void doubleClickRow(QAbstractItemView *view, int row)
{
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// A double click in an archive window writes the row into "Messages From iPhone" in the
// documents folder, named for the conversation, in the format of "SMS_EXPORT_FORMAT2", and
// shows it; each file reads back with its validator.
TEST(ArchiveWindow, ADoubleClickWritesTheRowIntoTheMessagesFolderInEachFormat)
{
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    static MessagesPDF pdf;
    MessagePDFWriter::install(&pdf);
    RecordingFileOpener opener;
    WindowRig w(4);
    w.window->resize(900, 600);
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(4));
    FROutlineView *threads = w.messagesRole->threads();
    const QModelIndex conversation = nodeNamed(threads->model(), "+15550100");
    ASSERT_TRUE(conversation.isValid());
    threads->selectionModel()->select(conversation, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(waitUntil([&] {
        return w.messagesRole->sms()->individualThread() && !w.messagesRole->sms()->isFinding()
               && w.messagesRole->listRows() == 4;
    }));
    const QString folder = Paths::documents() + "/Messages From iPhone";
    const struct
    {
        int code;
        const char *extension, *reader;
    } formats[] = {{4, "csv", "csv"}, {1, "txt", "tab"}, {2, "xml", "xml"}, {0, "txt", "text"}, {3, "pdf", "pdf"}};
    for (const auto &f : formats) {
        SCOPED_TRACE(f.reader);
        UserDefaults::standard().setInteger(f.code, "SMS_EXPORT_FORMAT2");
        opener.calls.clear();
        doubleClickRow(w.messagesRole->list(), 0);
        ASSERT_EQ(opener.calls.size(), 1) << qPrintable(QDir(folder).entryList(QDir::Files).join(", "));
        EXPECT_EQ(opener.calls.first().first, "preview");
        ASSERT_EQ(opener.calls.first().second.size(), 1);
        const QFileInfo written(opener.calls.first().second.first());
        EXPECT_EQ(written.absolutePath(), folder);
        EXPECT_TRUE(written.fileName().startsWith("Messages with +15550100")) << qPrintable(written.fileName());
        EXPECT_EQ(written.suffix(), f.extension);
        QString failure;
        const QStringList read = validate("messages.py", {f.reader, written.filePath()}, &failure);
        ASSERT_FALSE(read.isEmpty()) << qPrintable(failure);
        if (f.code == 3) {
            EXPECT_TRUE(read.join('\n').contains("message 1")) << qPrintable(read.join('\n'));
        } else {
            ASSERT_EQ(read.size(), 1) << qPrintable(read.join('\n'));
            EXPECT_EQ(fieldsOf(read.first()).value(0), "Received");
            if (f.code != 0) {
                EXPECT_EQ(fieldsOf(read.first()).value(1), "message 1");
            }
        }
    }
}

// The one-row-per-message view: a row per message (not per part), and the chosen message
// shown whole below the list, its picture written out of the archive beside it.
TEST(ArchiveWindow, TheOneRowViewShowsTheChosenMessageWholeWithItsPicture)
{
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    WindowRig w(3, true);
    const QByteArray png = redPicture(40, 30);
    const int pictureRow = showOneRowViewWithPicture(w, png);
    ASSERT_GE(pictureRow, 0);
    FRWebView *text = w.messagesRole->text();
    ASSERT_TRUE(text);
    ASSERT_TRUE(w.messagesRole->splitView());
    EXPECT_EQ(w.messagesRole->splitView()->indexOf(text), 1);
    EXPECT_GT(text->height(), 50);

    w.messagesRole->selectRows({pictureRow});
    EXPECT_TRUE(text->toPlainText().contains("look")) << qPrintable(text->toPlainText());
    // Written out of the archive by a worker.
    EXPECT_TRUE(waitUntil([&] { return readFile(getTempDir() + "uid-talk/10/pic.png") == png; }));
    // The picture is drawn in the view: red pixels.
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = text->viewport()->grab().toImage();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) == qRgb(255, 0, 0))
                    return true;
        return false;
    }));
    screenshot(w.window.get(), "archive-one-row");
    // Two rows: nothing is shown.
    w.messagesRole->selectRows({0, pictureRow});
    EXPECT_TRUE(text->toPlainText().isEmpty());

    // The text pane's height is kept for the next start.
    w.window->save();
    EXPECT_EQ(UserDefaults::standard().objectForKey("SMSARCHIVE_SPLITVIEW_HEIGHT").toInt(),
              w.messagesRole->splitView()->sizes().value(1));
}

// A merge holds the archive lock for its whole length (a test thread holds it here, as long
// as the test needs): the message chosen meanwhile shows at once, and its picture is written
// out of the archive beside it while the lock is still held.
TEST(ArchiveWindow, AMessageChosenWhileTheArchiveLockIsHeldShowsAtOnce)
{
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    WindowRig w(3, true);
    const QByteArray png = redPicture(40, 30);
    const int pictureRow = showOneRowViewWithPicture(w, png);
    ASSERT_GE(pictureRow, 0);

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::atomic<bool> gaveUp{false};
    std::thread merge([&] {
        std::lock_guard local(localLock);
        held.store(true);
        // A window that waits for the lock is let go in the end, and the test says so.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeoutMs(3000));
        while (!release.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gaveUp.store(!release.load());
    });
    const auto letGo = qScopeGuard([&] {
        release.store(true);
        merge.join();
    });
    while (!held.load())
        std::this_thread::yield();

    w.messagesRole->selectRows({pictureRow});
    EXPECT_FALSE(gaveUp.load()) << "choosing the message waited for the archive lock";
    EXPECT_TRUE(w.messagesRole->text()->toPlainText().contains("look"));
    EXPECT_TRUE(waitUntil([&] { return readFile(getTempDir() + "uid-talk/10/pic.png") == png; }));
    EXPECT_TRUE(held.load() && !release.load() && !gaveUp.load());
}

namespace {

bool hasRed(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                return true;
        }
    return false;
}

} // namespace

// A camera's photo (12 megapixels) in the message chosen in the one-row view: written out of
// the archive, and decoded on workers at the size it is drawn at, so no showing of it (the
// first, or one of the picture kept since) costs the main thread 100 ms of processor time at
// once.
TEST(ArchiveWindow, APhotoInTheOneRowViewNeverHoldsTheWindow)
{
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    WindowRig w(3, true);
    const QByteArray photo =
        ImageFixtures::encoded(ImageFixtures::grained(ImageFixtures::quadrants(4000, 3000)), "JPEG");
    const int pictureRow = showOneRowViewWithPicture(w, photo);
    ASSERT_GE(pictureRow, 0);
    FRWebView *text = w.messagesRole->text();
    ASSERT_TRUE(text);
    MainThreadWatchdog watchdog;
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        w.messagesRole->selectRows({pictureRow == 0 ? 1 : 0});
        watchdog.reset();
        w.messagesRole->selectRows({pictureRow});
        EXPECT_TRUE(waitUntil([&] { return hasRed(text->viewport()->grab().toImage()); }, kLoadWaitMs));
        MainThreadWatchdog::letTicksIn();
        EXPECT_LT(watchdog.worstOnCoreMs(), 100) << "of processor time at once on the main thread; "
                                                 << watchdog.worstWallLateMs() << " ms by the clock";
    }
}

// A picture sent in a message is shown in its bubble once its thumbnail is made on the
// thumbnail thread (stored in the archive, so it is made once), and a PDF of the
// conversation shows it too.
TEST(ArchiveWindow, APictureShowsInItsBubbleAndInThePDF)
{
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    ImageConverter::install(std::make_shared<QtImageConverter>());
    WindowRig w(2);
    addPictureMessage(w.rig, "", "IMG_4021.png", redPicture(300, 200));
    w.window->resize(900, 700);
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(3));
    SMSDataController *sms = w.messagesRole->sms();
    ASSERT_TRUE(waitUntil([&] { return sms->thumbsAreDone(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return hasRed(w.messagesRole->list()->viewport()->grab().toImage()); }));
    screenshot(w.window.get(), "archive-picture-bubble");
    // Made once: the thumbnail is in the archive.
    EXPECT_EQ(w.rig.number("uid-talk", "SELECT COUNT(*) FROM smsbackuppieces WHERE thumbnail IS NOT NULL AND "
                                       "length(thumbnail) > 0"),
              1);

    MessagesPDF writer;
    const QString pdf = w.rig.home.path() + "/picture.pdf";
    QString error;
    ASSERT_TRUE(writer.writePDF(sms->displayedRows(), pdf, "Messages", "Phone", &error)) << qPrintable(error);
    QProcess render;
    render.start("pdftoppm", {"-r", "40", "-png", "-singlefile", pdf, w.rig.home.path() + "/picture"});
    ASSERT_TRUE(render.waitForFinished(60000));
    EXPECT_TRUE(hasRed(QImage(w.rig.home.path() + "/picture.png")));
    MessageTextLayout::install(nullptr);
}

namespace {

// The window's own image converter, whose picture thumbnails wait until `open`: pictures
// still being made, as on a slow machine or with many of them.
struct GatedConverter : QtImageConverter
{
    QByteArray reducedJPEG(const QByteArray &data, int height, int maxWidth, int quality) const override
    {
        entered->store(true);
        while (!open->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return QtImageConverter::reducedJPEG(data, height, maxWidth, quality);
    }
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

// File > Save as PDF... of an archive window writes the archived conversation. While a
// picture's thumbnail is still being made the wait shows, after a moment, with Skip; Skip
// ends the wait and the PDF is written without the thumbnail.
TEST(ArchiveWindow, FileSaveAsPDFWritesTheConversationAndSkipEndsTheWaitForThumbnails)
{
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    auto converter = std::make_shared<GatedConverter>();
    const std::shared_ptr<std::atomic<bool>> open = converter->open;
    ImageConverter::install(converter);
    const auto restore = qScopeGuard([&] {
        ImageConverter::install(std::make_shared<QtImageConverter>());
        MessageTextLayout::install(nullptr);
    });
    WindowRig w(2);
    // The thumbnails are let through before the list goes: its thumbnail thread ends first.
    const auto reopen = qScopeGuard([&] {
        open->store(true);
        waitUntil([&] { return w.messagesRole->sms()->thumbsAreDone(); }, 30000);
    });
    addPictureMessage(w.rig, "Look at this", "IMG_4022.png", redPicture(300, 200));
    w.window->setupWindow();
    // The words and the picture of the last message are rows of their own.
    ASSERT_TRUE(w.loaded(4)) << w.messagesRole->listRows();
    SMSDataController *sms = w.messagesRole->sms();
    w.selectFirst(4);
    ASSERT_TRUE(sms->hasThumbsInIt(sms->displayedRows()));

    const QString pdf = w.rig.home.path() + "/Talker.pdf";
    ASSERT_TRUE(saveAsPDFFromFileMenu(*w.window, pdf));
    TransferStatusSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (sheet = w.window->findChild<TransferStatusSheet *>(QStringLiteral("statusSheet"))) && sheet->isVisible();
    }, 10000)) << "the wait shows nothing";
    EXPECT_EQ(sheet->statusSheetText->text(), "Generating Image Thumbnails...");
    EXPECT_EQ(sheet->statusCancelButton->text(), "Skip");
    ASSERT_TRUE(sheet->statusCancelButton->isEnabled());
    screenshot(sheet, "archive-pdf-thumbnails-wait");
    EXPECT_FALSE(QFileInfo::exists(pdf));

    sheet->statusCancelButton->click();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(pdf).size() > 0 && !sheet->isVisible(); }, 30000))
        << "written " << QFileInfo(pdf).size() << " sheet " << sheet->isVisible();
    EXPECT_FALSE(w.window->findChild<QMessageBox *>("printErrorSheet")) << "a Skip is no cancel";
    const QString words = pdfWords(pdf);
    EXPECT_TRUE(words.contains("message 1") && words.contains("Look at this")) << qPrintable(words);
    EXPECT_TRUE(words.contains("Talker")) << "the archive's name at the foot: " << qPrintable(words);

    // File > Print... waits the same way; after Skip the print dialog comes, the list no
    // longer cancelled, so what it prints is drawn whole.
    QAction *print = archiveFileMenuItem(*w.window, "Print...");
    ASSERT_TRUE(print && print->isEnabled());
    print->trigger();
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }, 10000));
    EXPECT_EQ(sheet->statusCancelButton->text(), "Skip");
    sheet->statusCancelButton->click();
    QPrintDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<QPrintDialog *>("printDialog")) != nullptr; }, 10000));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sms->operationCancelled()) << "a Skip is no cancel";
    dialog->reject();
}

namespace {

bool hasGreen(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.green() > 220 && c.red() < 60 && c.blue() < 60)
                return true;
        }
    return false;
}

} // namespace

// A video sent in a message shows, in its bubble, its frame from half way through (red, then
// green, then blue frames: green), turned upright as the file says; the thumbnail is made once,
// on the thumbnail thread, and kept in the archive.
TEST(ArchiveWindow, AVideoShowsItsMiddleFrameUprightInItsBubble)
{
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    ImageConverter::install(std::make_shared<QtImageConverter>());
    const QByteArray clip = VideoFixtures::colourClip(96, 48, {Qt::red, Qt::green, Qt::blue}, 4, 1);
    ASSERT_FALSE(clip.isEmpty());
    WindowRig w(2);
    addPictureMessage(w.rig, "", "clip.mp4", clip, "video");
    w.window->resize(900, 700);
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(3));
    SMSDataController *sms = w.messagesRole->sms();
    ASSERT_TRUE(waitUntil([&] { return sms->thumbsAreDone(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return hasGreen(w.messagesRole->list()->viewport()->grab().toImage()); }));
    screenshot(w.window.get(), "archive-video-bubble");

    sqlite3 *raw = w.rig.openRaw("uid-talk");
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(raw, "SELECT thumbnail FROM smsbackuppieces WHERE smsid = 10", -1, &select, nullptr);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    const QByteArray stored(static_cast<const char *>(sqlite3_column_blob(select, 0)), sqlite3_column_bytes(select, 0));
    EXPECT_NE(sqlite3_step(select), SQLITE_ROW); // one thumbnail
    sqlite3_finalize(select);
    sqlite3_close(raw);
    const QImage thumbnail = QImage::fromData(stored, "JPEG");
    // 96 x 48 turned a quarter: 48 wide, 96 high (under 400, so not made larger).
    EXPECT_EQ(thumbnail.size(), QSize(48, 96));
    EXPECT_TRUE(hasGreen(thumbnail));
    MessageTextLayout::install(nullptr);
}

// The quit's wait runs out while a picture's thumbnail is still inside the image converter:
// the archive windows and their lists go, and the thumbnail thread, once the converter
// returns, ends without touching the list it was started by.
TEST(ArchiveWindow, AThumbnailStillBeingMadeWhenTheWindowGoesEndsWithoutItsList)
{
    auto converter = std::make_shared<GatedConverter>();
    const std::shared_ptr<std::atomic<bool>> open = converter->open;
    const std::shared_ptr<std::atomic<bool>> entered = converter->entered;
    ImageConverter::install(converter);
    const int quitWait = deviceTimings().quitLoadsWaitMs.load();
    const auto restore = qScopeGuard([&] {
        open->store(true);
        ImageConverter::install(std::make_shared<QtImageConverter>());
        deviceTimings().quitLoadsWaitMs = quitWait;
    });
    WindowRig w(2);
    addPictureMessage(w.rig, "Look at this", "IMG_4023.png", redPicture(300, 200));
    w.window->setupWindow();
    ASSERT_TRUE(w.loaded(4)) << w.messagesRole->listRows();
    ASSERT_TRUE(waitUntil([&] { return entered->load(); }, 10000)) << "no thumbnail was begun";

    deviceTimings().quitLoadsWaitMs = 50;
    const int before = LoadThreads::stragglers();
    w.window.reset(); // as the quit closes the archive windows
    EXPECT_EQ(LoadThreads::stragglers(), before + 1) << "the quit waited for the converter";

    open->store(true);
    EXPECT_TRUE(waitUntil([&] { return LoadThreads::stragglers() == before; }, 20000));
    // What the thread told the list it left is dropped, not delivered to it.
    waitUntil([] { return false; }, 100);
}
