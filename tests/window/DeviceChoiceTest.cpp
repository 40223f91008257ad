// Choosing among attached devices as a user does, through File > Connected Devices and File >
// Disconnect, against simulated devices: a phone that refuses to trust this computer, one that
// trusts it but is locked, a Wi-Fi iPad beside a USB phone, and a Wi-Fi phone going out of
// reach beside another device.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "window/ErrorSheet.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The item of File > Connected Devices titled `title`, or null.
QAction *deviceItem(FRWindow &window, const QString &title)
{
    for (QAction *item : window.devicesSubmenu()->actions())
        if (item->text() == title)
            return item;
    return nullptr;
}

QMessageBox *errorShown(FRWindow &window)
{
    QMessageBox *sheet = nullptr;
    waitUntil([&] { return (sheet = window.errorSheet()->attachedSheet()) != nullptr; },
              kLiveDeviceWaitMs);
    return sheet;
}

// The iPad over Wi-Fi, shown first, its archive question answered.
bool padShown(SimDevices &sim, LiveQuillon &q)
{
    if (!sim.attach("wifi-pad", "pad") || !q.statusBecomes("Test iPad Connected via Wi-Fi"))
        return false;
    if (!answerArchiveQuestion(*q.window, QStringLiteral("Don't Archive")))
        return false;
    return waitUntil([&] { return q.window->attachedSheets().isEmpty(); }, kLiveDeviceWaitMs);
}

} // namespace

TEST(DeviceChoice, DisconnectShowsTheOtherAttachedDevice)
{
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(true, "USE_WIFI");
    LiveQuillon q;
    FRWindow &window = *q.window;
    ASSERT_TRUE(padShown(sim, q)) << qPrintable(window.statusText());
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(
        waitUntil([&] { return deviceItem(window, "Test iPhone") != nullptr; }, kLiveDeviceWaitMs));

    QAction *disconnect = window.menuBarInStrip()->findChild<QAction *>("pickDisconnect:");
    ASSERT_TRUE(disconnect);
    window.validateCommands();
    ASSERT_TRUE(disconnect->isEnabled());
    disconnect->trigger();
    EXPECT_TRUE(q.statusBecomes("Test iPhone Connected via USB"))
        << qPrintable(window.statusText());
    EXPECT_EQ(q.controller->connectedDeviceID(), "00008020-usb-phone");
    EXPECT_FALSE(window.connectButton()->isVisible());
}

TEST(DeviceChoice, APhoneThatRefusesTrustIsToldSoAndConnectsOnceTrusted)
{
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(true, "USE_WIFI");
    LiveQuillon q;
    FRWindow &window = *q.window;
    ASSERT_TRUE(padShown(sim, q)) << qPrintable(window.statusText());
    // The phone's user refuses the first time it is asked.
    ASSERT_TRUE(sim.attach("usb-phone", "phone", [](QByteArray &plist) {
        plist.replace(
            "<key>Paired</key>\n\t<true/>",
            "<key>Paired</key>\n\t<false/><key>PairingRefusals</key><integer>1</integer>");
    }));
    QAction *unpaired = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (unpaired = deviceItem(window, "Unpaired Device")) != nullptr; },
                  kLiveDeviceWaitMs));
    unpaired->trigger();
    QMessageBox *sheet = errorShown(window);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->text(), "Device Not Trusted");
    EXPECT_TRUE(sheet->informativeText().contains("tap \"Trust\""))
        << qPrintable(sheet->informativeText());
    // The iPad the user left is not taken back in the phone's place.
    EXPECT_NE(q.controller->connectedDeviceID(), "00008020-wifi-pad");
    sheet->buttons().first()->click();

    // Trusted now: choosing it again connects it (once the menu is back on with the sheet gone).
    ASSERT_TRUE(waitUntil(
        [&] {
            unpaired = deviceItem(window, "Unpaired Device");
            QAction *item = deviceItem(window, "Test iPhone") ? deviceItem(window, "Test iPhone") : unpaired;
            return item && item->isEnabled();
        },
        kLiveDeviceWaitMs));
    QAction *phone =
        deviceItem(window, "Test iPhone") ? deviceItem(window, "Test iPhone") : unpaired;
    phone->trigger();
    EXPECT_TRUE(q.statusBecomes("Test iPhone Connected via USB"))
        << qPrintable(window.statusText());
}

TEST(DeviceChoice, ATrustedButLockedPhoneIsToldToUnlockNotToTrust)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "phone", [](QByteArray &plist) {
        plist.replace("<key>Interface</key>",
                      "<key>PasscodeLocked</key><true/><key>Interface</key>");
    }));
    QMessageBox *sheet = errorShown(window);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->text(), "Device Locked");
    EXPECT_FALSE(sheet->informativeText().contains("trust"))
        << qPrintable(sheet->informativeText());
    EXPECT_TRUE(
        waitUntil([&] { return window.statusText() == "Test iPhone Locked"; }, kLiveDeviceWaitMs))
        << qPrintable(window.statusText());
}

// The phone shown leaves while another device is attached: the window shows the other (it
// does not stay on "Loading..."), over USB and over Wi-Fi; and a Wi-Fi iPad out of reach
// gives way to a phone plugged in.
TEST(DeviceChoice, TheDeviceShownLeavingGivesWayToAnotherThere)
{
    enum class Leaves { UsbForUsb, UsbForWifi, WifiAwayForUsb };
    const struct
    {
        const char *name;
        Leaves how;
    } cases[] = {{"a USB phone leaves, another USB phone is attached", Leaves::UsbForUsb},
                 {"a USB phone leaves, a Wi-Fi iPad is attached", Leaves::UsbForWifi},
                 {"the Wi-Fi iPad shown is out of reach, a phone is plugged in", Leaves::WifiAwayForUsb}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SimDevices sim;
        UserDefaults::standard().setBool(true, "USE_WIFI");
        LiveQuillon q;
        FRWindow &window = *q.window;
        QString expectedStatus;
        if (c.how == Leaves::WifiAwayForUsb) {
            ASSERT_TRUE(padShown(sim, q)) << qPrintable(window.statusText());
            ASSERT_TRUE(sim.detach("pad"));
            ASSERT_TRUE(waitUntil([&] { return q.controller->connectedStatus() && !q.controller->reachableStatus(); },
                                  kLiveDeviceWaitMs));
            ASSERT_TRUE(sim.attach("usb-phone", "phone"));
            expectedStatus = "Test iPhone Connected via USB";
        } else {
            ASSERT_TRUE(sim.attach("usb-phone", "phone"));
            ASSERT_TRUE(q.statusBecomes("Test iPhone Connected via USB")) << qPrintable(window.statusText());
            ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Don't Archive")));
            if (c.how == Leaves::UsbForUsb) {
                ASSERT_TRUE(sim.attach("usb-phone", "other", [](QByteArray &plist) {
                    plist.replace("00008020-usb-phone", "00008020-other-phone");
                    plist.replace("Test iPhone", "Other iPhone");
                }));
                ASSERT_TRUE(waitUntil([&] { return deviceItem(window, "Other iPhone") != nullptr; }, kLiveDeviceWaitMs));
                expectedStatus = "Other iPhone Connected via USB";
            } else {
                ASSERT_TRUE(sim.attach("wifi-pad", "pad"));
                ASSERT_TRUE(waitUntil([&] { return deviceItem(window, "Test iPad") != nullptr; }, kLiveDeviceWaitMs));
                expectedStatus = "Test iPad Connected via Wi-Fi";
            }
            // Still the phone shown: another attached never takes its place by itself.
            EXPECT_EQ(q.controller->connectedDeviceID(), "00008020-usb-phone");
            ASSERT_TRUE(sim.detach("phone"));
        }
        EXPECT_TRUE(q.statusBecomes(expectedStatus)) << qPrintable(window.statusText());
        EXPECT_TRUE(q.shown());
        EXPECT_TRUE(waitUntil([&] { return window.archiveQuestion() != nullptr; }, kLiveDeviceWaitMs))
            << "the device shown in its place was not asked about";
        if (c.how == Leaves::WifiAwayForUsb)
            EXPECT_EQ(deviceItem(window, "Test iPad"), nullptr) << "the iPad out of reach is still offered";
    }
}

// The Wi-Fi phone shown, its call log listed, goes out of reach (its "away" marker) with
// another device attached, or while alone and another then comes: the other is shown, and
// nothing in the window names the phone that is gone, as connected or otherwise. Back in
// reach, it is offered again and takes no one's place.
TEST(DeviceChoice, AWiFiPhoneShownGoingOutOfReachGivesWayToAnotherDevice)
{
    enum class Other { UsbPhoneAttached, WiFiPadAttached, WiFiPadComesAfter };
    const struct
    {
        const char *name;
        Other other;
        const char *status; // the other device shown
    } cases[] = {
        {"a USB phone is attached", Other::UsbPhoneAttached, "Other iPhone Connected via USB"},
        {"a Wi-Fi iPad is attached", Other::WiFiPadAttached, "Test iPad Connected via Wi-Fi"},
        {"a Wi-Fi iPad comes while it is away", Other::WiFiPadComesAfter, "Test iPad Connected via Wi-Fi"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SimDevices sim;
        UserDefaults::standard().setBool(true, "USE_WIFI");
        LiveQuillon q({}, true);
        FRWindow &window = *q.window;
        window.resize(1100, 700);
        ASSERT_TRUE(PhoneWithLists::attach(sim, "w", {}, [](QByteArray &plist) {
            plist.replace("<string>USB</string>", "<string>Wi-Fi</string>");
            plist.replace("00008020-usb-phone", "00008020-wifi-phone");
            plist.replace("Test iPhone", "Wi-Fi iPhone");
        }));
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(PhoneWithLists::dontArchive(window));
        ASSERT_TRUE(window.selectSourceListMode("LOG"));
        auto *calls = window.findChild<QAbstractItemView *>("callTable");
        ASSERT_TRUE(calls);
        ASSERT_TRUE(waitUntil([&] { return calls->model()->rowCount() == 3; }, 3 * kLiveDeviceWaitMs));
        ASSERT_TRUE(q.statusBecomes("Wi-Fi iPhone Connected via Wi-Fi (3 Call History Items)"))
            << qPrintable(window.statusText());

        const auto attachOther = [&] {
            return c.other == Other::UsbPhoneAttached ? sim.attach("usb-phone", "other", PhoneWithLists::asOtherPhone())
                                                      : sim.attach("wifi-pad", "other");
        };
        const QString otherTitle = c.other == Other::UsbPhoneAttached ? "Other iPhone" : "Test iPad";
        if (c.other != Other::WiFiPadComesAfter) {
            ASSERT_TRUE(attachOther());
            ASSERT_TRUE(waitUntil([&] { return deviceItem(window, otherTitle) != nullptr; }, kLiveDeviceWaitMs));
            EXPECT_EQ(q.controller->connectedDeviceID(), "00008020-wifi-phone");
        }
        ASSERT_TRUE(QFile(sim.device("w") + "/away").open(QIODevice::WriteOnly));
        if (c.other == Other::WiFiPadComesAfter) {
            // Alone, it is only away: kept shown, as a Wi-Fi phone briefly out of reach is.
            ASSERT_TRUE(waitUntil([&] { return q.controller->connectedStatus() && !q.controller->reachableStatus(); },
                                  kLiveDeviceWaitMs));
            ASSERT_TRUE(attachOther());
        }

        EXPECT_TRUE(q.statusBecomes(c.status)) << qPrintable(window.statusText());
        EXPECT_EQ(deviceItem(window, "Wi-Fi iPhone"), nullptr) << "the phone out of reach is still offered";
        for (const QString &text : {window.statusText(), window.windowTitle()})
            EXPECT_FALSE(text.contains("Wi-Fi iPhone")) << qPrintable(text);
        for (const char *caller : {"Ann Lee", "Cara Moss"})
            EXPECT_EQ(WindowItems::rowHolding(calls, caller), -1) << caller << " of the phone gone is still listed";

        // Back in reach: offered in the menu again, the device shown stays.
        ASSERT_TRUE(QFile::remove(sim.device("w") + "/away"));
        EXPECT_TRUE(waitUntil([&] { return deviceItem(window, "Wi-Fi iPhone") != nullptr; }, kLiveDeviceWaitMs));
        EXPECT_TRUE(q.statusBecomes(c.status)) << qPrintable(window.statusText());
    }
}
