#pragma once
// What a piece of device work was asked for: the phone, its connection (the device
// generation), the window's mode and, in Apps mode, the choice of app whose container it
// goes to. Taken on the main thread when the person asks (a command, a drop, a question's
// first step) and carried by the work to whatever thread does it later. There every device
// request of it is refused once the phone or its connection is another (a switch, an unplug,
// a replug) or another container than the chosen one's is open (FileAccess::beginTransferIn):
// a file name of one phone never reaches another phone, where the same name is another file
// (every camera roll holds "DCIM/100APPLE/IMG_0001.JPG").

#include "interfaces/DeviceFilesWindow.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class AppController;

struct AskedFor
{
    DeviceFilesWindow::Mode mode = DeviceFilesWindow::Mode::Other;
    int device = 0;         // the device generation (AppController::deviceInstance())
    QString phone;          // its UniqueDeviceID
    uint64_t appChoice = 0; // Apps mode: the app choice in force (AppController::AppChoice); 0: none
    // The Cancel of the operation it belongs to (its sheet's), set on the main thread and
    // tested by the work before each item; none: the work cannot be stopped. Each operation
    // has its own, made when it starts, so a Cancel never lingers into the next one.
    std::shared_ptr<std::atomic<bool>> stop;

    // Main thread: what is asked now.
    static AskedFor now(const AppController &controller);
    // Any thread: connection `device` of the phone chosen, in the mode shown; for work the
    // program starts itself and that names the connection it began under (a refresh).
    static AskedFor ofConnection(const AppController &controller, int device);
    // Whether the phone and its connection are still the ones asked of. Any thread.
    bool stillCurrent(const AppController &controller) const;
};
