#pragma once
// The photo list of the connected device: copies its photo library database (and the
// database's write-ahead log, so recent changes are seen) off the device into a folder of
// its own in the per-run temporary folder, reads it (media/PhotoCatalogue.h) and removes
// every copy again, whatever happened.
//
// Worker threads only (the window's photo thread): the copies and the file tests are device
// reads. Nothing is written once the quit flag (gBail) is set, so a read that outlives quit
// never refills the temporary folder quit removed.

#include "media/PhotoCatalogue.h"

#include <functional>
#include <optional>

class AppController;

namespace CameraParser5 {

// The catalogue, or nullopt when no device is connected, the database cannot be copied,
// opened or understood, or quit began. `stop` is polled with CameraParser's stop request;
// `firstIndex` is the "Index" of the first listed photo.
std::optional<PhotoCatalogue> getTracks(AppController &controller, const std::function<bool()> &stop,
                                        int firstIndex = 0);

} // namespace CameraParser5
