#pragma once
// The places of `keys` in increasing key order (equal keys keep their order), by a radix sort
// of the keys' differences from the lowest, a byte at a time: it runs for every folder
// listing, where a comparison sort of 100,000 numbers costs a good part of the listing and
// grows faster than the folder. Plain C++ (the device library includes it too); any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

template<typename Key>
std::vector<uint32_t> radixOrder(const std::vector<Key> &keys)
{
    static_assert(std::is_unsigned_v<Key>, "keys are unsigned numbers");
    std::vector<uint32_t> order(keys.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (keys.size() < 2)
        return order;
    const auto [lowest, highest] = std::minmax_element(keys.begin(), keys.end());
    const Key base = *lowest, range = Key(*highest - *lowest);
    std::vector<uint32_t> sorted(order.size());
    for (unsigned shift = 0; shift < 8 * sizeof(Key) && (range >> shift) != 0; shift += 8) {
        size_t places[257] = {};
        for (const Key key : keys)
            ++places[(Key(key - base) >> shift & 0xff) + 1];
        for (size_t digit = 1; digit < 257; ++digit)
            places[digit] += places[digit - 1];
        for (const uint32_t i : order)
            sorted[places[Key(keys[i] - base) >> shift & 0xff]++] = i;
        order.swap(sorted);
    }
    return order;
}
