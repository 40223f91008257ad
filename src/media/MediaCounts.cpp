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

void MediaCounts::Tally::add(const QString &category)
{
    // A handful of categories: a search of a short list beats hashing every item's.
    for (auto &[name, count] : mCounts) {
        if (name == category) {
            ++count;
            return;
        }
    }
    mCounts.emplace_back(category, 1);
}

void MediaCounts::Tally::flush()
{
    if (mCounts.empty())
        return;
    std::lock_guard lock(gCountsLock);
    for (const auto &[name, count] : mCounts)
        gCounts[name] += count;
    mCounts.clear();
}
