#include "archive/DistinctTexts.h"

#include <functional>

namespace {

constexpr size_t kFirstSlots = 64;

} // namespace

QString DistinctTexts::text(std::string_view bytes)
{
    if (bytes.empty())
        return QStringLiteral("");
    if (2 * (mTexts.size() + 1) > mSlots.size())
        grow();
    const uint64_t hash = std::hash<std::string_view>{}(bytes);
    const auto tag = uint32_t(hash >> 32);
    const size_t mask = mSlots.size() - 1;
    for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
        Slot &slot = mSlots[at];
        if (slot.entry == 0) {
            const auto index = uint32_t(mTexts.size());
            mBytes.append(bytes);
            mStarts.push_back(mBytes.size());
            mTexts.push_back(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
            slot = {tag, index + 1};
            return mTexts.back();
        }
        if (slot.tag == tag && keyOf(slot.entry - 1) == bytes)
            return mTexts[slot.entry - 1];
    }
}

void DistinctTexts::grow()
{
    std::vector<Slot> larger(mSlots.empty() ? kFirstSlots : 2 * mSlots.size());
    const size_t mask = larger.size() - 1;
    for (uint32_t index = 0; index < mTexts.size(); ++index) {
        const uint64_t hash = std::hash<std::string_view>{}(keyOf(index));
        size_t at = size_t(hash) & mask;
        while (larger[at].entry != 0)
            at = (at + 1) & mask;
        larger[at] = {uint32_t(hash >> 32), index + 1};
    }
    mSlots = std::move(larger);
}
