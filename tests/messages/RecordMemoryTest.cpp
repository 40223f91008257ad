// Records (and their extras) carved from bulk memory: they keep their values past the scope that
// carved them, may be let go from any thread in any order, and memory given back serves the next
// load.

#include "messages/FRSMSInfo.h"
#include "messages/RecordMemory.h"

#include <QList>

#include <cstdint>
#include <set>
#include <vector>

#include <thread>

namespace {

// Records of different sizes, enough to fill several pieces.
QList<FRSMSInfoPtr> carveRecords(int count, int round)
{
    const RecordMemory::Scope scope;
    QList<FRSMSInfoPtr> records;
    for (int i = 0; i < count; ++i) {
        RecordFields fields;
        fields.reserve(size_t(1 + i % 17));
        fields.insert(SMSKey::Flags, QString::number(i % 2));
        fields.insert(SMSKey::RemoteID, QString::number(i + round));
        fields.insert(SMSKey::Text, QStringLiteral("text %1 of round %2").arg(i).arg(round));
        records.append(FRSMSInfo::infoWithFields(std::move(fields), nullptr));
        if (i % 3 == 0)
            records.last()->setIsiTunes(QStringLiteral("work %1").arg(i));
    }
    return records;
}

void expectIntact(const QList<FRSMSInfoPtr> &records, int round, int from = 0, int step = 1)
{
    for (int i = from; i < records.size(); i += step) {
        ASSERT_EQ(records[i]->SMSRemoteID(), i + round) << i;
        ASSERT_EQ(records[i]->SMSRawText(), QStringLiteral("text %1 of round %2").arg(i).arg(round))
            << i;
        ASSERT_EQ(records[i]->SMSIncoming(), i % 2 == 0) << i;
        ASSERT_EQ(records[i]->iTunesString(),
                  i % 3 == 0 ? QStringLiteral("work %1").arg(i) : QString())
            << i;
    }
}

} // namespace

TEST(RecordMemory, CarvedRecordsOutliveTheScopeAndAreLetGoFromAnyThread)
{
    constexpr int kCount = 20000; // about ten pieces
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QList<FRSMSInfoPtr> records = carveRecords(kCount, round);
        expectIntact(records, round);
        // Every other record goes on another thread; the rest must stay readable meanwhile.
        std::thread other([&records] {
            for (int i = 0; i < records.size(); i += 2)
                records[i].reset();
        });
        other.join();
        expectIntact(records, round, 1, 2);
        // A copy that changes its dictionary gets one of its own, wherever the first came from.
        const RecordFields before = records[1]->fields();
        records[1]->setSort(7);
        EXPECT_EQ(before.size(), 3u);
        EXPECT_EQ(records[1]->fields().value(SMSKey::SortOrder), 7);
        records.clear();
    }
}

TEST(RecordMemory, ALoadGivenBackServesTheNextOfItsSizeWhole)
{
    // More pieces than the 128 MB always kept: a million messages take several hundred.
    constexpr size_t kPieces = 100;
    constexpr size_t kBlock = RecordMemory::kLargest;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<void *> blocks;
        std::set<uintptr_t> pieces;
        {
            const RecordMemory::Scope scope;
            while (pieces.size() <= kPieces) {
                blocks.push_back(RecordMemory::take(kBlock));
                pieces.insert(uintptr_t(blocks.back()) >> 21); // pieces are 2 MB, aligned to their size
            }
        }
        for (void *block : blocks)
            RecordMemory::give(block);
        EXPECT_GE(RecordMemory::piecesKept(), kPieces);
    }
}

TEST(RecordMemory, OnlyAScopeCarves)
{
    EXPECT_FALSE(RecordMemory::active());
    {
        const RecordMemory::Scope outer;
        {
            const RecordMemory::Scope inner;
            EXPECT_TRUE(RecordMemory::active());
        }
        EXPECT_TRUE(RecordMemory::active());
        bool otherThread = true;
        std::thread([&otherThread] { otherThread = RecordMemory::active(); }).join();
        EXPECT_FALSE(otherThread);
    }
    EXPECT_FALSE(RecordMemory::active());
}
