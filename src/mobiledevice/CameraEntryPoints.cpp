// The exported camera entry points: each forwards to the simulated or the real cameras,
// whichever backend serves the process.

#include "Backend.h"
#include "CameraBackends.h"

#define MOBILEDEVICE_CAMERA_FORWARD(name, result, parameters, arguments)                           \
    extern "C" MOBILEDEVICE_API result name parameters                                             \
    {                                                                                              \
        return mobiledevice::simulatedBackendChosen() ? mobiledevice::simcamera::name arguments    \
                                                      : mobiledevice::realcamera::name arguments;  \
    }

MOBILEDEVICE_CAMERA_FORWARD(ICBrowserCreate, AMDError,
                            (ICCameraCallback callback, void *context, ICBrowserRef *browser),
                            (callback, context, browser))
MOBILEDEVICE_CAMERA_FORWARD(ICBrowserRelease, void, (ICBrowserRef browser), (browser))
MOBILEDEVICE_CAMERA_FORWARD(ICCameraCopyName, char *, (ICCameraRef camera), (camera))
MOBILEDEVICE_CAMERA_FORWARD(ICCameraGetType, uint32_t, (ICCameraRef camera), (camera))
MOBILEDEVICE_CAMERA_FORWARD(ICCameraOpenSession, AMDError, (ICCameraRef camera), (camera))
MOBILEDEVICE_CAMERA_FORWARD(ICCameraCloseSession, AMDError, (ICCameraRef camera), (camera))
MOBILEDEVICE_CAMERA_FORWARD(ICCameraGetCatalogPercent, int, (ICCameraRef camera), (camera))
MOBILEDEVICE_CAMERA_FORWARD(ICCameraCopyCapabilities, plist_t, (ICCameraRef camera), (camera))
MOBILEDEVICE_CAMERA_FORWARD(ICCameraCopyMediaFiles, plist_t, (ICCameraRef camera), (camera))
MOBILEDEVICE_CAMERA_FORWARD(ICCameraDeleteFiles, AMDError, (ICCameraRef camera, plist_t paths),
                            (camera, paths))
