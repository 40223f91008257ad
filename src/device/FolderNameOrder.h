#pragma once
// The file browser's order of a folder's names, straight from the bytes the device listed:
// case-insensitive (by each name's case fold), names alike but for case in UTF-16 code-unit
// order, as their paths compare. Names the browser never shows ("." and "..", the sidecar,
// companions, names holding "/") are left out. Any thread.

#include <QStringList>

namespace FileAccess {
struct RawFolderNames;
}

namespace FolderNameOrder {

// The shown names, decoded (FileNameBytes), in the browser's order.
QStringList sortedVisibleNames(const FileAccess::RawFolderNames &raw);

} // namespace FolderNameOrder
