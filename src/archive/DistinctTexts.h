#pragma once
// The distinct texts of a column read row by row (a list's addresses, flags, senders), each
// kept once and found again by the UTF-8 bytes the database hands over, without making a text
// of them first.
//
// A million messages in 20,000 conversations look up two texts a row among 20,000: a node per
// text scattered over the heap among the messages' own memory cost a cache and a page-table
// miss or two at every look-up, so the table keeps its slots, the keys' bytes and the texts
// each in one array of their own.
//
// Not thread-safe: one reader's own table.

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DistinctTexts
{
public:
    // The text of these bytes: the one made for them before, else a new one kept from now.
    // Empty bytes give the empty text.
    QString text(std::string_view bytes);
    size_t size() const { return mTexts.size(); }

private:
    struct Slot
    {
        uint32_t tag = 0;   // the hash's high half
        uint32_t entry = 0; // the text's index + 1; 0 for a free slot
    };
    void grow();
    std::string_view keyOf(uint32_t index) const
    {
        return std::string_view(mBytes).substr(mStarts[index], mStarts[index + 1] - mStarts[index]);
    }

    std::vector<Slot> mSlots;          // a power of two, at most half in use
    std::vector<size_t> mStarts{0};    // where each key's bytes start in mBytes, and the end
    std::string mBytes;
    std::vector<QString> mTexts;
};
