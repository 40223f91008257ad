// A call deleted in the main window of an older phone, as a person does it: the call chosen in
// the Call Log, "Delete Item..." (or its key) queues the deletion, Apply writes it to the phone,
// and the phone's call database no longer holds the call.

#include "LiveQuillon.h"
#include "SqlDatabase.h"
#include "window/FRInfoPanel.h"
#include "window/FRTableView.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace calldeletion {

QAction *menuCommand(FRWindow &window, const QString &selector)
{
    for (QAction *action : window.menuBarInStrip()->findChildren<QAction *>())
        if (action->property("selector").toString() == selector)
            return action;
    return nullptr;
}

FRInfoPanel *panelTitled(FRWindow &window, const QString &title)
{
    for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
        if (panel->isVisible() && panel->title() == title)
            return panel;
    return nullptr;
}

QMessageBox *sheetTitled(FRWindow &window, const QString &title)
{
    for (QWidget *sheet : window.attachedSheets())
        if (auto *box = qobject_cast<QMessageBox *>(sheet); box && box->text() == title)
            return box;
    return nullptr;
}

// The row of the table whose "CallNumber" column shows `number`; -1 when none does.
int rowOfNumber(const FRTableView *table, const QString &number)
{
    const QAbstractItemModel *model = table->model();
    for (int column = 0; column < model->columnCount(); ++column) {
        if (model->headerData(column, Qt::Horizontal).toString() != QLatin1String("Number"))
            continue;
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, column).data().toString().contains(number))
                return row;
    }
    return -1;
}

} // namespace calldeletion

TEST(CallDeletion, ACallChosenOnAnOlderPhoneIsDeletedByTheMenuOrItsKeyAndApplied)
{
    using namespace calldeletion;
    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    FRWindow &window = *q.window;
    const QByteArray calls = sqlDatabaseBytes(
        "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
        "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '4');"
        "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, duration INTEGER, "
        "flags INTEGER);"
        "INSERT INTO call VALUES(1,'+15551234567',1600000000,60,1);"
        "INSERT INTO call VALUES(2,'+15557654321',1600000300,5,0);"
        "INSERT INTO call VALUES(3,'+15550001111',1600000600,9,0);");
    ASSERT_TRUE(sim.attach(
        "usb-phone", "older",
        [](QByteArray &plist) {
            plist.replace("<string>2.0</string>", "<string>1.6</string>");
            plist.replace("<key>Interface</key>", "<key>RestartSeconds</key><real>0.3</real><key>Interface</key>");
        },
        {{"HomeDomain/Library/CallHistory/call_history.db", calls}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive"));
    ASSERT_TRUE(window.selectSourceListMode("LOG"));
    auto *table = window.findChild<FRTableView *>("callTable");
    ASSERT_TRUE(table);
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 3 && window.attachedSheets().isEmpty(); },
                          kLiveDeviceWaitMs));
    QAction *deleteItem = menuCommand(window, "trash:");
    ASSERT_TRUE(deleteItem);
    EXPECT_FALSE(deleteItem->isEnabled()) << "nothing chosen yet";

    // Chosen with a click: the command comes on at once, without opening the menu.
    const int second = rowOfNumber(table, "7654321");
    ASSERT_GE(second, 0);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(second, 1)).center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(deleteItem->isEnabled()) << "the choice never reached the command";
    deleteItem->trigger();
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 2; }, kLiveDeviceWaitMs));
    EXPECT_EQ(rowOfNumber(table, "7654321"), -1);
    ASSERT_EQ(window.syncList().size(), 1);
    EXPECT_FALSE(window.applyButton()->isHidden());

    // The key of "Delete Item..." deletes the next one chosen.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const int third = rowOfNumber(table, "0001111");
    ASSERT_GE(third, 0);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(third, 1)).center());
    ASSERT_TRUE(waitUntil([&] { return deleteItem->isEnabled(); }, 2000));
    QTest::keyClick(table, Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 1; }, kLiveDeviceWaitMs));
    ASSERT_EQ(window.syncList().size(), 2);

    // Applied: the phone's call database keeps only the call left in the list.
    window.applyButton()->click();
    QMessageBox *confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = sheetTitled(window, "Apply Changes?")) != nullptr; }));
    for (QAbstractButton *button : confirm->buttons())
        if (button->text() == QLatin1String("Apply Changes"))
            button->click();
    ASSERT_TRUE(waitUntil([&] { return panelTitled(window, "Changes applied") != nullptr; }, 3 * kLiveDeviceWaitMs));
    panelTitled(window, "Changes applied")->button(1)->click();
    EXPECT_TRUE(window.syncList().isEmpty());
    const QString onPhone = sim.device("older") + "/personal/HomeDomain/Library/CallHistory/call_history.db";
    EXPECT_EQ(sqlRows(onPhone, "SELECT address FROM call"), QStringList{"+15551234567"});
    EXPECT_EQ(sqlRows(onPhone, "PRAGMA integrity_check"), QStringList{"ok"});
}
