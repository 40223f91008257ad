#include "messages/RecordFields.h"

#include "messages/RecordKeys.h"
#include "messages/RecordMemory.h"

#include <algorithm>
#include <new>

namespace {

// Entries added to a record after it is made (its files and their ids): one growth makes room
// for them.
constexpr uint32_t kGrowth = 3;

} // namespace

RecordFields::Block *RecordFields::allocate(uint32_t capacity)
{
    const size_t bytes = sizeof(Block) + size_t(capacity) * sizeof(Entry);
    bool carved = false;
    Block *block = new (RecordMemory::allocate(bytes, &carved)) Block;
    block->capacity = capacity;
    block->carved = carved;
    return block;
}

void RecordFields::release(Block *block)
{
    if (!block || block->ref.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    std::destroy(block->begin(), block->end());
    const bool carved = block->carved;
    block->~Block();
    RecordMemory::release(block, carved);
}

void RecordFields::detach(uint32_t capacity)
{
    // Only a record holding the block can hand out a new share of it, under its own lock: a
    // count of one stays one while this record changes it.
    const bool unique = d && d->ref.load(std::memory_order_acquire) == 1;
    if (unique && d->capacity >= capacity)
        return;
    const uint32_t count = uint32_t(size());
    Block *fresh = allocate(std::max(capacity, count));
    for (Entry *from = d ? d->begin() : nullptr, *to = fresh->begin(); fresh->size < count; ++from, ++to) {
        if (unique)
            new (to) Entry(std::move(*from));
        else
            new (to) Entry(*from);
        ++fresh->size;
    }
    release(std::exchange(d, fresh));
}

RecordFields::RecordFields(const QVariantMap &map)
{
    if (map.isEmpty())
        return;
    d = allocate(uint32_t(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        new (d->end()) Entry{RecordKeys::shared(it.key()), it.value()};
        ++d->size;
    }
}

void RecordFields::reserve(size_t count)
{
    if (count > (d ? d->capacity : 0))
        detach(uint32_t(count));
}

uint32_t RecordFields::lowerBound(const QString &key) const
{
    if (!d)
        return 0;
    const Entry *begin = d->begin();
    return uint32_t(std::lower_bound(begin, begin + d->size, key,
                                     [](const Entry &entry, const QString &k) { return *entry.key < k; })
                    - begin);
}

const RecordFields::Entry *RecordFields::find(const QString &key) const
{
    if (!d)
        return nullptr;
    const Entry *begin = d->begin(), *end = begin + d->size;
    // The keys asked for are nearly always the very texts the entries were made with.
    for (const Entry *entry = begin; entry != end; ++entry) {
        if (entry->key->constData() == key.constData() && entry->key->size() == key.size())
            return entry;
    }
    const uint32_t at = lowerBound(key);
    return at < d->size && *begin[at].key == key ? begin + at : nullptr;
}

void RecordFields::insert(const QString &key, QVariant value)
{
    const uint32_t count = uint32_t(size());
    const uint32_t at = count == 0 || *d->begin()[count - 1].key < key ? count : lowerBound(key);
    if (at < count && *d->begin()[at].key == key) {
        detach(d->capacity);
        d->begin()[at].value = std::move(value);
        return;
    }
    const QString *shared = RecordKeys::shared(key);
    detach(d && d->capacity > count ? d->capacity : count + kGrowth);
    Entry *entries = d->begin();
    if (at == count) {
        new (entries + count) Entry{shared, std::move(value)};
    } else {
        new (entries + count) Entry(std::move(entries[count - 1]));
        std::move_backward(entries + at, entries + count - 1, entries + count);
        entries[at].key = shared;
        entries[at].value = std::move(value);
    }
    ++d->size;
}

void RecordFields::remove(const QString &key)
{
    const uint32_t at = lowerBound(key);
    if (at >= size() || *d->begin()[at].key != key)
        return;
    detach(d->capacity);
    Entry *entries = d->begin();
    std::move(entries + at + 1, entries + d->size, entries + at);
    std::destroy_at(entries + d->size - 1);
    --d->size;
}

QVariant RecordFields::value(const QString &key) const
{
    const Entry *entry = find(key);
    return entry ? entry->value : QVariant();
}

QVariantMap RecordFields::toMap() const
{
    QVariantMap map;
    if (!d)
        return map;
    for (const Entry *entry = d->begin(), *end = entry + d->size; entry != end; ++entry)
        map.insert(map.cend(), *entry->key, entry->value);
    return map;
}
