// The reader's table of distinct texts: every text found again as the very text made for it,
// through the table's growth, whatever bytes a damaged or hostile archive holds.

#include "archive/DistinctTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(DistinctTexts, EachTextIsMadeOnceAndFoundAgainThroughGrowth)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; ++i)
        keys.push_back("+1555" + std::to_string(i));
    // Bytes that are not UTF-8, a NUL inside, prefixes of each other, one long text.
    keys.push_back(std::string("\xff\xfe\x80", 3));
    keys.push_back(std::string("a\0b", 3));
    keys.push_back(std::string("a\0c", 3));
    keys.push_back("+155");
    keys.push_back(std::string(100000, 'x'));

    DistinctTexts table;
    std::vector<QString> first;
    for (const std::string &key : keys)
        first.push_back(table.text(key));
    EXPECT_EQ(table.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const QString again = table.text(keys[i]);
        ASSERT_EQ(again, QString::fromUtf8(keys[i].data(), qsizetype(keys[i].size()))) << i;
        ASSERT_EQ(again.constData(), first[i].constData()) << i; // the one text, not a copy
    }
    EXPECT_EQ(table.size(), keys.size());
    EXPECT_TRUE(table.text({}).isEmpty());
    EXPECT_FALSE(table.text({}).isNull());
    EXPECT_EQ(table.size(), keys.size());
}
