#pragma once
// A photo's row thumbnail, read in place from the device's thumbnail files: the five files
// are tried from the newest layout down, and the first slot that reads whole is decoded
// (PhotoSlotDecoder). Nothing is copied to this computer.
//
// Worker threads only: every attempt is a ranged device read (AppController::getDataFromFile
// over the media-area connection, under the device lock). The photo list's thumbnail worker
// calls it for the rows in view; the main thread never does.

#include "media/FRPhotoInfo.h"
#include "media/PhotoSlotDecoder.h"

class AppController;

namespace PhotoThumbnails {

struct Slot
{
    const char *file; // relative to the media area
    int bytesRead;
    int width;
    int height;
};

// The five files in the order they are tried.
inline constexpr Slot kSlots[] = {
    {"PhotoData/Thumbnails/4031.ithmb", 28800, 120, 120},
    {"PhotoData/Thumbnails/3319.ithmb", 51200, 160, 158},
    {"PhotoData/Thumbnails/3311.ithmb", 12710, 80, 79},
    {"PhotoData/Thumbnails/158x158.ithmb", 51200, 160, 158},
    {"PhotoData/Thumbnails/120x120.ithmb", 28800, 120, 120},
};

// The trim of the slot read from file `step` (0 to 4) for this photo.
int trimFor(const FRPhotoInfo &photo, int step);
// The slot's byte offset for this photo in file `step`.
double offsetFor(const FRPhotoInfo &photo, int step);

// The decoded thumbnail, or null pixels when the photo has no thumbnail index or no file
// holds a whole slot for it.
PhotoPixels load(AppController &controller, const FRPhotoInfo &photo);

} // namespace PhotoThumbnails
