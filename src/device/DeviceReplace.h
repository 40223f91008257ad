#pragma once
// Writes on the device that take several steps, made as one item: whatever ends them (a
// Cancel, another phone chosen, an unplug, a kill), the person's item stands under its name,
// the new one or the old one, and nothing partial ever does.
//
// - A folder copied to the device is made whole under a hidden name beside its own and takes
//   the name in one rename (a file is, by the upload itself).
// - Replacing an item with an upload or a move: the new item is made under a hidden name (an
//   upload) or is already whole (a move); then the old item steps aside to a hidden name, the
//   new one takes the target's name, and only then is the old one deleted. A failure before
//   that puts the old item back.
//
// Every hidden item is noted for its phone before it exists (NotedTemporary): one that a run
// leaves is removed, or put back under its name, at the phone's next connection, or at once
// when the phone is connected again. The two renames of a replace (and a put-back) are made
// on the connection they began on (FileAccess::OnItsConnection): a switch meanwhile waits for
// them; an unplug between them leaves the notes to the next connection.
//
// Paths are relative to the file service's start folder, as AppController's file calls take
// them. Runs on the thread of the work that calls it (a copy's transfer worker, a move's
// request worker), which names its phone (FileAccess pin), as every AppController write does.

#include <QString>

class AppController;

namespace DeviceReplace {

// Uploads `localPath` to the new device item `relativeTarget`: a folder made whole under a
// hidden name first. Returns 0, AppController::kFileStopped (cancelled), or the code of the
// step that failed; nothing is then under the target's name.
int uploadWhole(AppController &controller, const QString &localPath, const QString &relativeTarget);

// Uploads `localPath` (a file or a folder) over the existing device item `relativeTarget`.
// Returns 0, AppController::kFileStopped (cancelled: the old item stays), or the code of the
// step that failed (the old item stays, or goes back at the next connection).
int uploadReplacing(AppController &controller, const QString &localPath, const QString &relativeTarget);

// Moves `relativeSource` over the existing item `relativeTarget`. Returns 0 or the code of the
// failed step; either both items are as they were or the source took the target's place.
// Moving an item onto itself or onto a folder that holds it is refused with kFileExists.
int moveReplacing(AppController &controller, const QString &relativeSource, const QString &relativeTarget);

// A hidden name beside `relativePath` that nothing uses yet ("copying" and "replacing": the
// new item being made; "replaced": the old item being replaced).
QString hiddenNameBeside(AppController &controller, const QString &relativePath, const char *purpose);
// The same beside an absolute path.
QString _hiddenNameBeside(AppController &controller, const QString &path, const char *purpose);

} // namespace DeviceReplace
