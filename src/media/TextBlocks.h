#pragma once
// The texts of one catalogue read (titles, paths), written one after another into blocks of
// about a kilobyte that the texts of ten or so tracks share, instead of one allocation each.
// Each text is an ordinary QString over its part of a block; the block goes when the last of
// its texts does.
//
// Each text ends in a NUL, as every QString's data does. One that is changed while shared
// is copied first, as any shared QString is; one that then grows keeps room for the part of
// the block before it (at most a block), which Qt leaves in front of a copy that grows.
// This leans on QString's public data pointer (a block, a start inside it and a length),
// the form Qt 6 itself gives a string with room at its front.
//
// Not thread-safe: one reader owns it for one read. The texts it made are QStrings like any
// other and outlive it.

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

class TextBlocks
{
public:
    // The text QString::fromUtf8 makes of `bytes`; null for no bytes at all (a NULL column).
    QString fromUtf8(QByteArrayView bytes);
    // The text QString::fromUtf16 makes of the UTF-16 units in `bytes` (in the machine's
    // order unless a byte-order mark says otherwise; an odd last byte is left out).
    QString fromUtf16(QByteArrayView bytes);

    // Writing a text in pieces: room for up to `units` units, valid until the next call, or
    // null when so long a text takes an allocation of its own. Then `finish` with the number
    // written, or just ask for the next room to drop it.
    char16_t *room(qsizetype units);
    QString finish(qsizetype written);

    // Whether UTF-8 bytes are plain ASCII, whose bytes widen to UTF-16 units as they are.
    static bool isAscii(QByteArrayView bytes);

private:
    QString decoded(QByteArrayView bytes, QStringDecoder::Encoding encoding, qsizetype mostUnits);

    QString mBlock;             // the block being filled
    char16_t *mStart = nullptr; // its first free unit
    qsizetype mFree = 0;        // free units left in it, the terminating NUL's included
};
