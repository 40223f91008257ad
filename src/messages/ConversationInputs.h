#pragma once
// What a message's conversation, sender and thread are made from, and those inputs found
// again by their texts' places in memory: the conversation building of the messages list
// (SMSDataController+Threads) looks them up once a message. One load thread.

#include <QHash>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace MessageThreads {

// What a message's conversation, sender and thread are made from.
struct Inputs
{
    QString address, recipients, senderOrAddress, senderName, title;
    bool incoming = false;
    bool whatsApp = false;
    bool whatsAppGroup = false; // what WhatsApp says the chat is
    bool operator==(const Inputs &other) const
    {
        return incoming == other.incoming && whatsApp == other.whatsApp && whatsAppGroup == other.whatsAppGroup
               && address == other.address
               && recipients == other.recipients && senderOrAddress == other.senderOrAddress
               && senderName == other.senderName && title == other.title;
    }
};

inline size_t qHash(const Inputs &inputs, size_t seed = 0)
{
    return qHashMulti(seed, inputs.address, inputs.recipients, inputs.senderOrAddress, inputs.senderName, inputs.title,
                      inputs.incoming, inputs.whatsApp, inputs.whatsAppGroup);
}

// Inputs met before, found again by their texts' places in memory. A million messages in
// 20,000 conversations look them up once a message: in a hash of nodes each holding five
// texts, scattered past the caches, every look-up went to memory two or three times. The
// places are kept side by side here (one cache line a key) and the slots apart. The texts are
// held, so no other text takes their place while this is known.
class KnownInputs
{
public:
    // The value stored for inputs with these very texts, or -1.
    int find(const Inputs &inputs) const
    {
        if (mSlots.empty())
            return -1;
        const Places places = placesOf(inputs);
        const uint64_t hash = hashOf(places);
        const size_t mask = mSlots.size() - 1;
        for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
            const uint64_t slot = mSlots[at];
            if (slot == 0)
                return -1;
            const auto entry = uint32_t(slot) - 1;
            if (uint32_t(slot >> 32) == uint32_t(hash >> 32) && mPlaces[entry] == places)
                return mValues[entry];
        }
    }
    // Remembers `value` for inputs with these texts (not yet known).
    void insert(const Inputs &inputs, int value)
    {
        for (const QString *text : {&inputs.address, &inputs.recipients, &inputs.senderOrAddress,
                                    &inputs.senderName, &inputs.title})
            if (text->size() > qsizetype(UINT32_MAX))
                return; // found by content alone
        if (2 * (mPlaces.size() + 1) > mSlots.size())
            grow();
        mPlaces.push_back(placesOf(inputs));
        mValues.push_back(value);
        mHeld.push_back(inputs);
        place(uint32_t(mPlaces.size() - 1));
    }
    size_t size() const { return mPlaces.size(); }

private:
    struct Places
    {
        const QChar *data[5];
        uint32_t size[5];
        bool incoming;
        bool whatsApp;
        bool whatsAppGroup;
        bool operator==(const Places &other) const
        {
            return incoming == other.incoming && whatsApp == other.whatsApp && whatsAppGroup == other.whatsAppGroup
                   && std::equal(data, data + 5, other.data)
                   && std::equal(size, size + 5, other.size);
        }
    };
    static Places placesOf(const Inputs &i)
    {
        return {{i.address.constData(), i.recipients.constData(), i.senderOrAddress.constData(),
                 i.senderName.constData(), i.title.constData()},
                {uint32_t(i.address.size()), uint32_t(i.recipients.size()), uint32_t(i.senderOrAddress.size()),
                 uint32_t(i.senderName.size()), uint32_t(i.title.size())},
                i.incoming,
                i.whatsApp,
                i.whatsAppGroup};
    }
    static uint64_t hashOf(const Places &p)
    {
        uint64_t hash = (p.incoming ? 0x9E3779B97F4A7C15ULL : 0) ^ (p.whatsApp ? 0x94D049BB133111EBULL : 0)
                        ^ (p.whatsAppGroup ? 0xD6E8FEB86659FD93ULL : 0);
        for (int k = 0; k < 5; ++k) {
            hash = (hash ^ uint64_t(quintptr(p.data[k])) ^ (uint64_t(p.size[k]) << 48)) * 0xBF58476D1CE4E5B9ULL;
            hash ^= hash >> 31;
        }
        return hash;
    }
    void place(uint32_t entry)
    {
        const uint64_t hash = hashOf(mPlaces[entry]);
        const size_t mask = mSlots.size() - 1;
        size_t at = size_t(hash) & mask;
        while (mSlots[at] != 0)
            at = (at + 1) & mask;
        mSlots[at] = (hash & 0xFFFFFFFF00000000ULL) | (uint64_t(entry) + 1);
    }
    void grow()
    {
        mSlots.assign(mSlots.empty() ? 1024 : 2 * mSlots.size(), 0);
        for (uint32_t entry = 0; entry < mPlaces.size(); ++entry)
            place(entry);
    }

    std::vector<uint64_t> mSlots; // the hash's high half and the entry + 1; 0 for a free slot
    std::vector<Places> mPlaces;
    std::vector<int> mValues;
    std::vector<Inputs> mHeld;
};

} // namespace MessageThreads
