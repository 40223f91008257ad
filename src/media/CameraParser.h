#pragma once
// What the photo code shares about the device's photo files: which file types a photo may be
// exported as, whether photos may be offered for deletion, and the stop request that every
// running catalogue read polls.
//
// Threads: any. The stop request is an atomic; the type set is built once.

#include <QString>

#include <atomic>

namespace CameraParser {

// Asks a running catalogue read to stop (the window does before it switches devices), and
// lets the next one run.
void stopLoadingPhotos();
void resumeLoadingPhotos();
bool stopRequested();

// Photos may always be offered for deletion; the camera link decides whether it can.
inline bool canDeletePhotos() { return true; }

// Whether the name's extension (any case) is one of the photo and video types the device
// stores: JPG, JPEG, PNG, HEIC, HEVC, MOV, MP4, M4V, TIF, TIFF and the camera raw types.
bool isFileToShow(const QString &name);

} // namespace CameraParser
