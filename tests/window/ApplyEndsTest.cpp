// How an Apply that restarts the device ends: a Wi-Fi iPad back from its restart ends the
// wait by itself, as a USB phone does; "Changes applied" is said of the restarted phone
// alone, whatever the order of its leaving, another phone and the restore's report; Cancel
// stops what it can and, once the phone holds the edit, says so.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "SqlDatabase.h"
#include "WindowItems.h"
#include "WindowSheets.h"

#include "interfaces/ListControllerInterface.h"
#include "device/DeviceTimings.h"
#include "window/FRInfoPanel.h"
#include "window/TransferStatusSheet.h"

#include <QAbstractItemView>
#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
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

// The restore's faults on the simulated phone `name` ("Backup" of its faults.plist); an
// empty `keys` removes the file, which releases what it held.
bool restoreFaults(SimDevices &sim, const QString &name, const QByteArray &keys)
{
    const QString path = sim.device(name) + QStringLiteral("/faults.plist");
    if (keys.isEmpty())
        return QFile::remove(path);
    QFile faults(path);
    return faults.open(QIODevice::WriteOnly)
           && faults.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Backup</key><dict>"
                           + keys + "</dict></dict></plist>")
                  > 0;
}

// A phone of the older protocol holding three calls, away `restartSeconds` when it restarts.
bool attachOlderPhone(SimDevices &sim, const QString &name, int restartSeconds)
{
    return sim.attach("usb-phone", name,
                      [restartSeconds](QByteArray &plist) {
                          PhoneWithLists::olderProtocol(plist);
                          plist.replace("<key>Interface</key>", QStringLiteral("<key>RestartSeconds</key><real>%1</real>"
                                                                               "<key>Interface</key>")
                                                                    .arg(restartSeconds)
                                                                    .toUtf8());
                      },
                      {{"HomeDomain/Library/CallHistory/call_history.db", PhoneWithLists::olderCallsDatabase()}});
}

const QStringList kCallsLeft{"+15550000201", "+15550000203"};
const QStringList kEveryCall{"+15550000201", "+15550000202", "+15550000203"};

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
        // Cancel stopped the wait, not the write: the end says the phone has the changes.
        if (!anotherPhone)
            EXPECT_TRUE(waitUntil([&] { return panelTitled(window, "Changes Written") != nullptr; }, kLiveDeviceWaitMs));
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

// The phone an Apply restarts leaves, another phone is plugged in and shown, and the report
// of the restore reaches the window: in each order, nothing is said of "Changes applied"
// (the phone holds the edit, but the one shown is another), and the window ends its wait.
TEST(ApplyEnds, TheReportOfAReplacedPhoneSaysNothingWhateverTheOrder)
{
    using namespace applyends;
    enum class Order { ReportUnplugNewPhone, UnplugReportNewPhone, UnplugNewPhoneReport };
    const struct
    {
        const char *name;
        Order order;
    } cases[] = {{"report, unplug, new phone", Order::ReportUnplugNewPhone},
                 {"unplug, report, new phone", Order::UnplugReportNewPhone},
                 {"unplug, new phone, report", Order::UnplugNewPhoneReport}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SimDevices sim;
        LiveQuillon q({}, true);
        FRWindow &window = *q.window;
        window.resize(1100, 700);
        ASSERT_TRUE(attachOlderPhone(sim, "older", 600));
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(PhoneWithLists::dontArchive(window));
        // The phone's restart, or the report of its restore, waits for the test.
        ASSERT_TRUE(restoreFaults(sim, "older",
                                  c.order == Order::ReportUnplugNewPhone ? "<key>HoldRestart</key><true/>"
                                                                         : "<key>HoldAfterRestart</key><true/>"));
        const QString onPhone = sim.device("older") + kCallsOnDevice;

        deleteCallAndApply(window, "5550000202");
        const auto reported = [&] { return window.statusSheet()->statusFile->text() == "Waiting for iPhone..."; };
        const auto unplugged = [&] { return !q.controller->connectedStatus() && window.waitingForRestart(); };
        if (c.order == Order::ReportUnplugNewPhone) {
            ASSERT_TRUE(waitUntil(reported, 3 * kLiveDeviceWaitMs)) << qPrintable(window.statusSheet()->statusFile->text());
            ASSERT_TRUE(q.controller->connectedStatus());
            ASSERT_TRUE(restoreFaults(sim, "older", {}));
            ASSERT_TRUE(waitUntil(unplugged, kLiveDeviceWaitMs));
        } else {
            ASSERT_TRUE(waitUntil(unplugged, 3 * kLiveDeviceWaitMs));
            EXPECT_TRUE(window.applying());
            if (c.order == Order::UnplugReportNewPhone) {
                ASSERT_TRUE(restoreFaults(sim, "older", {}));
                ASSERT_TRUE(waitUntil(reported, kLiveDeviceWaitMs)) << qPrintable(window.statusSheet()->statusFile->text());
            }
        }
        ASSERT_TRUE(sim.attach("usb-phone", "other", PhoneWithLists::asOtherPhone()));
        ASSERT_TRUE(waitUntil([&] { return q.controller->connectedDeviceID() == "00008020-other-phone"; },
                              kLiveDeviceWaitMs));
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(PhoneWithLists::dontArchive(window));
        // Its lists load once the restore, which holds the phones' backup sessions, is over.
        if (c.order == Order::UnplugNewPhoneReport) {
            EXPECT_TRUE(window.applying());
            ASSERT_TRUE(restoreFaults(sim, "older", {}));
        }
        ASSERT_TRUE(waitUntil([&] { return !window.applying(); }, kLiveDeviceWaitMs));
        ASSERT_TRUE(waitUntil([&] { return window.callData()->hasData() && window.smsData()->hasData(); },
                              3 * kLiveDeviceWaitMs));
        // Every sheet and list of the new phone has had its turn.
        ASSERT_TRUE(waitUntil([&] { return !window.spinnerShown("LOG") && !window.spinnerShown("SMS"); },
                              kLiveDeviceWaitMs));
        QCoreApplication::processEvents();
        EXPECT_FALSE(window.statusSheet()->isVisible());
        EXPECT_EQ(panelTitled(window, "Changes applied"), nullptr);
        EXPECT_FALSE(window.waitingForRestart());
        // The edit is on the phone that left all the same.
        EXPECT_EQ(sqlRows(onPhone, "SELECT address FROM call ORDER BY ROWID"), kCallsLeft);
    }
}

// Cancel at each stage of an Apply, on a USB phone and a Wi-Fi iPad: while the databases are
// fetched it stops the Apply (the phone keeps every call, the edit stays queued, nothing is
// said); while the phone takes them it is off; while the window waits for the restart it
// stops the wait, and the end says the phone holds the changes.
TEST(ApplyEnds, CancelAtEachStageSaysWhatThePhoneHolds)
{
    using namespace applyends;
    enum class Stage { Fetch, Restore, Restart };
    const struct
    {
        const char *name;
        bool wifi;
        Stage stage;
    } cases[] = {{"USB, fetching", false, Stage::Fetch},       {"USB, writing to the phone", false, Stage::Restore},
                 {"USB, waiting for the restart", false, Stage::Restart}, {"Wi-Fi, fetching", true, Stage::Fetch},
                 {"Wi-Fi, writing to the iPad", true, Stage::Restore},    {"Wi-Fi, waiting for the restart", true, Stage::Restart}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SimDevices sim;
        if (c.wifi)
            UserDefaults::standard().setBool(true, "USE_WIFI");
        LiveQuillon q({}, true);
        // The sheet's bar moves slowly while the databases are fetched.
        deviceTimings().applyProgressTickMs = 200;
        FRWindow &window = *q.window;
        window.resize(1100, 700);
        const QString name = c.wifi ? "pad" : "older";
        const int away = c.stage == Stage::Restart ? 600 : 1;
        if (c.wifi) {
            ASSERT_TRUE(sim.attach("wifi-pad", name,
                                   [away](QByteArray &plist) {
                                       plist.replace("<key>Interface</key>",
                                                     QStringLiteral("<key>RestartSeconds</key><real>%1</real>"
                                                                    "<key>Interface</key>")
                                                         .arg(away)
                                                         .toUtf8());
                                   },
                                   {{"HomeDomain/Library/CallHistory/call_history.db",
                                     PhoneWithLists::olderCallsDatabase()}}));
        } else {
            ASSERT_TRUE(attachOlderPhone(sim, name, away));
        }
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(PhoneWithLists::dontArchive(window));
        const QString onPhone = sim.device(name) + kCallsOnDevice;
        const QString deviceClass = c.wifi ? "iPad" : "iPhone";
        QPushButton *cancel = window.statusSheet()->statusCancelButton;
        if (c.stage == Stage::Fetch)
            ASSERT_TRUE(restoreFaults(sim, name, "<key>FileDelayMilliseconds</key><integer>3000</integer>"));
        if (c.stage == Stage::Restore)
            ASSERT_TRUE(restoreFaults(sim, name, "<key>HoldAfterRestart</key><true/>"));

        deleteCallAndApply(window, "5550000202");
        ASSERT_TRUE(waitUntil([&] { return window.applying(); }, kLiveDeviceWaitMs));
        switch (c.stage) {
        case Stage::Fetch:
            ASSERT_TRUE(cancel->isEnabled());
            cancel->click();
            ASSERT_TRUE(waitUntil([&] { return !window.applying(); }, 3 * kLiveDeviceWaitMs));
            EXPECT_FALSE(window.statusSheet()->isVisible());
            EXPECT_EQ(window.syncList().size(), 1);
            EXPECT_EQ(sqlRows(onPhone, "SELECT address FROM call ORDER BY ROWID"), kEveryCall);
            EXPECT_EQ(panelTitled(window, "Changes applied"), nullptr);
            EXPECT_EQ(panelTitled(window, "Changes Written"), nullptr);
            ASSERT_TRUE(restoreFaults(sim, name, {}));
            break;
        case Stage::Restore:
            // The phone has the databases and restarts; the restore's report waits. The bar
            // is spent meanwhile, as after a long write, and Cancel stays off.
            ASSERT_TRUE(waitUntil([&] { return sqlRows(onPhone, "SELECT address FROM call ORDER BY ROWID") == kCallsLeft; },
                                  3 * kLiveDeviceWaitMs));
            deviceTimings().applyProgressTickMs = 1;
            ASSERT_TRUE(waitUntil([&] { return window.statusSheet()->statusSheetIndicator->maximum() == 0; },
                                  kLiveDeviceWaitMs));
            EXPECT_TRUE(window.applying());
            EXPECT_FALSE(cancel->isEnabled()) << "Cancel offered while the phone takes the databases";
            cancel->click();
            EXPECT_TRUE(window.statusSheet()->isVisible());
            ASSERT_TRUE(restoreFaults(sim, name, {}));
            // Back from its restart, the phone holds the changes, and the end says so.
            EXPECT_TRUE(waitUntil([&] { return panelTitled(window, "Changes applied") != nullptr; },
                                  3 * kLiveDeviceWaitMs))
                << "still: " << qPrintable(window.statusSheet()->statusFile->text());
            EXPECT_EQ(sqlRows(onPhone, "SELECT address FROM call ORDER BY ROWID"), kCallsLeft);
            break;
        case Stage::Restart:
            ASSERT_TRUE(waitUntil([&] {
                return window.statusSheet()->statusFile->text() == QStringLiteral("Waiting for %1...").arg(deviceClass)
                       && !q.controller->reachableStatus();
            }, 3 * kLiveDeviceWaitMs))
                << qPrintable(window.statusSheet()->statusFile->text());
            ASSERT_TRUE(cancel->isEnabled());
            cancel->click();
            EXPECT_TRUE(waitUntil([&] { return !window.statusSheet()->isVisible(); }, kLiveDeviceWaitMs));
            EXPECT_FALSE(window.waitingForRestart());
            // Not "applied", whose arrival was not seen, nor a silence that reads as undone.
            EXPECT_EQ(panelTitled(window, "Changes applied"), nullptr);
            FRInfoPanel *written = nullptr;
            EXPECT_TRUE(waitUntil([&] { return (written = panelTitled(window, "Changes Written")) != nullptr; },
                                  kLiveDeviceWaitMs));
            if (written)
                EXPECT_EQ(written->message(), QStringLiteral("The changes were written to the %1, which takes them in as "
                                                             "it restarts. Quillon stopped waiting for it.")
                                                  .arg(deviceClass));
            EXPECT_EQ(sqlRows(onPhone, "SELECT address FROM call ORDER BY ROWID"), kCallsLeft);
            EXPECT_TRUE(window.syncList().isEmpty());
            break;
        }
    }
}
