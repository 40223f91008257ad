#include "device/AskedFor.h"

#include "device/AppController.h"
#include "device/FileAccessSupport.h"

AskedFor AskedFor::now(const AppController &controller)
{
    return ofConnection(controller, controller.deviceInstance());
}

AskedFor AskedFor::ofConnection(const AppController &controller, int device)
{
    AskedFor asked;
    asked.mode = FileAccess::windowMode(controller);
    asked.device = device;
    asked.phone = controller.connectedDeviceID();
    if (asked.mode == DeviceFilesWindow::Mode::FileSharing)
        asked.appChoice = controller.mAppChoices.load();
    return asked;
}

bool AskedFor::stillCurrent(const AppController &controller) const
{
    return controller.deviceInstance() == device && controller.connectedDeviceID() == phone;
}
