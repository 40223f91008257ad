// The archive manager: its remove button (title and action from the keys held), drags that
// merge one archive into another (refused onto itself or once the list changed), the
// divider rule of the archive windows and the round picture's place.

#include "ArchiveRig.h"
#include "RecordingSheets.h"
#include "../window/LiveQuillon.h"
#include "../window/Screenshot.h"
#include "MainThreadLockCheck.h"
#include "MainThreadWatchdog.h"
#include "RefusedThreads.h"

#include "archive/ArchiveSchema.h"
#include "archive/QNArchive.h"
#include "archive/ui/ArchiveManagerWindow.h"
#include "archive/ui/CircleImageCell.h"
#include "archive/ui/FRSplitViewDelegate.h"
#include "archive/ui/QNDevicesArrayController.h"
#include "backup/SavedManifest.h"
#include "device/KnownDeviceAnswers.h"
#include "platform/UserDefaults.h"
#include "window/ArchiveWindows.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QNArchivePtr makeArchive(ArchiveRig &rig, const QString &key, const QString &name)
{
    int error = 0;
    const ArchiveDBPtr db = rig.controller.getBackupDB(key, &error);
    EXPECT_TRUE(db) << error;
    EXPECT_EQ(ArchiveSchema::addPropsTable(db->handle(), name), 0);
    return QNArchive::initWithUuid(key, {}, rig.folder());
}

struct ManagerRig
{
    ManagerRig()
    {
        old = makeArchive(rig, "uid-old", "Old phone");
        fresh = makeArchive(rig, "uid-new", "New phone");
        // The program's own listing of the archives it made is read first, as before a person
        // sees them: read later, it would race the edits the tests make.
        EXPECT_TRUE(waitUntil([&] { return rig.controller.devices.size() == 2; }));
        rig.controller.setDevicesOnMain({fresh, old});
        manager = std::make_unique<ArchiveManagerWindow>(&rig.controller);
        // Installed after the manager's own sheets: this one answers at once.
        sheets = std::make_unique<RecordingSheets>();
    }
    int rowOf(const QString &uuid) const
    {
        const auto archives = manager->devices()->arrangedObjects();
        for (int i = 0; i < archives.size(); ++i)
            if (archives[i]->uuid() == uuid)
                return i;
        return -1;
    }
    void select(int row) { manager->tableView()->selectRow(row); }

    ArchiveRig rig;
    QNArchivePtr old, fresh;
    std::unique_ptr<ArchiveManagerWindow> manager;
    std::unique_ptr<RecordingSheets> sheets;
};

} // namespace

// The title the user reads is the action that runs, for every combination of keys; Option
// with Control used to read "Detach" and remove duplicates.
TEST(ArchiveManager, TheRemoveButtonDoesWhatItSays)
{
    struct Case
    {
        const char *name;
        Qt::KeyboardModifiers keys;
        const char *title;
        const char *sheet; // the first sheet asked, or "" for work that starts without one
    };
    const Case cases[] = {
        {"no keys", Qt::NoModifier, "Remove Selected Archive", "Delete Archive?"},
        {"Option", Qt::AltModifier, "Detach Selected Archive", "Detach Archive?"},
        {"Option and Control", Qt::AltModifier | Qt::ShiftModifier, "Detach Selected Archive", "Detach Archive?"},
        {"Command", Qt::ControlModifier, "Export All Images", ""},
        {"Control", Qt::ShiftModifier, "Remove Duplicates", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig m;
        m.sheets->answers = {false};
        m.manager->flagsChanged(c.keys);
        EXPECT_EQ(m.manager->deleteButton()->text(), QString::fromLatin1(c.title));
        m.select(m.rowOf("uid-old"));
        m.manager->deleteArchive(c.keys);
        if (*c.sheet) {
            ASSERT_EQ(m.sheets->shown.size(), 1);
            EXPECT_EQ(m.sheets->shown[0].title, QString::fromLatin1(c.sheet));
            EXPECT_EQ(m.sheets->begun.load(), 0);
        } else {
            EXPECT_TRUE(m.sheets->shown.isEmpty());
            EXPECT_EQ(m.sheets->begun.load(), 1);
            ASSERT_TRUE(waitUntil([&] { return m.sheets->ended.load() == 1; }, 10000));
        }
        // A cancelled delete or detach leaves the archive where it was.
        if (*c.sheet) {
            EXPECT_TRUE(QFileInfo::exists(m.rig.dbPath("uid-old")));
        }
    }
}

TEST(ArchiveManager, ADragMergesOntoAnotherRowOnly)
{
    ManagerRig m;
    m.rig.exec("uid-old", "INSERT INTO call (id, date, address, duration, flags) VALUES (1, 1600000000, '+1555', 9, 0)");
    m.rig.exec("uid-old", "INSERT INTO message (id, date, address, text, flags, html) VALUES "
                          "(1, 1600000000, '+1555', 'hello', 0, '<p>hello</p>')");
    QNDevicesArrayController *model = m.manager->devices();
    m.manager->resize(620, 380);
    screenshot(m.manager.get(), "archive-manager");
    const int from = m.rowOf("uid-old");
    const int onto = m.rowOf("uid-new");
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(from, QNDevicesArrayController::NameColumn)}));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->data("QNArchiveDrag"), QByteArray::number(from));
    // Two rows at once do not drag.
    EXPECT_EQ(model->mimeData({model->index(0, 2), model->index(1, 2)}), nullptr);

    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::CopyAction, -1, -1, model->index(from, 0)));
    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::CopyAction, -1, -1, model->index(7, 0)));
    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::CopyAction, 0, 0, QModelIndex())); // between rows
    ASSERT_TRUE(model->dropMimeData(data.get(), Qt::CopyAction, -1, -1, model->index(onto, 0)));
    ASSERT_EQ(m.sheets->titles().value(0), "Merge Archive Data?");
    ASSERT_TRUE(waitUntil([&] { return m.sheets->shown.size() == 2; }, 10000));
    EXPECT_EQ(m.sheets->shown[1].title, "Archive Data Copied");
    EXPECT_EQ(m.rig.number("uid-new", "SELECT COUNT(*) FROM message WHERE text='hello'"), 1);
    EXPECT_EQ(m.rig.number("uid-new", "SELECT COUNT(*) FROM call"), 1);
    EXPECT_EQ(m.rig.number("uid-old", "SELECT COUNT(*) FROM message"), 1);
}

// The list was rebuilt while the drag was under way: the dragged row number now names another
// archive, and the drop must not merge that one.
TEST(ArchiveManager, ADropAfterTheListChangedIsRefused)
{
    ManagerRig m;
    QNDevicesArrayController *model = m.manager->devices();
    const int from = m.rowOf("uid-old");
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(from, QNDevicesArrayController::NameColumn)}));
    ASSERT_TRUE(data);
    const QNArchivePtr third = makeArchive(m.rig, "uid-aaa", "A third phone");
    // Another archive sorts in before the dragged one.
    m.rig.controller.setDevicesOnMain({third, m.fresh, m.old});
    model->refresh();
    ASSERT_NE(m.rowOf("uid-old"), from);
    for (int target = 0; target < model->rowCount(); ++target) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::CopyAction, -1, -1, model->index(target, 0)));
        EXPECT_FALSE(model->dropMimeData(data.get(), Qt::CopyAction, -1, -1, model->index(target, 0)));
    }
    EXPECT_TRUE(m.sheets->shown.isEmpty());
}

// Each edit goes to the archive of the row the person acted on, also once the rename has
// sorted the list anew.
TEST(ArchiveManager, RenamingAndTheArchiveSwitchGoToTheArchive)
{
    ManagerRig m;
    QNDevicesArrayController *model = m.manager->devices();
    // Looked up at each click, as the person sees the list then.
    const auto cell = [&](const QString &uuid, int column) { return model->index(m.rowOf(uuid), column); };
    EXPECT_EQ(model->data(cell("uid-old", 0), Qt::ToolTipRole).toString(), "uid-old");
    ASSERT_EQ(m.rowOf("uid-old"), 1);
    ASSERT_TRUE(model->setData(cell("uid-old", QNDevicesArrayController::NameColumn), "Grandma's phone"));
    EXPECT_EQ(model->data(cell("uid-old", QNDevicesArrayController::NameColumn)).toString(), "Grandma's phone");
    EXPECT_TRUE(waitUntil(
        [&] { return m.rig.text("uid-old", "SELECT value FROM props WHERE key='phonename'") == "Grandma's phone"; }));
    // Its new name sorts it first; the row it held is now the other archive's.
    ASSERT_TRUE(waitUntil([&] { return m.rowOf("uid-old") == 0; }));
    EXPECT_FALSE(model->setData(cell("uid-old", QNDevicesArrayController::NameColumn), "   "));
    ASSERT_TRUE(model->setData(cell("uid-old", QNDevicesArrayController::CheckColumn), Qt::Unchecked,
                               Qt::CheckStateRole));
    EXPECT_TRUE(waitUntil([&] { return !m.old->archiveThis(); }));
    EXPECT_FALSE(m.rig.controller.shouldArchive("uid-old"));
    EXPECT_EQ(m.rig.text("uid-old", "SELECT value FROM props WHERE key='archive'"), "NO");
    // The switch is the phone's answer from now on, kept also where damage to the archive
    // file cannot take it.
    EXPECT_EQ(KnownDeviceAnswers::answerFor("uid-old"), std::optional<bool>(false));
    EXPECT_TRUE(m.fresh->archiveThis());
    EXPECT_TRUE(m.rig.text("uid-new", "SELECT value FROM props WHERE key='archive'").isNull());
    EXPECT_EQ(KnownDeviceAnswers::answerFor("uid-new"), std::nullopt);
}

// Run in a child: once no thread can be started, a rename and the archive switch still reach
// the archive, in the order they were made.
void editsOnceThreadsAreRefused()
{
    ManagerRig m;
    QNDevicesArrayController *model = m.manager->devices();
    const auto cell = [&](const QString &uuid, int column) { return model->index(m.rowOf(uuid), column); };
    if (!refuseNewThreads()) {
        std::fprintf(stderr, "cannot refuse threads here\n");
        std::_Exit(0);
    }
    model->setData(cell("uid-old", QNDevicesArrayController::NameColumn), "Grandma's phone");
    const bool named = waitUntil(
        [&] { return m.rig.text("uid-old", "SELECT value FROM props WHERE key='phonename'") == "Grandma's phone"; });
    model->setData(cell("uid-old", QNDevicesArrayController::CheckColumn), Qt::Unchecked, Qt::CheckStateRole);
    const bool switched =
        waitUntil([&] { return m.rig.text("uid-old", "SELECT value FROM props WHERE key='archive'") == "NO"; });
    if (!named || !switched)
        std::fprintf(stderr, "named %d, switched %d\n", named, switched);
    // Ended here: tearing the rig down is not what this looks at.
    std::_Exit(named && switched ? 0 : 1);
}

TEST(ArchiveManager, EditsReachTheArchiveWhenNoThreadCanStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(editsOnceThreadsAreRefused(), ::testing::ExitedWithCode(0), "");
}

// A merge of a large archive copies for seconds under the archive lock; meanwhile the person
// renames an archive, turns another's switch off and removes a third in the manager. The
// window never waits on the archive lock (the lock itself tells), answers throughout, and
// every edit is in the archives once the merge is done.
TEST(ArchiveManager, EditsDuringALongMergeNeverFreezeTheWindow)
{
    MainThreadLockCheck lockCheck;
    ManagerRig m;
    const QNArchivePtr third = makeArchive(m.rig, "uid-third", "Third phone");
    m.rig.controller.setDevicesOnMain({m.fresh, m.old, third});
    m.manager->devices()->refresh();
    m.rig.exec("uid-old", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) "
                          "INSERT INTO message (id, date, address, text, flags, html) "
                          "SELECT i, 1600000000 + i, '+1555' || (i % 50), 'message ' || i, 0, '<p>' || i || '</p>' FROM n");
    QNDevicesArrayController *model = m.manager->devices();
    QTableView *view = m.manager->tableView();
    m.manager->show();
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(m.rowOf("uid-old"), QNDevicesArrayController::NameColumn)}));
    ASSERT_TRUE(data);
    ASSERT_TRUE(model->dropMimeData(data.get(), Qt::CopyAction, -1, -1, model->index(m.rowOf("uid-new"), 0)));
    // The merge is copying.
    ASSERT_TRUE(waitUntil([&] { return m.sheets->progressCalls.load() > 0; }, 10000));

    MainThreadWatchdog watchdog;
    // Renamed as the person does it: the name cell's editor, Return.
    const QModelIndex name = model->index(m.rowOf("uid-old"), QNDevicesArrayController::NameColumn);
    view->setCurrentIndex(name);
    view->edit(name);
    auto *editor = view->findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    editor->setText("Grandma's phone");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(model->data(name).toString(), "Grandma's phone");
    // The switch of the archive being merged into.
    ASSERT_TRUE(model->setData(model->index(m.rowOf("uid-new"), QNDevicesArrayController::CheckColumn),
                               Qt::Unchecked, Qt::CheckStateRole));
    // The third archive removed with the Remove button.
    m.select(m.rowOf("uid-third"));
    m.manager->deleteArchive(Qt::NoModifier);
    EXPECT_FALSE(m.rig.controller.devices.contains(third)) << "the list shows the removal at once";
    waitUntil([] { return false; }, 300); // the window goes on answering meanwhile
    EXPECT_EQ(m.sheets->ended.load(), 0) << "the merge ended before the edits: make the archive larger";
    expectNoMainThreadLockWaits();
    // Waiting for the merge froze the window 2.1 s and more; its own work on a loaded machine
    // takes a few hundred ms. The rule itself is the lock check's.
    EXPECT_LT(watchdog.worstLateMs(), scaledTimeoutMs(1500)) << "the window did not answer for this long";

    ASSERT_TRUE(waitUntil([&] { return m.sheets->ended.load() == 1; }, 120000));
    EXPECT_TRUE(m.sheets->titles().contains("Archive Data Copied")) << m.sheets->titles().join(", ").toStdString();
    EXPECT_TRUE(waitUntil([&] { return !m.fresh->archiveThis() && m.old->displayname() == "Grandma's phone"; }));
    EXPECT_EQ(m.rig.number("uid-new", "SELECT COUNT(*) FROM message"), 500000);
    EXPECT_EQ(m.rig.text("uid-old", "SELECT value FROM props WHERE key='phonename'"), "Grandma's phone");
    EXPECT_EQ(m.rig.text("uid-new", "SELECT value FROM props WHERE key='archive'"), "NO");
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(m.rig.dbPath("uid-third")); }));
    EXPECT_FALSE(m.rig.controller.hasBackupTable("uid-third"));
    EXPECT_LT(watchdog.worstLateMs(), scaledTimeoutMs(1500)) << "the window did not answer for this long";
}

TEST(ArchiveSplitView, TheDividerStaysClearOfTheRightEdge)
{
    EXPECT_EQ(FRSplitViewDelegate::constrainMaxCoordinate(800, 1000), 610);
    EXPECT_EQ(FRSplitViewDelegate::constrainMaxCoordinate(500, 1000), 500);

    QWidget window;
    window.resize(1000, 400);
    auto *split = new QSplitter(Qt::Horizontal, &window);
    split->setGeometry(0, 0, 1000, 400);
    split->addWidget(new QWidget);
    split->addWidget(new QWidget);
    window.show();
    FRSplitViewDelegate delegate;
    delegate.attach(split);
    split->setSizes({200, 795});
    // Dragging the divider as a user does: the splitter reports the move.
    split->setSizes({800, 195});
    emit split->splitterMoved(800, 1);
    EXPECT_EQ(split->sizes().value(0), 610);
}

TEST(ArchiveSplitView, ResizingKeepsTheSecondPaneInPlace)
{
    using Panes = FRSplitViewDelegate::Panes;
    struct Case
    {
        const char *name;
        bool horizontal;
        QSize size;
        Panes before;
        Panes after;
    };
    const Case cases[] = {
        {"wider: first keeps its width", true, {900, 300}, {{0, 0, 130, 200}, {131, 0, 469, 200}},
         {{0, 0, 130, 300}, {131, 0, 769, 300}}},
        {"narrower than the second's origin: clamped", true, {100, 300}, {{0, 0, 130, 300}, {131, 0, 469, 300}},
         {{0, 0, 98, 300}, {99, 0, 1, 300}}},
        {"stacked, taller", false, {400, 500}, {{0, 0, 400, 300}, {0, 301, 400, 99}},
         {{0, 0, 400, 300}, {0, 301, 400, 199}}},
        {"stacked, shorter than the origin", false, {400, 50}, {{0, 0, 400, 300}, {0, 301, 400, 99}},
         {{0, 0, 400, 48}, {0, 49, 400, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Panes after = FRSplitViewDelegate::resizeSubviews(c.horizontal, c.size, c.before, 1);
        EXPECT_EQ(after.first, c.after.first);
        EXPECT_EQ(after.second, c.after.second);
    }
}

TEST(CircleImageCell, TheDiscSitsInTheCellsOwnFrame)
{
    // A cell that does not start at the table's left edge: its own x counts.
    EXPECT_EQ(CircleImageCell::discRect(QRect(60, 84, 48, 42)), QRect(68, 89, 32, 32));
    EXPECT_EQ(CircleImageCell::discRect(QRect(0, 0, 48, 42)), QRect(8, 5, 32, 32));
    EXPECT_TRUE(CircleImageCell::discRect(QRect(0, 0, 48, 8)).isEmpty());
}

// The manager is made at start-up, before the archives are read: opened later it lists every
// archive of the archive folder, and it opens wholly on the screen however it was placed.
TEST(ArchiveManager, OpensOnScreenListingEveryArchiveReadSinceItWasMade)
{
    ArchiveRig rig;
    ArchiveManagerWindow manager(&rig.controller);
    EXPECT_EQ(manager.devices()->rowCount(), 0);
    const QNArchivePtr old = makeArchive(rig, "uid-old", "Old phone");
    const QNArchivePtr fresh = makeArchive(rig, "uid-new", "New phone");
    rig.controller.setDevicesOnMain({fresh, old});
    manager.move(-4000, 90000);
    manager.show();
    EXPECT_EQ(manager.devices()->rowCount(), 2);
    const QRect area = manager.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(manager.frameGeometry()));
}

// Remove takes every file of the archive, the saved manifest of its device's last backup
// session too: a phone archived again later starts from nothing of the removed one.
TEST(ArchiveManager, RemoveTakesTheSavedManifestWithTheArchive)
{
    ManagerRig m;
    const QString manifest = SavedManifest::pathFor("uid-old");
    ASSERT_TRUE(SavedManifest::saveMData("manifest bytes", "uid-old"));
    ASSERT_TRUE(QFileInfo::exists(manifest));
    ASSERT_TRUE(SavedManifest::saveMData("manifest bytes", "uid-new"));
    m.sheets->answers = {true};
    m.select(m.rowOf("uid-old"));
    m.manager->deleteButton()->click();
    ASSERT_EQ(m.sheets->titles(), QStringList{"Delete Archive?"});
    // The files go on a worker, the database first.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(m.rig.dbPath("uid-old")) && !QFileInfo::exists(manifest); }));
    EXPECT_FALSE(QFileInfo::exists(manifest));
    // The other archive's stays.
    EXPECT_TRUE(QFileInfo::exists(SavedManifest::pathFor("uid-new")));
}

// The answer kept for a phone beside the known devices goes with its archive, removed or
// detached: the phone's next archive is asked about anew, and never made by the old answer.
TEST(ArchiveManager, RemoveAndDetachForgetThePhonesAnswer)
{
    const struct
    {
        const char *name;
        Qt::KeyboardModifiers keys;
    } cases[] = {{"removed", Qt::NoModifier}, {"detached", Qt::AltModifier}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig m;
        UserDefaults::standard().setObject(QVariantMap{{"uid-old", false}, {"uid-new", true}},
                                           "KnownDeviceArchiveAnswers");
        m.sheets->answers = {true};
        m.select(m.rowOf("uid-old"));
        m.manager->deleteArchive(c.keys);
        EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(m.rig.dbPath("uid-old")); }));
        EXPECT_TRUE(waitUntil([&] { return !KnownDeviceAnswers::answerFor("uid-old"); }));
        EXPECT_EQ(KnownDeviceAnswers::answerFor("uid-new"), std::optional<bool>(true));
    }
}

// Escape closes the manager as it closes a panel, wherever the keyboard is in it; while a
// name is edited, Escape ends the editing only.
TEST(ArchiveManager, EscapeClosesIt)
{
    ManagerRig m;
    m.manager->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m.manager.get()));
    QTableView *table = m.manager->tableView();
    const QModelIndex name = m.manager->devices()->index(m.rowOf("uid-old"), QNDevicesArrayController::NameColumn);
    table->setCurrentIndex(name);
    table->edit(name);
    const auto editor = [&]() -> QLineEdit * {
        for (QLineEdit *line : table->findChildren<QLineEdit *>())
            if (line->isVisible())
                return line;
        return nullptr;
    };
    ASSERT_TRUE(editor());
    QTest::keyClick(editor(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !editor(); }));
    EXPECT_TRUE(m.manager->isVisible());

    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_FALSE(m.manager->isVisible());
}

// Manage Archives chosen while the manager is open already lists the archives made since it
// opened: a phone archived for the first time shows without closing the manager.
TEST(ArchiveManager, ChosenAgainWhileOpenItListsTheArchivesMadeSince)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    ArchiveWindows archiveWindows(q.controller.get(), *q.window, q.delegate);
    ASSERT_TRUE(q.waitingForDevices());
    const auto archiveFor = [&](const QString &key, const QString &name) {
        int error = 0;
        const ArchiveDBPtr db = q.controller->getBackupDB(key, &error);
        ASSERT_TRUE(db) << error;
        ASSERT_EQ(ArchiveSchema::addPropsTable(db->handle(), name), 0);
        // The program lists a new archive as it makes it.
        ASSERT_TRUE(waitUntil([&] {
            const auto &listed = q.controller->devices;
            return std::any_of(listed.begin(), listed.end(), [&](const QNArchivePtr &a) { return a->uuid() == key; });
        }));
    };
    archiveFor("uid-first", "First phone");

    q.window->performCommand(QStringLiteral("manageArchives:"));
    auto *manager = q.window->findChild<ArchiveManagerWindow *>();
    if (!manager)
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<ArchiveManagerWindow *>(top))
                manager = found;
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->isVisible());
    EXPECT_EQ(manager->devices()->rowCount(), 1);

    archiveFor("uid-second", "Second phone");
    q.window->performCommand(QStringLiteral("manageArchives:"));
    EXPECT_TRUE(manager->isVisible());
    EXPECT_EQ(manager->devices()->rowCount(), 2);
}
