#include "media/SharedTexts.h"

#include <functional>
#include <utility>

namespace {

uint64_t hashOf(std::string_view bytes)
{
    // Never 0, which marks a free slot.
    return std::hash<std::string_view>{}(bytes) | 1;
}

} // namespace

QString SharedTexts::text(QByteArrayView bytes)
{
    if (bytes.isNull())
        return {};
    const std::string_view key(bytes.data(), size_t(bytes.size()));
    // Rows that follow each other often name the same text (one base folder for a whole
    // library, an album's tracks in a row): that costs a comparison, no hash.
    if (mLast != kNone && mSlots[mLast].bytes == key)
        return mSlots[mLast].text;
    const uint64_t hash = hashOf(key);
    const size_t mask = mSlots.size() - 1;
    size_t at = hash & mask;
    for (; mSlots[at].hash != 0; at = (at + 1) & mask) {
        if (mSlots[at].hash == hash && mSlots[at].bytes == key) {
            mLast = at;
            return mSlots[at].text;
        }
    }
    Slot &slot = mSlots[at];
    slot.hash = hash;
    slot.bytes = key;
    slot.text = decoded(bytes);
    const QString text = slot.text;
    mLast = at;
    if (++mUsed * 2 > mSlots.size())
        grow();
    return text;
}

QString SharedTexts::decoded(QByteArrayView bytes) const
{
    if (mEncoding == Utf8)
        return QString::fromUtf8(bytes);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.data()), bytes.size() / 2);
}

void SharedTexts::grow()
{
    std::vector<Slot> old(mSlots.size() * 2);
    std::swap(old, mSlots);
    mLast = kNone;
    const size_t mask = mSlots.size() - 1;
    for (Slot &slot : old) {
        if (slot.hash == 0)
            continue;
        size_t at = slot.hash & mask;
        while (mSlots[at].hash != 0)
            at = (at + 1) & mask;
        mSlots[at] = std::move(slot);
    }
}
