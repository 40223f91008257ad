#include "platform/RadixOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

template<typename Key>
std::vector<uint32_t> stableOrder(const std::vector<Key> &keys)
{
    std::vector<uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    return order;
}

} // namespace

// Inode numbers and name offsets: equal keys, keys far apart, keys only a high byte tells apart.
TEST(RadixOrder, OrdersAsAStableSortDoes)
{
    std::mt19937_64 random(7);
    std::vector<uint64_t> scattered(5000);
    for (uint64_t &key : scattered)
        key = random();
    std::vector<uint64_t> repeated(3000);
    for (uint64_t &key : repeated)
        key = random() % 17;
    const std::vector<std::vector<uint64_t>> cases{
        {},
        {42},
        {5, 5, 5},
        {3, 1, 2},
        {uint64_t(1) << 63, 0, (uint64_t(1) << 40) + 1, uint64_t(1) << 40, ~uint64_t(0)},
        {0x0100, 0x0001, 0x0101, 0x0000},
        scattered,
        repeated,
    };
    for (const auto &keys : cases) {
        SCOPED_TRACE(keys.size());
        EXPECT_EQ(radixOrder(keys), stableOrder(keys));
    }
    const std::vector<uint32_t> offsets{90000, 14, 70000, 0, 28, 65536, 65535};
    EXPECT_EQ(radixOrder(offsets), stableOrder(offsets));
}
