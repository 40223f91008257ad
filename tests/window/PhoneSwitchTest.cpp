// What the window shows and offers after another phone takes the place of the one shown: in
// Messages the commands follow the new phone's list, chosen by its shortcut, its menu item or
// the strip's Connect (a Wi-Fi iPad too); the notice of a phone's first load goes with it.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "WindowItems.h"
#include "WindowSheets.h"

#include <QAbstractItemView>
#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace phoneswitch {

using WindowItems::clickRow;
using WindowItems::commandOn;
using WindowItems::deviceItem;

// The second phone: its own identifier, name and message.
bool attachOther(SimDevices &sim)
{
    QMap<QString, QByteArray> personal = PhoneWithLists::personalData();
    personal.insert("HomeDomain/Library/SMS/sms.db",
                    sqlDatabaseBytes(fixtureText(QStringLiteral("devicedata/messages-40.sql"))
                                     + QStringLiteral("INSERT INTO handle VALUES(1,'+15559876543');"
                                                      "INSERT INTO chat_handle_join VALUES(1,1);"
                                                      "INSERT INTO message VALUES(1,'Hello from B','SMS',1,600000000,0,NULL,0,1);"
                                                      "INSERT INTO chat_message_join VALUES(1,1);")));
    return sim.attach("usb-phone", "b", PhoneWithLists::asOtherPhone(), personal);
}

// Messages of the phone shown: a conversation chosen, then a message of it, each with a click;
// Copy From and Print Selection follow each click, and (`key`) Ctrl+D opens Copy From's panel.
void choosingAMessageTurnsItsCommandsOn(FRWindow &window, const char *phone, bool key)
{
    SCOPED_TRACE(phone);
    // The notice of the first load, read and closed.
    if (FRInfoPanel *notice = WindowSheets::panelTitled(window, "Now Loading iPhone Data"))
        notice->button(1)->click();
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *threads = window.findChild<QAbstractItemView *>("threadList");
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    ASSERT_TRUE(threads && table);
    ASSERT_TRUE(waitUntil([&] { return threads->model()->rowCount() > 0 && window.attachedSheets().isEmpty(); },
                          3 * kLiveDeviceWaitMs));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    threads->selectionModel()->clearSelection();
    clickRow(threads, 0);
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() > 0; }, kLiveDeviceWaitMs));
    EXPECT_TRUE(commandOn(window, "download:")) << "a conversation chosen";
    EXPECT_TRUE(commandOn(window, "printAction:")) << "a conversation chosen";
    clickRow(table, 0);
    ASSERT_TRUE(table->selectionModel()->isRowSelected(0, {}));
    EXPECT_TRUE(commandOn(window, "download:")) << "a message chosen";
    EXPECT_TRUE(commandOn(window, "printAction:")) << "a message chosen";
    if (!key)
        return;
    QTest::keyClick(table, Qt::Key_D, Qt::ControlModifier);
    QFileDialog *panel = shownFilePanel(window);
    ASSERT_NE(panel, nullptr) << "Ctrl+D did nothing";
    panel->reject();
    ASSERT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty() && !panel->isVisible(); }));
}

} // namespace phoneswitch

TEST(PhoneSwitch, CommandsInMessagesFollowThePhoneChosenByItsShortcutOrItsMenuItem)
{
    using namespace phoneswitch;
    for (const bool shortcut : {true, false}) {
        SCOPED_TRACE(shortcut ? "its shortcut" : "the Devices menu");
        TestHome home;
        SimDevices sim;
        LiveQuillon q({}, true);
        FRWindow &window = *q.window;
        window.resize(1100, 700);
        ASSERT_TRUE(PhoneWithLists::attach(sim, "a") && q.shown() && PhoneWithLists::dontArchive(window));
        choosingAMessageTurnsItsCommandsOn(window, "the first phone", false);
        ASSERT_TRUE(attachOther(sim));
        ASSERT_TRUE(waitUntil([&] { return deviceItem(window, "Other iPhone") != nullptr; }, kLiveDeviceWaitMs));

        QAction *other = deviceItem(window, "Other iPhone");
        if (shortcut) {
            ASSERT_FALSE(other->shortcut().isEmpty());
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            QTest::keySequence(&window, other->shortcut());
        } else {
            other->trigger();
        }
        ASSERT_TRUE(waitUntil([&] { return q.controller->connectedDeviceID() == "00008020-other-phone"; },
                              kLiveDeviceWaitMs));
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(PhoneWithLists::dontArchive(window));
        choosingAMessageTurnsItsCommandsOn(window, "the phone chosen", true);
    }
}

// The iPad over Wi-Fi disconnected with File > Disconnect, so nothing chooses it by itself:
// the strip offers Connect, whose popup lists the iPad, and choosing it there shows the iPad.
TEST(PhoneSwitch, TheStripsConnectChoosesTheWiFiIPadItLists)
{
    using namespace phoneswitch;
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(true, "USE_WIFI");
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("wifi-pad", "pad") && q.shown() && PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty(); }, kLiveDeviceWaitMs));

    QAction *disconnect = window.menuBarInStrip()->findChild<QAction *>("pickDisconnect:");
    ASSERT_TRUE(disconnect);
    window.validateCommands();
    ASSERT_TRUE(disconnect->isEnabled());
    disconnect->trigger();
    ASSERT_TRUE(waitUntil([&] { return window.connectButton()->isVisible(); }, kLiveDeviceWaitMs));
    EXPECT_TRUE(q.controller->connectedDeviceID().isEmpty());

    QTest::mouseClick(window.connectButton(), Qt::LeftButton);
    QMenu *popup = window.devicePopup()->menu();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }, 2000));
    ASSERT_EQ(popup->actions().size(), 1);
    EXPECT_EQ(popup->actions().first()->text(), "Test iPad");
    popup->actions().first()->trigger();
    popup->close();
    EXPECT_TRUE(waitUntil([&] { return q.controller->connectedDeviceID() == "00008020-wifi-pad"; }, kLiveDeviceWaitMs))
        << "Connect chose nothing";
    EXPECT_TRUE(q.statusBecomes("Test iPad Connected via Wi-Fi")) << qPrintable(window.statusText());
    EXPECT_TRUE(q.shown()) << "the iPad is current, but the window never showed it";
    EXPECT_FALSE(window.connectButton()->isVisible());
}

// The notice that a phone's data loads for the first time speaks of that phone: it goes when
// the phone is unplugged while the notice is up.
TEST(PhoneSwitch, TheNoticeOfAPhonesFirstLoadGoesWithThePhone)
{
    using namespace phoneswitch;
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(PhoneWithLists::attach(sim, "a") && q.shown() && PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(waitUntil([&] { return WindowSheets::panelTitled(window, "Now Loading iPhone Data") != nullptr; },
                          kLiveDeviceWaitMs));
    ASSERT_TRUE(sim.detach("a"));
    ASSERT_TRUE(q.noneShown());
    EXPECT_EQ(WindowSheets::panelTitled(window, "Now Loading iPhone Data"), nullptr);
}
