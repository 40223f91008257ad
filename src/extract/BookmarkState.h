#pragma once
// What the last Safari load left for the Safari view: the records and the top nodes of
// their group tree (both guarded by bookmarkLock) and their count. The tree never changes
// once kept; the bookmarks list hangs it under FRWebTreeItem::rootItem() on the main thread.

#include "personal/FRBookmarkInfo.h"
#include "personal/FRWebTreeItem.h"

#include <QList>

#include <atomic>

extern QList<FRBookmarkInfoPtr> gBookmarks;
extern QList<FRWebTreeItemPtr> gBookmarkGroups;
extern std::atomic<int> gNumBookmarks;
