// A record's dictionary: entries found by any string of the same text, kept in key order
// whatever order they came in, and keys made at run time (freed at once, their memory taken
// by the next key) each kept as their own text, from several threads at once.

#include "messages/RecordFields.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A key in fresh memory, freed when the caller is done with it: consecutive keys made this
// way tend to land at the same address.
QString runTimeKey(const QString &prefix, int n)
{
    QString key = prefix;
    key += QString::number(n);
    return key;
}

} // namespace

TEST(RecordFields, EntriesAreFoundByTextAndKeptInKeyOrder)
{
    struct Case
    {
        const char *name;
        QStringList inserted; // in this order, value = position
        QStringList removed;
        QStringList expected; // keys left, in order
    };
    const Case cases[] = {
        {"in key order", {"Address", "Date", "Text"}, {}, {"Address", "Date", "Text"}},
        {"reversed", {"Text", "Date", "Address"}, {}, {"Address", "Date", "Text"}},
        {"replaced keeps one entry", {"Date", "Text", "Date"}, {}, {"Date", "Text"}},
        {"removed first, middle, missing", {"A", "B", "C", "D"}, {"A", "C", "Z"}, {"B", "D"}},
        {"past the room reserved", {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"}, {}, {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordFields fields;
        fields.reserve(2);
        for (int i = 0; i < c.inserted.size(); ++i)
            fields.insert(c.inserted[i], i);
        const RecordFields before = fields; // shares, then keeps its own entries
        for (const QString &key : c.removed)
            fields.remove(key);
        EXPECT_EQ(fields.toMap().keys(), c.expected);
        EXPECT_EQ(before.size(), size_t(QSet<QString>(c.inserted.begin(), c.inserted.end()).size()));
        for (const QString &key : c.expected) {
            // A copy of the text in memory of its own, not the string the entry was made with.
            const QString asked = QString(key.constData(), key.size());
            EXPECT_EQ(fields.value(asked), QVariant(int(c.inserted.lastIndexOf(key)))) << key.toStdString();
            EXPECT_TRUE(fields.contains(asked));
        }
        for (const QString &key : c.removed)
            EXPECT_FALSE(fields.contains(key)) << key.toStdString();
    }
}

TEST(RecordFields, KeysMadeAtRunTimeKeepTheirOwnTextOnEveryThread)
{
    constexpr int kKeys = 200;
    const auto fill = [](const QString &prefix) {
        RecordFields fields;
        for (int n = 0; n < kKeys; ++n)
            fields.insert(runTimeKey(prefix, n), n);
        return fields;
    };
    std::vector<RecordFields> filled(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&filled, &fill, t] {
            // The second time, each key is a copy of a text kept the first time, freed as the
            // next key, of another text, is made.
            fill(QStringLiteral("thread %1 key ").arg(t));
            filled[t] = fill(QStringLiteral("thread %1 key ").arg(t));
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        const RecordFields &fields = filled[t];
        ASSERT_EQ(fields.size(), size_t(kKeys));
        const QVariantMap map = fields.toMap();
        for (int n = 0; n < kKeys; ++n)
            EXPECT_EQ(map.value(runTimeKey(QStringLiteral("thread %1 key ").arg(t), n)), QVariant(n)) << n;
    }
}
