#pragma once
// Texts that recur down a catalogue's rows (artists, albums, base folders), decoded once per
// read and shared by every row that names them: a library of 50,000 tracks names a few
// thousand albums, and each repeat then costs a lookup instead of a copy of its own, made
// now and freed with its record.
//
// The table is open-addressed with the bytes kept in place (short names need no allocation
// of their own): a lookup is one hash of a few words and nearly always one comparison.
//
// Not thread-safe: one reader owns it for one read.

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SharedTexts
{
public:
    enum Encoding { Utf8, Utf16 };
    explicit SharedTexts(Encoding encoding) : mEncoding(encoding), mSlots(256) {}

    // The text of `bytes` as QString::fromUtf8 (or fromUtf16) makes it; null for no bytes
    // at all (a NULL column).
    QString text(QByteArrayView bytes);

private:
    struct Slot
    {
        uint64_t hash = 0; // 0: free
        std::string bytes;
        QString text;
    };

    QString decoded(QByteArrayView bytes) const;
    void grow();

    Encoding mEncoding;
    std::vector<Slot> mSlots; // a power of two, at most half of them used
    size_t mUsed = 0;
    static constexpr size_t kNone = size_t(-1);
    size_t mLast = kNone; // the slot of the text asked for last
};
