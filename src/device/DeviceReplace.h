#pragma once
// Replacing an item on the device with an upload or a move, so that the old item goes only
// once its replacement stands in its place. The new item is made under a hidden name beside
// the target (an upload) or is already whole (a move); then the old item steps aside to a
// hidden name, the new one takes the target's name, and only then is the old one deleted. A
// failure at any step puts the old item back under its name, so nothing is lost; a kill in
// between leaves at most a hidden ".quillon-" item beside it, never a missing target.
//
// Paths are relative to the file service's start folder, as AppController's file calls take
// them. Runs on the thread of the transfer that calls it (uploads: the window's transfer
// worker; moves: the main thread), as every AppController file call does.

#include <QString>

class AppController;

namespace DeviceReplace {

// Uploads `localPath` (a file or a folder) over the existing device item `relativeTarget`.
// Returns 0, AppController::kFileStopped (cancelled: the old item stays), or the code of the
// step that failed (the old item stays).
int uploadReplacing(AppController &controller, const QString &localPath, const QString &relativeTarget);

// Moves `relativeSource` over the existing item `relativeTarget`. Returns 0 or the code of the
// failed step; either both items are as they were or the source took the target's place.
// Moving an item onto itself or onto a folder that holds it is refused with kFileExists.
int moveReplacing(AppController &controller, const QString &relativeSource, const QString &relativeTarget);

// A hidden name beside `relativePath` that nothing uses yet ("staged": the new item being
// made; "aside": the old item being replaced).
QString hiddenNameBeside(AppController &controller, const QString &relativePath, const char *purpose);

} // namespace DeviceReplace
