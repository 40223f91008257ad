#include "device/AskedFor.h"

#include "device/AppController.h"
#include "device/FileAccessSupport.h"

AskedFor AskedFor::now(const AppController &controller)
{
    AskedFor asked;
    asked.mode = FileAccess::windowMode(controller);
    asked.device = controller.deviceInstance();
    asked.phone = controller.connectedDeviceID();
    if (asked.mode == DeviceFilesWindow::Mode::FileSharing)
        asked.appChoice = controller.mAppChoices.load();
    return asked;
}

bool AskedFor::stillCurrent(const AppController &controller) const
{
    return controller.deviceInstance() == device && controller.connectedDeviceID() == phone;
}
