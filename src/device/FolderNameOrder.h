#pragma once
// The file browser's order of a folder's names, straight from the bytes the device listed:
// case-insensitive (by each name's case fold), names alike but for case in UTF-16 code-unit
// order, as their paths compare. Names the browser never shows ("." and "..", the sidecar,
// companions, names holding "/") are left out. Any thread.

#include "device/FolderNames.h"

namespace FolderNameOrder {

// The shown names of `raw`, in the browser's order (their bytes not moved).
FolderNames sortedVisibleNames(FolderNames raw);

} // namespace FolderNameOrder
