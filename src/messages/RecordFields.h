#pragma once
// A record's dictionary (a message, a media track, a photo): its entries in key order in one
// block. Extraction and the media and photo catalogues keep 10,000s to 100,000s of records,
// each of about a dozen entries, for as long as the lists show them; a map spent a node (and
// an allocation) per entry, twice the memory of the block, and the first read of a process
// paid for every page of it. An entry keeps its key as a pointer to the process's one copy of
// that key (RecordKeys): 40 bytes an entry instead of 56.
//
// Copies share the block until one of them changes (its count is atomic): a message's parts
// carry their message's dictionary without copying a single entry.
//
// Not thread-safe: the record guards it with its lock. Copies held by records under other
// locks may be read and changed meanwhile (a change to a shared block copies it first).

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

class RecordFields
{
public:
    RecordFields() = default;
    explicit RecordFields(const QVariantMap &map);
    RecordFields(const RecordFields &other) noexcept : d(other.d)
    {
        if (d)
            d->ref.fetch_add(1, std::memory_order_relaxed);
    }
    RecordFields(RecordFields &&other) noexcept : d(std::exchange(other.d, nullptr)) {}
    RecordFields &operator=(RecordFields other) noexcept
    {
        std::swap(d, other.d);
        return *this;
    }
    ~RecordFields() { release(d); }

    // Room for `count` entries.
    void reserve(size_t count);
    // Sets `key` (kept in order: entries made in key order are added at the end).
    void insert(const QString &key, QVariant value);
    void remove(const QString &key);
    // The value of `key`; invalid when there is none.
    QVariant value(const QString &key) const;
    // The stored value of `key`, or null when there is none (valid until the next change).
    const QVariant *lookup(const QString &key) const
    {
        const Entry *entry = find(key);
        return entry ? &entry->value : nullptr;
    }
    bool contains(const QString &key) const { return find(key) != nullptr; }
    bool isEmpty() const { return size() == 0; }
    size_t size() const { return d ? d->size : 0; }
    QVariantMap toMap() const;

private:
    struct Entry
    {
        const QString *key;
        QVariant value;
    };
    struct alignas(Entry) Block
    {
        std::atomic<int> ref{1};
        uint32_t size = 0;
        uint32_t capacity = 0;
        bool carved = false; // from RecordMemory
        Entry *begin() { return reinterpret_cast<Entry *>(this + 1); }
        Entry *end() { return begin() + size; }
    };

    static Block *allocate(uint32_t capacity);
    static void release(Block *block);
    const Entry *find(const QString &key) const;
    // The index of the first entry whose key is not less than `key`.
    uint32_t lowerBound(const QString &key) const;
    // Makes the block this record's own with room for at least `capacity` entries.
    void detach(uint32_t capacity);

    Block *d = nullptr;
};
