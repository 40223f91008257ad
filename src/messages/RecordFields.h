#pragma once
// A message record's dictionary: its entries in key order in one block. Extraction keeps
// 100,000s of records, each of about a dozen entries, for as long as the list shows them; a
// map spent a node (and an allocation) per entry, twice the memory of the block, and the
// first extraction of a process paid for every page of it. Keys are mostly SMSKey's, whose
// text is shared, so an entry's key costs no copy.
//
// Not thread-safe: the record guards it with its lock.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <utility>
#include <vector>

class RecordFields
{
public:
    RecordFields() = default;
    explicit RecordFields(const QVariantMap &map);

    // Room for `count` entries; a record made for a list also gets room for the few entries
    // the list adds later (its conversation and sort order).
    void reserve(size_t count) { mEntries.reserve(count); }
    // Sets `key` (kept in order: entries made in key order are added at the end).
    void insert(const QString &key, QVariant value);
    void remove(const QString &key);
    // The value of `key`; invalid when there is none.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const { return find(key) != nullptr; }
    bool isEmpty() const { return mEntries.empty(); }
    size_t size() const { return mEntries.size(); }
    QVariantMap toMap() const;

private:
    using Entry = std::pair<QString, QVariant>;
    const Entry *find(const QString &key) const;
    std::vector<Entry>::iterator lowerBound(const QString &key);

    std::vector<Entry> mEntries;
};
