#include "messages/RecordFields.h"

#include <algorithm>

namespace {

// Entries a list adds to a record after it is made (device, conversation, sort order): one
// growth makes room for all of them.
constexpr size_t kGrowth = 3;

} // namespace

RecordFields::RecordFields(const QVariantMap &map)
{
    mEntries.reserve(size_t(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        mEntries.emplace_back(it.key(), it.value());
}

std::vector<RecordFields::Entry>::iterator RecordFields::lowerBound(const QString &key)
{
    return std::lower_bound(mEntries.begin(), mEntries.end(), key,
                            [](const Entry &entry, const QString &k) { return entry.first < k; });
}

const RecordFields::Entry *RecordFields::find(const QString &key) const
{
    // The keys asked for are nearly always the very texts the entries were made with.
    for (const Entry &entry : mEntries) {
        if (entry.first.constData() == key.constData() && entry.first.size() == key.size())
            return &entry;
    }
    const auto it = std::lower_bound(mEntries.cbegin(), mEntries.cend(), key,
                                     [](const Entry &entry, const QString &k) { return entry.first < k; });
    return it != mEntries.cend() && it->first == key ? &*it : nullptr;
}

void RecordFields::insert(const QString &key, QVariant value)
{
    if (mEntries.empty() || mEntries.back().first < key) {
        if (mEntries.size() == mEntries.capacity())
            mEntries.reserve(mEntries.size() + kGrowth);
        mEntries.emplace_back(key, std::move(value));
        return;
    }
    const auto it = lowerBound(key);
    if (it != mEntries.end() && it->first == key) {
        it->second = std::move(value);
        return;
    }
    const auto at = it - mEntries.begin();
    if (mEntries.size() == mEntries.capacity())
        mEntries.reserve(mEntries.size() + kGrowth);
    mEntries.emplace(mEntries.begin() + at, key, std::move(value));
}

void RecordFields::remove(const QString &key)
{
    const auto it = lowerBound(key);
    if (it != mEntries.end() && it->first == key)
        mEntries.erase(it);
}

QVariant RecordFields::value(const QString &key) const
{
    const Entry *entry = find(key);
    return entry ? entry->second : QVariant();
}

QVariantMap RecordFields::toMap() const
{
    QVariantMap map;
    for (const Entry &entry : mEntries)
        map.insert(map.cend(), entry.first, entry.second);
    return map;
}
