#pragma once
// A listed device folder as the controller keeps it: the children's names in the browser's
// order and each child's kind, filled in as the device tells them. One entry a folder, where
// a path and a hash entry a child cost a folder of 100,000 files as many allocations at every
// listing. Guarded by the controller's device lock.

#include "device/FolderNames.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct ListedFolder
{
    SharedFolderNames names = noFolderNames();
    std::vector<int8_t> kinds; // one per name: a kind, or AppController's kKindPending or kKindFailed
    bool complete = false;     // every kind is in: listings of the folder are answered from here

    // The place of the child named `name` (as the listing decodes it), or -1.
    qsizetype find(const QString &name) const;
};

using SharedListedFolder = std::shared_ptr<ListedFolder>;
