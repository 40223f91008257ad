// A Wi-Fi device through the real backend: usbmuxd lists it as a network device and the
// library reaches it at its network address (the test device server's own), where it makes no
// wake-up token. It is recorded as known all the same, and the known-devices list's connect
// choice holds for it in the next run.

#include "ControllerRig.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

TEST(RealWiFi, ADeviceSeenThroughUsbmuxdIsKnownAndItsConnectChoiceHolds)
{
    ControllerRig rig;
    rig.sim.attach("pad", "Pad", "uid-pad", true);
    rig.start(true);
    ASSERT_TRUE(waitUntil([&] { return rig.controller->connectedDevices().size() == 1; }, 10000));
    rig.controller->switchToDevice({});
    ASSERT_TRUE(rig.waitForConnection("uid-pad", 10000));
    EXPECT_EQ(rig.controller->interfaceType(), AppController::kInterfaceWiFi);
    QList<KnownDeviceRecord> known = KnownDeviceRecord::loadFromDefaults();
    ASSERT_EQ(known.size(), 1);
    EXPECT_EQ(known[0].uid(), "uid-pad");
    EXPECT_EQ(known[0].displayName(), "Pad");
    EXPECT_EQ(known[0].token(), KnownDeviceRecord::identityToken("uid-pad"));

    // The user leaves it out of automatic connection; the next run does not choose it.
    known[0].setConnect(false);
    rig.controller->setMKnownDevicesOnMain(known);
    rig.controller->saveKnownDevices();
    rig.stop();
    rig.start(true);
    ASSERT_TRUE(waitUntil([&] { return rig.controller->connectedDevices().size() == 1; }, 10000));
    EXPECT_FALSE(rig.controller->connectToThis("uid-pad"));
    rig.controller->switchToDevice({});
    spin(200);
    EXPECT_EQ(rig.controller->dev(), nullptr);
}
