// Choosing among attached devices as a user does, through File > Connected Devices and File >
// Disconnect, against simulated devices: a phone that refuses to trust this computer, one that
// trusts it but is locked, and a Wi-Fi iPad beside a USB phone.

#include "LiveQuillon.h"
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
