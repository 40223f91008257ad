// How an Apply that restarts the device ends: a Wi-Fi iPad back from its restart ends the
// wait by itself, as a USB phone does; Cancel while the device is still away says nothing of
// changes it did not see arrive.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "SqlDatabase.h"
#include "WindowItems.h"
#include "WindowSheets.h"

#include "interfaces/ListControllerInterface.h"
#include "window/TransferStatusSheet.h"

#include <QAbstractItemView>
#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace applyends {

using WindowItems::clickRow;
using WindowItems::rowHolding;
using WindowItems::rowsOf;
using WindowSheets::applyConfirmed;
using WindowSheets::panelTitled;

const QString kCallsOnDevice = QStringLiteral("/personal/HomeDomain/Library/CallHistory/call_history.db");

// In Call Log, the call with `digits` chosen with a click and deleted with Delete Item...,
// then Apply, confirmed: the device is to restart.
void deleteCallAndApply(FRWindow &window, const QString &digits)
{
    ASSERT_TRUE(window.selectSourceListMode("LOG"));
    auto *table = window.findChild<QAbstractItemView *>("callTable");
    ASSERT_TRUE(table);
    ASSERT_TRUE(waitUntil([&] { return rowsOf(window, "callTable") == 3; }, 3 * kLiveDeviceWaitMs));
    const int row = rowHolding(table, digits);
    ASSERT_GE(row, 0);
    clickRow(table, row, 1);
    QCoreApplication::processEvents();
    QAction *deleteItem = window.menuBarInStrip()->findChild<QAction *>("trash:");
    ASSERT_TRUE(deleteItem && deleteItem->isEnabled());
    deleteItem->trigger();
    ASSERT_TRUE(waitUntil([&] { return rowsOf(window, "callTable") == 2; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(applyConfirmed(window));
}

} // namespace applyends

TEST(ApplyEnds, AnApplyOnAWiFiIPadEndsByItselfOnceTheIPadIsBackFromItsRestart)
{
    using namespace applyends;
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(true, "USE_WIFI");
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 700);
    ASSERT_TRUE(sim.attach("wifi-pad", "pad", {}, {{"HomeDomain/Library/CallHistory/call_history.db", PhoneWithLists::olderCallsDatabase()}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    const QString onPad = sim.device("pad") + kCallsOnDevice;

    deleteCallAndApply(window, "5550000202");
    // It restarts: over Wi-Fi it is away for a moment, not gone.
    ASSERT_TRUE(waitUntil([&] { return !q.controller->reachableStatus(); }, 3 * kLiveDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return q.controller->reachableStatus(); }, kLiveDeviceWaitMs));
    EXPECT_TRUE(waitUntil([&] { return panelTitled(window, "Changes applied") != nullptr; }, kLiveDeviceWaitMs))
        << "still: " << qPrintable(window.statusSheet()->statusFile->text());
    EXPECT_FALSE(window.statusSheet()->isVisible());
    EXPECT_FALSE(window.waitingForRestart());
    if (FRInfoPanel *done = panelTitled(window, "Changes applied"))
        done->button(1)->click();
    EXPECT_EQ(sqlRows(onPad, "SELECT address FROM call ORDER BY ROWID"), (QStringList{"+15550000201", "+15550000203"}));
    EXPECT_TRUE(window.syncList().isEmpty());
}

// The phone restarts slowly after its Apply, and the wait for it ends before it is back:
// Cancel pressed, or another phone plugged in, which is shown in its place. Neither says the
// changes were applied, as their arrival was not seen.
TEST(ApplyEnds, AWaitForARestartThatEndsUnseenSaysNothingOfChangesApplied)
{
    using namespace applyends;
    for (const bool anotherPhone : {false, true}) {
        SCOPED_TRACE(anotherPhone ? "another phone comes" : "Cancel");
        TestHome home;
        SimDevices sim;
        LiveQuillon q({}, true);
        FRWindow &window = *q.window;
        window.resize(1100, 700);
        // A phone of the older protocol that takes long to restart.
        ASSERT_TRUE(sim.attach("usb-phone", "older",
                               [](QByteArray &plist) {
                                   PhoneWithLists::olderProtocol(plist);
                                   plist.replace("<key>Interface</key>",
                                                 "<key>RestartSeconds</key><real>600</real><key>Interface</key>");
                               },
                               {{"HomeDomain/Library/CallHistory/call_history.db", PhoneWithLists::olderCallsDatabase()}}));
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(PhoneWithLists::dontArchive(window));

        deleteCallAndApply(window, "5550000202");
        ASSERT_TRUE(waitUntil([&] { return !q.controller->connectedStatus() && window.waitingForRestart(); },
                              3 * kLiveDeviceWaitMs));
        ASSERT_TRUE(waitUntil([&] { return window.statusSheet()->statusFile->text() == "Waiting for iPhone..."; },
                              kLiveDeviceWaitMs))
            << qPrintable(window.statusSheet()->statusFile->text());
        if (anotherPhone) {
            ASSERT_TRUE(sim.attach("usb-phone", "other", PhoneWithLists::asOtherPhone()));
            ASSERT_TRUE(waitUntil([&] { return q.controller->connectedDeviceID() == "00008020-other-phone"; },
                                  kLiveDeviceWaitMs));
            ASSERT_TRUE(q.shown());
            ASSERT_TRUE(PhoneWithLists::dontArchive(window));
            ASSERT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty(); }, kLiveDeviceWaitMs));
            // Its lists have loaded: the moment a wait for it would have ended.
            ASSERT_TRUE(waitUntil([&] { return window.callData()->hasData() && window.smsData()->hasData(); },
                                  3 * kLiveDeviceWaitMs));
        } else {
            ASSERT_TRUE(window.statusSheet()->statusCancelButton->isEnabled());
            window.statusSheet()->statusCancelButton->click();
        }
        EXPECT_TRUE(waitUntil([&] { return !window.statusSheet()->isVisible(); }, kLiveDeviceWaitMs));
        EXPECT_EQ(panelTitled(window, "Changes applied"), nullptr);
        EXPECT_FALSE(window.waitingForRestart());
    }
}

// A call deleted and applied (the phone restarts, and Call Log loads again); then another
// call deleted that the phone has lost meanwhile, whose Apply is refused, and undone with
// Ctrl+Z: Messages and Notes, read afterwards, show the phone's message and notes.
TEST(ApplyEnds, AnApplyRefusedAfterOneThatWentThroughLeavesTheOtherListsToLoadAsThePhoneHasThem)
{
    using namespace applyends;
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 700);
    QMap<QString, QByteArray> personal = PhoneWithLists::personalData();
    personal.insert("HomeDomain/Library/Notes/notes.db", PhoneWithLists::olderNotesDatabase());
    personal.insert("HomeDomain/Library/CallHistory/call_history.db", PhoneWithLists::olderCallsDatabase());
    personal.remove("HomeDomain/Library/CallHistoryDB/CallHistory.storedata");
    ASSERT_TRUE(sim.attach("usb-phone", "older",
                           PhoneWithLists::olderProtocol, personal));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    deleteCallAndApply(window, "5550000202");
    ASSERT_TRUE(waitUntil([&] { return panelTitled(window, "Changes applied") != nullptr; }, 3 * kLiveDeviceWaitMs));
    panelTitled(window, "Changes applied")->button(1)->click();
    ASSERT_TRUE(waitUntil([&] { return rowsOf(window, "callTable") == 2 && !window.spinnerShown("LOG"); },
                          3 * kLiveDeviceWaitMs));

    // The call of 201 deleted here, and gone from the phone before the Apply.
    auto *calls = window.findChild<QAbstractItemView *>("callTable");
    const int row = rowHolding(calls, "5550000201");
    ASSERT_GE(row, 0);
    clickRow(calls, row, 1);
    QCoreApplication::processEvents();
    window.menuBarInStrip()->findChild<QAction *>("trash:")->trigger();
    ASSERT_EQ(window.syncList().size(), 1);
    ASSERT_TRUE(writeSqlDatabase(sim.device("older") + kCallsOnDevice, "DELETE FROM call WHERE ROWID = 1;"));
    ASSERT_TRUE(applyConfirmed(window));
    ASSERT_TRUE(waitUntil([&] { return panelTitled(window, "Can't Apply Changes") != nullptr; }, 3 * kLiveDeviceWaitMs));
    panelTitled(window, "Can't Apply Changes")->button(1)->click();
    ASSERT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty() && !window.applying(); }, kLiveDeviceWaitMs));
    QAction *undo = window.menuBarInStrip()->findChild<QAction *>("undo:");
    ASSERT_TRUE(undo);
    EXPECT_TRUE(undo->isEnabled());
    undo->trigger();
    EXPECT_TRUE(window.syncList().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return rowsOf(window, "callTable") == 2; }, kLiveDeviceWaitMs));

    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    EXPECT_TRUE(waitUntil([&] { return !window.spinnerShown("SMS") && rowsOf(window, "threadList") > 0; },
                          3 * kLiveDeviceWaitMs))
        << rowsOf(window, "threadList");
    ASSERT_TRUE(window.selectSourceListMode("NOTES"));
    EXPECT_TRUE(waitUntil([&] { return !window.spinnerShown("NOTES") && rowsOf(window, "noteList") == 3; },
                          3 * kLiveDeviceWaitMs))
        << rowsOf(window, "noteList");
    EXPECT_TRUE(q.statusBecomes("Test iPhone Connected via USB (3 Notes)")) << qPrintable(window.statusText());
}
