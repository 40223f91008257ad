/*
 * The camera entry points of libmobiledevice (the same conventions as MobileDevice.h, kept
 * apart so the device interface most code includes stays as it is).
 *
 * Every attached device also shows its camera folder ("DCIM" of the media area) as a local
 * camera. A camera browser announces the cameras attached when it starts and every camera
 * that comes or goes later; an open camera announces that it is ready and the files that
 * appear in or leave its folder. Notices wait in the run-loop source's queue like device
 * notifications and run on the thread that pumps it (AMDRunLoopSourcePerform); none runs for
 * a browser once it has been released. Real devices' cameras are reached through libgphoto2
 * (docs/real-devices.md); a real device without one announces none. Item paths are relative to the camera's top folder ("100APPLE/IMG_0001.JPG").
 * A program binds these optionally: a library without them has no cameras.
 */
#ifndef MOBILEDEVICE_CAMERA_H
#define MOBILEDEVICE_CAMERA_H

#include <mobiledevice/MobileDevice.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ICBrowserOpaque *ICBrowserRef;
typedef struct ICCameraOpaque *ICCameraRef;

enum {
    kICCameraAdded = 1,       /* `moreComing`: more cameras are announced in this same batch */
    kICCameraRemoved = 2,
    kICCameraReady = 3,       /* the opened camera's catalogue is read */
    kICCameraItemAdded = 4,   /* `item`: the file's path */
    kICCameraItemRemoved = 5  /* `item`: the file's path */
};

/* The type of a camera: local (0x100) and a camera (0x1). */
enum { kICDeviceTypeCamera = 0x1, kICDeviceLocationLocal = 0x100 };

typedef struct ICCameraNotice {
    uint32_t kind;
    ICCameraRef camera;
    const char *item;
    int moreComing;
} ICCameraNotice;

typedef void (*ICCameraCallback)(const ICCameraNotice *notice, ICBrowserRef browser, void *context);

#if defined(MOBILEDEVICE_DECLARE_ENTRY_POINTS) || defined(MOBILEDEVICE_BUILDING_LIBRARY)
#define MOBILEDEVICE_CAMERA_ENTRY(name) MOBILEDEVICE_API name##_f name;
#else
#define MOBILEDEVICE_CAMERA_ENTRY(name)
#endif

/* Starts a browser of local cameras. Errors: kAMDInvalidArgumentError. */
typedef AMDError ICBrowserCreate_f(ICCameraCallback callback, void *context, ICBrowserRef *browser);
MOBILEDEVICE_CAMERA_ENTRY(ICBrowserCreate)
/* Stops it; notices still waiting for it are dropped. */
typedef void ICBrowserRelease_f(ICBrowserRef browser);
MOBILEDEVICE_CAMERA_ENTRY(ICBrowserRelease)
/* The camera's name (malloc'ed; the caller frees it), or null for an unknown camera. */
typedef char *ICCameraCopyName_f(ICCameraRef camera);
MOBILEDEVICE_CAMERA_ENTRY(ICCameraCopyName)
/* kICDeviceTypeCamera | kICDeviceLocationLocal, or another type the settings give. */
typedef uint32_t ICCameraGetType_f(ICCameraRef camera);
MOBILEDEVICE_CAMERA_ENTRY(ICCameraGetType)
/* Opens a session: the catalogue is read and kICCameraReady announced. Errors:
 * kAMDNotConnectedError (gone). Closing ends the item notices. */
typedef AMDError ICCameraOpenSession_f(ICCameraRef camera);
MOBILEDEVICE_CAMERA_ENTRY(ICCameraOpenSession)
typedef AMDError ICCameraCloseSession_f(ICCameraRef camera);
MOBILEDEVICE_CAMERA_ENTRY(ICCameraCloseSession)
/* How much of the catalogue is read, 0 to 100. */
typedef int ICCameraGetCatalogPercent_f(ICCameraRef camera);
MOBILEDEVICE_CAMERA_ENTRY(ICCameraGetCatalogPercent)
/* The capabilities: an array of strings ("ICCameraDeviceCanDeleteOneFile", ...). */
typedef plist_t ICCameraCopyCapabilities_f(ICCameraRef camera);
MOBILEDEVICE_CAMERA_ENTRY(ICCameraCopyCapabilities)
/* The media files of an open camera in catalogue order: an array of dictionaries {"Name":
 * the file's name, "Folders": the names of the folders that hold it, top folder first (the
 * top folder itself not included)}. Empty while no session is open. */
typedef plist_t ICCameraCopyMediaFiles_f(ICCameraRef camera);
MOBILEDEVICE_CAMERA_ENTRY(ICCameraCopyMediaFiles)
/* Asks the camera to delete files (an array of item paths). Each file deleted is announced
 * with kICCameraItemRemoved; paths that name no file are passed over. Errors:
 * kAMDInvalidArgumentError, kAMDNotConnectedError, kAMDSessionInactiveError. */
typedef AMDError ICCameraDeleteFiles_f(ICCameraRef camera, plist_t paths);
MOBILEDEVICE_CAMERA_ENTRY(ICCameraDeleteFiles)

#undef MOBILEDEVICE_CAMERA_ENTRY

/* Every entry point above, for X-macros: the backends declare theirs with it, and a program
 * binding them optionally looks each up by its name. */
#define MOBILEDEVICE_CAMERA_ENTRY_POINTS(X) \
    X(ICBrowserCreate)                      \
    X(ICBrowserRelease)                     \
    X(ICCameraCopyName)                     \
    X(ICCameraGetType)                      \
    X(ICCameraOpenSession)                  \
    X(ICCameraCloseSession)                 \
    X(ICCameraGetCatalogPercent)            \
    X(ICCameraCopyCapabilities)             \
    X(ICCameraCopyMediaFiles)               \
    X(ICCameraDeleteFiles)

#ifdef __cplusplus
}
#endif

#endif /* MOBILEDEVICE_CAMERA_H */
