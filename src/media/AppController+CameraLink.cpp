// The controller's side of the camera link (media/CameraLink.h): the device set-up starts it
// after every successful connection and ends it at every tear-down.

#include "device/AppController.h"

#include "media/CameraLink.h"
#include "shell/VarnekLogger.h"

void AppController::connectPTP()
{
    if (!mCameraLinked.exchange(true))
        VarnekLog("connectPTP");
    CameraLink::of(*this).connect();
}

void AppController::disconnectPTP()
{
    if (mCameraLinked.exchange(false))
        VarnekLog("disconnectPTP");
    CameraLink::of(*this).disconnect();
}
