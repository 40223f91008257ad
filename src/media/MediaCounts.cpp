#include "media/MediaCounts.h"

#include <QHash>

#include <mutex>

namespace {

std::mutex gCountsLock;
QHash<QString, int> gCounts; // gCountsLock

} // namespace

void MediaCounts::reset()
{
    std::lock_guard lock(gCountsLock);
    gCounts.clear();
}

void MediaCounts::add(const QString &category, int count)
{
    std::lock_guard lock(gCountsLock);
    gCounts[category] += count;
}

int MediaCounts::numTracks(const QString &category)
{
    std::lock_guard lock(gCountsLock);
    return gCounts.value(category);
}
