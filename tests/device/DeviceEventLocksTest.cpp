// The device events the main thread handles (a switch, an unplug, the quit) take no lock the
// main thread may only try, even when nothing else holds it: the check is of the take, not of
// a wait someone happened to see.

#include "ControllerRig.h"
#include "MainThreadLockCheck.h"

#include <gtest/gtest.h>

TEST(DeviceEventLocks, ASwitchAnUnplugAndTheQuitNeverWaitForAWorkersLock)
{
    ControllerRig rig;
    rig.sim.attach("a", "Alpha", "uid-a", false);
    rig.sim.attach("b", "Beta", "uid-b", false);
    rig.start();
    ASSERT_TRUE(waitUntil([&] { return rig.controller->connectedDevices().size() == 2; }));
    rig.controller->switchToDevice({});
    ASSERT_TRUE(waitUntil([&] { return rig.controller->deviceReachable(); }));
    const QString first = rig.controller->connectedDeviceID();
    ASSERT_TRUE(rig.waitForConnection(first));
    const bool alphaFirst = first == QLatin1String("uid-a");
    const QString other = alphaFirst ? QStringLiteral("uid-b") : QStringLiteral("uid-a");

    const MainThreadLockCheck lockCheck;
    rig.controller->switchToDevice(rig.entry(other, AppController::kInterfaceUSB));
    ASSERT_TRUE(rig.waitForConnection(other));
    rig.sim.detach(alphaFirst ? QStringLiteral("b") : QStringLiteral("a"));
    // The unplugged phone goes, and the one still attached is shown in its place.
    ASSERT_TRUE(waitUntil([&] { return rig.controller->connectedDeviceID() != other; }));
    ASSERT_TRUE(rig.waitForConnection(first));
    rig.stop();
}
