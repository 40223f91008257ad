// The Call Log of an older phone in the main window, as a person uses it: a call chosen and
// deleted with "Delete Item..." or its key, then applied (the phone's call database checked);
// the toolbar's own Copy From and Settings; and the questions before a Refresh or a Reload
// Attachments drops queued edits, which leave the toolbar as it was when cancelled.

#include "LiveQuillon.h"
#include "SqlDatabase.h"
#include "WindowSheets.h"
#include "window/FRInfoPanel.h"
#include "window/FRTableView.h"
#include "window/SettingsWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace olderphonecalls {

QAction *menuCommand(FRWindow &window, const QString &selector)
{
    for (QAction *action : window.menuBarInStrip()->findChildren<QAction *>())
        if (action->property("selector").toString() == selector)
            return action;
    return nullptr;
}

// The toolbar item of a command, or null when the toolbar has none now.
QAction *toolbarCommand(FRWindow &window, const QString &selector)
{
    for (QAction *item : window.findChild<QToolBar *>("toolbar")->actions())
        if (item->property("selector").toString() == selector)
            return item;
    return nullptr;
}

// Clicks the toolbar's button of a command, as the mouse does.
void clickToolbar(FRWindow &window, const QString &selector)
{
    auto *toolbar = window.findChild<QToolBar *>("toolbar");
    QAction *item = toolbarCommand(window, selector);
    ASSERT_TRUE(item) << qPrintable(selector);
    QWidget *button = toolbar->widgetForAction(item);
    ASSERT_TRUE(button && button->isVisible()) << qPrintable(selector);
    QTest::mouseClick(button, Qt::LeftButton);
}

using WindowSheets::answer;
using WindowSheets::panelTitled;
using WindowSheets::sheetTitled;

// The program with its lists and an older phone holding three calls, in the Call Log.
struct OlderPhoneWithCalls
{
    bool shown()
    {
        const QByteArray calls = sqlDatabaseBytes(
            "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
            "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '4');"
            "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, duration "
            "INTEGER, flags INTEGER);"
            "INSERT INTO call VALUES(1,'+15551234567',1600000000,60,1);"
            "INSERT INTO call VALUES(2,'+15557654321',1600000300,5,0);"
            "INSERT INTO call VALUES(3,'+15550001111',1600000600,9,0);");
        const bool attached = sim.attach(
            "usb-phone", "older",
            [](QByteArray &plist) {
                plist.replace("<string>2.0</string>", "<string>1.6</string>");
                plist.replace("<key>Interface</key>", "<key>RestartSeconds</key><real>0.3</real><key>Interface</key>");
            },
            {{"HomeDomain/Library/CallHistory/call_history.db", calls}});
        if (!attached || !q.shown() || !answerArchiveQuestion(window, "Don't Archive") ||
            !window.selectSourceListMode("LOG"))
            return false;
        table = window.findChild<FRTableView *>("callTable");
        return table && waitUntil([&] { return table->model()->rowCount() == 3 && window.attachedSheets().isEmpty(); },
                                  kLiveDeviceWaitMs);
    }
    // The row whose number ends in `digits`; -1 when none does.
    int rowOf(const QString &digits) const
    {
        const QAbstractItemModel *model = table->model();
        for (int column = 0; column < model->columnCount(); ++column) {
            if (model->headerData(column, Qt::Horizontal).toString() != QLatin1String("Number"))
                continue;
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->index(row, column).data().toString().endsWith(digits))
                    return row;
        }
        return -1;
    }
    // Clicks the call whose number ends in `digits`.
    bool choose(const QString &digits)
    {
        const int row = rowOf(digits);
        if (row < 0)
            return false;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(row, 1)).center());
        return true;
    }
    QString onPhone() const
    {
        return sim.device("older") + "/personal/HomeDomain/Library/CallHistory/call_history.db";
    }

    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    FRWindow &window = *q.window;
    FRTableView *table = nullptr;
};

} // namespace olderphonecalls

TEST(OlderPhoneCalls, ACallChosenIsDeletedByTheMenuOrItsKeyAndApplied)
{
    using namespace olderphonecalls;
    OlderPhoneWithCalls p;
    FRWindow &window = p.window;
    ASSERT_TRUE(p.shown());
    QAction *deleteItem = menuCommand(window, "trash:");
    ASSERT_TRUE(deleteItem);
    EXPECT_FALSE(deleteItem->isEnabled()) << "nothing chosen yet";

    // Chosen with a click: the command comes on at once, without opening the menu.
    ASSERT_TRUE(p.choose("7654321"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(deleteItem->isEnabled()) << "the choice never reached the command";
    deleteItem->trigger();
    ASSERT_TRUE(waitUntil([&] { return p.table->model()->rowCount() == 2; }, kLiveDeviceWaitMs));
    EXPECT_EQ(p.rowOf("7654321"), -1);
    ASSERT_EQ(window.syncList().size(), 1);
    EXPECT_FALSE(window.applyButton()->isHidden());

    // The key of "Delete Item..." deletes the next one chosen.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(p.choose("0001111"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(deleteItem->isEnabled());
    QTest::keyClick(p.table, Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return p.table->model()->rowCount() == 1; }, kLiveDeviceWaitMs));
    ASSERT_EQ(window.syncList().size(), 2);

    // Applied: the phone's call database keeps only the call left in the list.
    ASSERT_TRUE(WindowSheets::applyConfirmed(window));
    ASSERT_TRUE(waitUntil([&] { return panelTitled(window, "Changes applied") != nullptr; }, 3 * kLiveDeviceWaitMs));
    panelTitled(window, "Changes applied")->button(1)->click();
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_EQ(sqlRows(p.onPhone(), "SELECT address FROM call"), QStringList{"+15551234567"});
    EXPECT_EQ(sqlRows(p.onPhone(), "PRAGMA integrity_check"), QStringList{"ok"});
}

TEST(OlderPhoneCalls, TheToolbarsCopyFromSavesTheChosenCallAndItsSettingsOpenTheSettings)
{
    using namespace olderphonecalls;
    OlderPhoneWithCalls p;
    FRWindow &window = p.window;
    ASSERT_TRUE(p.shown());
    ASSERT_TRUE(p.choose("7654321"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(toolbarCommand(window, "download:") && toolbarCommand(window, "download:")->isEnabled());

    clickToolbar(window, "download:");
    QFileDialog *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QFileDialog *shown : window.findChildren<QFileDialog *>())
            if (shown->isVisible())
                panel = shown;
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    const QString saved = p.home.path() + "/chosen call.txt";
    panel->setDirectory(p.home.path());
    panel->selectFile(saved);
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(saved).size() > 0; }));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains("7654321")) << qPrintable(lines.first());

    clickToolbar(window, "settings:");
    ASSERT_TRUE(waitUntil([&] { return window.settingsWindow() && window.settingsWindow()->isVisible(); }));
    window.settingsWindow()->close();
}

TEST(OlderPhoneCalls, RefreshAndReloadAttachmentsAskBeforeDroppingEditsAndCancelLeavesTheToolbarAsItWas)
{
    using namespace olderphonecalls;
    OlderPhoneWithCalls p;
    FRWindow &window = p.window;
    ASSERT_TRUE(p.shown());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(p.choose("7654321"));
    QCoreApplication::processEvents();
    menuCommand(window, "trash:")->trigger();
    ASSERT_EQ(window.syncList().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return p.table->model()->rowCount() == 2; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(p.choose("0001111"));
    QCoreApplication::processEvents();
    const QStringList toolbarCommands{"download:", "printAction:", "settings:"};
    for (const QString &selector : toolbarCommands)
        ASSERT_TRUE(toolbarCommand(window, selector)->isEnabled()) << qPrintable(selector);

    struct Key
    {
        const char *name;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Key &key : {Key{"Refresh", Qt::ControlModifier}, Key{"Reload Attachments", Qt::ControlModifier | Qt::ShiftModifier}}) {
        SCOPED_TRACE(key.name);
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(p.table, Qt::Key_R, key.modifiers);
        QMessageBox *ask = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (ask = sheetTitled(window, "Refresh and Revert Changes?")) != nullptr; }, 2000))
            << "the queued deletion went without a word";
        EXPECT_FALSE(toolbarCommand(window, "printAction:")->isEnabled()) << "nothing runs under a sheet";
        answer(ask, "Cancel");
        QCoreApplication::processEvents();
        ASSERT_EQ(window.syncList().size(), 1);
        EXPECT_TRUE(window.undoStack()->canUndo());
        EXPECT_EQ(p.table->model()->rowCount(), 2);
        // The sheet has gone: the toolbar is as it was before it came.
        EXPECT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty(); }, 2000));
        QCoreApplication::processEvents();
        for (const QString &selector : toolbarCommands)
            EXPECT_TRUE(toolbarCommand(window, selector)->isEnabled()) << qPrintable(selector);
    }

    // Answered Refresh: the edit goes and the phone's calls are all listed again.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(p.table, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QMessageBox *ask = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (ask = sheetTitled(window, "Refresh and Revert Changes?")) != nullptr; }));
    answer(ask, "Refresh");
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_FALSE(window.undoStack()->canUndo());
    EXPECT_TRUE(waitUntil([&] { return p.table->model()->rowCount() == 3; }, kLiveDeviceWaitMs));
    EXPECT_EQ(sqlRows(p.onPhone(), "SELECT COUNT(*) FROM call"), QStringList{"3"});
}
