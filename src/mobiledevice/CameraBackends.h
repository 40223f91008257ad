#pragma once
// The camera entry points (mobiledevice/Camera.h) of each backend; the exported ones forward
// to the backend chosen for the process, as the device entry points do (Backend.h).

#include <mobiledevice/Camera.h>

#include <string>

namespace mobiledevice {

#define MOBILEDEVICE_CAMERA_DECLARE(name) name##_f name;
namespace simcamera {
MOBILEDEVICE_CAMERA_ENTRY_POINTS(MOBILEDEVICE_CAMERA_DECLARE)
}
namespace realcamera {
MOBILEDEVICE_CAMERA_ENTRY_POINTS(MOBILEDEVICE_CAMERA_DECLARE)

// Whether a USB device's serial number is that of the phone with this "UniqueDeviceID": a
// phone gives its identifier as its serial, without the dash newer identifiers carry.
bool serialNamesDevice(const std::string &usbSerial, const std::string &uniqueDeviceID);
// A camera path of libgphoto2 ("/store_00010001/DCIM/100APPLE/IMG_0001.JPG") as an item path
// below the camera folder ("100APPLE/IMG_0001.JPG"); empty for a file outside "DCIM".
std::string itemPathOf(const std::string &cameraPath);
} // namespace realcamera
#undef MOBILEDEVICE_CAMERA_DECLARE

} // namespace mobiledevice
