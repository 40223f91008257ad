// usbmuxd that goes away and comes back (an upgrade, a crash, a restart by hand): the phones it
// served leave with it, and come back with it, every time. Only the real backend has a daemon.

#include "DeviceUnderTest.h"

TEST_F(RealBackendDevice, PhonesLeaveWithUsbmuxdAndComeBackWithIt)
{
    AMDeviceRef first = attach(QStringLiteral("usb-phone"));
    ASSERT_TRUE(first);
    // More rounds than any fixed count of attachments or reconnections could hide.
    for (int round = 1; round <= 12; ++round) {
        SCOPED_TRACE(round);
        AMDeviceRef before = mDevice;
        stopServer();
        EXPECT_TRUE(waitForDetach(20000)) << "a phone of a daemon that is gone is still shown";
        // While usbmuxd is away, nothing is reachable through the reference.
        EXPECT_NE(AMDeviceConnect(before), kAMDSuccess);
        startServer();
        AMDeviceRef again = waitForAttach(20000);
        ASSERT_TRUE(again) << "the phone did not come back with usbmuxd";
        EXPECT_NE(again, before);
        ASSERT_EQ(AMDeviceConnect(again), kAMDSuccess);
        EXPECT_EQ(stringValue(again, nullptr, "DeviceName"), "Test iPhone");
        AMDeviceDisconnect(again);
    }
}
